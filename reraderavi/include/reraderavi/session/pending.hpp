#pragma once

// Messages from senders not yet in a directory, held for the user's decision.
// Accepting adds the sender and stores the message; refusing throws it away;
// both acknowledge it on the server (no refusal is ever sent).

#include "reraderavi/session/app_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi {

struct PendingConfirmationSummary {
  std::string server_id;
  std::string message_id;
  std::string sender_firstname;
  std::string sender_lastname;
  std::string content;
  std::int64_t timestamp = 0;
  bool operator==(const PendingConfirmationSummary&) const = default;
};

// Replaces an earlier confirmation of the same server and message_id (its held
// file is deleted), then appends this one. When `session` was stopped by a
// lock, the confirmation is not kept and its held file is deleted.
void push_pending_confirmation(AppState& app, PendingConfirmation confirmation, const std::stop_token& session = {});
// Removes and returns the first confirmation of the pair, or ConfirmationAlreadyHandled.
SessionResult<PendingConfirmation> take_pending_confirmation(AppState& app, std::string_view server_id,
                                                             std::string_view message_id);
std::vector<PendingConfirmationSummary> list_pending_confirmations(AppState& app, std::string_view server_id);

// Operation lock. Once the confirmation is taken it stays gone whatever follows.
SessionResult<void> accept_pending_sender(AppState& app, std::string_view server_id, std::string_view message_id);
SessionResult<void> refuse_pending_sender(AppState& app, std::string_view server_id, std::string_view message_id);

}  // namespace reraderavi
