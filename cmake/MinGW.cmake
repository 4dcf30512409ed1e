# Settings for every target of a mingw-w64 build (cross or native).

# The C99 printf family (%zu, %llu) instead of the older runtime's, for the
# library's report texts and every snprintf.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# The GCC, C++ and threads runtimes are linked into each program and into the
# DLL, so that they run on a Windows machine without mingw: what they import
# is the system's own DLLs (kernel32, ws2_32, msvcrt) only.
add_link_options(-static)
