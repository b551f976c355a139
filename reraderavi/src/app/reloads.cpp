/*
 * Runs each list reload on a worker and hands its rows back to the interface thread. The worker
 * reads through the session operations and builds most rows there; only the posted closure touches
 * AppWindow. Before replacing a model, each result checks that the window, or the session, still
 * shows the server or thread it was read for. When the worker is refused, the list's status line
 * says so, and for the server list a later successful reload clears that text again.
 * thread_view_rows and show_thread_rows are reload_thread's two halves, declared so that other
 * code holding a ThreadView shows it the same way.
 */
#include "app/reloads.hpp"

#include "app/presentation.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/store/outbox/outbox.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace reraderavi::app {

void reload_servers(const InterfaceLink& link, std::shared_ptr<AppState> app) {
  auto work = [sink = link.result_sink(), app = std::move(app)] {
    auto listed = list_servers(*app);
    // Read whether or not the listing failed, so both posted closures set content_key_unlocked.
    const bool key_unlocked = content_key_unlocked(*app);
    if (!listed) {
      sink.post([text = session_error_text(listed.error()), key_unlocked](AppWindow& window) {
        window.set_content_key_unlocked(key_unlocked);
        window.set_servers_status(text);
      });
      return;
    }
    sink.post([servers = std::move(*listed), key_unlocked](AppWindow& window) {
      window.set_content_key_unlocked(key_unlocked);
      // server_rows runs here, on the interface thread, on the servers moved into the closure.
      window.set_servers_model(server_rows(servers));
      // An earlier refused reload no longer holds once the list is there.
      if (window.home_status() == kWorkerRefusedText) window.set_home_status({});
      if (window.servers_status() == kWorkerRefusedText) window.set_servers_status({});
    });
  };
  // The list shows on the home page and on the servers page: both say why it stays as it was.
  if (link.start_worker(std::move(work))) return;
  if (AppWindow* window = link.window.get()) {
    window->set_servers_status(kWorkerRefusedText);
    window->set_home_status(kWorkerRefusedText);
  }
}

}  // namespace reraderavi::app

namespace reraderavi::app {
namespace {

// The window still shows that server's conversations: the rows of another
// server must not appear under its label.
bool shows_server(const AppWindow& window, const std::string& server_id) {
  // current_server_id is a QString, so the UTF-8 id is converted before comparing.
  return window.current_server_id() == to_qstring(server_id);
}

}  // namespace

void reload_conversations(const InterfaceLink& link, std::shared_ptr<AppState> app, std::string server_id) {
  auto work = [sink = link.result_sink(), app = std::move(app), server_id = std::move(server_id)] {
    auto threads = list_server_threads(*app, server_id);
    // The pending confirmations have no error path: their rows are built from whatever this
    // returns.
    auto pending = list_pending_confirmations(*app, server_id);
    std::optional<QList<ThreadItem>> thread_list;
    QString error;
    // On failure thread_list stays empty and `error` holds the text; thread_rows takes its `now`
    // on the worker.
    if (threads)
      thread_list = thread_rows(*threads);
    else
      error = session_error_text(threads.error());
    // The pending rows are built here, on the worker, as the closure is captured.
    sink.post([server_id, thread_list = std::move(thread_list), error = std::move(error),
               pending = pending_contact_rows(pending)](AppWindow& window) mutable {
      // A stale result drops everything, the pending rows included.
      if (!shows_server(window, server_id)) return;
      if (thread_list)
        window.set_threads_model(std::move(*thread_list));
      else
        window.set_conversations_status(error);
      window.set_pending_contacts_model(std::move(pending));
    });
  };
  start_worker_or_tell(link, &AppWindow::set_conversations_status, std::move(work));
}

ThreadRows thread_view_rows(const ThreadView& view, std::string_view thread_id) {
  ThreadRows rows;
  // When the messages cannot be read, `error` holds the text and `messages` stays empty.
  if (view.messages)
    rows.messages = message_rows(*view.messages);
  else
    rows.error = session_error_text(view.messages.error());
  // Built whatever happened to the messages, filtered on thread_id.
  rows.failed_sends = failed_send_rows(view.outbox, thread_id);
  return rows;
}

void show_thread_rows(AppWindow& window, AppState& app, const std::string& server_id, const std::string& thread_id,
                      ThreadRows rows) {
  // Another thread opened meanwhile: its page must not show these rows.
  if (get_open_server(app) != server_id || get_open_thread(app) != thread_id) return;
  if (rows.messages)
    window.set_messages_model(std::move(*rows.messages));
  else
    window.set_thread_status(rows.error);
  window.set_failed_sends_model(std::move(rows.failed_sends));
}

void reload_thread(const InterfaceLink& link, std::shared_ptr<AppState> app, std::string server_id,
                   std::string thread_id) {
  // `app` is copied rather than moved: the posted closure needs it to check the session's open
  // thread.
  auto work = [sink = link.result_sink(), app, server_id = std::move(server_id), thread_id = std::move(thread_id)] {
    ThreadRows rows = thread_view_rows(read_thread_view(*app, server_id, thread_id), thread_id);
    sink.post([app, server_id, thread_id, rows = std::move(rows)](AppWindow& window) mutable {
      // The check is against the session's open server and thread, not the window's ids.
      show_thread_rows(window, *app, server_id, thread_id, std::move(rows));
    });
  };
  start_worker_or_tell(link, &AppWindow::set_thread_status, std::move(work));
}

}  // namespace reraderavi::app
