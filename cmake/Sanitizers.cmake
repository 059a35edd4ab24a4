# TAVORNE_SANITIZE=address,undefined | thread applies to every target.
if(TAVORNE_SANITIZE)
  set(_san "-fsanitize=${TAVORNE_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
