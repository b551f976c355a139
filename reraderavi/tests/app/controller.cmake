# The controller's GoogleTest cases: one executable per tests/app/<name>_test.cpp,
# run under the offscreen platform. A test's main (tests/app/qt_test_main.cpp)
# creates the QGuiApplication that the window and the result posting need.
get_target_property(_velnari_test_warning_flags velnari_warnings INTERFACE_COMPILE_OPTIONS)

function(reraderavi_app_test name)
  set(_exe reraderavi_app_${name}_test)
  add_executable(${_exe} tests/app/${name}_test.cpp tests/app/qt_test_main.cpp)
  set_target_properties(${_exe} PROPERTIES AUTOMOC ON)
  set_source_files_properties(tests/app/${name}_test.cpp tests/app/qt_test_main.cpp
    PROPERTIES COMPILE_OPTIONS "${_velnari_test_warning_flags}")
  target_link_libraries(${_exe} PRIVATE reraderavi_app reraderavi_appplugin velnari_test_support
    Qt6::QuickControls2 Qt6::Test Qt6::DBus GTest::gtest GTest::gmock)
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
reraderavi_app_test(data_folder)
reraderavi_app_test(navigation)
reraderavi_app_test(worker)
reraderavi_app_test(file_dialogs)

# The real start-up, run_program as main calls it: its own main, since the
# program makes its application itself.
add_executable(reraderavi_app_program_test tests/app/program_test.cpp)
set_source_files_properties(tests/app/program_test.cpp PROPERTIES COMPILE_OPTIONS "${_velnari_test_warning_flags}")
target_link_libraries(reraderavi_app_program_test PRIVATE reraderavi_app reraderavi_appplugin velnari_test_support
  Qt6::QuickControls2 GTest::gtest GTest::gtest_main)
gtest_discover_tests(reraderavi_app_program_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS reraderavi_app TIMEOUT ${VELNARI_TEST_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
add_dependencies(reraderavi_app_tests reraderavi_app_program_test)
