# ostrilan_add_libcxx_program(<name> <source> <result variable>)
#   Builds <source> (a program on ostrilan.hpp and the standard library only)
#   with clang and libc++ against the shared library, which g++ built with
#   libstdc++: the header's promise that no C++ type crosses into the
#   library. Sets <result variable> to the program's path, or to "" where
#   that cannot be: not a native Linux build with g++, a sanitizer build
#   (whose runtime the other compiler's program cannot load), or no clang++
#   that links with libc++ (scripts/install-dependencies.sh --bindings
#   installs one).
function(ostrilan_add_libcxx_program name source result)
  set(${result} "" PARENT_SCOPE)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING OR OSTRILAN_SANITIZE
     OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  find_program(OSTRILAN_CLANGXX NAMES clang++ clang++-14)
  # Only a success is kept: a clang installed later is found by the next configure.
  if(NOT OSTRILAN_LIBCXX_WORKS)
    set(_works FALSE)
    if(OSTRILAN_CLANGXX)
      set(_probe ${PROJECT_BINARY_DIR}/CMakeFiles/libcxx-probe.cpp)
      file(WRITE ${_probe} "#include <string>\nint main() { return static_cast<int>(std::string().size()); }\n")
      execute_process(COMMAND ${OSTRILAN_CLANGXX} -std=c++17 -stdlib=libc++ ${_probe} -o ${_probe}.out
        RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
      if(_probe_result EQUAL 0)
        set(_works TRUE)
      endif()
    endif()
    if(_works)
      set(OSTRILAN_LIBCXX_WORKS TRUE CACHE INTERNAL "clang++ links programs with libc++")
    else()
      message(STATUS "No clang++ that links with libc++: the libc++ builds of ostrilan.hpp programs are skipped "
        "(scripts/install-dependencies.sh --bindings installs one)")
    endif()
  endif()
  if(NOT OSTRILAN_LIBCXX_WORKS)
    return()
  endif()
  set(_werror "")
  if(OSTRILAN_WERROR)
    set(_werror -Werror)
  endif()
  set(_program ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${_program}
    COMMAND ${OSTRILAN_CLANGXX} -std=c++17 -stdlib=libc++ -O1 -Wall -Wextra -Wpedantic -Wshadow -Wconversion
      -Wno-sign-conversion ${_werror} -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_BINARY_DIR}/include
      ${CMAKE_CURRENT_SOURCE_DIR}/${source} $<TARGET_FILE:OstrilanDriverAPI>
      -Wl,-rpath,$<TARGET_FILE_DIR:OstrilanDriverAPI> -o ${_program}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/include/OstrilanDriverAPI/ostrilan.hpp
      ${PROJECT_SOURCE_DIR}/include/OstrilanDriverAPI/ostrilan.h OstrilanDriverAPI
    COMMENT "Building ${name} with clang and libc++"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${_program})
  set(${result} ${_program} PARENT_SCOPE)
endfunction()
