#pragma once

// Messages from senders not yet in a directory, held for the user's decision.
// Accepting adds the sender and stores the message; refusing throws it away;
// both acknowledge it on the server (no refusal is ever sent).

#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operations.hpp"
#include "rsa_core/keys.hpp"

#include <cstddef>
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
  std::string sender_role;
  std::string sender_organisation;
  rsa_core::Fingerprint sender_fingerprint{};
  bool operator==(const PendingConfirmationSummary&) const = default;
};

// The most messages held for the user's answer at once, all servers: each
// keeps its file, its sender's certificate and its text until the user
// answers. Beyond, the messages of unknown senders wait on the server.
inline constexpr std::size_t kMaxPendingConfirmations = 20;

// Replaces an earlier confirmation of the same server and message_id (its held
// file is deleted), then appends this one, and answers true. Not kept, its
// held file deleted and false: when `session` was stopped by a lock, or when
// `limit` confirmations are already held.
bool push_pending_confirmation(AppState& app, PendingConfirmation confirmation,
                               const velnari_commun::StopToken& session = {},
                               std::size_t limit = kMaxPendingConfirmations);
// Removes and returns the first confirmation of the pair, or ConfirmationAlreadyHandled.
SessionResult<PendingConfirmation> take_pending_confirmation(AppState& app, std::string_view server_id,
                                                             std::string_view message_id);
std::vector<PendingConfirmationSummary> list_pending_confirmations(AppState& app, std::string_view server_id);

// Operation lock, under the bound of begin_server_operation. Once the
// confirmation is taken it stays gone whatever follows.
SessionResult<void> accept_pending_sender(AppState& app, std::string_view server_id, std::string_view message_id,
                                          const OperationClock& now = steady_clock_now);
SessionResult<void> refuse_pending_sender(AppState& app, std::string_view server_id, std::string_view message_id,
                                          const OperationClock& now = steady_clock_now);

}  // namespace reraderavi
