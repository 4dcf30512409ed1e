# c_functions_of_header(<variable> <ostrilan.h>): the names of the C
# interface's functions, read from its header, so that a function added there
# is checked with no change to the checks: each declaration starts with the
# export macro and ends its name at the opening parenthesis.
function(c_functions_of_header variable header)
  file(READ ${header} text)
  string(REGEX MATCHALL "OSTRILAN_API[^;(]*[ *]ostrilan_[a-z0-9_]+\\(" declarations "${text}")
  set(names "")
  foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "ostrilan_[a-z0-9_]+\\($" name "${declaration}")
    string(REGEX REPLACE "\\($" "" name "${name}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no ostrilan_ function declared in ${header}")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
