# The Qt controller's C++ sources, relative to reraderavi/.
set(RERADERAVI_APP_SOURCES
  include/reraderavi/app/app_window.hpp
  include/reraderavi/app/app_window_contract.hpp
  include/reraderavi/app/list_rows.hpp
  include/reraderavi/app/qml_singletons.hpp
  include/reraderavi/app/theme.hpp
  src/app/app_window.cpp
  src/app/rows.hpp
  src/app/rows.cpp
)
