#include "app/navigation.hpp"

#include "reraderavi/store/keys/app_lock.hpp"

#include <utility>

namespace reraderavi::app {
namespace {

void remember_return_page(AppWindow& window, ReturnPageSlot& slot, PageNumber target) {
  // From the theme page to the information page (or back) the slot keeps the
  // page from which the first of them was opened.
  if (static_cast<int>(window.current_page()) <= static_cast<int>(PageNumber::SettingsPage))
    slot.store(window.current_page());
  window.set_current_page(target);
}

void reload_for_new_page(const NavigationContext& context, PageNumber page) {
  if (page == PageNumber::HomePage || page == PageNumber::ServersPage) {
    context.reload_servers(context.link, context.app);
  } else if (page == PageNumber::ConversationsPage && context.reload_conversations) {
    if (auto server_id = get_open_server(*context.app))
      context.reload_conversations(context.link, context.app, std::move(*server_id));
  }
}

void lock_application(AppWindow& window, const NavigationContext& context) {
  // First, so that a result still on its way from the old session is dropped.
  context.link.generation->advance();
  // At once: the session holds nothing from here on, and a running operation
  // is told to stop; nothing here waits for it.
  SessionState taken = take_locked_session(*context.app);
  clear_locked_interface(window);
  window.set_current_page(PageNumber::UnlockPage);
  if (taken.pending_confirmations.empty()) return;
  // Without a thread the held files stay until the next start, which empties
  // every incoming folder.
  (void)try_spawn_worker([app = context.app, taken = std::move(taken)]() mutable {
    delete_held_files(*app, std::move(taken));
  });
}

}  // namespace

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

void register_navigation_handlers(AppWindow& window, const NavigationContext& context) {
  const WindowHandle handle = context.link.window;

  window.on_choose_start_page([handle, app = context.app] {
    AppWindow* shown = handle.get();
    // The start screen's timer keeps firing; only the start screen moves on.
    if (!shown || shown->current_page() != PageNumber::BrandBlock) return;
    shown->set_current_page(app_lock_exists(app->data_dir) ? PageNumber::UnlockPage : PageNumber::FirstRunPage);
  });
  window.on_open_theme_page([handle, slot = context.return_page] {
    if (AppWindow* shown = handle.get()) remember_return_page(*shown, *slot, PageNumber::ThemePage);
  });
  window.on_open_information_page([handle, slot = context.return_page] {
    if (AppWindow* shown = handle.get()) remember_return_page(*shown, *slot, PageNumber::InformationPage);
  });
  window.on_open_settings([handle] {
    AppWindow* shown = handle.get();
    if (!shown) return;
    shown->set_app_password_change_status({});
    shown->set_current_page(PageNumber::SettingsPage);
  });
  window.on_open_servers_page([handle, context] {
    AppWindow* shown = handle.get();
    if (!shown) return;
    shown->set_servers_status({});
    shown->set_current_page(PageNumber::ServersPage);
    context.reload_servers(context.link, context.app);
  });
  window.on_go_back([handle, context] {
    AppWindow* shown = handle.get();
    if (!shown) return;
    const PageNumber page = back_page(shown->current_page(), context.return_page->load());
    // The server shown may have changed since the page was last filled (home row, conversations).
    if (page == PageNumber::ServerDetailPage && context.refill_server_page) context.refill_server_page(*shown);
    shown->set_current_page(page);
    reload_for_new_page(context, page);
  });
  window.on_lock_application([handle, context] {
    if (AppWindow* shown = handle.get()) lock_application(*shown, context);
  });
}

}  // namespace reraderavi::app
