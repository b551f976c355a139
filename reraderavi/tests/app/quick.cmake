# The interface's Qt Quick Test cases (tests/app/qml/tst_*.qml, one ctest entry
# per file), the real window's start-up test, and the screenshot program
# (built on request only, not a test).
get_target_property(_velnari_quick_warning_flags velnari_warnings INTERFACE_COMPILE_OPTIONS)
# Scenes of the screenshot program: tests/app/screenshot_scenes_<pages>.cpp.
file(GLOB _velnari_screenshot_scenes CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/app/screenshot_scenes_*.cpp")
set(_velnari_quick_own_sources tests/app/quick_test_main.cpp tests/app/quick_window_test.cpp tests/app/screenshots.cpp
  ${_velnari_screenshot_scenes})
set_source_files_properties(${_velnari_quick_own_sources}
  PROPERTIES COMPILE_OPTIONS "${_velnari_quick_warning_flags}")

add_executable(reraderavi_quick_test tests/app/quick_test_main.cpp tests/app/quick_row_models.hpp)
set_target_properties(reraderavi_quick_test PROPERTIES AUTOMOC ON)
target_compile_definitions(reraderavi_quick_test PRIVATE
  QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/app/qml")
target_link_libraries(reraderavi_quick_test PRIVATE reraderavi_app reraderavi_appplugin
  Qt6::QuickControls2 Qt6::QuickTest)

file(GLOB _velnari_quick_test_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/app/qml/tst_*.qml")
foreach(_file IN LISTS _velnari_quick_test_files)
  get_filename_component(_name "${_file}" NAME_WE)
  string(REGEX REPLACE "^tst_" "" _name "${_name}")
  add_test(NAME reraderavi_quick.${_name} COMMAND reraderavi_quick_test -input "${_file}")
  set_tests_properties(reraderavi_quick.${_name} PROPERTIES
    LABELS reraderavi_quick TIMEOUT ${VELNARI_TEST_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()

add_executable(reraderavi_quick_window_test tests/app/quick_window_test.cpp)
set_target_properties(reraderavi_quick_window_test PROPERTIES AUTOMOC ON)
target_link_libraries(reraderavi_quick_window_test PRIVATE reraderavi_app reraderavi_appplugin
  Qt6::QuickControls2 Qt6::QuickTest Qt6::Test GTest::gtest)
gtest_discover_tests(reraderavi_quick_window_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS reraderavi_quick TIMEOUT ${VELNARI_TEST_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

add_custom_target(reraderavi_quick_tests DEPENDS reraderavi_quick_test reraderavi_quick_window_test)

# Every page in every theme, rendered by the software renderer into
# <build>/screenshots/<theme>-<page>[-<scene>].png (make screenshots).
add_executable(screenshots EXCLUDE_FROM_ALL tests/app/screenshots.cpp ${_velnari_screenshot_scenes})
set_target_properties(screenshots PROPERTIES AUTOMOC ON)
target_compile_definitions(screenshots PRIVATE VELNARI_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
target_link_libraries(screenshots PRIVATE reraderavi_app reraderavi_appplugin Qt6::QuickControls2)
# Scenes that show the program's built-in texts read them from the controller.
target_include_directories(screenshots PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
