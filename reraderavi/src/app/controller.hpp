#pragma once

// What start-up builds around a created window: the data folder's lock, the
// link of its workers, AppState, the return page and the permanent
// connection's switch and servers, which the window's handler families share;
// the families themselves are held by the window's handlers. One controller
// per window; two windows on two data folders share nothing.

#include "app/data_folder.hpp"
#include "app/file_dialogs.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/store/folder_lock.hpp"

#include <expected>
#include <memory>
#include <string>

namespace reraderavi::app {

struct Controller {
  // The data folder is this window's alone while the controller lives.
  DataFolderLock folder_lock;
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<ReturnPageSlot> return_page;
  std::shared_ptr<PermanentConnectionSwitch> permanent_connection_switch;
  std::shared_ptr<ServersBeingSynced> servers_being_synced;
};

// The start-up of a created window, before its event loop: chooses and
// prepares the data folder, builds AppState, sets the title, the fixed texts,
// the theme, page 0 and the permanent-connection switch, creates the slots
// and registers the handlers. Fails, before any file of the data folder is
// read or written, when the folder is refused or another window or program
// holds it; the error is the line to print. The file dialogs are the
// desktop's unless others are given (a test's scripted ones).
std::expected<Controller, std::string> start_controller(AppWindow& window, const EnvironmentLookup& environment,
                                                        std::shared_ptr<FileDialogs> file_dialogs = nullptr);

}  // namespace reraderavi::app
