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
  // The longest pause after synchronisations that brought nothing new.
  std::chrono::milliseconds longest_pause_after_sync{30000};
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
  // Starts a server's thread; false when the system refused it. Empty: a new
  // detached thread.
  std::function<bool(std::function<void()> work)> start_server_thread;
};

// The home page's report line when the thread of the server `label` could
// not start.
std::string server_thread_refused_text(const std::string& label);

// Starts the scanning thread, detached; it never returns.
void start_permanent_connection(PermanentConnectionContext context);

// One scan: starts a server thread for each listed server with a url that
// has none yet. Nothing while the switch is off or the key locked. A thread
// that cannot start is reported on the home page's report line and tried
// again at the next scan.
void scan_servers_once(const PermanentConnectionContext& context);

// Interface thread: the result of one background synchronisation of
// `server_id` (none when it failed): the home page's report line when it
// brought new messages or held senders, then the open server's visible list.
void show_background_sync(AppWindow& window, const PermanentConnectionContext& context, const std::string& server_id,
                          const std::optional<SyncReport>& report);

// Whether a synchronisation brought anything that the next one will not
// bring again. A message held for the user's answer stays on the server and
// comes back at every synchronisation until the user answers; so does a file
// left there for a local reason.
bool brought_something_new(const SyncReport& report, bool newly_held);

// The pause before the next cycle after a synchronisation: the base pause
// after something new, else twice the last pause up to the longest.
std::chrono::milliseconds pause_after_sync(std::chrono::milliseconds last, bool something_new,
                                           const PermanentConnectionTimings& timings);

}  // namespace reraderavi::app
