#include "app/permanent_connection.hpp"

#include "app/presentation.hpp"
#include "reraderavi/session/operations.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace reraderavi::app {
namespace {

bool may_run(const PermanentConnectionContext& context) {
  return context.permanent_switch->load() && content_key_unlocked(*context.app);
}

// One synchronisation, its result posted; the pause that follows it.
std::chrono::milliseconds synchronise(const PermanentConnectionContext& context, const std::string& server_id,
                                      std::chrono::milliseconds last_pause) {
  const ResultSink sink = context.link.result_sink();
  auto synced = sync_server(*context.app, server_id);
  std::optional<SyncReport> report;
  if (synced) report = std::move(*synced);
  sink.post([context, server_id, report](AppWindow& window) {
    show_background_sync(window, context, server_id, report);
  });
  return report ? pause_after_sync(last_pause, *report, context.timings) : context.timings.pause_after_sync;
}

void run_server_loop(const PermanentConnectionContext& context, const std::string& server_id) {
  std::chrono::milliseconds pause = context.timings.pause_after_sync;
  // A server that answers every long poll at once must not make this loop spin.
  std::chrono::steady_clock::time_point last_poll{};
  while (may_run(context)) {
    std::this_thread::sleep_until(last_poll + context.timings.least_between_polls);
    last_poll = std::chrono::steady_clock::now();
    if (context.poll_started) context.poll_started(server_id);
    auto waiting = wait_for_messages(*context.app, server_id, context.timings.long_poll_seconds);
    if (!waiting) {
      if (waiting.error().kind == SessionError::Kind::ServerNotFound) break;
      // A lock ends the poll: the thread leaves at once rather than after the pause.
      if (!may_run(context)) break;
      std::this_thread::sleep_for(context.timings.pause_after_failed_wait);
      continue;
    }
    if (!*waiting) continue;
    pause = synchronise(context, server_id, pause);
    if (context.pause_chosen) context.pause_chosen(server_id, pause);
    std::this_thread::sleep_for(pause);
  }
  context.servers_being_synced->erase(server_id);
}

}  // namespace

void show_background_sync(AppWindow& window, const PermanentConnectionContext& context, const std::string& server_id,
                          const std::optional<SyncReport>& report) {
  if (report && (report->new_messages > 0 || report->pending_confirmations > 0))
    window.set_home_sync_report(to_qstring(format_sync_report(*report)));
  if (get_open_server(*context.app) != server_id) return;
  if (window.current_page() == PageNumber::ThreadPage) {
    auto thread = get_open_thread(*context.app);
    if (thread && context.reload_thread) context.reload_thread(context.link, context.app, server_id, *thread);
  } else if (window.current_page() == PageNumber::ConversationsPage && context.reload_conversations) {
    context.reload_conversations(context.link, context.app, server_id);
  }
}

bool downloads_only_what_comes_back(const SyncReport& report) {
  const bool kept_something = report.new_messages > 0 || report.already_known > 0 || report.refused_files > 0 ||
                              report.updated_statuses > 0 || report.pending_confirmations > 0;
  const bool left_for_retry = report.dropped_files > 0 || report.damaged_sender_documents > 0 ||
                              report.transfer_errors > 0;
  return left_for_retry && !kept_something;
}

std::chrono::milliseconds pause_after_sync(std::chrono::milliseconds last, const SyncReport& report,
                                           const PermanentConnectionTimings& timings) {
  if (!downloads_only_what_comes_back(report)) return timings.pause_after_sync;
  return std::min(std::max(last, timings.pause_after_sync) * 2, timings.longest_pause_after_sync);
}

std::string server_thread_refused_text(const std::string& label) {
  return label + " : connexion permanente non démarrée (le système refuse un nouveau fil d'exécution)"
                 " — nouvel essai au prochain passage";
}

void scan_servers_once(const PermanentConnectionContext& context) {
  if (!may_run(context)) return;
  // The session's list, read again only when servers.enc changed.
  auto servers = list_servers(*context.app);
  if (!servers) return;
  for (const Server& server : *servers) {
    if (!server.url) continue;
    if (!context.servers_being_synced->insert(server.server_id)) continue;
    std::function<void()> work = [context, server_id = server.server_id] { run_server_loop(context, server_id); };
    const bool started =
        context.start_server_thread ? context.start_server_thread(std::move(work)) : try_spawn_worker(std::move(work));
    if (started) continue;
    // Out of the set, so that the next scan tries again.
    context.servers_being_synced->erase(server.server_id);
    context.link.result_sink().post([text = to_qstring(server_thread_refused_text(server.label))](AppWindow& window) {
      window.set_home_sync_report(text);
    });
  }
}

void start_permanent_connection(PermanentConnectionContext context) {
  spawn_worker([context = std::move(context)] {
    for (;;) {
      std::this_thread::sleep_for(context.timings.scan_interval);
      scan_servers_once(context);
    }
  });
}

}  // namespace reraderavi::app
