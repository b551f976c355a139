# The controller's GoogleTest cases: one executable per tests/app/<name>_test.cpp,
# run under the offscreen platform. A test's main (tests/app/qt_test_main.cpp)
# creates the QGuiApplication that the window and the result posting need.
get_target_property(_velnari_test_warning_flags velnari_warnings INTERFACE_COMPILE_OPTIONS)

function(reraderavi_app_test name)
  set(_exe reraderavi_app_${name}_test)
  add_executable(${_exe} tests/app/${name}_test.cpp tests/app/qt_test_main.cpp)
  set_source_files_properties(tests/app/${name}_test.cpp tests/app/qt_test_main.cpp
    PROPERTIES COMPILE_OPTIONS "${_velnari_test_warning_flags}")
  target_link_libraries(${_exe} PRIVATE reraderavi_app reraderavi_appplugin velnari_test_support
    Qt6::QuickControls2 Qt6::Test GTest::gtest GTest::gmock)
  target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  gtest_discover_tests(${_exe}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS reraderavi_app TIMEOUT ${VELNARI_TEST_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(NOT TARGET reraderavi_app_tests)
    add_custom_target(reraderavi_app_tests)
  endif()
  add_dependencies(reraderavi_app_tests ${_exe})
endfunction()

reraderavi_app_test(contract)
reraderavi_app_test(rows)
