#pragma once

// What a handler group's test needs around its context: a data folder and a
// folder outside it for the files the dialogs pick or write, a window without
// its QML, the link its workers post through, the session, the picked-path
// slot and the scripted file dialogs.

#include "reraderavi/app/app_window.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/session/app_state.hpp"
#include "scripted_file_dialogs.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <memory>

namespace reraderavi::app::testing_support {

struct HandlerTestBed {
  velnari_test_support::TempDir data;
  velnari_test_support::TempDir outside;
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<AppState> app = new_app_state(data.path());
  std::shared_ptr<PickedPathSlot> picked = std::make_shared<PickedPathSlot>();
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
};

}  // namespace reraderavi::app::testing_support
