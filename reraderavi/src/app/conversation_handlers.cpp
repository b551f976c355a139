#include "app/conversation_handlers.hpp"

#include "app/rows.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include <optional>
#include <string>
#include <utility>

namespace reraderavi::app {
namespace {

std::string to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

template <class T>
std::optional<QString> error_of(const SessionResult<T>& result) {
  if (result) return std::nullopt;
  return to_qstring(fmt_session_error(result.error()));
}

// A synchronisation's outcome as the pages show it: the error's text, or the
// report's line and the label of the status at which it stopped.
struct SyncOutcome {
  std::optional<QString> error;
  QString report_text;
  std::optional<QString> stop_label;
};

SyncOutcome synchronise(AppState& app, const std::string& server_id) {
  auto report = sync_server(app, server_id);
  if (!report) return {.error = to_qstring(fmt_session_error(report.error())), .report_text = {}, .stop_label = {}};
  SyncOutcome outcome{.error = {}, .report_text = to_qstring(format_sync_report(*report)), .stop_label = {}};
  if (report->stopped_at) outcome.stop_label = to_qstring(connection_status_label(*report->stopped_at));
  return outcome;
}

void open_server_conversations(AppWindow& window, const ConversationContext& context, const QString& server_id,
                               const QString& label) {
  select_server(*context.app, to_utf8(server_id));
  // Another server's rows must not stay under this one's label while its lists load.
  if (window.current_server_id() != server_id) {
    window.set_threads_model({});
    window.set_pending_contacts_model({});
    window.set_messages_model({});
    window.set_failed_sends_model({});
  }
  window.set_current_server_id(server_id);
  window.set_current_server_label(label);
  window.set_current_thread_title({});
  window.set_conversations_status({});
  window.set_conversations_sync_report({});
  window.set_current_page(PageNumber::ConversationsPage);
  context.reload_conversations(context.link, context.app, to_utf8(server_id));
}

void switch_to_conversations(AppWindow& window, const ConversationContext& context) {
  window.set_conversations_status({});
  window.set_conversations_sync_report({});
  window.set_current_page(PageNumber::ConversationsPage);
  if (auto server = get_open_server(*context.app)) context.reload_conversations(context.link, context.app, *server);
}

void open_conversation(AppWindow& window, const ConversationContext& context, const QString& thread_id) {
  QString title;
  for (const ThreadItem& row : window.threads_model_rows())
    if (row.thread_id == thread_id) {
      title = row.contact_name;
      break;
    }
  window.set_current_thread_title(title);
  window.set_message_draft({});
  window.set_thread_status({});
  const std::string thread = to_utf8(thread_id);
  // Another thread's bubbles must not stay under this one's title while it loads.
  if (get_open_thread(*context.app) != thread) {
    window.set_messages_model({});
    window.set_failed_sends_model({});
  }
  window.set_current_page(PageNumber::ThreadPage);
  auto server = get_open_server(*context.app);
  if (!server) return;
  select_thread(*context.app, thread);
  context.reload_thread(context.link, context.app, std::move(*server), thread);
}

void sync_conversations(AppWindow& window, const ConversationContext& context) {
  auto server = get_open_server(*context.app);
  if (!server) return;
  window.set_conversations_sync_busy(true);
  window.set_conversations_status({});
  window.set_conversations_sync_report({});
  spawn_worker([sink = context.link.result_sink(), context, server_id = std::move(*server)] {
    SyncOutcome outcome = synchronise(*context.app, server_id);
    sink.post(
        [context, server_id, outcome = std::move(outcome)](AppWindow& shown) {
          if (outcome.error) {
            shown.set_conversations_status(*outcome.error);
          } else {
            if (outcome.stop_label) shown.set_conversations_status(*outcome.stop_label);
            shown.set_conversations_sync_report(outcome.report_text);
          }
          context.reload_conversations(context.link, context.app, server_id);
        },
        [](AppWindow& shown) { shown.set_conversations_sync_busy(false); });
  });
}

void sync_thread(AppWindow& window, const ConversationContext& context) {
  auto server = get_open_server(*context.app);
  auto thread = get_open_thread(*context.app);
  if (!server || !thread) return;
  window.set_thread_sync_busy(true);
  window.set_thread_status({});
  spawn_worker([sink = context.link.result_sink(), context, server_id = std::move(*server),
                thread_id = std::move(*thread)] {
    SyncOutcome outcome = synchronise(*context.app, server_id);
    sink.post(
        [context, server_id, thread_id, outcome = std::move(outcome)](AppWindow& shown) {
          // The report's line belongs to the conversation list, not to this page.
          if (outcome.error)
            shown.set_thread_status(*outcome.error);
          else if (outcome.stop_label)
            shown.set_thread_status(*outcome.stop_label);
          context.reload_thread(context.link, context.app, server_id, thread_id);
        },
        [](AppWindow& shown) { shown.set_thread_sync_busy(false); });
  });
}

void decide_pending_sender(const ConversationContext& context, const QString& key, bool accept) {
  auto server = get_open_server(*context.app);
  if (!server) return;
  spawn_worker([sink = context.link.result_sink(), context, server_id = std::move(*server), key = to_utf8(key),
                accept] {
    auto decided = accept ? accept_pending_sender(*context.app, server_id, key)
                          : refuse_pending_sender(*context.app, server_id, key);
    sink.post([context, server_id, accept, error = error_of(decided)](AppWindow& window) {
      if (error) window.set_conversations_status(*error);
      context.reload_conversations(context.link, context.app, server_id);
      // The accepted sender is in the directory now.
      if (accept && context.reload_directory) context.reload_directory(context.link, context.app, server_id);
    });
  });
}

void send_message(AppWindow& window, const ConversationContext& context) {
  const QString draft = window.message_draft();
  if (draft.trimmed().isEmpty()) return;
  auto server = get_open_server(*context.app);
  auto thread = get_open_thread(*context.app);
  if (!server || !thread) {
    window.set_thread_status(QStringLiteral("aucun fil ouvert"));
    return;
  }
  window.set_send_busy(true);
  window.set_thread_status({});
  // The draft exactly as typed, white space included.
  spawn_worker([sink = context.link.result_sink(), context, server_id = std::move(*server),
                thread_id = std::move(*thread), draft] {
    auto sent = send_thread_message(*context.app, server_id, thread_id, to_utf8(draft));
    sink.post(
        [context, server_id, thread_id, draft, error = error_of(sent)](AppWindow& shown) {
          if (error)
            shown.set_thread_status(*error);
          else
            shown.set_message_draft(draft_after_send(shown.message_draft(), draft));
          context.reload_thread(context.link, context.app, server_id, thread_id);
          // The new message's delivery state, fetched at once.
          if (!error && !shown.thread_sync_busy()) shown.sync_thread();
        },
        [](AppWindow& shown) { shown.set_send_busy(false); });
  });
}

void retry_send(AppWindow& window, const ConversationContext& context, const QString& entry_id) {
  auto server = get_open_server(*context.app);
  auto thread = get_open_thread(*context.app);
  if (!server || !thread) return;
  window.set_send_busy(true);
  window.set_thread_status({});
  spawn_worker([sink = context.link.result_sink(), context, server_id = std::move(*server),
                thread_id = std::move(*thread), entry_id = to_utf8(entry_id)] {
    auto retried = retry_failed_send(*context.app, server_id, entry_id);
    sink.post(
        [context, server_id, thread_id, error = error_of(retried)](AppWindow& shown) {
          if (error) shown.set_thread_status(*error);
          context.reload_thread(context.link, context.app, server_id, thread_id);
        },
        [](AppWindow& shown) { shown.set_send_busy(false); });
  });
}

}  // namespace

QString draft_after_send(const QString& draft_now, const QString& sent) {
  if (!draft_now.startsWith(sent)) return draft_now;
  return draft_now.mid(sent.size());
}

void register_conversation_handlers(AppWindow& window, const ConversationContext& context) {
  const WindowHandle handle = context.link.window;
  window.on_open_server_conversations([handle, context](const QString& server_id, const QString& label) {
    if (AppWindow* shown = handle.get()) open_server_conversations(*shown, context, server_id, label);
  });
  window.on_switch_to_conversations([handle, context] {
    if (AppWindow* shown = handle.get()) switch_to_conversations(*shown, context);
  });
  window.on_open_conversation([handle, context](const QString& thread_id) {
    if (AppWindow* shown = handle.get()) open_conversation(*shown, context, thread_id);
  });
  window.on_sync_conversations([handle, context] {
    if (AppWindow* shown = handle.get()) sync_conversations(*shown, context);
  });
  window.on_sync_thread([handle, context] {
    if (AppWindow* shown = handle.get()) sync_thread(*shown, context);
  });
  window.on_confirm_contact([context](const QString& key) { decide_pending_sender(context, key, true); });
  window.on_reject_contact([context](const QString& key) { decide_pending_sender(context, key, false); });
  window.on_send_message([handle, context] {
    if (AppWindow* shown = handle.get()) send_message(*shown, context);
  });
  window.on_retry_send([handle, context](const QString& entry_id) {
    if (AppWindow* shown = handle.get()) retry_send(*shown, context, entry_id);
  });
}

}  // namespace reraderavi::app
