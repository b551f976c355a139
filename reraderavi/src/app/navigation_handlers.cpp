#include "app/navigation_handlers.hpp"

#include "app/handler_routes.hpp"
#include "reraderavi/store/keys/app_lock.hpp"

#include <utility>

namespace reraderavi::app {

PageNumber back_page(PageNumber current, PageNumber return_page) {
  switch (current) {
    case PageNumber::ServersPage: return PageNumber::HomePage;
    case PageNumber::ServerDetailPage: return PageNumber::ServersPage;
    case PageNumber::KeyPage: return PageNumber::SettingsPage;
    case PageNumber::DirectoryPage: return PageNumber::ServerDetailPage;
    case PageNumber::ConversationsPage: return PageNumber::HomePage;
    case PageNumber::ThreadPage: return PageNumber::ConversationsPage;
    case PageNumber::SettingsPage: return PageNumber::HomePage;
    case PageNumber::ThemePage:
    case PageNumber::InformationPage: return return_page;
    case PageNumber::BrandBlock:
    case PageNumber::FirstRunPage:
    case PageNumber::UnlockPage:
    case PageNumber::HomePage: return current;
  }
  return current;
}

// Generated from the contract's lock column: no property can be left out.
#define RERADERAVI_ON_LOCK_emptied(statement) statement
#define RERADERAVI_ON_LOCK_kept(statement)
#define RERADERAVI_EMPTY_MODEL(name, Row, lock) RERADERAVI_ON_LOCK_##lock(window.set_##name({});)
#define RERADERAVI_EMPTY_PROPERTY(type, name, init, lock) RERADERAVI_ON_LOCK_##lock(window.set_##name(init);)
#define RERADERAVI_EMPTY_METER(X, prefix, lock) RERADERAVI_ON_LOCK_##lock(window.clear_strength(StrengthMeter::prefix);)

void clear_locked_interface(AppWindow& window) {
  RERADERAVI_APP_WINDOW_MODELS(RERADERAVI_EMPTY_MODEL)
  RERADERAVI_APP_WINDOW_PROPERTIES(RERADERAVI_EMPTY_PROPERTY, RERADERAVI_EMPTY_METER)
}

#undef RERADERAVI_EMPTY_METER
#undef RERADERAVI_EMPTY_PROPERTY
#undef RERADERAVI_EMPTY_MODEL
#undef RERADERAVI_ON_LOCK_kept
#undef RERADERAVI_ON_LOCK_emptied

void NavigationHandlers::choose_start_page(AppWindow& window) {
  // The start screen's timer keeps firing; only the start screen moves on.
  if (window.current_page() != PageNumber::BrandBlock) return;
  window.set_current_page(app_lock_exists(context_.app->data_dir) ? PageNumber::UnlockPage : PageNumber::FirstRunPage);
}

void NavigationHandlers::remember_return_page(AppWindow& window, PageNumber target) {
  // From the theme page to the information page (or back) the slot keeps the
  // page from which the first of them was opened.
  if (static_cast<int>(window.current_page()) <= static_cast<int>(PageNumber::SettingsPage))
    context_.return_page->store(window.current_page());
  window.set_current_page(target);
}

void NavigationHandlers::open_theme_page(AppWindow& window) { remember_return_page(window, PageNumber::ThemePage); }

void NavigationHandlers::open_information_page(AppWindow& window) {
  remember_return_page(window, PageNumber::InformationPage);
}

void NavigationHandlers::open_settings(AppWindow& window) {
  // A change the lock overtook is told once, on the page where it was asked.
  window.set_app_password_change_status(std::exchange(context_.notices->app_password_change, QString()));
  window.set_current_page(PageNumber::SettingsPage);
}

void NavigationHandlers::open_servers_page(AppWindow& window) {
  window.set_servers_status({});
  window.set_current_page(PageNumber::ServersPage);
  context_.reload_servers(context_.link, context_.app);
}

void NavigationHandlers::reload_for_new_page(PageNumber page) {
  if (page == PageNumber::HomePage || page == PageNumber::ServersPage) {
    context_.reload_servers(context_.link, context_.app);
  } else if (page == PageNumber::ConversationsPage && context_.reload_conversations) {
    if (auto server_id = get_open_server(*context_.app))
      context_.reload_conversations(context_.link, context_.app, std::move(*server_id));
  }
}

void NavigationHandlers::go_back(AppWindow& window) {
  const PageNumber page = back_page(window.current_page(), context_.return_page->load());
  // The server shown may have changed since the page was last filled (home row, conversations).
  if (page == PageNumber::ServerDetailPage && context_.refill_server_page) context_.refill_server_page(window);
  window.set_current_page(page);
  reload_for_new_page(page);
}

void NavigationHandlers::lock_application(AppWindow& window) {
  // First, so that a result still on its way from the old session is dropped.
  context_.link.generation->advance();
  // At once: the session holds nothing from here on, and a running operation
  // is told to stop; nothing here waits for it.
  SessionState taken = take_locked_session(*context_.app);
  clear_locked_interface(window);
  window.set_current_page(PageNumber::UnlockPage);
  if (taken.pending_confirmations.empty()) return;
  // Without a thread the held files stay until the next start, which empties
  // every incoming folder.
  (void)context_.link.start_worker(
      [app = context_.app, taken = std::move(taken)]() mutable { delete_held_files(*app, std::move(taken)); });
}

std::shared_ptr<NavigationHandlers> register_navigation_handlers(AppWindow& window, NavigationContext context) {
  auto family = std::make_shared<NavigationHandlers>(std::move(context));
  using F = NavigationHandlers;
  register_routes(window, family, Route{&AppWindow::on_choose_start_page, &F::choose_start_page},
                  Route{&AppWindow::on_open_theme_page, &F::open_theme_page},
                  Route{&AppWindow::on_open_information_page, &F::open_information_page},
                  Route{&AppWindow::on_open_settings, &F::open_settings},
                  Route{&AppWindow::on_open_servers_page, &F::open_servers_page},
                  Route{&AppWindow::on_go_back, &F::go_back},
                  Route{&AppWindow::on_lock_application, &F::lock_application});
  return family;
}

}  // namespace reraderavi::app
