#pragma once

// The list reloads that several handler families and result closures start,
// and the hook types through which a family's context reaches them (the
// directory's own reload is the directory family's). Each starts its worker
// and returns at once; it sets no busy flag and does not change the page. A
// worker the system refuses is told on the list's status line.

#include "app/worker.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operations.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi::app {

// The server list and whether the encryption key is unlocked (read under the
// session lock after the list). The result sets content_key_unlocked in every
// case; then either replaces servers_model, in list order, or writes the
// error's text into servers_status and keeps the rows.
void reload_servers(const InterfaceLink& link, std::shared_ptr<AppState> app);
using ReloadServers = std::function<void(const InterfaceLink&, std::shared_ptr<AppState>)>;

// The hook to reload_conversations; an empty one reloads nothing.
using ReloadConversations = std::function<void(const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id)>;

// The threads and pending confirmations of a server. The pending senders are
// replaced in every case; the threads too, or, when they cannot be listed, the
// error's text goes to conversations_status and the rows stay. A result for a
// server that is no longer the one shown is dropped.
void reload_conversations(const InterfaceLink& link, std::shared_ptr<AppState> app, std::string server_id);

// The messages and failed sends of a thread. The failed sends are replaced in
// every case (none when the outbox cannot be read); the messages too, or the
// error's text goes to thread_status and the rows stay. A result for a thread
// that is no longer the session's open one is dropped. ReloadThread is the
// type of every caller's hook to it; an empty one reloads nothing.
void reload_thread(const InterfaceLink& link, std::shared_ptr<AppState> app, std::string server_id,
                   std::string thread_id);
using ReloadThread =
    std::function<void(const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id, std::string thread_id)>;

// The rows of a thread view, made on the worker that read it.
struct ThreadRows {
  std::optional<QList<MessageItem>> messages;  // absent: `error` says why
  QString error;
  QList<FailedSendItem> failed_sends;
};
ThreadRows thread_view_rows(const ThreadView& view, std::string_view thread_id);
// Interface thread: shows them as reload_thread's result does, while that
// thread is the session's open one.
void show_thread_rows(AppWindow& window, AppState& app, const std::string& server_id, const std::string& thread_id,
                      ThreadRows rows);

// The hook to the directory family's reload, called after a sender was
// accepted; an empty one reloads nothing.
using ReloadDirectory = std::function<void(const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id)>;

}  // namespace reraderavi::app
