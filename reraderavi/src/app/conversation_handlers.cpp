/*
 * Turns the window's conversation callbacks into work on the shared AppState. Setting up a page
 * happens at once on the window. Synchronising, deciding a sender, sending and retrying run
 * through run_action or start_worker_or_tell, and each hands back a closure that the window runs
 * with the result. Every such closure holds the family through shared_from_this, so the family
 * outlives its pending work. Closures that touch the status line or the draft first check that the
 * server and thread they were started for are still the open ones. A send keeps only the length
 * and SHA-256 of its text in SentText, which draft_after_send later uses to take exactly that text
 * out of the composer.
 */
#include "app/conversation_handlers.hpp"

#include "app/handler_routes.hpp"
#include "app/presentation.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace reraderavi::app {
namespace {

// Runs one synchronisation of the server and reduces it to what a page shows: an error, a stop
// label and a report text. It is called in the action's body, while the display closure is being
// built, so the work happens there and not when the window runs the closure.
SyncOutcome synchronise(AppState& app, const std::string& server_id) {
  return sync_outcome(sync_server(app, server_id));
}

// Gives nothing for a failed operation, whose error failure_text reports instead. Also gives
// nothing for a delivered message with nothing to add, for which delivery_attempt_text returns an
// empty string. Otherwise gives that line.
std::optional<QString> attempt_text(const SessionResult<SendOutcome>& outcome) {
  if (!outcome) return std::nullopt;
  QString text = delivery_attempt_text(*outcome);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// True only when the operation succeeded and its outbox entry ended Sent. An attempt that left the
// entry in any other status counts as not delivered, so no synchronisation follows it.
bool delivered(const SessionResult<SendOutcome>& outcome) {
  return outcome && outcome->entry.status == OutboxStatus::Sent;
}

// The rows of what the operation read of its thread, made on its worker.
std::optional<ThreadRows> shown_rows(const ThreadViewAfter& after) {
  // after.view stays empty when the operation never got as far as reading the thread; show_thread
  // then falls back to a reload.
  if (!after.view) return std::nullopt;
  return thread_view_rows(*after.view, after.thread_id);
}

}  // namespace

// Goes through the context's function object, which defaults to the free reload but can be given
// another.
void ConversationHandlers::reload_conversations(std::string server_id) const {
  context_.reload_conversations(context_.link, context_.app, std::move(server_id));
}

void ConversationHandlers::reload_thread(std::string server_id, std::string thread_id) const {
  context_.reload_thread(context_.link, context_.app, std::move(server_id), std::move(thread_id));
}

void ConversationHandlers::open_server_conversations(AppWindow& window, const QString& server_id,
                                                     const QString& label) {
  // select_server runs before the window's current id changes, so the comparison below still sees
  // the server shown until now.
  select_server(*context_.app, to_utf8(server_id));
  // Another server's rows must not stay under this one's label while its lists load.
  if (window.current_server_id() != server_id) {
    // Reopening the same server keeps its rows visible until the reload replaces them; only a
    // change of server empties the four lists.
    window.set_threads_model({});
    window.set_pending_contacts_model({});
    window.set_messages_model({});
    window.set_failed_sends_model({});
  }
  window.set_current_server_id(server_id);
  window.set_current_server_label(one_line_label(label));
  window.set_current_thread_title({});
  window.set_conversations_status({});
  window.set_conversations_sync_report({});
  window.set_current_page(PageNumber::ConversationsPage);
  reload_conversations(to_utf8(server_id));
}

// Returns to the list without changing server. The reload happens only when AppState has a server
// open.
void ConversationHandlers::switch_to_conversations(AppWindow& window) {
  window.set_conversations_status({});
  window.set_conversations_sync_report({});
  window.set_current_page(PageNumber::ConversationsPage);
  if (auto server = get_open_server(*context_.app)) reload_conversations(std::move(*server));
}

// The title comes from the rows already listed; a thread not among them gets an empty title.
void ConversationHandlers::open_conversation(AppWindow& window, const QString& thread_id) {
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
  if (get_open_thread(*context_.app) != thread) {
    window.set_messages_model({});
    window.set_failed_sends_model({});
  }
  window.set_current_page(PageNumber::ThreadPage);
  // The page is shown even with no server open; then no thread is selected and nothing loads.
  auto server = get_open_server(*context_.app);
  if (!server) return;
  select_thread(*context_.app, thread);
  reload_thread(std::move(*server), thread);
}

void ConversationHandlers::sync_conversations(AppWindow& window) {
  auto server = get_open_server(*context_.app);
  if (!server) return;
  // The previous report goes before the new synchronisation starts, so an error never appears
  // beside an old report.
  window.set_conversations_sync_report({});
  run_action(window, context_.link, {&AppWindow::set_conversations_sync_busy, &AppWindow::set_conversations_status},
             [self = shared_from_this(), server_id = std::move(*server)]() -> ShowResult {
               return [self, server_id, outcome = synchronise(*self->context_.app, server_id)](AppWindow& shown) {
                 if (outcome.error) {
                   shown.set_conversations_status(*outcome.error);
                 } else {
                   // When there is no error the report is always shown, and a stop label, if any,
                   // also takes the status line.
                   if (outcome.stop_label) shown.set_conversations_status(*outcome.stop_label);
                   shown.set_conversations_sync_report(outcome.report_text);
                 }
                 // The list is reloaded whether or not the synchronisation failed.
                 self->reload_conversations(server_id);
               };
             });
}

void ConversationHandlers::sync_thread(AppWindow& window) {
  auto server = get_open_server(*context_.app);
  auto thread = get_open_thread(*context_.app);
  // Needs both ids; without an open thread the button does nothing.
  if (!server || !thread) return;
  run_action(
      window, context_.link, {&AppWindow::set_thread_sync_busy, &AppWindow::set_thread_status},
      [self = shared_from_this(), server_id = std::move(*server), thread_id = std::move(*thread)]() -> ShowResult {
        return [self, server_id, thread_id, outcome = synchronise(*self->context_.app, server_id)](AppWindow& shown) {
          // The report's line belongs to the conversation list, not to this page.
          if (outcome.error)
            shown.set_thread_status(*outcome.error);
          else if (outcome.stop_label)
            shown.set_thread_status(*outcome.stop_label);
          // Reloads the thread the synchronisation was started for, whichever one is open by now.
          self->reload_thread(server_id, thread_id);
        };
      });
}

// The server is taken at the click; the accept or refuse and its failure text happen on the
// worker, and only the display goes back to the window.
void ConversationHandlers::decide_pending_sender(const QString& key, bool accept) {
  auto server = get_open_server(*context_.app);
  if (!server) return;
  auto work = [sink = context_.link.result_sink(), self = shared_from_this(), server_id = std::move(*server),
               key = to_utf8(key), accept] {
    AppState& app = *self->context_.app;
    auto decided = accept ? accept_pending_sender(app, server_id, key) : refuse_pending_sender(app, server_id, key);
    sink.post([self, server_id, accept, error = failure_text(decided)](AppWindow& window) {
      const ConversationContext& context = self->context_;
      if (error) window.set_conversations_status(*error);
      // The list is reloaded even after an error, since the pending sender may have changed
      // anyway.
      self->reload_conversations(server_id);
      // The accepted sender is in the directory now.
      if (accept && context.reload_directory) context.reload_directory(context.link, context.app, server_id);
    });
  };
  start_worker_or_tell(context_.link, &AppWindow::set_conversations_status, std::move(work));
}

// Both buttons share decide_pending_sender and differ only in the flag; the window argument is
// unused.
void ConversationHandlers::confirm_contact(AppWindow&, const QString& key) { decide_pending_sender(key, true); }

void ConversationHandlers::reject_contact(AppWindow&, const QString& key) { decide_pending_sender(key, false); }

void ConversationHandlers::send_message(AppWindow& window) {
  const QString draft = window.message_draft();
  // A draft of white space alone is ignored, but any other draft is sent with its spaces.
  if (draft.trimmed().isEmpty()) return;
  auto server = get_open_server(*context_.app);
  auto thread = get_open_thread(*context_.app);
  if (!server || !thread) return window.set_thread_status(QStringLiteral("aucun fil ouvert"));
  // The draft exactly as typed, white space included. The session's key is
  // taken now: a lock before the worker runs still finds the message sealed.
  run_action(window, context_.link, {&AppWindow::set_send_busy, &AppWindow::set_thread_status},
             [self = shared_from_this(), server_id = std::move(*server), thread_id = std::move(*thread),
              draft = QString(draft), asked = ask_send(*context_.app)]() mutable -> ActionResult {
               // From here on the code runs in the action, away from the window.
               AppState& app = *self->context_.app;
               // Length and digest are taken before any copy of the text is wiped, so the composer
               // can later lose exactly this text.
               const SentText sent_text = SentText::of(draft);
               std::string text = to_utf8(draft);
               draft.clear();
               // Once sealed, the message waits for its turn with no copy of its text
               // or of the key here: a lock meanwhile leaves nothing of it in the clear.
               auto prepared = asked ? prepare_thread_message(app, std::move(*asked), server_id, thread_id, text)
                                     : SessionResult<PreparedThreadSend>(std::unexpected(asked.error()));
               // The UTF-8 copy is wiped before the send is finished, which may wait.
               velnari_commun::wipe(text);
               text.clear();
               // Filled by finish_thread_message with what it read of the thread, for shown_rows
               // below.
               ThreadViewAfter after{thread_id, std::nullopt};
               auto sent = prepared ? finish_thread_message(app, std::move(*prepared), steady_clock_now, &after)
                                    : SessionResult<SendOutcome>(std::unexpected(prepared.error()));
               // The show closure keeps only the digest, the rows and short texts, never the
               // message itself.
               return {.show =
                           [self, server_id, thread_id, sent_text, rows = shown_rows(after), error = failure_text(sent),
                            notice = attempt_text(sent), went = delivered(sent)](AppWindow& shown) {
                             // The sent thread's rows are applied first, whichever thread is open
                             // now.
                             self->show_thread(shown, server_id, thread_id, rows);
                             // The status line, the draft and the synchronisation are those of
                             // the thread now open: another one's are left alone.
                             AppState& state = *self->context_.app;
                             if (get_open_server(state) != server_id || get_open_thread(state) != thread_id) return;
                             if (error)
                               shown.set_thread_status(*error);
                             else
                               shown.set_message_draft(draft_after_send(shown.message_draft(), sent_text));
                             // The new message's delivery state, fetched at once. A message that
                             // did not go has none, and the status must go on saying so.
                             if (went && !shown.thread_sync_busy()) shown.sync_thread();
                             // After the synchronisation's start, which empties the status line.
                             if (notice) shown.set_thread_status(*notice);
                           },
                       .when_dropped = self->reload_if_shown(server_id, thread_id)};
             });
}

// Unlike send_message, no session key is asked for; the stop token taken at the click is passed to
// retry_failed_send.
void ConversationHandlers::retry_send(AppWindow& window, const QString& entry_id) {
  auto server = get_open_server(*context_.app);
  auto thread = get_open_thread(*context_.app);
  if (!server || !thread) return;
  run_action(window, context_.link, {&AppWindow::set_send_busy, &AppWindow::set_thread_status},
             [self = shared_from_this(), server_id = std::move(*server), thread_id = std::move(*thread),
              entry_id = to_utf8(entry_id), asked = session_stop_token(*context_.app)]() -> ActionResult {
               ThreadViewAfter after{thread_id, std::nullopt};
               auto retried =
                   retry_failed_send(*self->context_.app, server_id, entry_id, steady_clock_now, &after, asked);
               return {.show =
                           [self, server_id, thread_id, rows = shown_rows(after), error = failure_text(retried),
                            notice = attempt_text(retried)](AppWindow& shown) {
                             self->show_thread(shown, server_id, thread_id, rows);
                             AppState& app = *self->context_.app;
                             if (get_open_server(app) != server_id || get_open_thread(app) != thread_id) return;
                             // An error wins over the delivery notice; with neither, the status
                             // line keeps what it had.
                             if (error)
                               shown.set_thread_status(*error);
                             else if (notice)
                               shown.set_thread_status(*notice);
                           },
                       .when_dropped = self->reload_if_shown(server_id, thread_id)};
             });
}

void ConversationHandlers::show_thread(AppWindow& window, const std::string& server_id, const std::string& thread_id,
                                       const std::optional<ThreadRows>& rows) const {
  // Read by the operation itself before it let the lock go; an operation that
  // never began read nothing, and the thread is read again.
  if (rows)
    show_thread_rows(window, *context_.app, server_id, thread_id, *rows);
  else
    reload_thread(server_id, thread_id);
}

// Only checks that a thread page is current, then reloads the captured thread. Nothing is shown
// when another page is up.
ShowResult ConversationHandlers::reload_if_shown(std::string server_id, std::string thread_id) const {
  // A lock overtook the operation: what it left (a message listed under
  // « Envois échoués » with why) shows once that thread's page is open again.
  return [self = shared_from_this(), server_id = std::move(server_id),
          thread_id = std::move(thread_id)](AppWindow& shown) {
    if (shown.current_page() != PageNumber::ThreadPage) return;
    self->reload_thread(server_id, thread_id);
  };
}

// For example, a failed entry whose last_error is "délai dépassé" gives "Message non envoyé :
// délai dépassé. Il reste sous « Envois échoués », d'où vous pouvez le réessayer.". With the
// certificate left out, the former-key sentence follows after a space.
QString delivery_attempt_text(const SendOutcome& outcome) {
  if (outcome.entry.status == OutboxStatus::Sent)
    return outcome.certificate_left_out ? QString::fromUtf8(kCertificateLeftOutText) : QString();
  QString text = QStringLiteral("Message non envoyé : ") +
                 to_qstring(one_line_text(outcome.entry.last_error.value_or(std::string()))) +
                 QStringLiteral(". Il reste sous « Envois échoués », d'où vous pouvez le réessayer.");
  if (outcome.certificate_left_out) text += QLatin1Char(' ') + QString::fromUtf8(kFormerKeyNotSentText);
  return text;
}

// The length is counted in QString units, as draft_after_send compares it. The digest covers the
// UTF-8 bytes, and that buffer is wiped before returning.
SentText SentText::of(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  SentText sent{text.size(), QCryptographicHash::hash(utf8, QCryptographicHash::Sha256)};
  velnari_commun::wipe(std::span(reinterpret_cast<std::uint8_t*>(utf8.data()), static_cast<std::size_t>(utf8.size())));
  return sent;
}

// Suppose "abc" was sent, so its length is 3. A draft "abcde" matches on its first 3 units and
// leaves "de". A draft "xbcde" does not match and stays whole. A draft "ab" is shorter than 3 and
// stays whole.
QString draft_after_send(const QString& draft_now, const SentText& sent) {
  if (draft_now.size() < sent.length) return draft_now;
  // The prefix's UTF-8 copy is hashed and then wiped, like the text in SentText::of.
  QByteArray start = draft_now.first(sent.length).toUtf8();
  const bool same = QCryptographicHash::hash(start, QCryptographicHash::Sha256) == sent.sha256;
  velnari_commun::wipe(
      std::span(reinterpret_cast<std::uint8_t*>(start.data()), static_cast<std::size_t>(start.size())));
  if (!same) return draft_now;
  return draft_now.mid(sent.length);
}

// Builds the digest from a plain string and compares as above.
QString draft_after_send(const QString& draft_now, const QString& sent) {
  return draft_after_send(draft_now, SentText::of(sent));
}

// Binds each window callback to its method on one shared family; the returned pointer is the
// caller's to keep.
std::shared_ptr<ConversationHandlers> register_conversation_handlers(AppWindow& window, ConversationContext context) {
  auto family = std::make_shared<ConversationHandlers>(std::move(context));
  using F = ConversationHandlers;
  register_routes(
      window, family, Route{&AppWindow::on_open_server_conversations, &F::open_server_conversations},
      Route{&AppWindow::on_switch_to_conversations, &F::switch_to_conversations},
      Route{&AppWindow::on_open_conversation, &F::open_conversation},
      Route{&AppWindow::on_sync_conversations, &F::sync_conversations},
      Route{&AppWindow::on_sync_thread, &F::sync_thread}, Route{&AppWindow::on_confirm_contact, &F::confirm_contact},
      Route{&AppWindow::on_reject_contact, &F::reject_contact}, Route{&AppWindow::on_send_message, &F::send_message},
      Route{&AppWindow::on_retry_send, &F::retry_send});
  return family;
}

}  // namespace reraderavi::app
