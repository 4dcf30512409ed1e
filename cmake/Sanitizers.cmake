# One cached choice, OSTRILAN_SANITIZE, applied to everything the project builds.
if(OSTRILAN_SANITIZE)
  string(REPLACE ";" "," _ostrilan_sanitizers "${OSTRILAN_SANITIZE}")
  add_compile_options(-fsanitize=${_ostrilan_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_ostrilan_sanitizers})
endif()
