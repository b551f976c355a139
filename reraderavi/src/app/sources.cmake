# The Qt controller's C++ sources, relative to reraderavi/.
set(RERADERAVI_APP_SOURCES
  include/reraderavi/app/app_window.hpp
  include/reraderavi/app/app_window_contract.hpp
  include/reraderavi/app/list_rows.hpp
  include/reraderavi/app/qml_singletons.hpp
  include/reraderavi/app/startup.hpp
  include/reraderavi/app/theme.hpp
  src/app/app_window.cpp
  src/app/controller.hpp
  src/app/controller.cpp
  src/app/data_folder.hpp
  src/app/data_folder.cpp
  src/app/file_dialogs.hpp
  src/app/file_dialogs.cpp
  src/app/fixed_texts.hpp
  src/app/fixed_texts.cpp
  src/app/navigation.hpp
  src/app/navigation.cpp
  src/app/portal_file_dialog.hpp
  src/app/portal_file_dialog.cpp
  src/app/reloads.hpp
  src/app/reloads.cpp
  src/app/rows.hpp
  src/app/rows.cpp
  src/app/shared_slots.hpp
  src/app/startup.cpp
  src/app/toolkit_file_dialog.cpp
  src/app/worker.hpp
  src/app/worker.cpp
)
# The information page's two long texts, built into the program
# (scripts/licence-texts.py writes the licence list).
set(RERADERAVI_APP_TEXTS
  src/app/texts/third_party_licences.txt
  src/app/texts/end_user_agreement.txt
)
