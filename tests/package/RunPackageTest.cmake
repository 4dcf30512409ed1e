# cmake -P script: install the built library into WORK_DIR/prefix, then
# configure, build and run the outside applications against it: the C++
# application (APP_SOURCE) and the C application (C_APP_SOURCE), both with
# find_package. With SERVICE (the built OstrilanDriver.exe) each runs a whole
# session from a directory holding only a copy of it, so that its connect
# starts the service. The C application is also built with PKG_CONFIG and
# C_COMPILER alone, and the installed client is run.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(prefix ${WORK_DIR}/prefix)
set(cross_arguments "")
if(TOOLCHAIN)
  # A cross toolchain searches packages below its own root only, so the
  # package's folder is named outright. The applications link the mingw
  # runtimes statically, as the library does (see docs/windows.md).
  list(APPEND cross_arguments -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DOstrilanDriverAPI_DIR=${prefix}/lib/cmake/OstrilanDriverAPI -DCMAKE_EXE_LINKER_FLAGS=-static)
endif()

# build_app(<source> <build dir> <flags variable> <flags>): configures and
# builds one application project against the installed package.
function(build_app source build flags_variable flags)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} "-D${flags_variable}=${flags}" ${cross_arguments}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring ${source} failed\n${out}${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${source} failed\n${out}${err}")
  endif()
endfunction()

# run_app(<label> <directory> <final line> <command...>): runs a command and
# expects its final line of success.
function(run_app label directory marker)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${directory}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${marker}")
    message(FATAL_ERROR "${label} did not run: ${rc}\n${out}${err}")
  endif()
  message(STATUS "${label}:\n${out}")
endfunction()

build_app(${APP_SOURCE} ${WORK_DIR}/build CMAKE_CXX_FLAGS "${APP_CXX_FLAGS}")
build_app(${C_APP_SOURCE} ${WORK_DIR}/c-build CMAKE_C_FLAGS "${APP_C_FLAGS}")

set(app ${WORK_DIR}/build/app)
set(c_app ${WORK_DIR}/c-build/c_app)
if(TOOLCHAIN)
  # Windows finds the DLL beside the program.
  set(app ${app}.exe)
  set(c_app ${c_app}.exe)
  file(COPY ${prefix}/bin/OstrilanDriverAPI.dll DESTINATION ${WORK_DIR}/build)
  file(COPY ${prefix}/bin/OstrilanDriverAPI.dll DESTINATION ${WORK_DIR}/c-build)
endif()

set(run_dir ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${run_dir})
set(app_arguments "")
if(SERVICE)
  file(COPY ${SERVICE} DESTINATION ${run_dir})
  set(app_arguments session)
endif()
# One after the other: each waits until the service it started has ended.
run_app("C++ application" ${run_dir} "package application ran" ${EMULATOR} ${app} ${app_arguments})
run_app("C application" ${run_dir} "c application ran" ${EMULATOR} ${c_app} ${app_arguments})

# As a makefile would build it: the compiler and what pkg-config says, with
# nothing of CMake's. On Linux the program finds the library through an
# RPATH to the libdir that pkg-config names, so that it runs with no
# environment of its own and shows that the .pc file's paths lead to the
# installed library; Windows finds the DLL beside the program.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found when the build was configured; install pkg-config")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs OstrilanDriverAPI
  RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir OstrilanDriverAPI
  RESULT_VARIABLE libdir_rc OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --modversion OstrilanDriverAPI
  RESULT_VARIABLE version_rc OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT libdir_rc EQUAL 0 OR NOT version_rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know OstrilanDriverAPI in ${prefix}/lib/pkgconfig")
endif()
# The version a build system compares is the version of the installed headers.
file(STRINGS ${prefix}/include/OstrilanDriverAPI/ostrilan_version.h header_version
  REGEX "^#define OSTRILAN_VERSION_STRING ")
string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" header_version "${header_version}")
if(NOT pc_version STREQUAL header_version)
  message(FATAL_ERROR "pkg-config says version ${pc_version}, the installed header ${header_version}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(c_flags UNIX_COMMAND "${APP_C_FLAGS}")
set(pc_dir ${WORK_DIR}/pkg-config)
file(MAKE_DIRECTORY ${pc_dir})
if(TOOLCHAIN)
  # No -static here: it would have the linker look for static archives only,
  # and miss the DLL's import library. A C program needs no mingw runtime DLL.
  set(pc_app ${pc_dir}/c_app.exe)
  set(pc_link "")
  set(pc_run ${EMULATOR} ${pc_app})
  file(COPY ${prefix}/bin/OstrilanDriverAPI.dll DESTINATION ${pc_dir})
else()
  set(pc_app ${pc_dir}/c_app)
  set(pc_link -Wl,-rpath,${pc_libdir})
  set(pc_run ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${pc_app})
endif()
execute_process(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${c_flags}
    ${C_APP_SOURCE}/main.c -o ${pc_app} ${pc_flags} ${pc_link}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the C application with pkg-config's flags (${pc_flags}) failed\n${out}${err}")
endif()
run_app("C application built with pkg-config" ${pc_dir} "c application ran" ${pc_run})

# The installed client finds the installed library: through its install
# RPATH on Linux, beside it on Windows.
if(EXISTS ${prefix}/bin/ostrilan)
  run_app("installed ostrilan --help" ${WORK_DIR} "Usage: ostrilan"
    ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/ostrilan --help)
elseif(EXISTS ${prefix}/bin/ostrilan.exe)
  run_app("installed ostrilan --help" ${WORK_DIR} "Usage: ostrilan" ${EMULATOR} ${prefix}/bin/ostrilan.exe --help)
endif()
