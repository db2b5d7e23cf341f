/*
 * Supplies the test program's main() through a macro from test_registry.h.
 */
#include "test_registry.h"

LUMORA_TEST_MAIN_GUI()
