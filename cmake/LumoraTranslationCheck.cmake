# Checks that the translation sources in i18n/ are complete and current: lupdate, run
# on src/ into a copy of each .ts file (with the options tools/l10n/update-translations
# uses), changes nothing, so no text of the code is missing and none is left over; and
# no entry is unfinished, obsolete or vanished.
#
#   cmake -DLUPDATE=<lupdate> -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder>
#         -P LumoraTranslationCheck.cmake
foreach(variable LUPDATE SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(GLOB ts_files "${SOURCE_DIR}/i18n/*.ts")
if(NOT ts_files)
  message(FATAL_ERROR "No translation sources in ${SOURCE_DIR}/i18n")
endif()

set(failures "")
foreach(ts ${ts_files})
  get_filename_component(name "${ts}" NAME)
  file(READ "${ts}" committed)
  foreach(state unfinished obsolete vanished)
    string(FIND "${committed}" "type=\"${state}\"" at)
    if(NOT at EQUAL -1)
      string(APPEND failures "${name} has ${state} entries: translate them or run tools/l10n/update-translations\n")
    endif()
  endforeach()

  # English, the source language, keeps only its plural forms.
  set(options -silent -locations none -no-obsolete)
  if(name STREQUAL "lumora_en.ts")
    list(APPEND options -pluralonly)
  endif()
  set(copy "${WORK_DIR}/${name}")
  file(COPY_FILE "${ts}" "${copy}")
  execute_process(COMMAND "${LUPDATE}" ${options} "${SOURCE_DIR}/src" -ts "${copy}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(APPEND failures "lupdate failed on ${name}: ${output}\n")
    continue()
  endif()
  file(READ "${copy}" updated)
  if(NOT updated STREQUAL committed)
    execute_process(COMMAND diff -u "${ts}" "${copy}" OUTPUT_VARIABLE difference)
    string(APPEND failures "${name} does not match the texts in src/ (run tools/l10n/update-translations, "
                           "then translate what it added):\n${difference}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "Translation sources are complete: ${ts_files}")
