# cmake -P script: the shared library exports every function of the C
# interface under its plain C name, every public member of
# OstrilanRemoteDriver, the hooks, the report codes' names and
# ByteBufferException with its vtable and type information, and nothing else:
# no private member and nothing internal. It reads the DLL's export table
# (Windows) or the shared object's dynamic symbol table (ELF).
#   -DCXXFILT=<c++filt> -DHEADER=<ostrilan.h> and either
#   -DOBJDUMP=<objdump> -DDLL=<OstrilanDriverAPI.dll> or
#   -DNM=<nm> -DLIBRARY=<libOstrilanDriverAPI.so>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/CFunctionsOfHeader.cmake)
c_functions_of_header(c_functions ${HEADER})

set(mangled "")
if(DLL)
  set(library ${DLL})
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
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND mangled "${name}")
  endforeach()
  # 64-bit integers as the Windows compiler spells std::uint64_t.
  set(uint64 "unsigned long long")
else()
  set(library ${LIBRARY})
  # "000000000001f0a2 T _ZN20OstrilanRemoteDriver7ConnectEv", defined symbols only.
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")  # a version, where the map gives one
    list(APPEND mangled "${name}")
  endforeach()
  set(uint64 "unsigned long")
endif()
if(NOT mangled)
  message(FATAL_ERROR "${library} exports nothing")
endif()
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
set(E "ByteBufferException")
# The public members of the class are exactly these: any other member in the
# table is a private one. Constructors and the destructor appear once per
# variant the compiler emits (complete and base object); one of them is
# enough for an application.
set(members
  "${D}::${D}()"
  "${D}::${D}(${D} const&)"
  "${D}::~${D}()"
  "${D}::operator=(${D} const&)"
  "${D}::Connect()"
  "${D}::NetConnect(unsigned char*)"
  "${D}::Terminate()"
  "${D}::SetRequestTimeout(unsigned int)"
  "${D}::StartRecording(char const*)"
  "${D}::StopRecording()"
  "${D}::AddJob2(${string} const&, ${string} const&, unsigned int)"
  "${D}::DoJob(${string} const&)"
  "${D}::DeleteJob(${string} const&)"
  "${D}::GetJobs(${jobs}&)"
  "${D}::Cancel()"
  "${D}::GetMeasure(${string} const&, OstrilanMeasurementsFull&)"
  "${D}::GetSample(${string} const&, int, OstrilanMeasurementsFull&)"
  "${D}::GetLog(${string}&)"
  "${D}::ShowMessage(${u32string} const&)")
set(required ${members}
  "Network::SetErrorHandler(void (*)(void*, char const*, int))"
  "Network::SetMemoryFunctions(void* (*)(${uint64}), void (*)(void*))"
  "Network::SetThreadStarter(${uint64} (*)(unsigned int (*)(void*), void*))"
  "Network::ErrorCodeName(int)"
  "${E}::${E}(bool, unsigned long long, unsigned long long, unsigned long long)"
  "${E}::what() const"
  "vtable for ${E}"
  "typeinfo for ${E}")
if(NOT DLL)
  # std::size_t is unsigned long on ELF.
  list(TRANSFORM required REPLACE "^(${E}::${E}\\(bool), .*$" "\\1, unsigned long, unsigned long, unsigned long)")
endif()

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
# The exception is exported as a class: it has no private member function,
# and its implicit members (copy, destruction) and type information go with
# it. Every other symbol is a private member of the class or internal.
foreach(symbol IN LISTS exported)
  if(symbol IN_LIST required OR symbol IN_LIST c_functions)
    continue()
  endif()
  if(symbol MATCHES "^${D}::")
    string(APPEND failures "\n  private member exported: ${symbol}")
  elseif(NOT symbol MATCHES "^(${E}::|(vtable|typeinfo|typeinfo name) for ${E}$)")
    string(APPEND failures "\n  internal but exported: ${symbol}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "export table of ${library}:${failures}")
endif()
list(LENGTH exported count)
list(LENGTH c_functions c_count)
message(STATUS "${library}: ${count} exports, the public API only, ${c_count} of them the C interface's")
