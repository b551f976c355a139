#include "app/reloads.hpp"

#include "app/rows.hpp"
#include "reraderavi/session/operations.hpp"

#include <utility>
#include <vector>

namespace reraderavi::app {

void reload_servers(const InterfaceLink& link, std::shared_ptr<AppState> app) {
  spawn_worker([sink = link.result_sink(), app = std::move(app)] {
    auto listed = list_servers(*app);
    const bool key_unlocked = content_key_unlocked(*app);
    if (!listed) {
      sink.post([text = to_qstring(fmt_session_error(listed.error())), key_unlocked](AppWindow& window) {
        window.set_content_key_unlocked(key_unlocked);
        window.set_servers_status(text);
      });
      return;
    }
    sink.post([servers = std::move(*listed), key_unlocked](AppWindow& window) {
      window.set_content_key_unlocked(key_unlocked);
      window.set_servers_model(server_rows(servers));
    });
  });
}

}  // namespace reraderavi::app
