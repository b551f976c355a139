# The interface's QML, compiled into the controller's QML module
# (Velnari.Reraderavi), and the pictures it draws.
set(VELNARI_UI_QML_FILES
  ui/Main.qml
  ui/PageSlot.qml
  ui/StandardPalette.qml
  ui/pages/BrandBlock.qml
  ui/pages/FirstRunPage.qml
  ui/pages/UnlockPage.qml
  ui/pages/HomePage.qml
  ui/pages/ServersPage.qml
  ui/pages/ServerDetailPage.qml
  ui/pages/KeyPage.qml
  ui/pages/DirectoryPage.qml
  ui/pages/ConversationsPage.qml
  ui/pages/ThreadPage.qml
  ui/pages/SettingsPage.qml
  ui/pages/ThemePage.qml
  ui/pages/InformationPage.qml
)
file(GLOB VELNARI_UI_ICONS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/ui/icons/*.svg")
set(VELNARI_UI_RESOURCES ui/logo.svg ${VELNARI_UI_ICONS})
# The interface's C++ side that QML uses directly: the tinted icons.
set(VELNARI_UI_SOURCES
  src/app/icon_provider.hpp
  src/app/icon_provider.cpp
)
