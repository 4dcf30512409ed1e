# Cross build for 64-bit Windows with mingw-w64 (the posix threading flavour,
# which C++ threads need). Programs of the build, the tests among them, run
# under wine64 through scripts/wine-run.sh with a wine prefix of their own in
# the build directory.
#
#   cmake --preset mingw        or
#   cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTRILAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTRILAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTRILAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTRILAN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTRILAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Header-only tool dependencies (CLI11, nlohmann-json) live among the host's
# headers; the tools link only their own folder of them, never /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

get_filename_component(_ostrilan_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_ostrilan_source_root}/scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix")
