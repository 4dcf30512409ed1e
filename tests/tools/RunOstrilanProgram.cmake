# cmake -P script: runs the built ostrilan program as a user would, each
# command line a process of its own from a scratch directory, and checks its
# real standard output, standard error and exit status: against the
# simulated service (JSON documents, the chart and image files, a refusal)
# against a stand-in whose job list cannot be read, and against one that
# never answers a request (--timeout).
#   -DOSTRILAN=<ostrilan> -DSERVICE=<OstrilanDriver.exe> -DMALFORMED=<MalformedDriverService>
#   -DSILENT=<SilentDriverService>
#   -DWORK_DIR=<dir> "-DEMULATOR=<emulator and its arguments, or empty>"
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/empty)

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# run(<directory> <arguments...>): sets rc, out and err. The streams go to
# files, not pipes: a service that a command starts may inherit them and
# outlive the command.
function(run directory)
  execute_process(COMMAND ${EMULATOR} ${OSTRILAN} ${ARGN} WORKING_DIRECTORY ${directory}
    OUTPUT_FILE ${WORK_DIR}/out.txt ERROR_FILE ${WORK_DIR}/err.txt RESULT_VARIABLE code)
  file(READ ${WORK_DIR}/out.txt text)
  file(READ ${WORK_DIR}/err.txt errors)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\r\n" "\n" errors "${errors}")
  set(rc ${code} PARENT_SCOPE)
  set(out "${text}" PARENT_SCOPE)
  set(err "${errors}" PARENT_SCOPE)
  string(JOIN " " command ${ARGN})
  set(command "ostrilan ${command}" PARENT_SCOPE)
endfunction()

# expect(<status> [JSON]): the last command's exit status; with JSON, that
# standard output is one JSON document (read into `document`).
function(expect status)
  if(NOT rc STREQUAL "${status}")
    fail("${command}: exit status ${rc}, not ${status}\n${out}${err}")
  endif()
  if(ARGN)
    string(JSON document ERROR_VARIABLE problem GET "${out}")
    if(problem)
      fail("${command}: standard output is no JSON document (${problem}):\n${out}")
    endif()
    set(document "${document}" PARENT_SCOPE)
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# The test leaves nothing listening: from the empty directory, connect finds
# nobody once the service has ended.
function(wait_until_nobody_listens)
  foreach(attempt RANGE 50)
    run(${WORK_DIR}/empty connect)
    if(rc EQUAL 3)
      return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
  fail("the service still listens")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

wait_until_nobody_listens()

# Against the simulated service, which the first command starts.
set(dir ${WORK_DIR}/simulated)
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${SERVICE} ${dir}/OstrilanDriver.exe)
run(${dir} --json add demo --data samples=2)
expect(0 JSON)
run(${dir} run demo)
expect(0)
run(${dir} --json --wavelengths 400:10 measure demo --plot spectra.svg --save-images images)
expect(0 JSON)
string(JSON last ERROR_VARIABLE problem GET "${out}" wavelengths 30)
string(JSON plot ERROR_VARIABLE problem GET "${out}" plot)
string(JSON files ERROR_VARIABLE problem LENGTH "${out}" imageFiles)
if(NOT last EQUAL 700 OR NOT plot STREQUAL "spectra.svg" OR NOT files EQUAL 15)
  fail("${command}: wavelengths[30] ${last}, plot ${plot}, ${files} image files:\n${out}")
endif()
foreach(file spectra.svg images/angle-15-bytes1.bin images/angle-15-bytes2.bin images/angle-110.json)
  if(NOT EXISTS ${dir}/${file})
    fail("${command} wrote no ${file}")
  endif()
endforeach()
file(SIZE ${dir}/images/angle-15-bytes1.bin size)
string(JSON expected ERROR_VARIABLE problem GET "${out}" imagesByAngle 0 bytes1Size)
if(NOT size EQUAL expected)
  fail("angle-15-bytes1.bin holds ${size} bytes, the record ${expected}")
endif()
if(NOT err STREQUAL "")
  fail("${command} wrote to standard error:\n${err}")
endif()
run(${dir} --json cancel)
expect(1 JSON)
string(JSON error ERROR_VARIABLE problem GET "${out}" error)
if(NOT error MATCHES "status 7 \\(simulated service: " OR NOT err STREQUAL "ostrilan: ${error}\n")
  fail("${command}: error '${error}', standard error '${err}'")
endif()
run(${dir} terminate)
expect(0)
wait_until_nobody_listens()

# Against the stand-in: a one-line error and exit status 4, with --json one
# document as well.
foreach(json IN ITEMS --json "")
  set(dir ${WORK_DIR}/malformed${json})
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${MALFORMED} ${dir}/OstrilanDriver.exe)
  run(${dir} ${json} jobs)
  if(json)
    expect(4 JSON)
    string(JSON ok ERROR_VARIABLE problem GET "${out}" ok)
    if(NOT ok STREQUAL "OFF")
      fail("${command}: ok is ${ok}")
    endif()
  else()
    expect(4)
    if(NOT out STREQUAL "")
      fail("${command} printed results:\n${out}")
    endif()
  endif()
  if(NOT err STREQUAL "ostrilan: jobs: the service's answer could not be read\n")
    fail("${command}: standard error is not the one error line:\n${err}")
  endif()
  wait_until_nobody_listens()
endforeach()

# Against the silent stand-in: the request is given up at the limit, with
# one error line naming it and the limit, and exit status 6. The bound on the
# time taken is generous: it holds the program's and the stand-in's start,
# under the emulator too; a client that did not give up would wait for the
# stand-in's minute.
set(limit 1000)
math(EXPR bound "${limit} + 10000")
foreach(json IN ITEMS "" --json)
  set(dir ${WORK_DIR}/silent${json})
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SILENT} ${dir}/OstrilanDriver.exe)
  string(TIMESTAMP start "%s%f")
  if(json)
    # A session: the step that timed out fails, and terminate is not tried
    # on the link the time-out dropped.
    run(${dir} --json --timeout ${limit} session)
  else()
    run(${dir} --timeout ${limit} run demo)
  endif()
  string(TIMESTAMP end "%s%f")
  math(EXPR took "(${end} - ${start}) / 1000")
  if(took GREATER_EQUAL bound)
    fail("${command} took ${took} ms, not less than ${bound}")
  endif()
  if(json)
    expect(6 JSON)
    string(JSON ok ERROR_VARIABLE problem GET "${out}" ok)
    string(JSON steps ERROR_VARIABLE problem LENGTH "${out}" steps)
    string(JSON error ERROR_VARIABLE problem GET "${out}" steps 1 error)
    if(NOT ok STREQUAL "OFF" OR NOT steps EQUAL 2 OR NOT error STREQUAL "add \"demo\": no answer within ${limit} ms (--timeout); the link was dropped")
      fail("${command}: ok ${ok}, ${steps} steps, the second's error '${error}':\n${out}")
    endif()
    set(expected "ostrilan: session: ${error}\n")
  else()
    expect(6)
    set(expected "ostrilan: run \"demo\": no answer within ${limit} ms (--timeout); the link was dropped\n")
  endif()
  if(NOT err STREQUAL expected)
    fail("${command}: standard error is not the one error line:\n${err}")
  endif()
  wait_until_nobody_listens()
endforeach()

if(failures)
  message(FATAL_ERROR "ostrilan as a program:${failures}")
endif()
message(STATUS "ostrilan as a program: every command gave its output and exit status")
