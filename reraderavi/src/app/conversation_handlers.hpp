#pragma once

// The callbacks of the two conversation pages: opening a server's
// conversations and a thread, synchronising from either page, accepting or
// refusing a new sender, sending and retrying.

#include "app/reloads.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/store/outbox/outbox.hpp"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace reraderavi::app {

struct ConversationContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  ReloadConversations reload_conversations = &app::reload_conversations;
  ReloadThread reload_thread = &app::reload_thread;
  // After an accepted sender; nothing is reloaded while empty.
  ReloadDirectory reload_directory;
};

// The thread status after a send, or a retry, that delivered a message which
// had to leave the organisation certificate out: the server's certificate
// names the key the user replaced, so whoever lacks the new key refuses it.
inline const char* const kCertificateLeftOutText =
    "Message envoyé sans certificat d'organisation : celui de ce serveur a été établi pour votre ancienne clé. "
    "Tout destinataire qui n'a pas votre nouvelle clé refuse ce message, même s'il connaissait l'ancienne, et "
    "refusera les suivants tant qu'un administrateur n'aura pas signé une nouvelle demande de signature "
    "(« Demander une signature admin ») et que le serveur n'aura pas été ajouté de nouveau depuis le nouveau "
    "dossier.";

// Added to the status of a failed attempt of such a message.
inline const char* const kFormerKeyNotSentText =
    "Votre clé a changé depuis l'ajout de ce serveur : tout destinataire qui n'a pas votre nouvelle clé refusera "
    "vos messages tant qu'un administrateur n'aura pas signé une nouvelle demande de signature (« Demander une "
    "signature admin ») et que le serveur n'aura pas été ajouté de nouveau depuis le nouveau dossier.";

// The thread status after one delivery attempt: nothing for a message that
// went with what it was due, kCertificateLeftOutText for one that went
// without its certificate; for one that did not go, that it was not sent,
// why (its entry's error, on one line) and that it waits under « Envois
// échoués », then kFormerKeyNotSentText when it had left its certificate out.
QString delivery_attempt_text(const SendOutcome& outcome);

// open_server_conversations, switch_to_conversations, open_conversation,
// sync_conversations, sync_thread, confirm_contact, reject_contact,
// send_message and retry_send.
class ConversationHandlers : public std::enable_shared_from_this<ConversationHandlers> {
 public:
  explicit ConversationHandlers(ConversationContext context) : context_(std::move(context)) {}

  void open_server_conversations(AppWindow& window, const QString& server_id, const QString& label);
  void switch_to_conversations(AppWindow& window);
  void open_conversation(AppWindow& window, const QString& thread_id);
  void sync_conversations(AppWindow& window);
  void sync_thread(AppWindow& window);
  void confirm_contact(AppWindow& window, const QString& key);
  void reject_contact(AppWindow& window, const QString& key);
  void send_message(AppWindow& window);
  void retry_send(AppWindow& window, const QString& entry_id);

 private:
  void decide_pending_sender(const QString& key, bool accept);
  void reload_conversations(std::string server_id) const;
  void reload_thread(std::string server_id, std::string thread_id) const;
  // After a send or a retry: the rows it read, or a reload when it read none.
  void show_thread(AppWindow& window, const std::string& server_id, const std::string& thread_id,
                   const std::optional<ThreadRows>& rows) const;
  // What a send or a retry the lock overtook shows: its thread again, if that page is shown.
  ShowResult reload_if_shown(std::string server_id, std::string thread_id) const;

  ConversationContext context_;
};

std::shared_ptr<ConversationHandlers> register_conversation_handlers(AppWindow& window, ConversationContext context);

// What a send remembers of its text while it waits and runs: its length and
// digest, so that no copy of the text outlives its sealing.
struct SentText {
  qsizetype length = 0;
  QByteArray sha256;
  static SentText of(const QString& text);
};

// What a successful send leaves in the composer: the draft less the text that
// was sent, so that what was typed during the send stays. A draft that no
// longer starts with the sent text was edited meanwhile and stays whole.
QString draft_after_send(const QString& draft_now, const SentText& sent);
QString draft_after_send(const QString& draft_now, const QString& sent);

}  // namespace reraderavi::app
