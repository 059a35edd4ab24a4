# The hardening flags Debian builds its packages with (dpkg-buildflags with the default
# hardening features), for every target on Linux with GCC or Clang: a strong stack
# protector, format checks, read-only relocations bound at load time (-z relro -z now),
# and, in the optimised configurations only (it needs optimisation), _FORTIFY_SOURCE=2:
# checked string and memory functions. Sanitizer builds go without: their runtimes
# replace the same functions. TAVORNE_HARDENING=OFF turns it all off.
option(TAVORNE_HARDENING "Build with Debian's hardening flags" ON)
if(TAVORNE_HARDENING AND NOT TAVORNE_SANITIZE AND NOT WIN32
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
