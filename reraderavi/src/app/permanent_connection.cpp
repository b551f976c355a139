/*
 * Keeps a long poll open to each server that has an address, while the permanent switch is on and
 * the content key is unlocked. A scanning loop wakes every scan interval and starts one server
 * loop per server; the shared servers_being_synced set keeps it to one per server. Each server
 * loop waits for messages, synchronises when some arrive and posts the report to the window. It
 * then sleeps a pause that grows while a server only sends back what must be fetched again, and
 * removes its server from the set as it ends.
 */
#include "app/permanent_connection.hpp"

#include "app/presentation.hpp"
#include "reraderavi/session/operations.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace reraderavi::app {
namespace {

// Checked before each poll and after a failed wait, so switching off or locking ends the server
// loops.
bool may_run(const PermanentConnectionContext& context) {
  return context.permanent_switch->load() && content_key_unlocked(*context.app);
}

}  // namespace

// A failed sync still posts, with no report, so the open server's page is reloaded; the pause is
// then the plain one.
std::chrono::milliseconds PermanentConnectionServerLoop::synchronise(std::chrono::milliseconds last_pause) const {
  const ResultSink sink = context_.link.result_sink();
  SyncSeams seams = default_sync_seams();
  if (context_.sync_clock) seams.now = context_.sync_clock;
  auto synced = sync_server_in_background(*context_.app, server_id_, seams);
  std::optional<SyncReport> report;
  if (synced) report = synced->report;
  sink.post([context = context_, server_id = server_id_, report](AppWindow& window) {
    show_background_sync(window, context, server_id, report);
  });
  if (!synced) return context_.timings.pause_after_sync;
  return pause_after_sync(last_pause, synced->report, synced->lock_held, context_.timings);
}

void PermanentConnectionServerLoop::run() const {
  std::chrono::milliseconds pause = context_.timings.pause_after_sync;
  // A server that answers every long poll at once must not make this loop spin.
  std::chrono::steady_clock::time_point last_poll{};
  while (may_run(context_)) {
    std::this_thread::sleep_until(last_poll + context_.timings.least_between_polls);
    last_poll = std::chrono::steady_clock::now();
    if (context_.poll_started) context_.poll_started(server_id_);
    auto waiting = wait_for_messages(*context_.app, server_id_, context_.timings.long_poll_seconds);
    if (!waiting) {
      if (waiting.error().kind == SessionError::Kind::ServerNotFound) break;
      // A lock ends the poll: the thread leaves at once rather than after the pause.
      if (!may_run(context_)) break;
      std::this_thread::sleep_for(context_.timings.pause_after_failed_wait);
      continue;
    }
    // The long poll ended without messages: poll again, keeping the pause of the last sync.
    if (!*waiting) continue;
    pause = synchronise(pause);
    if (context_.pause_chosen) context_.pause_chosen(server_id_, pause);
    std::this_thread::sleep_for(pause);
  }
  // Leaving the set on every exit lets a later scan start this server again.
  context_.servers_being_synced->erase(server_id_);
}

void show_background_sync(AppWindow& window, const PermanentConnectionContext& context, const std::string& server_id,
                          const std::optional<SyncReport>& report) {
  if (report && (report->new_messages > 0 || report->pending_confirmations > 0))
    window.set_home_sync_report(sync_report_line(*report));
  if (get_open_server(*context.app) != server_id) return;
  if (window.current_page() == PageNumber::ThreadPage) {
    auto thread = get_open_thread(*context.app);
    if (thread && context.reload_thread) context.reload_thread(context.link, context.app, server_id, *thread);
  } else if (window.current_page() == PageNumber::ConversationsPage && context.reload_conversations) {
    context.reload_conversations(context.link, context.app, server_id);
  }
}

// True only when something was left to retry and nothing was kept: one transfer error alone gives
// true, and one new message more gives false.
bool downloads_only_what_comes_back(const SyncReport& report) {
  const bool kept_something = report.new_messages > 0 || report.already_known > 0 || report.refused_files > 0 ||
                              report.updated_statuses > 0 || report.pending_confirmations > 0;
  const bool left_for_retry =
      report.dropped_files > 0 || report.damaged_sender_documents > 0 || report.transfer_errors > 0;
  return left_for_retry && !kept_something;
}

std::chrono::milliseconds pause_after_sync(std::chrono::milliseconds last, const SyncReport& report,
                                           std::chrono::steady_clock::duration lock_held,
                                           const PermanentConnectionTimings& timings) {
  // A server slow enough to hold the operation lock for the whole bound, or
  // a good part of it, would otherwise hold it again a second later, and all
  // but a second of every cycle.
  if (stopped_at_time_limit(report) || lock_held > kLongHoldOfTheLock) return timings.pause_after_failed_wait;
  if (!downloads_only_what_comes_back(report)) return timings.pause_after_sync;
  // With a base of 2 s and a longest of 60 s, successive retry-only syncs give 4, 8, 16, 32, then
  // 60 s; any other sync resets to the base.
  return std::min(std::max(last, timings.pause_after_sync) * 2, timings.longest_pause_after_sync);
}

std::string server_thread_refused_text(const std::string& label) {
  return one_line_text(label) + " : connexion permanente non démarrée (le système refuse un nouveau fil d'exécution)"
                                " — nouvel essai au prochain passage";
}

void PermanentConnectionLoop::scan_servers_once() const {
  const PermanentConnectionContext& context = context_;
  if (!may_run(context)) return;
  // The session's list, read again only when servers.enc changed.
  auto servers = list_servers(*context.app);
  if (!servers) return;
  for (const Server& server : *servers) {
    if (!server.url) continue;
    // insert fails while this server's loop still runs, which keeps it to one loop.
    if (!context.servers_being_synced->insert(server.server_id)) continue;
    if (context.link.start_worker([loop = PermanentConnectionServerLoop(context, server.server_id)] { loop.run(); }))
      continue;
    // Out of the set, so that the next scan tries again.
    context.servers_being_synced->erase(server.server_id);
    context.link.result_sink().post([text = to_qstring(server_thread_refused_text(server.label))](AppWindow& window) {
      window.set_home_sync_report(text);
    });
  }
}

void PermanentConnectionLoop::run() const {
  for (;;) {
    // The first scan comes one interval after the start, and the loop never returns.
    std::this_thread::sleep_for(context_.timings.scan_interval);
    scan_servers_once();
  }
}

bool start_permanent_connection(PermanentConnectionContext context) {
  // The link is copied before context is moved into the loop's closure, after which context.link
  // is moved-from.
  const InterfaceLink link = context.link;
  return link.start_worker([loop = PermanentConnectionLoop(std::move(context))] { loop.run(); });
}

void PermanentConnectionStarter::ensure_started(AppWindow& window) {
  if (started_) return;
  // A refused start leaves started_ false, so the next call tries again.
  started_ = start_permanent_connection(context_);
  if (!started_) window.set_home_sync_report(to_qstring(kPermanentConnectionRefusedText));
}

}  // namespace reraderavi::app
