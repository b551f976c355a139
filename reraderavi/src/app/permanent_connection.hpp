#pragma once

// The permanent connection: a scanning thread that, while the switch is on
// and the encryption key unlocked, gives every HTTPS server one thread of its
// own; that thread waits for messages with a long poll and synchronises its
// server as soon as some are waiting, and the interface shows the report and
// refreshes the open server's lists.

#include "app/reloads.hpp"
#include "app/shared_slots.hpp"
#include "app/worker.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/sync.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace reraderavi::app {

struct PermanentConnectionTimings {
  std::chrono::milliseconds scan_interval{3000};
  std::uint32_t long_poll_seconds = 25;
  std::chrono::milliseconds pause_after_sync{1000};
  std::chrono::milliseconds pause_after_failed_wait{30000};
  // The longest pause after synchronisations that only downloaded again what
  // stays on the server for another try.
  std::chrono::milliseconds longest_pause_after_sync{30000};
  // From the start of one long poll of a server to the start of the next.
  std::chrono::milliseconds least_between_polls{1000};
};

struct PermanentConnectionContext {
  InterfaceLink link;
  std::shared_ptr<AppState> app;
  std::shared_ptr<const PermanentConnectionSwitch> permanent_switch;
  std::shared_ptr<ServersBeingSynced> servers_being_synced;
  ReloadConversations reload_conversations;
  // The open thread's messages; nothing is reloaded while it is empty.
  ReloadThread reload_thread;
  PermanentConnectionTimings timings;
  // Told, on the server's thread, each pause chosen after a synchronisation
  // just before it is slept; empty in the program.
  std::function<void(const std::string& server_id, std::chrono::milliseconds pause)> pause_chosen;
  // Told, on the server's thread, just before each long poll; empty in the program.
  std::function<void(const std::string& server_id)> poll_started;
  // The clock of the synchronisations' bound; empty in the program, which reads the steady clock.
  std::function<std::chrono::steady_clock::time_point()> sync_clock;
};

// The home page's report line when the thread of the server `label` could
// not start.
std::string server_thread_refused_text(const std::string& label);

// The scanning loop, on its own detached thread: every scan interval it
// gives each listed HTTPS server without one its PermanentConnectionServerLoop.
class PermanentConnectionLoop {
 public:
  explicit PermanentConnectionLoop(PermanentConnectionContext context) : context_(std::move(context)) {}

  // Scans forever.
  [[noreturn]] void run() const;
  // One scan: starts a server thread for each listed server with a url that
  // has none yet. Nothing while the switch is off or the key locked. A thread
  // that cannot start is reported on the home page's report line and tried
  // again at the next scan.
  void scan_servers_once() const;

 private:
  PermanentConnectionContext context_;
};

// The loop of one server, on its own thread: a long poll, a synchronisation
// when messages wait and the pause after it, while the switch is on and the
// key unlocked; at the end the server leaves ServersBeingSynced.
class PermanentConnectionServerLoop {
 public:
  PermanentConnectionServerLoop(PermanentConnectionContext context, std::string server_id)
      : context_(std::move(context)), server_id_(std::move(server_id)) {}

  void run() const;

 private:
  // One synchronisation, its result posted; the pause that follows it.
  std::chrono::milliseconds synchronise(std::chrono::milliseconds last_pause) const;

  PermanentConnectionContext context_;
  std::string server_id_;
};

// Starts the PermanentConnectionLoop on a detached thread; false when the
// system refused it (the permanent connection then stays off for this run).
[[nodiscard]] bool start_permanent_connection(PermanentConnectionContext context);

// The home page's report line when the scanning thread could not start.
inline constexpr const char* kPermanentConnectionRefusedText =
    "Connexion permanente non démarrée (le système refuse un nouveau fil d'exécution)";

// The window's scanning loop, started once. A start the system refused is
// tried again at each later call (each entry to the home page), and said in
// the home report while it fails. Interface thread only.
class PermanentConnectionStarter {
 public:
  explicit PermanentConnectionStarter(PermanentConnectionContext context) : context_(std::move(context)) {}
  void ensure_started(AppWindow& window);

 private:
  PermanentConnectionContext context_;
  bool started_ = false;
};

// Interface thread: the result of one background synchronisation of
// `server_id` (none when it failed): the home page's report line when it
// brought new messages or held senders, then the open server's visible list.
void show_background_sync(AppWindow& window, const PermanentConnectionContext& context, const std::string& server_id,
                          const std::optional<SyncReport>& report);

// Whether a synchronisation downloaded only files that stay on the server for
// another try (a transfer error, a local fault) and kept nothing: the next one
// would download them again. Messages held for the user's answer or set aside
// are not downloaded again, so they never count here.
bool downloads_only_what_comes_back(const SyncReport& report);

// A synchronisation that held the operation lock longer than this is
// followed by the pause after a failed wait.
inline constexpr std::chrono::steady_clock::duration kLongHoldOfTheLock = kMaxSyncDuration / 4;

// The pause before the next cycle after a synchronisation: the base pause,
// twice the last pause up to the longest after one that downloaded only what
// comes back, or the pause after a failed wait after one cut by its time limit
// or that held the operation lock longer than kLongHoldOfTheLock.
std::chrono::milliseconds pause_after_sync(std::chrono::milliseconds last, const SyncReport& report,
                                           std::chrono::steady_clock::duration lock_held,
                                           const PermanentConnectionTimings& timings);

}  // namespace reraderavi::app
