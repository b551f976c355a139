#pragma once

// The synchronisation of a server: its information (HTTPS only), every waiting
// message downloaded, checked by the message store, stored, held or refused
// and acknowledged, then the delivery states of what the user sent. It never
// fails as a whole: where it stopped is in its report.

#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/store/outbox/transport.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi {

// What a home summary's line may promise of a server the summary did not
// finish (not begun, or cut by its bound): only the one the next summary
// begins with is sure to come first there.
enum class NextSummaryTurn : std::uint8_t {
  Unsaid,  // finished, or synchronised on its own
  First,
  Later,  // the next summary begins elsewhere and may not reach it
};

struct SyncReport {
  std::string server_id;
  std::string label;
  std::optional<ConnectionStatus> stopped_at;  // absent when it ran to the end
  std::uint32_t downloaded = 0;
  std::uint32_t new_messages = 0;
  std::uint32_t already_known = 0;
  std::uint32_t pending_confirmations = 0;
  // Refused on the server; one still listed afterwards (a shared folder
  // keeps it) is passed over until the lock and not counted again.
  std::uint32_t refused_files = 0;
  std::uint32_t dropped_files = 0;  // deleted locally after another store failure, left on the server
  // Left on the server because the sender's document in the local directory
  // no longer verifies: a local fault, so the server keeps them for later.
  std::uint32_t damaged_sender_documents = 0;
  std::uint32_t transfer_errors = 0;  // left on the server after three mismatching downloads
  std::uint32_t updated_statuses = 0;
  // Left on the server: beyond kMaxMessageFileBytes, whatever the server allows.
  std::uint32_t oversized_files = 0;
  // Left on the server: from unknown senders while kMaxPendingConfirmations
  // were already held.
  std::uint32_t held_over_limit = 0;
  // Entries of the shared folder named like messages that are no regular file
  // (links, pipes, devices, sockets, folders): never read.
  std::uint32_t special_entries = 0;
  // Files of the shared folder this program may not read, or replaced by
  // something else since the listing: left where they are, set aside until
  // the lock and named at every synchronisation.
  std::uint32_t unreadable_files = 0;
  // Files of the shared folder that could not be opened or read this time
  // (another program held them, say): passed over, and tried again at the
  // next synchronisation.
  std::uint32_t unread_files = 0;
  // The names of the first kNamedUnreadFiles of them, as the folder spells them.
  std::vector<std::string> unread_file_names;
  // The entries examined when the shared folder held more than
  // kMaxExaminedEntries, those past them unexamined; 0 when it held fewer.
  std::uint32_t examination_cut_after = 0;
  // Asked nothing: the summary's bound had passed before this server's turn.
  bool not_reached = false;
  NextSummaryTurn next_summary = NextSummaryTurn::Unsaid;
  bool operator==(const SyncReport&) const = default;
};

// How many of the files passed over a report names; the others are counted.
inline constexpr std::size_t kNamedUnreadFiles = 3;

// The longest a synchronisation, or the summary of every server, runs, and so
// holds the operation lock; past it the rest waits on the server for the next
// one. It bounds every request of the synchronisation, logins after a refused
// token included: none begins past it, and each one's time-out is cut to the
// time left.
inline constexpr std::chrono::seconds kMaxSyncDuration{120};
// Where a synchronisation stopped past kMaxSyncDuration, whichever step it cut.
inline constexpr std::string_view kSyncTimeLimitText =
    "Durée maximale atteinte (2 min) : la suite à la prochaine synchronisation";
// In its place, the stop of a server the summary cut and the next one may not reach.
inline constexpr std::string_view kSummaryTimeLimitText = "Durée maximale atteinte (2 min)";

// What the summary says of a server it had no time left for, and, after it,
// of the one the next summary begins with.
inline constexpr std::string_view kNotReachedText = "non contacté : durée maximale atteinte (2 min)";
inline constexpr std::string_view kContactedFirstText = ", contacté en premier à la prochaine synchronisation";

// "<label> : <counters or « rien de nouveau »>[ — arrêt : <status label>]", or
// "<label> : <kNotReachedText>[<kContactedFirstText>]"; a server the summary
// cut and the next one may not reach stops at kSummaryTimeLimitText.
std::string format_sync_report(const SyncReport& report);

// What a synchronisation reaches beyond the server's information: the server's
// transport and the message store's verdict on each downloaded file.
using ReceiveFile = std::function<MessageResult<ReceiveOutcome>(const std::filesystem::path&)>;
struct SyncSeams {
  std::function<SessionResult<std::unique_ptr<MessageTransport>>(AppState&, const Server&)> open_transport;
  // Made once per synchronisation, after the listing.
  std::function<ReceiveFile(AppState&, const Server&, const UnlockedKey&)> make_receiver;
  // The clock of kMaxSyncDuration, which the transport's requests read too.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
// open_transport and one MessageReceiver per synchronisation.
SyncSeams default_sync_seams();

// Runs under the caller's operation lock.
SyncReport run_server_sync(AppState& app, const Server& server);
SyncReport run_server_sync(AppState& app, const Server& server, const SyncSeams& seams);

// Operation lock for the whole synchronisation.
SessionResult<SyncReport> sync_server(AppState& app, std::string_view server_id);
SessionResult<SyncReport> sync_server(AppState& app, std::string_view server_id, const SyncSeams& seams);

// A synchronisation of the permanent connection, which takes the operation
// lock only once no operation a person asked for waits for it.
struct BackgroundSync {
  SyncReport report;
  // How long it held the operation lock, on the bound's clock.
  std::chrono::steady_clock::duration lock_held{};
};
SessionResult<BackgroundSync> sync_server_in_background(AppState& app, std::string_view server_id,
                                                        const SyncSeams& seams);

// Whether the synchronisation was cut by kMaxSyncDuration, or not begun before it.
bool stopped_at_time_limit(const SyncReport& report);

// Every server under one holding of the operation lock and one
// kMaxSyncDuration for them all: a server not begun by then is reported not
// reached, without a request. The servers are taken in the list's cyclic
// order from the first one that the last summary did not finish (not begun,
// or cut by the bound) after the one it began with, or from the list's first
// when it finished them all: within as many summaries as there are servers,
// every one is begun first or finished, however many are slow. The reports
// come in list order. Each server is looked up again under that lock, and one
// removed meanwhile is skipped.
SessionResult<std::vector<SyncReport>> summarize_servers(AppState& app);
SessionResult<std::vector<SyncReport>> summarize_servers(AppState& app, const SyncSeams& seams);

// The server's directory changed (a sender accepted, a contact imported or
// removed): the files refused before are read again at the next
// synchronisation, and a synchronisation running meanwhile sets none of its
// refusals aside. Files set aside as too large or unreadable stay aside.
void forget_refused_files(AppState& app, std::string_view server_id);

// The long poll of an HTTPS server, without the operation lock.
SessionResult<bool> wait_for_messages(AppState& app, std::string_view server_id, std::uint32_t wait_seconds);

}  // namespace reraderavi
