# One library per component: include/<name>/..., src/**.cpp, tests/**_test.cpp, bench/**.cpp.
# Sources are globbed unless the component lists them (SOURCES, relative to its folder).

# A hung test fails after this many seconds instead of holding the whole run.
set(VELNARI_TEST_TIMEOUT 300 CACHE STRING "Seconds each discovered test may run")

function(velnari_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE _sources)
  else()
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  endif()
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${name} PRIVATE velnari_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()

  if(VELNARI_BUILD_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
    # tests/app/ holds the Qt controller's tests, which its own CMake file builds.
    list(FILTER _tests EXCLUDE REGEX "/tests/app/")
    if(_tests)
    # One executable per test file, so a module's tests build on their own;
    # <name>_tests builds them all.
    add_custom_target(${name}_tests)
    foreach(_test ${_tests})
      get_filename_component(_stem ${_test} NAME_WE)
      set(_exe ${name}_${_stem})
      add_executable(${_exe} ${_test})
      target_link_libraries(${_exe} PRIVATE ${name} ${ARG_TEST_DEPENDS} velnari_warnings
        GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_compile_definitions(${_exe} PRIVATE
        VELNARI_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      gtest_discover_tests(${_exe}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${name} TIMEOUT ${VELNARI_TEST_TIMEOUT})
      add_dependencies(${name}_tests ${_exe})
    endforeach()
    endif()
  endif()

  if(VELNARI_BUILD_BENCH)
    file(GLOB_RECURSE _bench CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
    # bench/app/ holds the Qt controller's benchmarks and bench/slow/ those that
    # are programs of their own; the component's CMake file builds them.
    list(FILTER _bench EXCLUDE REGEX "/bench/(app|slow)/")
    if(_bench)
      add_executable(${name}_bench EXCLUDE_FROM_ALL ${_bench})
      # The library's main, unless a benchmark file brings its own (the archive's is then not linked).
      target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_TEST_DEPENDS} velnari_warnings benchmark::benchmark
        benchmark::benchmark_main)
      target_include_directories(${name}_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      add_dependencies(bench ${name}_bench)
    endif()
  endif()
endfunction()
