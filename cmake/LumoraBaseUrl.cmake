# Refuses a service base URL that would send the API key in the clear:
# https:// everywhere, http:// only for loopback hosts.
function(lumora_check_base_url url)
  if(url MATCHES "^https://[^/]+")
    return()
  endif()
  if(url MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
    return()
  endif()
  message(FATAL_ERROR
    "LUMORA_API_BASE_URL must be an https:// URL (http:// is accepted for loopback hosts only): '${url}'")
endfunction()
