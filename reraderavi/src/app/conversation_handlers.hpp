#pragma once

// The callbacks of the two conversation pages: opening a server's
// conversations and a thread, synchronising from either page, accepting or
// refusing a new sender, sending and retrying.

#include "app/reloads.hpp"
#include "app/worker.hpp"
#include "reraderavi/app/app_window.hpp"
#include "reraderavi/session/app_state.hpp"

#include <memory>

namespace reraderavi::app {

struct ConversationContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  ReloadConversations reload_conversations = &app::reload_conversations;
  ReloadThread reload_thread = &app::reload_thread;
  // After an accepted sender; nothing is reloaded while empty.
  ReloadDirectory reload_directory;
};

// open_server_conversations, switch_to_conversations, open_conversation,
// sync_conversations, sync_thread, confirm_contact, reject_contact,
// send_message and retry_send.
void register_conversation_handlers(AppWindow& window, const ConversationContext& context);

// What a successful send leaves in the composer: the draft less the text that
// was sent, so that what was typed during the send stays. A draft that no
// longer starts with the sent text was edited meanwhile and stays whole.
QString draft_after_send(const QString& draft_now, const QString& sent);

}  // namespace reraderavi::app
