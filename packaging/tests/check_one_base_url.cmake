# cmake -DURL=<url> -P check_one_base_url.cmake: fails exactly when the guard refuses URL.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/LumoraBaseUrl.cmake")
lumora_check_base_url("${URL}")
