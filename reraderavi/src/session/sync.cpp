#include "reraderavi/session/sync.hpp"

#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/session/connections.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi_protocole/client/api.hpp"
#include "velnari_commun/secure_file.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace client = reraderavi_protocole::client;
namespace wire = reraderavi_protocole::wire;
using Status = ConnectionStatus::Kind;
using TransportKind = MessageTransportError::Kind;

constexpr int kDownloadAttempts = 3;
using velnari_commun::Deadline;

// Where a step stopped the synchronisation; none to go on.
using Stop = std::optional<ConnectionStatus>;

Stop stop(Status kind) { return ConnectionStatus::of(kind); }
Stop stop_other(std::string text) { return ConnectionStatus::other(std::move(text)); }
Stop stop_on(const MessageTransportError& error) { return connection_status_of(error); }

// The information answer of an HTTPS server; a shared folder, or a connection
// that does not read (the transport step reports it), skips it.
Stop read_server_info(AppState& app, const Server& server, const velnari_commun::StopToken& stop_asked,
                      const Deadline& deadline) {
  auto info = server_connection_info(server);
  if (!info) return std::nullopt;
  const auto* http = std::get_if<wire::ConnectionInfo::Http>(&info->value);
  if (!http) return std::nullopt;
  auto sender = app.client_factory->build_https_client(http->url, http->tls_pins);
  if (!sender) return stop_other(client::format_transport_error(sender.error()));
  auto answer = client::get_info(*client::with_deadline(client::with_stop(*sender, stop_asked), deadline), http->url);
  if (stop_asked.stop_requested()) return stop(Status::KeyLocked);
  if (!answer) return stop_on(map_client_error(answer.error()));
  if (answer->protocol != 1) return stop(Status::UnsupportedProtocol);
  app.with_session([&](SessionState& s) {
    if (stop_asked.stop_requested()) return;
    ServerSession& values = s.server_session(server.server_id);
    values.max_file_bytes = answer->max_file_bytes;
    values.status_batch_max = answer->status_batch_max;
  });
  if (!answer->ready) return stop(Status::NotReady);
  return std::nullopt;
}

Stop stop_on_open_failure(const SessionError& error) {
  if (error.kind == SessionError::Kind::ContentKeyLocked) return stop(Status::KeyLocked);
  if (error.kind == SessionError::Kind::Transport) return stop_on(std::get<MessageTransportError>(error.inner));
  return stop_other(fmt_session_error(error));
}

Stop time_limit_reached() { return stop_other(std::string(kSyncTimeLimitText)); }

// Up to three downloads while the digest does not match; none after the third.
// An attempt past the deadline fails as a request begun past it does, and the
// message waits on the server.
std::expected<std::optional<std::vector<std::uint8_t>>, MessageTransportError> download(MessageTransport& transport,
                                                                                        const WaitingMessage& item,
                                                                                        const Deadline& deadline) {
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    if (deadline.passed()) return std::unexpected(MessageTransportError::of(TransportKind::Unreachable));
    auto bytes = transport.fetch_message(item);
    if (bytes) return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
    if (bytes.error().kind != TransportKind::Sha256Mismatch) return std::unexpected(bytes.error());
  }
  return std::optional<std::vector<std::uint8_t>>{};
}

bool is_refusal_verdict(MessageError::Kind kind) {
  using K = MessageError::Kind;
  return kind == K::Unreadable || kind == K::Malformed || kind == K::BadSignature || kind == K::UnknownSender ||
         kind == K::UntrustedCertificate;
}

void delete_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

Stop past_deadline(const Deadline& deadline) {
  if (!deadline.passed()) return std::nullopt;
  return time_limit_reached();
}

// What the session already keeps of the listed messages of a server, so that
// they are not downloaded again: the held ones and the set-aside ones.
struct KeptAside {
  std::unordered_set<std::string> held;
  std::unordered_map<std::string, SetAside> set_aside;
  // The server's directory as this synchronisation began with it.
  std::uint64_t directory_changes = 0;
};

KeptAside kept_aside(AppState& app, const std::string& server_id, const std::vector<WaitingMessage>& listed) {
  std::unordered_set<std::string> listed_keys;
  for (const WaitingMessage& item : listed) listed_keys.insert(waiting_message_key(item));
  return app.with_session([&](SessionState& s) {
    KeptAside kept;
    for (const auto& confirmation : s.pending_confirmations)
      if (confirmation.server_id == server_id) kept.held.insert(waiting_message_key(confirmation.item));
    auto& aside = s.server_session(server_id).set_aside;
    // Gone from the server: forgotten; waiting for room among the held: tried again once there is some.
    const bool room = s.pending_confirmations.size() < kMaxPendingConfirmations;
    std::erase_if(aside, [&](const auto& entry) {
      return !listed_keys.contains(entry.first) || (room && entry.second == SetAside::TooManyHeld);
    });
    kept.set_aside = aside;
    kept.directory_changes = s.server_session(server_id).directory_changes;
    return kept;
  });
}

// What the listing is to pass over: the keys of the held and set-aside messages.
std::unordered_set<std::string> kept_keys(AppState& app, const std::string& server_id) {
  return app.with_session([&](SessionState& s) {
    std::unordered_set<std::string> keys;
    for (const auto& confirmation : s.pending_confirmations)
      if (confirmation.server_id == server_id) keys.insert(waiting_message_key(confirmation.item));
    for (const auto& entry : s.server_session(server_id).set_aside) keys.insert(entry.first);
    return keys;
  });
}

// Nothing is noted once a lock stopped the run: it would outlive the session
// into the next one. Nor is a refusal decided on a directory that has changed
// since the run began.
void set_aside(AppState& app, const std::string& server_id, const WaitingMessage& item, SetAside why,
               const velnari_commun::StopToken& stop_asked, std::optional<std::uint64_t> directory_seen = {}) {
  app.with_session([&](SessionState& s) {
    if (stop_asked.stop_requested()) return;
    ServerSession& values = s.server_session(server_id);
    if (directory_seen && *directory_seen != values.directory_changes) return;
    values.set_aside[waiting_message_key(item)] = why;
  });
}

// What is left on the server is told at every synchronisation; a refused file
// was told once, when it was refused, and is nothing new afterwards.
void count_set_aside(SetAside why, SyncReport& report) {
  if (why == SetAside::TooLarge)
    ++report.oversized_files;
  else if (why == SetAside::TooManyHeld)
    ++report.held_over_limit;
  else if (why == SetAside::Unreadable)
    ++report.unreadable_files;
}

Stop acknowledge(MessageTransport& transport, const WaitingMessage& item, bool refuse) {
  if (auto done = transport.acknowledge_message(item, refuse); !done) return stop_on(done.error());
  return std::nullopt;
}

// Acts on the store's verdict on one downloaded file.
Stop act_on_verdict(AppState& app, const Server& server, MessageTransport& transport, const WaitingMessage& item,
                    const fs::path& file, MessageResult<ReceiveOutcome> verdict, SyncReport& report,
                    const velnari_commun::StopToken& stop_asked, std::uint64_t directory_seen) {
  if (!verdict) {
    delete_file(file);
    if (verdict.error().kind == MessageError::Kind::WrongKeyPassword) return stop(Status::KeyLocked);
    if (verdict.error().kind == MessageError::Kind::ContactModified) {
      ++report.damaged_sender_documents;
      return std::nullopt;
    }
    if (!is_refusal_verdict(verdict.error().kind)) {
      ++report.dropped_files;
      return std::nullopt;
    }
    ++report.refused_files;
    if (Stop stopped = acknowledge(transport, item, true)) return stopped;
    // Refused for good; a shared folder would otherwise have it read again at each synchronisation.
    set_aside(app, server.server_id, item, SetAside::Refused, stop_asked, directory_seen);
    return std::nullopt;
  }
  if (auto* held = std::get_if<HeldMessage>(&*verdict)) {
    if (push_pending_confirmation(app, PendingConfirmation{item, server.server_id, std::move(*held)}, stop_asked)) {
      ++report.pending_confirmations;
      return std::nullopt;
    }
    // Stopped by a lock: the next step ends the synchronisation, and nothing is noted in the next session.
    if (stop_asked.stop_requested()) return std::nullopt;
    delete_file(file);
    set_aside(app, server.server_id, item, SetAside::TooManyHeld, stop_asked);
    count_set_aside(SetAside::TooManyHeld, report);
    return std::nullopt;
  }
  if (std::holds_alternative<StoredOutcome>(*verdict))
    ++report.new_messages;
  else
    ++report.already_known;
  delete_file(file);
  return acknowledge(transport, item, false);
}

// A download that failed for that file alone: set aside, passed over for this
// time, or gone. True when the synchronisation goes on to the next message.
bool passed_over(AppState& app, const Server& server, const WaitingMessage& item, const MessageTransportError& error,
                 SyncReport& report, const velnari_commun::StopToken& stop_asked) {
  switch (error.kind) {
    case TransportKind::MessageTooLarge:
    case TransportKind::Unreadable: {
      const SetAside why = error.kind == TransportKind::MessageTooLarge ? SetAside::TooLarge : SetAside::Unreadable;
      set_aside(app, server.server_id, item, why, stop_asked);
      count_set_aside(why, report);
      return true;
    }
    case TransportKind::NotReadNow:
      ++report.unread_files;
      if (const auto* file = std::get_if<WaitingFile>(&item);
          file && report.unread_file_names.size() < kNamedUnreadFiles)
        report.unread_file_names.push_back(velnari_commun::utf8_lossy(file->path.filename().native()));
      return true;
    // Taken by another program since the listing: no longer waiting.
    case TransportKind::FileNotFound: return true;
    default: return false;
  }
}

Stop receive_waiting(AppState& app, const Server& server, const SyncSeams& seams, const UnlockedKey& key,
                     MessageTransport& transport, const Deadline& deadline, SyncReport& report,
                     const velnari_commun::StopToken& stop_asked) {
  auto listed = transport.list_for_sync(kept_keys(app, server.server_id), ListingBounds{stop_asked, deadline});
  // A listing that a lock or the deadline ended is incomplete.
  if (stop_asked.stop_requested()) return stop(Status::KeyLocked);
  if (Stop late = past_deadline(deadline)) return late;
  if (!listed) return stop_on(listed.error());
  report.special_entries = listed->special_entries;
  if (listed->examination_cut) report.examination_cut_after = listed->examined_entries;
  const std::vector<WaitingMessage>& waiting = listed->messages;
  auto incoming = incoming_dir(app.data_dir, server.server_id);
  if (!incoming) return stop_other(std::string(kInvalidServerIdText) + " : " + server.server_id);
  if (auto made = create_folders(*incoming); !made) return stop_other(made.error());

  const KeptAside kept = kept_aside(app, server.server_id, waiting);
  ReceiveFile receive = seams.make_receiver(app, server, key);
  for (const WaitingMessage& item : waiting) {
    // A lock ends the synchronisation between two messages; what is stored stays.
    if (stop_asked.stop_requested()) return stop(Status::KeyLocked);
    const std::string item_key = waiting_message_key(item);
    if (kept.held.contains(item_key)) continue;
    if (auto aside = kept.set_aside.find(item_key); aside != kept.set_aside.end()) {
      count_set_aside(aside->second, report);
      continue;
    }
    if (Stop late = past_deadline(deadline)) return late;
    auto bytes = download(transport, item, deadline);
    // A lock during the download: nothing is noted in the session that follows it.
    if (stop_asked.stop_requested()) return stop(Status::KeyLocked);
    if (!bytes && passed_over(app, server, item, bytes.error(), report, stop_asked)) continue;
    if (!bytes) return stop_on(bytes.error());
    if (!*bytes) {
      ++report.transfer_errors;
      continue;
    }
    ++report.downloaded;
    const fs::path file = *incoming / (new_local_id() + ".enc");
    // A download lives only until its verdict; it needs no flush to disk.
    if (auto written = velnari_commun::write_new_private_file(file, **bytes); !written)
      return stop_other(written.error());
    if (Stop stopped = act_on_verdict(app, server, transport, item, file, receive(file), report, stop_asked,
                                      kept.directory_changes))
      return stopped;
  }
  return std::nullopt;
}

Stop update_delivery_states(AppState& app, const Server& server, MessageTransport& transport, SyncReport& report) {
  auto tracked = tracked_transport_ids(app.data_dir, server.server_id);
  if (!tracked) return stop_other(format_outbox_error(tracked.error()));
  if (tracked->empty()) return std::nullopt;
  auto answer = transport.query_delivery_states(*tracked);
  if (!answer) return stop_on(answer.error());
  if (!*answer) return std::nullopt;
  auto changed = apply_delivery_statuses(app.outbox_lock, app.data_dir, server.server_id, **answer);
  if (!changed) return stop_other(format_outbox_error(changed.error()));
  report.updated_statuses = *changed;
  return std::nullopt;
}

Stop run_steps(AppState& app, const Server& server, const SyncSeams& seams, SyncReport& report,
               const velnari_commun::StopToken& stop_asked, const Deadline& deadline) {
  auto key = require_content_key(app);
  if (!key) return stop(Status::KeyLocked);
  if (Stop stopped = read_server_info(app, server, stop_asked, deadline)) return stopped;
  auto transport = seams.open_transport(app, server);
  if (!transport) return stop_on_open_failure(transport.error());
  // Every request from here on, logins, downloads, acknowledgements and
  // delivery-state batches alike, ends by the deadline.
  (*transport)->limit_requests_to(deadline);
  if (Stop stopped = receive_waiting(app, server, seams, **key, **transport, deadline, report, stop_asked))
    return stopped;
  if (stop_asked.stop_requested()) return stop(Status::KeyLocked);
  if (Stop late = past_deadline(deadline)) return late;
  return update_delivery_states(app, server, **transport, report);
}

// One synchronisation that ends by `deadline`, its own or that of a whole summary.
SyncReport run_sync_until(AppState& app, const Server& server, const SyncSeams& seams, const Deadline& deadline) {
  SyncReport report;
  report.server_id = server.server_id;
  report.label = server.label;
  // Before the key, so that a lock at any later moment stops this run.
  const velnari_commun::StopToken stop_asked = session_stop_token(app);
  report.stopped_at = run_steps(app, server, seams, report, stop_asked, deadline);
  if (!report.stopped_at) return report;
  // Whatever the interrupted step saw, the run ended because of the lock.
  if (stop_asked.stop_requested()) {
    report.stopped_at = stop(Status::KeyLocked);
    return report;
  }
  // A request cut by the deadline, or not sent past it, fails as a time-out:
  // the step was cut by the bound, not by the server.
  if (report.stopped_at->kind == Status::Unreachable && deadline.passed()) report.stopped_at = time_limit_reached();
  return report;
}

}  // namespace

SyncSeams default_sync_seams() {
  SyncSeams seams;
  seams.open_transport = [](AppState& app, const Server& server) { return open_transport(app, server); };
  seams.make_receiver = [](AppState& app, const Server& server, const UnlockedKey& key) -> ReceiveFile {
    // The session's store when the key is still the session's, so that the
    // threads read or written by the last operation are not read again.
    auto unlocked = require_content_key(app);
    auto store = unlocked && unlocked->get() == &key
                     ? session_conversations(app, server.server_id, *unlocked)
                     : std::make_shared<ConversationStore>(app.data_dir, server.server_id, key);
    auto receiver = std::make_shared<MessageReceiver>(std::move(store));
    return [receiver](const fs::path& file) { return receiver->receive(file); };
  };
  return seams;
}

SyncReport run_server_sync(AppState& app, const Server& server) {
  return run_server_sync(app, server, default_sync_seams());
}

SyncReport run_server_sync(AppState& app, const Server& server, const SyncSeams& seams) {
  return run_sync_until(app, server, seams, Deadline(seams.now() + kMaxSyncDuration, seams.now));
}

SessionResult<SyncReport> sync_server(AppState& app, std::string_view server_id) {
  return sync_server(app, server_id, default_sync_seams());
}

namespace {

// The synchronisation of one server under the caller's operation lock, taken
// just before, and how long it held that lock, on the bound's clock.
SessionResult<BackgroundSync> sync_holding(AppState& app, std::string_view server_id, const SyncSeams& seams) {
  const auto taken = seams.now();
  auto server = find_server(app, server_id);
  if (!server) return std::unexpected(server.error());
  SyncReport report = run_server_sync(app, *server, seams);
  return BackgroundSync{std::move(report), seams.now() - taken};
}

// A server that the summary's bound left no time for, asked nothing.
SyncReport not_reached(const Server& server) {
  SyncReport report{server.server_id, server.label, time_limit_reached()};
  report.not_reached = true;
  return report;
}

// Where in the list the summary after `last` begins: at the first server that
// `last` did not finish after the one it began with, cyclically, skipping those
// no longer listed; at the list's first when it finished every one.
std::size_t summary_start(const SummaryProgress& last, const std::vector<Server>& servers) {
  const std::size_t taken = last.order.size();
  for (std::size_t step = 1; step <= taken; ++step) {
    const std::string& id = last.order[step % taken];
    if (!last.unfinished.contains(id)) continue;
    auto listed = std::ranges::find(servers, id, &Server::server_id);
    if (listed != servers.end()) return static_cast<std::size_t>(listed - servers.begin());
  }
  return 0;
}

// The list's indices in cyclic order from `start`.
std::vector<std::size_t> cyclic_order(std::size_t start, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = (start + i) % count;
  return order;
}

// Not begun, or cut by the summary's bound: what a later summary begins with.
bool unfinished_by_summary(const SyncReport& report) { return report.not_reached || stopped_at_time_limit(report); }

// The report of one listed server, or none for a server removed since the list was read.
std::optional<SyncReport> summarize_one(AppState& app, const Server& listed, const SyncSeams& seams,
                                        const Deadline& deadline) {
  // The list was read before the lock: the server may have gone or changed since.
  auto current = find_server(app, listed.server_id);
  if (!current && current.error().kind == SessionError::Kind::ServerNotFound) return std::nullopt;
  if (deadline.passed()) return not_reached(listed);
  // Locked meanwhile: the synchronisation itself reports the locked key.
  if (!current && current.error().kind == SessionError::Kind::AppLockLocked)
    return run_sync_until(app, listed, seams, deadline);
  if (!current)
    return SyncReport{listed.server_id, listed.label, ConnectionStatus::other(fmt_session_error(current.error()))};
  return run_sync_until(app, *current, seams, deadline);
}

}  // namespace

SessionResult<SyncReport> sync_server(AppState& app, std::string_view server_id, const SyncSeams& seams) {
  std::lock_guard operation(app.operation_lock);
  auto synced = sync_holding(app, server_id, seams);
  if (!synced) return std::unexpected(synced.error());
  return std::move(synced->report);
}

SessionResult<BackgroundSync> sync_server_in_background(AppState& app, std::string_view server_id,
                                                        const SyncSeams& seams) {
  app.operation_lock.lock_in_background();
  std::lock_guard operation(app.operation_lock, std::adopt_lock);
  return sync_holding(app, server_id, seams);
}

bool stopped_at_time_limit(const SyncReport& report) { return report.stopped_at == time_limit_reached(); }

SessionResult<std::vector<SyncReport>> summarize_servers(AppState& app) {
  return summarize_servers(app, default_sync_seams());
}

SessionResult<std::vector<SyncReport>> summarize_servers(AppState& app, const SyncSeams& seams) {
  auto servers = list_servers(app);
  if (!servers) return std::unexpected(servers.error());
  std::lock_guard operation(app.operation_lock);
  const velnari_commun::StopToken stop_asked = session_stop_token(app);
  // One bound for every server: the summary holds the lock no longer than one synchronisation.
  const Deadline deadline(seams.now() + kMaxSyncDuration, seams.now);
  const SummaryProgress last = app.with_session([](SessionState& s) { return s.last_summary; });
  std::vector<std::optional<SyncReport>> by_listing(servers->size());
  SummaryProgress progress;
  for (std::size_t i : cyclic_order(summary_start(last, *servers), servers->size())) {
    by_listing[i] = summarize_one(app, (*servers)[i], seams, deadline);
    if (!by_listing[i]) continue;
    progress.order.push_back(by_listing[i]->server_id);
    if (unfinished_by_summary(*by_listing[i])) progress.unfinished.insert(by_listing[i]->server_id);
  }
  // A lock meanwhile took the session, and with it this summary's progress:
  // the next one begins at the list's first.
  const bool kept = app.with_session([&](SessionState& s) {
    if (stop_asked.stop_requested()) return false;
    s.last_summary = progress;
    return true;
  });
  const std::size_t next_start = kept ? summary_start(progress, *servers) : 0;
  // Shown in list order, whatever order they were served in.
  std::vector<SyncReport> reports;
  for (std::size_t i = 0; i < by_listing.size(); ++i) {
    if (!by_listing[i]) continue;
    SyncReport& report = *by_listing[i];
    if (unfinished_by_summary(report))
      report.next_summary = i == next_start ? NextSummaryTurn::First : NextSummaryTurn::Later;
    reports.push_back(std::move(report));
  }
  return reports;
}

void forget_refused_files(AppState& app, std::string_view server_id) {
  app.with_session([&](SessionState& s) {
    auto found = s.server_sessions.find(std::string(server_id));
    if (found == s.server_sessions.end()) return;
    std::erase_if(found->second.set_aside, [](const auto& entry) { return entry.second == SetAside::Refused; });
    ++found->second.directory_changes;
  });
}

SessionResult<bool> wait_for_messages(AppState& app, std::string_view server_id, std::uint32_t wait_seconds) {
  auto server = find_server(app, server_id);
  if (!server) return std::unexpected(server.error());
  auto transport = prepare_connection(app, *server);
  if (!transport) return std::unexpected(transport.error());
  auto pending = (*transport)->long_poll_messages(wait_seconds);
  if (!pending) return std::unexpected(SessionError::transport(pending.error()));
  return *pending;
}

namespace {

// "« a.enc », « b.enc » et « c.enc »", or "… et N autre(s)" past those named.
std::string unread_names(const SyncReport& report) {
  std::vector<std::string> shown;
  for (const std::string& name : report.unread_file_names) shown.push_back("« " + name + " »");
  if (report.unread_files > shown.size())
    shown.push_back(std::to_string(report.unread_files - shown.size()) + " autre(s)");
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) text += i + 1 == shown.size() ? " et " : ", ";
    text += shown[i];
  }
  return text;
}

// "10 000": the digits in groups of three, joined by a no-break space so that
// the number never breaks across two lines.
std::string grouped_digits(std::uint32_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += "\u00a0";
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

std::string format_sync_report(const SyncReport& report) {
  if (report.not_reached) {
    std::string line = report.label + " : " + std::string(kNotReachedText);
    if (report.next_summary == NextSummaryTurn::First) line += kContactedFirstText;
    return line;
  }
  std::string parts;
  auto add = [&](std::uint32_t count, const std::string& words) {
    if (count == 0) return;
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(count) + " " + words;
  };
  add(report.new_messages, "nouveau(x) message(s)");
  add(report.pending_confirmations, "confirmation(s) en attente");
  add(report.refused_files, "fichier(s) refusé(s)");
  add(report.transfer_errors, "erreur(s) de transfert");
  add(report.updated_statuses, "statut(s) mis à jour");
  // Files not kept for a local reason come back at the next synchronisation;
  // the user must still learn that something arrived and was not kept.
  add(report.dropped_files, "fichier(s) non enregistré(s) (erreur locale, laissé(s) sur le serveur)");
  add(report.damaged_sender_documents,
      "message(s) laissé(s) sur le serveur : document de l'expéditeur modifié dans le répertoire local");
  add(report.oversized_files, "message(s) trop gros laissé(s) sur le serveur");
  add(report.held_over_limit,
      "message(s) d'expéditeur(s) à confirmer laissé(s) sur le serveur : trop d'expéditeurs en attente");
  add(report.unreadable_files, "fichier(s) illisible(s) laissé(s) dans le dossier partagé");
  add(report.unread_files,
      "fichier(s) du dossier partagé à relire à la prochaine synchronisation (" + unread_names(report) + ")");
  add(report.special_entries,
      "entrée(s) ignorée(s) dans le dossier partagé : lien, tube, périphérique, socket ou dossier");
  if (report.examination_cut_after != 0) {
    if (!parts.empty()) parts += ", ";
    parts += "dossier partagé trop rempli : seules ses " + grouped_digits(report.examination_cut_after) +
             " premières entrées examinées";
  }
  if (parts.empty()) parts = "rien de nouveau";
  std::string line = report.label + " : " + parts;
  if (report.next_summary == NextSummaryTurn::Later && stopped_at_time_limit(report))
    line += " — arrêt : " + std::string(kSummaryTimeLimitText);
  else if (report.stopped_at)
    line += " — arrêt : " + connection_status_label(*report.stopped_at);
  return line;
}

}  // namespace reraderavi
