# The warnings of every target of the project, in one place: velnari_component
# (libraries, tests, benchmarks) and the test support link velnari_warnings.
# Each flag is known to g++ 12 and clang 16 alike.

option(VELNARI_WARNINGS_AS_ERRORS "Make compiler warnings errors (-Werror)" OFF)

if(NOT TARGET velnari_warnings)
  add_library(velnari_warnings INTERFACE)
  target_compile_options(velnari_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast -Wcast-align
    -Wunused -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    # Designated initializers leave the fields they do not name at their defaults on purpose.
    -Wno-missing-field-initializers
    $<$<BOOL:${VELNARI_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
