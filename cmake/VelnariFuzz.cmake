# libFuzzer targets, built when VELNARI_BUILD_FUZZ is on (Clang only).
#
# Included from the top CMakeLists.txt before any component, so that every
# library is compiled with the fuzzer's coverage hooks and the sanitizers.
# A component adds its targets from <component>/fuzz/CMakeLists.txt:
#
#   velnari_fuzz_target(<library> <name>
#     [SOURCES <files>...]       default: <name>_fuzz.cpp
#     [DEPENDS <targets>...]     linked besides <library>
#     [CORPUS <dir>]             default: corpus/<name>
#     [DICT <file>]              a libFuzzer dictionary
#     [ARGS <flags>...])         extra libFuzzer flags for the smoke run (-max_len=...)
#
# It builds <library>_<name>_fuzz, includes the library's src/ folder and the
# shared fuzz helpers (test-support/fuzz: fuzz_check.hpp, fuzz_files.hpp,
# reseal.hpp), adds the executable to the `fuzz` target and writes
# <executable>.fuzz beside it: the lines that scripts/fuzz-smoke.sh reads
# (corpus=, dict=, args=).

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELNARI_BUILD_FUZZ needs Clang (libFuzzer); CMAKE_CXX_COMPILER is "
    "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER}. Use scripts/fuzz-build.sh, or "
    "-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS=-stdlib=libc++.")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("
#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }" VELNARI_FUZZ_HAS_EXPECTED)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT VELNARI_FUZZ_HAS_EXPECTED)
  message(FATAL_ERROR "VELNARI_BUILD_FUZZ: this Clang has no usable std::expected; "
    "build against libc++ (-DCMAKE_CXX_FLAGS=-stdlib=libc++), as scripts/fuzz-build.sh does.")
endif()

# Debian's libFuzzer runtime is built against libstdc++: over libc++, the fuzz
# executables also link libstdc++ (the two live in different namespaces).
set(_velnari_fuzz_probe "#include <cstddef>\n#include <cstdint>\n
extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }")
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles("${_velnari_fuzz_probe}" VELNARI_FUZZ_LINKS)
set(VELNARI_FUZZ_RUNTIME_LIBS "")
if(NOT VELNARI_FUZZ_LINKS)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer -l:libstdc++.so.6)
  check_cxx_source_compiles("${_velnari_fuzz_probe}" VELNARI_FUZZ_LINKS_WITH_LIBSTDCXX)
  if(NOT VELNARI_FUZZ_LINKS_WITH_LIBSTDCXX)
    message(FATAL_ERROR "VELNARI_BUILD_FUZZ: cannot link a libFuzzer executable (is libclang-rt-16-dev installed?)")
  endif()
  set(VELNARI_FUZZ_RUNTIME_LIBS -l:libstdc++.so.6)
endif()
unset(CMAKE_REQUIRED_LINK_OPTIONS)

set(VELNARI_FUZZ_SANITIZERS "address,undefined")
add_compile_options(-fsanitize=fuzzer-no-link,${VELNARI_FUZZ_SANITIZERS}
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${VELNARI_FUZZ_SANITIZERS})


function(velnari_fuzz_target library name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;DEPENDS;ARGS" ${ARGN})
  if(NOT TARGET ${library})
    message(FATAL_ERROR "velnari_fuzz_target: ${library} is not a target")
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}_fuzz.cpp)
  endif()
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS corpus/${name})
  endif()
  get_filename_component(_corpus "${ARG_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${_corpus}")
    message(FATAL_ERROR "velnari_fuzz_target(${library} ${name}): no corpus folder ${_corpus}")
  endif()
  set(_dict "")
  if(ARG_DICT)
    get_filename_component(_dict "${ARG_DICT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()

  set(_exe ${library}_${name}_fuzz)
  add_executable(${_exe} ${ARG_SOURCES})
  get_target_property(_library_dir ${library} SOURCE_DIR)
  target_include_directories(${_exe} PRIVATE "${_library_dir}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${_exe} PRIVATE ${library} velnari_fuzz_support ${ARG_DEPENDS} ${VELNARI_FUZZ_RUNTIME_LIBS})
  target_link_options(${_exe} PRIVATE -fsanitize=fuzzer,${VELNARI_FUZZ_SANITIZERS})
  if(TARGET velnari_warnings)
    target_link_libraries(${_exe} PRIVATE velnari_warnings)
  else()
    target_compile_options(${_exe} PRIVATE -Wall -Wextra)
  endif()
  target_compile_definitions(${_exe} PRIVATE VELNARI_SOURCE_DIR="${velnari_messagerie_SOURCE_DIR}")
  add_dependencies(fuzz ${_exe})

  list(JOIN ARG_ARGS " " _args)
  file(GENERATE OUTPUT "$<TARGET_FILE:${_exe}>.fuzz"
    CONTENT "corpus=${_corpus}\ndict=${_dict}\nargs=${_args}\n")
endfunction()
