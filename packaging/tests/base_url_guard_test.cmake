# The build-time guard on LUMORA_API_BASE_URL: https:// everywhere, http:// only for
# loopback hosts. Each URL runs the guard in a fresh CMake process, because a refusal
# is a FATAL_ERROR that ends the process.

set(accepted
  "https://api.lumora.example"
  "https://api.lumora.example:8443/v1"
  "http://127.0.0.1:8787"
  "http://127.0.0.1"
  "http://127.1.2.3:80/api"
  "http://localhost:8787"
  "http://[::1]:8787")
set(refused
  "http://example.invalid"
  "http://api.lumora.example/v1"
  "http://127.0.0.1.example.invalid"
  "http://localhost.example.invalid:8787"
  "http://127.0.0.1@example.invalid/"
  "http://192.168.1.10:8787"
  "ftp://api.lumora.example"
  "https://"
  "https:///path"
  "api.lumora.example"
  "")

function(expect url want)
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DURL=${url}" -P "${CMAKE_CURRENT_LIST_DIR}/check_one_base_url.cmake"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got accepted)
  else()
    set(got refused)
    if(NOT err MATCHES "LUMORA_API_BASE_URL must be an https:// URL")
      set(got "failed without the guard's message: ${err}")
    endif()
  endif()
  if(NOT got STREQUAL want)
    message(SEND_ERROR "'${url}': expected ${want}, got ${got}")
  else()
    message(STATUS "'${url}': ${got}")
  endif()
endfunction()

foreach(url IN LISTS accepted)
  expect("${url}" accepted)
endforeach()
foreach(url IN LISTS refused)
  expect("${url}" refused)
endforeach()

# The project's own configure step stops at the guard before it looks for anything else.
file(REMOVE_RECURSE "${LUMORA_SCRATCH_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${LUMORA_SOURCE_DIR}" -B "${LUMORA_SCRATCH_DIR}"
          -DLUMORA_API_BASE_URL=http://example.invalid
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(REMOVE_RECURSE "${LUMORA_SCRATCH_DIR}")
if(rc EQUAL 0)
  message(SEND_ERROR "configuring with LUMORA_API_BASE_URL=http://example.invalid succeeded")
elseif(NOT err MATCHES "LUMORA_API_BASE_URL must be an https:// URL")
  message(SEND_ERROR "configure failed, but not at the base URL guard:\n${err}")
else()
  message(STATUS "configure with http://example.invalid: refused")
endif()
