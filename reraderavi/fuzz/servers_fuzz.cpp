// The decrypted server list of servers.enc: parse_servers_file on the input as
// given. An accepted list is written back, and that text reads back the same.
// Each record's values then go where the application takes them: its
// identifier names a folder only when it is a lowercase UUID text, and that
// folder is always a child of servers/; its connection, when it validates,
// is written into a record and read back the same; the line shown for it and
// its shortened pins are UTF-8 text.

#include "reraderavi/store/servers/server.hpp"

#include "fuzz_check.hpp"
#include "reraderavi_protocole/wire/connection.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/unicode.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace reraderavi;
namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;

bool is_utf8(std::string_view text) { return velnari_commun::utf8_code_points(text).has_value(); }

void check_folders(const Server& server) {
  const fs::path data = "/donnees";
  const auto folder = server_dir(data, server.server_id);
  FUZZ_CHECK(folder.has_value() == is_valid_server_id(server.server_id));
  FUZZ_CHECK(incoming_dir(data, server.server_id).has_value() == folder.has_value());
  if (!folder) return;
  // Only the form new_server_id makes names a folder.
  FUZZ_CHECK(wire::id_to_uuid_text(*wire::id_from_uuid_text(server.server_id)) == server.server_id);
  FUZZ_CHECK(folder->parent_path() == data / kServersFolder);
  FUZZ_CHECK(folder->filename() == server.server_id);
  FUZZ_CHECK(folder->lexically_normal() == *folder);
  FUZZ_CHECK(*incoming_dir(data, server.server_id) == *folder / "incoming");
}

void check_connection(const Server& server) {
  const std::string shown = describe_server_connection(server);
  FUZZ_CHECK(shown.starts_with("Connexion"));
  FUZZ_CHECK(is_utf8(shown));

  const auto pins = shorten_pins(server.tls_pins);
  FUZZ_CHECK(pins.size() == server.tls_pins.size());
  for (std::size_t i = 0; i < pins.size(); ++i) {
    FUZZ_CHECK(is_utf8(pins[i]) && pins[i].ends_with("…"));
    const std::string_view kept = std::string_view(pins[i]).substr(0, pins[i].size() - std::string_view("…").size());
    FUZZ_CHECK(server.tls_pins[i].starts_with(kept));
    FUZZ_CHECK(velnari_commun::count_code_points(kept) ==
               std::min<std::size_t>(8, velnari_commun::count_code_points(server.tls_pins[i])));
  }

  const auto info = server_connection_info(server);
  if (!info) {
    FUZZ_CHECK(info.error().kind == ServersError::Kind::InvalidDocument);
    return;
  }
  FUZZ_CHECK(wire::validate_connection_info(*info).has_value());
  Server copy = server;
  set_server_connection(copy, *info);
  FUZZ_CHECK(copy.server_id == server.server_id && copy.label == server.label &&
             copy.server_user_id == server.server_user_id && copy.endpoint == server.endpoint);
  const auto again = server_connection_info(copy);
  FUZZ_CHECK(again && *again == *info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = parse_servers_file(text);
  if (!file) {
    FUZZ_CHECK(!file.error().empty());
    return 0;
  }
  // Every text of a strictly read list is UTF-8, so it can always be written.
  const auto written = serialize_servers_file(*file);
  FUZZ_CHECK(written.has_value());
  const auto again = parse_servers_file(*written);
  FUZZ_CHECK(again && *again == *file);
  for (const Server& server : file->servers) {
    check_folders(server);
    check_connection(server);
  }
  return 0;
}
