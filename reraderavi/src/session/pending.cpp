/*
 * Keeps messages from senders awaiting the user's confirmation in the session's pending list, each
 * with a held copy on disk. Pushing adds or replaces an entry under the session lock and deletes
 * any held copy that is not kept. Taking removes the entry, so only one call can act on it.
 * Accepting and refusing both begin a server operation, take the entry, delete the held copy and
 * acknowledge the message on the server; accepting first stores the sender's contact.
 */
#include "reraderavi/session/pending.hpp"

#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/sync.hpp"
#include "velnari_commun/try.hpp"

#include <system_error>

namespace reraderavi {
namespace {

void delete_held_file(const PendingConfirmation& confirmation) {
  std::error_code ignored;
  // The error_code overload turns a missing file or a failed removal into silence rather than an
  // exception.
  std::filesystem::remove(confirmation.held.held_file, ignored);
}

// The held copy goes first; then the server may forget the message.
SessionResult<void> release_message(ServerOperation& operation, const PendingConfirmation& confirmation) {
  delete_held_file(confirmation);
  // The refuse flag is false on both the accept and the refuse path.
  if (auto done = operation.transport->acknowledge_message(confirmation.item, false); !done)
    return std::unexpected(SessionError::transport(done.error()));
  return {};
}

}  // namespace

bool push_pending_confirmation(AppState& app, PendingConfirmation confirmation,
                               const velnari_commun::StopToken& session, std::size_t limit) {
  const bool kept = app.with_session([&](SessionState& s) {
    if (session.stop_requested()) return false;
    auto& list = s.pending_confirmations;
    auto found = find_by_two_ids(list, confirmation.server_id, confirmation.held.message_id);
    // A message already held, with the same server and message id, replaces its entry even at the
    // limit; a new one is refused once the list is full, so with a limit of 3 and 3 entries a
    // fourth distinct message returns false.
    if (!found && list.size() >= limit) return false;
    if (found) {
      // The replaced entry's own held copy is deleted before the entry goes.
      delete_held_file(list[*found]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*found));
    }
    list.push_back(std::move(confirmation));
    return true;
  });
  // Outside the session lock, which the interface thread takes to lock.
  if (!kept) delete_held_file(confirmation);
  return kept;
}

SessionResult<PendingConfirmation> take_pending_confirmation(AppState& app, std::string_view server_id,
                                                             std::string_view message_id) {
  auto taken = app.with_session([&](SessionState& s) -> std::optional<PendingConfirmation> {
    auto& list = s.pending_confirmations;
    auto found = find_by_two_ids(list, server_id, message_id);
    if (!found) return std::nullopt;
    PendingConfirmation confirmation = std::move(list[*found]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*found));
    return confirmation;
  });
  // No entry means another call already took it, whether to accept or to refuse.
  if (!taken) return std::unexpected(SessionError::confirmation_already_handled());
  return std::move(*taken);
}

std::vector<PendingConfirmationSummary> list_pending_confirmations(AppState& app, std::string_view server_id) {
  return app.with_session([&](SessionState& s) {
    std::vector<PendingConfirmationSummary> summaries;
    for (const auto& c : s.pending_confirmations)
      if (c.server_id == server_id)
        summaries.push_back({c.server_id, c.held.message_id, c.held.sender_firstname, c.held.sender_lastname,
                             c.held.content, c.held.timestamp, c.held.sender_role, c.held.sender_organisation,
                             c.held.sender_fingerprint});
    return summaries;
  });
}

SessionResult<void> accept_pending_sender(AppState& app, std::string_view server_id, std::string_view message_id,
                                          const OperationClock& now) {
  // The key is needed to write the contact into the conversation store; refusing begins without
  // it.
  VELNARI_TRY(operation, begin_server_operation(app, server_id, NeedsKey::Yes, now));
  // Taken only after the operation has begun, so a failure to begin leaves the entry in the list.
  VELNARI_TRY(confirmation, take_pending_confirmation(app, server_id, message_id));
  if (auto stored = confirm_pending_contact(*session_conversations(app, server_id, operation.key), confirmation.held);
      !stored)
    return std::unexpected(SessionError::messages(stored.error()));
  // The sender is in the directory now: what was refused from them is read again.
  forget_refused_files(app, server_id);
  return release_message(operation, confirmation);
}

SessionResult<void> refuse_pending_sender(AppState& app, std::string_view server_id, std::string_view message_id,
                                          const OperationClock& now) {
  VELNARI_TRY(operation, begin_server_operation(app, server_id, NeedsKey::No, now));
  VELNARI_TRY(confirmation, take_pending_confirmation(app, server_id, message_id));
  return release_message(operation, confirmation);
}

}  // namespace reraderavi
