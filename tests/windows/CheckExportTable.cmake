# cmake -P script: the DLL exports every function of the C interface under
# its plain C name, every public member of OstrilanRemoteDriver and the three
# hooks, and nothing but those and members of the classes that the public
# headers export.
#   -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DDLL=<OstrilanDriverAPI.dll>
#   -DHEADER=<ostrilan.h>
cmake_minimum_required(VERSION 3.25)
# The C interface's functions are read from its header, so that a function
# added there is checked with no change here: each declaration starts with
# the export macro and ends its name at the opening parenthesis.
file(READ ${HEADER} header)
string(REGEX MATCHALL "OSTRILAN_API[^;(]*[ *]ostrilan_[a-z0-9_]+\\(" declarations "${header}")
set(c_functions "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "ostrilan_[a-z0-9_]+\\($" name "${declaration}")
  string(REGEX REPLACE "\\($" "" name "${name}")
  list(APPEND c_functions ${name})
endforeach()
if(NOT c_functions)
  message(FATAL_ERROR "no ostrilan_ function declared in ${HEADER}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The names follow the "[Ordinal/Name Pointer] Table" heading, one a line:
# "	[   3] _ZN20OstrilanRemoteDriver7ConnectEv".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 table)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" lines "${table}")
set(mangled "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND mangled "${name}")
endforeach()
# c++filt demangles each argument onto a line of its own.
execute_process(COMMAND ${CXXFILT} ${mangled} OUTPUT_VARIABLE demangledText RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CXXFILT} failed")
endif()
string(STRIP "${demangledText}" demangledText)
string(REPLACE "\n" ";" exported "${demangledText}")

set(string "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >")
set(u32string "std::__cxx11::basic_string<char32_t, std::char_traits<char32_t>, std::allocator<char32_t> >")
set(jobs "std::vector<JobAdvancedInfo, std::allocator<JobAdvancedInfo> >")
set(D "OstrilanRemoteDriver")
# Constructors and the destructor appear once per variant the compiler emits
# (complete and base object); one of them is enough for an application.
set(required
  "${D}::${D}()"
  "${D}::${D}(${D} const&)"
  "${D}::~${D}()"
  "${D}::operator=(${D} const&)"
  "${D}::Connect()"
  "${D}::NetConnect(unsigned char*)"
  "${D}::Terminate()"
  "${D}::AddJob2(${string} const&, ${string} const&, unsigned int)"
  "${D}::DoJob(${string} const&)"
  "${D}::DeleteJob(${string} const&)"
  "${D}::GetJobs(${jobs}&)"
  "${D}::Cancel()"
  "${D}::GetMeasure(${string} const&, OstrilanMeasurementsFull&)"
  "${D}::GetSample(${string} const&, int, OstrilanMeasurementsFull&)"
  "${D}::GetLog(${string}&)"
  "${D}::ShowMessage(${u32string} const&)"
  "Network::SetErrorHandler(void (*)(void*, char const*, int))"
  "Network::SetMemoryFunctions(void* (*)(unsigned long long), void (*)(void*))"
  "Network::SetThreadStarter(unsigned long long (*)(unsigned int (*)(void*), void*))")

set(failures "")
# Plain C names, as a C caller, a .def file or LoadLibrary/GetProcAddress
# expect them: compared with the table's own entries, before demangling, so
# that a C++-mangled or decorated (name@N) entry does not count.
foreach(function IN LISTS c_functions)
  if(NOT function IN_LIST mangled)
    string(APPEND failures "\n  not exported under its C name: ${function}")
  endif()
endforeach()
foreach(symbol IN LISTS required)
  if(NOT symbol IN_LIST exported)
    string(APPEND failures "\n  not exported: ${symbol}")
  endif()
endforeach()
# Exporting a class exports all its members, the private ones included; those
# are reachable through the class only. Anything else is internal.
foreach(symbol IN LISTS exported)
  if(symbol IN_LIST required OR symbol IN_LIST c_functions)
    continue()
  endif()
  if(NOT symbol MATCHES "^(OstrilanRemoteDriver|ByteBufferException)::")
    string(APPEND failures "\n  internal but exported: ${symbol}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "export table of ${DLL}:${failures}")
endif()
list(LENGTH exported count)
list(LENGTH c_functions c_count)
message(STATUS "${DLL}: ${count} exports, the public API only, ${c_count} of them the C interface's")
