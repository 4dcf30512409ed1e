# cmake -P script: the MSVC import library OstrilanDriverAPI.lib names every
# function of the C interface, each with its import thunk and its __imp_
# pointer under the plain C name, and each as a function of
# OstrilanDriverAPI.dll. It reads the library's symbols with nm; nothing runs
# under wine.
#   -DNM=<nm> -DLIBRARY=<OstrilanDriverAPI.lib> -DHEADER=<ostrilan.h>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/CFunctionsOfHeader.cmake)
c_functions_of_header(c_functions ${HEADER})

if(NOT EXISTS ${LIBRARY})
  message(FATAL_ERROR "${LIBRARY} does not exist")
endif()
# "00000000 T __imp_ostrilan_connect", one symbol a line.
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(failures "")
foreach(function IN LISTS c_functions)
  foreach(symbol ${function} __imp_${function})
    if(NOT symbol IN_LIST symbols)
      string(APPEND failures "\n  missing: ${symbol}")
    endif()
  endforeach()
endforeach()
# The imports name the DLL they load from; a wrong name would load nothing.
file(STRINGS ${LIBRARY} dll_names REGEX "OstrilanDriverAPI\\.dll")
if(NOT dll_names)
  string(APPEND failures "\n  OstrilanDriverAPI.dll is not named")
endif()
if(failures)
  message(FATAL_ERROR "import library ${LIBRARY}:${failures}")
endif()
list(LENGTH c_functions count)
message(STATUS "${LIBRARY}: all ${count} functions of the C interface")
