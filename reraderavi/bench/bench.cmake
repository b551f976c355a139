# The window benchmarks (make bench; not tests): the controller and the real
# window under the offscreen platform. The core's benchmarks (bench/documents,
# bench/store, bench/session) are the reraderavi_bench program of its component.

# The conversation pages' benchmark on the real window (make bench; not a test).
add_executable(reraderavi_app_conversation_pages_bench EXCLUDE_FROM_ALL bench/app/conversation_pages_bench.cpp)
set_target_properties(reraderavi_app_conversation_pages_bench PROPERTIES AUTOMOC ON)
target_link_libraries(reraderavi_app_conversation_pages_bench PRIVATE reraderavi_app reraderavi_appplugin velnari_test_support
  velnari_warnings Qt6::QuickControls2 GTest::gtest benchmark::benchmark)
target_include_directories(reraderavi_app_conversation_pages_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(bench reraderavi_app_conversation_pages_bench)

# The interface thread's longest stall while two people exchange through their
# windows (make bench; not a test).
add_executable(reraderavi_app_user_scenario_bench EXCLUDE_FROM_ALL bench/app/user_scenario_bench.cpp)
set_target_properties(reraderavi_app_user_scenario_bench PROPERTIES AUTOMOC ON)
target_link_libraries(reraderavi_app_user_scenario_bench PRIVATE reraderavi_app_user_driver reraderavi_appplugin
  velnari_warnings Qt6::QuickControls2 benchmark::benchmark)
add_dependencies(bench reraderavi_app_user_scenario_bench)

# The information page's stalls: opening it, showing its tabs, resizing the
# window (make bench; not a test).
add_executable(reraderavi_app_information_page_bench EXCLUDE_FROM_ALL bench/app/information_page_bench.cpp)
set_target_properties(reraderavi_app_information_page_bench PROPERTIES AUTOMOC ON)
target_link_libraries(reraderavi_app_information_page_bench PRIVATE reraderavi_app reraderavi_appplugin
  velnari_warnings Qt6::QuickControls2 benchmark::benchmark)
target_include_directories(reraderavi_app_information_page_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_dependencies(bench reraderavi_app_information_page_bench)

# The permanent connection's cost over a minute (not a test): built by the bench target.
add_executable(reraderavi_app_permanent_connection_bench EXCLUDE_FROM_ALL bench/app/permanent_connection_bench.cpp)
set_target_properties(reraderavi_app_permanent_connection_bench PROPERTIES AUTOMOC ON)
target_link_libraries(reraderavi_app_permanent_connection_bench PRIVATE reraderavi_app velnari_test_support
  Qt6::Test GTest::gtest benchmark::benchmark)
target_include_directories(reraderavi_app_permanent_connection_bench PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(bench reraderavi_app_permanent_connection_bench)

# The interface thread's share of a password edit (make bench; not a test).
add_executable(reraderavi_app_strength_feedback_bench EXCLUDE_FROM_ALL bench/app/strength_feedback_bench.cpp)
set_source_files_properties(bench/app/strength_feedback_bench.cpp
  PROPERTIES COMPILE_OPTIONS "${_velnari_test_warning_flags}")
target_link_libraries(reraderavi_app_strength_feedback_bench PRIVATE reraderavi_app benchmark::benchmark)
target_include_directories(reraderavi_app_strength_feedback_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_dependencies(bench reraderavi_app_strength_feedback_bench)
