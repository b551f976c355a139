# Installation as a desktop program (cmake --install <build> [--prefix <folder>]):
# the executable, its desktop entry and the logo as its icon, where desktops
# look for them. The entry names the program and the icon by their installed
# names; the window announces the same name (startup.cpp), so the desktop
# matches the open window with the entry and its icon.
include(GNUInstallDirs)

set(VELNARI_DESKTOP_ENTRY "${CMAKE_CURRENT_SOURCE_DIR}/desktop/velnari-messagerie.desktop")
set(VELNARI_ICON_DIR "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

install(TARGETS velnari-messagerie RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${VELNARI_DESKTOP_ENTRY}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES ui/logo.svg DESTINATION "${VELNARI_ICON_DIR}" RENAME velnari-messagerie.svg)

if(VELNARI_BUILD_TESTS)
  # Installs the build into a temporary prefix and checks the three files and
  # what the entry names; desktop-file-validate (desktop-file-utils) checks the entry.
  find_program(VELNARI_DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(NOT VELNARI_DESKTOP_FILE_VALIDATE)
    message(WARNING "desktop-file-validate not found (package desktop-file-utils): "
      "the installation test does not validate the desktop entry")
  endif()
  add_test(NAME reraderavi_install
    COMMAND "${CMAKE_COMMAND}"
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DDATADIR=${CMAKE_INSTALL_DATADIR}
      -DLOGO=${CMAKE_CURRENT_SOURCE_DIR}/ui/logo.svg
      -DVALIDATE=${VELNARI_DESKTOP_FILE_VALIDATE}
      -P "${CMAKE_CURRENT_SOURCE_DIR}/tests/install_check.cmake")
  set_tests_properties(reraderavi_install PROPERTIES LABELS reraderavi_app TIMEOUT ${VELNARI_TEST_TIMEOUT})
endif()
