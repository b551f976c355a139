# VELNARI_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or
# thread (ThreadSanitizer): every target compiled and linked after this point.

set(VELNARI_SANITIZE "" CACHE STRING "Sanitizers for every target: address (with undefined), thread, or empty")
set_property(CACHE VELNARI_SANITIZE PROPERTY STRINGS "" address thread)

if(VELNARI_SANITIZE STREQUAL "")
  return()
endif()
if(VELNARI_BUILD_FUZZ)
  message(FATAL_ERROR "VELNARI_SANITIZE: the fuzz build chooses its own sanitizers; leave it empty there.")
endif()
if(VELNARI_SANITIZE STREQUAL "address")
  set(_velnari_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(VELNARI_SANITIZE STREQUAL "thread")
  set(_velnari_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "VELNARI_SANITIZE is '${VELNARI_SANITIZE}'; expected address, thread or nothing.")
endif()
# Instrumented code at -O2 with full debug information compiles about three
# times slower; -O1 with line tables keeps every report's files and lines.
add_compile_options(${_velnari_sanitize_flags} -fno-omit-frame-pointer -O1 -g1)
add_link_options(${_velnari_sanitize_flags})
