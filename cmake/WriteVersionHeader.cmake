# cmake -P script: writes the version header from the file VERSION, as the
# build does, for tools that run without a build tree (scripts/docs.sh).
#   -DOUTPUT=<path of ostrilan_version.h>
cmake_minimum_required(VERSION 3.25)
get_filename_component(_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
file(STRINGS ${_root}/VERSION PROJECT_VERSION LIMIT_COUNT 1)
string(REPLACE "." ";" _parts "${PROJECT_VERSION}")
list(GET _parts 0 PROJECT_VERSION_MAJOR)
list(GET _parts 1 PROJECT_VERSION_MINOR)
list(GET _parts 2 PROJECT_VERSION_PATCH)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrilan_version.h.in ${OUTPUT} @ONLY)
