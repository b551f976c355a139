# The Qt controller (window contract, workers, handlers, models, services and
# the QML module of the interface) and the executable, on the Qt-free core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui DBus Qml Quick QuickControls2 Svg QuickTest Test)

include(ui/ui.cmake)
include(src/app/sources.cmake)
list(APPEND RERADERAVI_APP_SOURCES ${VELNARI_UI_SOURCES})

qt_add_library(reraderavi_app STATIC)
set_target_properties(reraderavi_app PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
target_include_directories(reraderavi_app PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
  # The QML type registration includes the registered headers by file name.
  ${CMAKE_CURRENT_SOURCE_DIR}/include/reraderavi/app)
target_link_libraries(reraderavi_app
  PUBLIC reraderavi Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick
  PRIVATE Qt6::DBus Qt6::QuickControls2 Qt6::Svg ICU::uc ICU::i18n)
# The project's warnings on its own files only: the QML compiler's and moc's
# generated sources do not meet them.
get_target_property(_velnari_warning_flags velnari_warnings INTERFACE_COMPILE_OPTIONS)
set(_velnari_app_own_sources ${RERADERAVI_APP_SOURCES})
list(FILTER _velnari_app_own_sources INCLUDE REGEX "\\.cpp$")
set_source_files_properties(${_velnari_app_own_sources} src/main.cpp
  PROPERTIES COMPILE_OPTIONS "${_velnari_warning_flags}")
qt_add_qml_module(reraderavi_app
  URI Velnari.Reraderavi
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Velnari/Reraderavi
  SOURCES ${RERADERAVI_APP_SOURCES}
  QML_FILES ${VELNARI_UI_QML_FILES}
  RESOURCES ${VELNARI_UI_RESOURCES})
qt_add_resources(reraderavi_app reraderavi_app_texts
  PREFIX /velnari/texts
  BASE src/app/texts
  FILES ${RERADERAVI_APP_TEXTS})

qt_add_executable(velnari-messagerie src/main.cpp)
set_target_properties(velnari-messagerie PROPERTIES AUTOMOC ON)
target_link_libraries(velnari-messagerie PRIVATE reraderavi_app reraderavi_appplugin Qt6::QuickControls2)
include(install.cmake)

if(VELNARI_BUILD_TESTS)
  # The controller's GoogleTest cases, and the widgets' Qt Quick Test cases
  # with the program's start-up test and the screenshots.
  include(tests/app/controller.cmake OPTIONAL)
  include(tests/app/quick.cmake OPTIONAL)
  if(TARGET bench)
    include(bench/bench.cmake)
  endif()
endif()
