# The controller's GoogleTest cases: one executable per tests/app/<name>_test.cpp,
# run under the offscreen platform. A test's main (tests/app/qt_test_main.cpp)
# creates the QGuiApplication that the window and the result posting need.
get_target_property(_velnari_test_warning_flags velnari_warnings INTERFACE_COMPILE_OPTIONS)

# The user driver of the interface tests and the user fixture of the
# scenarios: the real window with the real controller, acted on as a user does.
add_library(reraderavi_app_user_driver STATIC tests/app/user_driver.cpp tests/app/user_fixture.cpp)
set_target_properties(reraderavi_app_user_driver PROPERTIES AUTOMOC ON)
set_source_files_properties(tests/app/user_driver.cpp tests/app/user_fixture.cpp
  PROPERTIES COMPILE_OPTIONS "${_velnari_test_warning_flags}")
target_link_libraries(reraderavi_app_user_driver PUBLIC reraderavi_app velnari_test_support
  Qt6::Quick Qt6::QuickTest Qt6::Test GTest::gtest)
target_include_directories(reraderavi_app_user_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src
  ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/app)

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
reraderavi_app_test(presentation)
# Names in every script, joiners, emoji sequences and flags, as the rows show them.
reraderavi_app_test(names_as_written)
reraderavi_app_test(data_folder)
reraderavi_app_test(navigation_handlers)
reraderavi_app_test(worker)
reraderavi_app_test(file_dialogs)
reraderavi_app_test(key_handlers)
reraderavi_app_test(directory_handlers)

# The real start-up, run_program as main calls it: its own main, since the
# program makes its application itself.
add_executable(reraderavi_app_program_test tests/app/program_test.cpp)
set_source_files_properties(tests/app/program_test.cpp PROPERTIES COMPILE_OPTIONS "${_velnari_test_warning_flags}")
target_link_libraries(reraderavi_app_program_test PRIVATE reraderavi_app reraderavi_appplugin velnari_test_support
  Qt6::QuickControls2 GTest::gtest GTest::gtest_main)
# A second program on the same data folder is the built program itself.
target_compile_definitions(reraderavi_app_program_test PRIVATE
  VELNARI_PROGRAM_PATH="$<TARGET_FILE:velnari-messagerie>")
add_dependencies(reraderavi_app_program_test velnari-messagerie)
gtest_discover_tests(reraderavi_app_program_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS reraderavi_app TIMEOUT ${VELNARI_TEST_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
add_dependencies(reraderavi_app_tests reraderavi_app_program_test)
reraderavi_app_test(server_handlers)
reraderavi_app_test(permanent_connection)

reraderavi_app_test(conversations)
# What « Verrouiller » overtakes of a send, and what a send shows before the background goes on.
reraderavi_app_test(lock_overtakes_send)
reraderavi_app_test(conversation_pages)

# The licence list is checked against the libraries of the built program.
reraderavi_app_test(fixed_texts)
target_compile_definitions(reraderavi_app_fixed_texts_test PRIVATE
  VELNARI_PROGRAM_PATH="$<TARGET_FILE:velnari-messagerie>")
add_dependencies(reraderavi_app_fixed_texts_test velnari-messagerie)
# The long texts cut into pieces for the information page's views.
reraderavi_app_test(text_paragraphs)

# The preferences and the application-password forms.
reraderavi_app_test(preference_handlers)
reraderavi_app_test(password_handlers)
reraderavi_app_test(password_pages_window)
reraderavi_app_test(password_accessibility)
target_link_libraries(reraderavi_app_password_pages_window_test PRIVATE reraderavi_app_user_driver)
# Two people exchanging through their windows over the loopback HTTPS server.
reraderavi_app_test(user_scenario)
target_link_libraries(reraderavi_app_user_scenario_test PRIVATE reraderavi_app_user_driver)
# The same exchange through a shared folder, and the faults seen at the window.
reraderavi_app_test(user_folder_scenario)
target_link_libraries(reraderavi_app_user_folder_scenario_test PRIVATE reraderavi_app_user_driver)
reraderavi_app_test(user_faults)
target_link_libraries(reraderavi_app_user_faults_test PRIVATE reraderavi_app_user_driver)
# Names and labels written with joiners, through the pages.
reraderavi_app_test(user_names)
target_link_libraries(reraderavi_app_user_names_test PRIVATE reraderavi_app_user_driver)
# The lock pressed while a slow server holds a synchronisation.
reraderavi_app_test(user_lock)
target_link_libraries(reraderavi_app_user_lock_test PRIVATE reraderavi_app_user_driver)
# The driver itself: items replaced under its actions.
reraderavi_app_test(user_driver)
target_link_libraries(reraderavi_app_user_driver_test PRIVATE reraderavi_app_user_driver)
