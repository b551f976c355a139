#pragma once

// The server list in servers.enc (a password container under the application
// password), the per-server folders, and the reading and writing of a server's
// connection.

#include "aes_core/format.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi_protocole/wire/connection.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reraderavi {

struct Server {
  std::string server_id;  // lowercase UUID text, also the name of the server's folder
  std::string label;
  std::string server_user_id;   // the account identifier, lowercase UUID text
  std::string connection_type;  // "http" or "repertoire_local"
  std::optional<std::string> connection_path;
  std::optional<std::string> endpoint;
  std::optional<std::string> url;
  std::vector<std::string> tls_pins;
  std::optional<std::string> ntfy_url;
  bool operator==(const Server&) const = default;
};

struct ServersFile {
  std::vector<Server> servers;
  bool operator==(const ServersFile&) const = default;
};

struct ServersError {
  enum class Kind {
    WrongAppPassword,
    ServerNotFound,
    LabelRequired,
    InvalidDocument,
    Message,
    Storage,
    Serialization,
    Io
  };

  Kind kind;
  // InvalidDocument, Message: the text; Serialization: the JSON error's text;
  // Io: the system's text; Storage: the container error.
  std::variant<std::monostate, std::string, aes_core::FormatError> inner;

  static ServersError wrong_app_password() { return {Kind::WrongAppPassword, {}}; }
  static ServersError server_not_found() { return {Kind::ServerNotFound, {}}; }
  static ServersError label_required() { return {Kind::LabelRequired, {}}; }
  static ServersError invalid_document(std::string text) { return {Kind::InvalidDocument, std::move(text)}; }
  static ServersError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static ServersError storage(aes_core::FormatError e) { return {Kind::Storage, std::move(e)}; }
  static ServersError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static ServersError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

std::string format_servers_error(const ServersError& error);

inline constexpr std::string_view kServersFileName = "servers.enc";
inline constexpr std::string_view kIdentityFileName = "identity.json";

// Strict reading of the decrypted list, and its compact JSON text.
std::expected<ServersFile, std::string> parse_servers_file(std::string_view text);
std::expected<std::string, std::string> serialize_servers_file(const ServersFile& file);

// An empty list when servers.enc is absent (the password is then not checked).
std::expected<ServersFile, ServersError> load_servers(const std::filesystem::path& data_folder,
                                                      std::string_view app_password);
// Replaces servers.enc in one step.
std::expected<void, ServersError> save_servers(const std::filesystem::path& data_folder, std::string_view app_password,
                                               const ServersFile& servers_file);

// Appends a record with a new random server_id, no url, no pins, no ntfy_url.
std::expected<Server, ServersError> add_server(const std::filesystem::path& data_folder, std::string_view app_password,
                                               std::string_view label, std::string_view server_user_id,
                                               std::string_view connection_type,
                                               std::optional<std::string> connection_path,
                                               std::optional<std::string> endpoint);

// Removes every record with this server_id, then its folder. The folder is
// deleted only when the identifier is well formed.
std::expected<void, ServersError> remove_server(const std::filesystem::path& data_folder, std::string_view app_password,
                                                std::string_view server_id);

std::expected<void, ServersError> rename_server(const std::filesystem::path& data_folder, std::string_view app_password,
                                                std::string_view server_id, std::string_view new_label);

// A new local server identifier: 16 random bytes as lowercase UUID text.
std::string new_server_id();

// servers/<server_id>/incoming, from server_dir (store/paths.hpp): none for a
// malformed identifier. Creates nothing.
std::optional<std::filesystem::path> incoming_dir(const std::filesystem::path& data_folder, std::string_view server_id);
// servers/.<server_id>.nouveau: the folder of a server being imported, which
// takes its server_dir name only once the list holds the server; none for a
// malformed identifier. Creates nothing.
std::optional<std::filesystem::path> staged_server_dir(const std::filesystem::path& data_folder,
                                                       std::string_view server_id);
// The identifiers of the staged folders under servers/.
std::vector<std::string> staged_server_ids(const std::filesystem::path& data_folder);

// The bytes of servers/<server_id>/identity.json, or none for any failure.
std::optional<std::vector<std::uint8_t>> read_identity_document(const std::filesystem::path& data_folder,
                                                                std::string_view server_id);

// Position of the first held confirmation of this server with this message_id.
// The projections give a record's server identifier and its held message's
// message_id.
template <std::ranges::forward_range Records, class ServerIdOf, class MessageIdOf>
std::optional<std::size_t> find_by_two_ids(const Records& records, std::string_view server_id,
                                           std::string_view message_id, ServerIdOf server_id_of,
                                           MessageIdOf message_id_of) {
  std::size_t position = 0;
  for (const auto& record : records) {
    if (std::string_view(server_id_of(record)) == server_id && std::string_view(message_id_of(record)) == message_id)
      return position;
    ++position;
  }
  return std::nullopt;
}

// The same for records with the fields server_id and held.message_id.
template <std::ranges::forward_range Records>
std::optional<std::size_t> find_by_two_ids(const Records& records, std::string_view server_id,
                                           std::string_view message_id) {
  return find_by_two_ids(
      records, server_id, message_id, [](const auto& r) -> const auto& { return r.server_id; },
      [](const auto& r) -> const auto& { return r.held.message_id; });
}

// Writes the connection into the record's connection fields; server_id,
// label, server_user_id and endpoint keep their values.
void set_server_connection(Server& server, const reraderavi_protocole::wire::ConnectionInfo& connection);

// Reads the record's connection back and validates it.
std::expected<reraderavi_protocole::wire::ConnectionInfo, ServersError> server_connection_info(const Server& server);

// The connection line shown for an open server.
std::string describe_server_connection(const Server& server);

// Each pin cut to its first 8 characters, followed by "…".
std::vector<std::string> shorten_pins(const std::vector<std::string>& pins);

}  // namespace reraderavi
