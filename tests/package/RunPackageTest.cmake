# cmake -P script: install the built library into WORK_DIR/prefix, then
# configure, build and run the outside application against it. With SERVICE
# (the built OstrilanDriver.exe) the application runs a whole session from a
# directory holding only a copy of it, so that its Connect starts the service.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(cross_arguments "")
if(TOOLCHAIN)
  # A cross toolchain searches packages below its own root only, so the
  # package's folder is named outright. The application links the mingw
  # runtimes statically, as the library does (see docs/windows.md).
  list(APPEND cross_arguments -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DOstrilanDriverAPI_DIR=${WORK_DIR}/prefix/lib/cmake/OstrilanDriverAPI -DCMAKE_EXE_LINKER_FLAGS=-static)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${APP_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${APP_CXX_FLAGS}" ${cross_arguments} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the application failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the application failed")
endif()
set(run_dir ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${run_dir})
set(app_arguments "")
if(SERVICE)
  file(COPY ${SERVICE} DESTINATION ${run_dir})
  set(app_arguments session)
endif()
set(app ${WORK_DIR}/build/app)
if(TOOLCHAIN)
  # Windows finds the DLL beside the program.
  set(app ${WORK_DIR}/build/app.exe)
  file(COPY ${WORK_DIR}/prefix/bin/OstrilanDriverAPI.dll DESTINATION ${WORK_DIR}/build)
endif()
execute_process(COMMAND ${EMULATOR} ${app} ${app_arguments} WORKING_DIRECTORY ${run_dir}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "package application ran")
  message(FATAL_ERROR "the application did not run: ${rc}\n${out}${err}")
endif()
message(STATUS "${out}")
