# The interface's Qt Quick Test cases (tests/app/qml/tst_*.qml, one ctest entry
# per file), the real window's start-up test, and the screenshot program
# (built on request only, not a test).
get_target_property(_velnari_quick_warning_flags velnari_warnings INTERFACE_COMPILE_OPTIONS)
set(_velnari_quick_own_sources tests/app/quick_test_main.cpp tests/app/screenshots.cpp)
set_source_files_properties(${_velnari_quick_own_sources}
  PROPERTIES COMPILE_OPTIONS "${_velnari_quick_warning_flags}")

add_executable(reraderavi_quick_test tests/app/quick_test_main.cpp)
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

add_custom_target(reraderavi_quick_tests DEPENDS reraderavi_quick_test)

# Every page in every theme, rendered by the software renderer into
# <build>/screenshots/<theme>-<page>.png (make screenshots).
add_executable(screenshots EXCLUDE_FROM_ALL tests/app/screenshots.cpp)
set_target_properties(screenshots PROPERTIES AUTOMOC ON)
target_compile_definitions(screenshots PRIVATE VELNARI_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
target_link_libraries(screenshots PRIVATE reraderavi_app reraderavi_appplugin Qt6::QuickControls2)
