# Proves that the layers hold: for each layer, a one-line source that includes a header
# of the layer above it is compiled with exactly that layer's include roots (as its own
# files are), and the test passes only if the compiler cannot find the header. The
# probes are built by the tests alone, never by the normal build.
#
# Each entry: <layer folder>|<layer library>|<a header of a layer it must not see>. The
# widget kit and the controller sit side by side below the features: neither sees the
# other, and the widget kit sees nothing of the core either.
set(lumora_layer_probes
  "platform|lumora_platform|core/settings/app_settings.h"
  "core|lumora_core|app/app_controller.h"
  "app|lumora_app|ui/theme.h"
  "app|lumora_app|features/status/status_screen.h"
  "ui|lumora_ui|app/app_controller.h"
  "ui|lumora_ui|core/settings/app_settings.h"
  "ui|lumora_ui|features/status/status_screen.h"
  "features|lumora_features|shell/home_screen.h")

foreach(probe IN LISTS lumora_layer_probes)
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 layer)
  list(GET probe 1 library)
  list(GET probe 2 header)
  string(REGEX REPLACE "/.*" "" other "${header}")
  set(probe_name ${layer}_${other})
  set(source "${CMAKE_BINARY_DIR}/layer-probes/${probe_name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"@header@\"\n" @ONLY)
  add_library(lumora_layer_probe_${probe_name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(lumora_layer_probe_${probe_name} PRIVATE ${library})
  set_target_properties(lumora_layer_probe_${probe_name} PROPERTIES AUTOMOC OFF)
  add_test(NAME layers_${layer}_cannot_include_${other}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target lumora_layer_probe_${probe_name})
  string(REPLACE "." "\\." header_pattern "${header}")
  set_tests_properties(layers_${layer}_cannot_include_${other} PROPERTIES
    PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory")
endforeach()
