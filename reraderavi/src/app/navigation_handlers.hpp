#pragma once

// The callbacks that move the window from page to page, and the lock: the
// first page after the start screen, the theme and information pages with
// their return page, settings, servers, back, and lock_application.

#include "app/reloads.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"

#include <functional>
#include <memory>

namespace reraderavi::app {

struct NavigationContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<ReturnPageSlot> return_page;
  ReloadServers reload_servers = &app::reload_servers;
  // go_back's reload of the conversation list; nothing is reloaded while empty.
  ReloadConversations reload_conversations;
  // Run before go_back shows the server detail page again; nothing while empty.
  std::function<void(AppWindow&)> refill_server_page;
  // What the lock overtook; the settings page tells a password change not done.
  std::shared_ptr<OvertakenNotices> notices = std::make_shared<OvertakenNotices>();
};

// choose_start_page, open_theme_page, open_information_page, open_settings,
// open_servers_page, go_back and lock_application.
class NavigationHandlers {
 public:
  explicit NavigationHandlers(NavigationContext context) : context_(std::move(context)) {}

  void choose_start_page(AppWindow& window);
  void open_theme_page(AppWindow& window);
  void open_information_page(AppWindow& window);
  void open_settings(AppWindow& window);
  void open_servers_page(AppWindow& window);
  void go_back(AppWindow& window);
  void lock_application(AppWindow& window);

 private:
  void remember_return_page(AppWindow& window, PageNumber target);
  void reload_for_new_page(PageNumber page);

  NavigationContext context_;
};

std::shared_ptr<NavigationHandlers> register_navigation_handlers(AppWindow& window, NavigationContext context);

// The page that go_back shows after `current`; the theme and information
// pages lead back to `return_page`, pages 0 to 3 stay where they are.
PageNumber back_page(PageNumber current, PageNumber return_page);

// What lock_application empties once the session is forgotten: every
// property and list model that the contract marks emptied (the lists and
// texts of the session, every password field with its strength meter).
void clear_locked_interface(AppWindow& window);

}  // namespace reraderavi::app
