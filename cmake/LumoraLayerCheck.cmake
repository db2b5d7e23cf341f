# Proves that the layers hold: for each layer, a one-line source that includes a header
# of the layer above it is compiled with exactly that layer's include roots (as its own
# files are), and the test passes only if the compiler cannot find the header. The
# probes are built by the tests alone, never by the normal build.
#
# Each entry: <layer folder>|<layer library>|<a header of the layer above>.
set(lumora_layer_probes
  "platform|lumora_platform|core/settings/app_settings.h"
  "core|lumora_core|app/app_controller.h"
  "app|lumora_app|ui/theme.h"
  "ui|lumora_ui|features/status/status_screen.h"
  "features|lumora_features|shell/home_screen.h")

foreach(probe IN LISTS lumora_layer_probes)
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 layer)
  list(GET probe 1 library)
  list(GET probe 2 header)
  set(source "${CMAKE_BINARY_DIR}/layer-probes/${layer}_includes_up.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"@header@\"\n" @ONLY)
  add_library(lumora_layer_probe_${layer} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(lumora_layer_probe_${layer} PRIVATE ${library})
  set_target_properties(lumora_layer_probe_${layer} PROPERTIES AUTOMOC OFF)
  add_test(NAME layers_${layer}_cannot_include_up
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target lumora_layer_probe_${layer})
  string(REPLACE "." "\\." header_pattern "${header}")
  set_tests_properties(layers_${layer}_cannot_include_up PROPERTIES
    PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory")
endforeach()
