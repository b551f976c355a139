/*
 * Keeps the list of configured servers in one password-encrypted JSON file, and derives per-server
 * paths and connection descriptions. load_servers decrypts and parses the file, returning an empty
 * list when it does not exist. Each change loads the whole list, edits it in memory and writes it
 * all back through save_servers, which serializes it, encrypts it and replaces the file. A
 * connection is held as a type string plus optional fields: set_server_connection fills them from
 * a wire ConnectionInfo, and server_connection_info rebuilds and validates one from them.
 * staged_server_dir and staged_server_ids name the hidden ".<id>.nouveau" folders of an import
 * that has not finished.
 */
#include "reraderavi/store/servers/server.hpp"

#include "aes_core/crypto.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/try.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace json = velnari_commun::json;
namespace wire = reraderavi_protocole::wire;

constexpr std::string_view kStagedServerSuffix = ".nouveau";

// Gives the text or the formatted decryption error held in inner; any other alternative yields an
// empty string.
std::string inner_text(const ServersError& error) {
  if (auto* text = std::get_if<std::string>(&error.inner)) return *text;
  if (auto* format = std::get_if<aes_core::FormatError>(&error.inner)) return aes_core::format_format_error(*format);
  return {};
}

// A record without "tls_pins" has no pins. When the key is present, it must be an array of
// strings, and the first non-string element fails the whole record.
json::JsonResult<std::vector<std::string>> read_pins(const json::Object& record) {
  std::vector<std::string> pins;
  if (!record.contains("tls_pins")) return pins;
  VELNARI_TRY(array, record.array("tls_pins"));
  for (std::size_t i = 0; i < array.size(); ++i) {
    VELNARI_TRY(pin, array.at(i).string());
    pins.push_back(std::move(pin));
  }
  return pins;
}

// The four fields in the first loop are required strings and the four in the second are optional.
// VELNARI_TRY returns the first error, so one bad field rejects the record.
json::JsonResult<Server> read_server(const json::Value& value) {
  VELNARI_TRY(record, value.object());
  Server server;
  for (auto [key, field] :
       {std::pair{"server_id", &server.server_id}, std::pair{"label", &server.label},
        std::pair{"server_user_id", &server.server_user_id}, std::pair{"connection_type", &server.connection_type}}) {
    VELNARI_TRY(text, record.string(key));
    *field = std::move(text);
  }
  for (auto [key, field] :
       {std::pair{"connection_path", &server.connection_path}, std::pair{"endpoint", &server.endpoint},
        std::pair{"url", &server.url}, std::pair{"ntfy_url", &server.ntfy_url}}) {
    VELNARI_TRY(text, record.optional_string(key));
    *field = std::move(text);
  }
  VELNARI_TRY(pins, read_pins(record));
  server.tls_pins = std::move(pins);
  return server;
}

// An absent value is written as JSON null.
json::Json optional_text(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

// Cuts by Unicode code points, so "é" counts as one; text that is not valid UTF-8 falls back to a
// byte cut. For example, ("abcdefghij", 8) gives "abcdefgh", and text of 8 or fewer code points is
// returned unchanged.
std::string first_code_points(const std::string& text, std::size_t count) {
  auto points = velnari_commun::utf8_code_points(text);
  if (!points) return text.substr(0, std::min(text.size(), count));
  if (points->size() <= count) return text;
  return velnari_commun::utf8_encode(std::u32string_view(*points).substr(0, count));
}

}  // namespace

std::string format_servers_error(const ServersError& error) {
  switch (error.kind) {
    case ServersError::Kind::WrongAppPassword: return "mot de passe applicatif incorrect";
    case ServersError::Kind::ServerNotFound: return "serveur introuvable";
    case ServersError::Kind::LabelRequired: return "libellé requis";
    case ServersError::Kind::InvalidDocument: return "document invalide : " + inner_text(error);
    case ServersError::Kind::Message: return inner_text(error);
    case ServersError::Kind::Storage: return "stockage : " + inner_text(error);
    case ServersError::Kind::Serialization: return "erreur de sérialisation : " + inner_text(error);
    case ServersError::Kind::Io: return "erreur système : " + inner_text(error);
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

// One bad record fails the whole file, and the error carries only the JSON message.
std::expected<ServersFile, std::string> parse_servers_file(std::string_view text) {
  auto root = json::Object::parse(text);
  if (!root) return std::unexpected(root.error().message);
  auto array = root->array("servers");
  if (!array) return std::unexpected(array.error().message);
  ServersFile file;
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto server = read_server(array->at(i));
    if (!server) return std::unexpected(server.error().message);
    file.servers.push_back(std::move(*server));
  }
  return file;
}

// Every field is written, with absent optionals as null, so the output always has the four keys
// that read_server requires.
std::expected<std::string, std::string> serialize_servers_file(const ServersFile& file) {
  json::Json servers = json::Json::array();
  for (const Server& s : file.servers) {
    json::Json record = json::Json::object();
    record["server_id"] = s.server_id;
    record["label"] = s.label;
    record["server_user_id"] = s.server_user_id;
    record["connection_type"] = s.connection_type;
    record["connection_path"] = optional_text(s.connection_path);
    record["endpoint"] = optional_text(s.endpoint);
    record["url"] = optional_text(s.url);
    record["tls_pins"] = s.tls_pins;
    record["ntfy_url"] = optional_text(s.ntfy_url);
    servers.push_back(std::move(record));
  }
  json::Json root = json::Json::object();
  root["servers"] = std::move(servers);
  auto text = json::dump(root);
  if (!text) return std::unexpected(std::move(text.error().message));
  return std::move(*text);
}

// A missing file gives an empty list without testing the password.
std::expected<ServersFile, ServersError> load_servers(const fs::path& data_folder, std::string_view app_password) {
  const fs::path path = data_folder / kServersFileName;
  if (!path_exists(path)) return ServersFile{};
  auto container = velnari_commun::read_whole_file(path);
  if (!container) return std::unexpected(ServersError::io(container.error().message));
  auto plaintext = aes_core::decrypt_with_password(velnari_commun::as_bytes(*container), app_password);
  if (!plaintext) {
    // A wrong password gets its own error kind, separate from other decryption and format errors.
    if (plaintext.error().kind == aes_core::FormatError::Kind::WrongPassword)
      return std::unexpected(ServersError::wrong_app_password());
    return std::unexpected(ServersError::storage(plaintext.error()));
  }
  auto parsed = parse_servers_file(velnari_commun::as_text(*plaintext));
  if (!parsed) return std::unexpected(ServersError::serialization(parsed.error()));
  return std::move(*parsed);
}

// The serialized plaintext is wiped right after encryption, before the result is checked, so it is
// wiped on failure too.
std::expected<void, ServersError> save_servers(const fs::path& data_folder, std::string_view app_password,
                                               const ServersFile& servers_file) {
  auto text = serialize_servers_file(servers_file);
  if (!text) return std::unexpected(ServersError::serialization(text.error()));
  auto container =
      aes_core::encrypt_with_password(velnari_commun::as_bytes(*text), app_password, aes_core::kStoreMemoryCost,
                                      aes_core::kStoreTimeCost, aes_core::kStoreParallelism);
  velnari_commun::wipe(*text);
  if (!container) return std::unexpected(ServersError::storage(container.error()));
  auto written = velnari_commun::replace_file_atomically(data_folder / kServersFileName, *container);
  if (!written) return std::unexpected(ServersError::io(written.error()));
  return {};
}

// Rejects a label with no visible character. No duplicate check is made; each call adds a new
// record with a fresh random identifier and no URL, pins or ntfy URL.
std::expected<Server, ServersError> add_server(const fs::path& data_folder, std::string_view app_password,
                                               std::string_view label, std::string_view server_user_id,
                                               std::string_view connection_type,
                                               std::optional<std::string> connection_path,
                                               std::optional<std::string> endpoint) {
  if (!velnari_commun::has_visible_character(label)) return std::unexpected(ServersError::label_required());
  auto list = load_servers(data_folder, app_password);
  if (!list) return std::unexpected(list.error());
  Server server{new_server_id(),
                std::string(label),
                std::string(server_user_id),
                std::string(connection_type),
                std::move(connection_path),
                std::move(endpoint),
                std::nullopt,
                {},
                std::nullopt};
  list->servers.push_back(server);
  if (auto saved = save_servers(data_folder, app_password, *list); !saved) return std::unexpected(saved.error());
  return server;
}

std::expected<void, ServersError> remove_server(const fs::path& data_folder, std::string_view app_password,
                                                std::string_view server_id) {
  auto list = load_servers(data_folder, app_password);
  if (!list) return std::unexpected(list.error());
  // Every record with this identifier is removed; zero matches is reported as not found.
  const auto removed = std::erase_if(list->servers, [&](const Server& s) { return s.server_id == server_id; });
  if (removed == 0) return std::unexpected(ServersError::server_not_found());
  // The list is saved before the folder is deleted, so a failed save leaves the folder intact.
  // Errors while deleting the folder are ignored.
  if (auto saved = save_servers(data_folder, app_password, *list); !saved) return std::unexpected(saved.error());
  // A record whose identifier is damaged leaves the list, but names no folder.
  if (auto folder = server_dir(data_folder, server_id)) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }
  return {};
}

std::expected<void, ServersError> rename_server(const fs::path& data_folder, std::string_view app_password,
                                                std::string_view server_id, std::string_view new_label) {
  if (!velnari_commun::has_visible_character(new_label)) return std::unexpected(ServersError::label_required());
  auto list = load_servers(data_folder, app_password);
  if (!list) return std::unexpected(list.error());
  auto it = std::ranges::find_if(list->servers, [&](const Server& s) { return s.server_id == server_id; });
  if (it == list->servers.end()) return std::unexpected(ServersError::server_not_found());
  it->label = std::string(new_label);
  // Only the label changes, and only a label with a visible character is accepted.
  return save_servers(data_folder, app_password, *list);
}

std::string new_server_id() { return wire::id_to_uuid_text(wire::new_random_id()); }

std::optional<fs::path> incoming_dir(const fs::path& data_folder, std::string_view server_id) {
  auto folder = server_dir(data_folder, server_id);
  if (!folder) return std::nullopt;
  return *folder / "incoming";
}

std::optional<fs::path> staged_server_dir(const fs::path& data_folder, std::string_view server_id) {
  auto folder = server_dir(data_folder, server_id);
  if (!folder) return std::nullopt;
  // The name is built beside the server's folder: a server_dir ending in "abc" gives
  // ".abc.nouveau" in the same parent folder.
  return folder->parent_path() / ("." + std::string(server_id) + std::string(kStagedServerSuffix));
}

// Keeps names of the form ".<id>.nouveau" whose <id> passes is_valid_server_id. For example,
// ".abc.nouveau" yields "abc" if "abc" is valid, and ".nouveau" alone is skipped because it is no
// longer than the suffix. An iteration error ends the scan with the names already found.
std::vector<std::string> staged_server_ids(const fs::path& data_folder) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator entries(data_folder / kServersFolder, ec);
  for (const fs::directory_iterator end; !ec && entries != end; entries.increment(ec)) {
    const fs::path file = entries->path().filename();
    std::string_view name = file.native();
    if (name.size() <= kStagedServerSuffix.size() || !name.starts_with('.') || !name.ends_with(kStagedServerSuffix))
      continue;
    name.remove_prefix(1);
    name.remove_suffix(kStagedServerSuffix.size());
    if (is_valid_server_id(name)) ids.emplace_back(name);
  }
  return ids;
}

// An invalid identifier and an unreadable file both give nullopt.
std::optional<std::vector<std::uint8_t>> read_identity_document(const fs::path& data_folder,
                                                                std::string_view server_id) {
  auto folder = server_dir(data_folder, server_id);
  if (!folder) return std::nullopt;
  auto bytes = velnari_commun::read_whole_file(*folder / kIdentityFileName);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Switching kinds clears the other kind's fields, so no URL, pins or ntfy URL remain from an
// earlier HTTP connection on a local-directory server, and no path remains on an HTTP one.
void set_server_connection(Server& server, const wire::ConnectionInfo& connection) {
  if (auto* local = std::get_if<wire::ConnectionInfo::RepertoireLocal>(&connection.value)) {
    server.connection_type = "repertoire_local";
    server.connection_path = local->chemin;
    server.url.reset();
    server.tls_pins.clear();
    server.ntfy_url.reset();
    return;
  }
  const auto& http = std::get<wire::ConnectionInfo::Http>(connection.value);
  server.connection_type = "http";
  server.connection_path.reset();
  server.url = http.url;
  server.tls_pins = http.tls_pins;
  server.ntfy_url = http.ntfy_url;
}

// A missing URL or path becomes "" and validate_connection_info decides whether that is accepted.
// Any type other than "http" or "repertoire_local" is an error.
std::expected<wire::ConnectionInfo, ServersError> server_connection_info(const Server& server) {
  wire::ConnectionInfo info;
  if (server.connection_type == "http") {
    info.value = wire::ConnectionInfo::Http{server.url.value_or(""), server.tls_pins, server.ntfy_url};
  } else if (server.connection_type == "repertoire_local") {
    info.value = wire::ConnectionInfo::RepertoireLocal{server.connection_path.value_or("")};
  } else {
    return std::unexpected(ServersError::invalid_document("type de connexion inconnu : " + server.connection_type));
  }
  if (auto valid = wire::validate_connection_info(info); !valid)
    return std::unexpected(ServersError::invalid_document(wire::format_connection_info_error(valid.error())));
  return info;
}

// Gives a one-line French description. For an HTTP server with the pin "abcdefghij", this ends
// with "épingles TLS : abcdefgh…"; an invalid connection is described by its error text.
std::string describe_server_connection(const Server& server) {
  auto info = server_connection_info(server);
  if (!info) return "Connexion invalide : " + format_servers_error(info.error());
  if (auto* local = std::get_if<wire::ConnectionInfo::RepertoireLocal>(&info->value))
    return "Connexion : répertoire local — " + local->chemin;
  const auto& http = std::get<wire::ConnectionInfo::Http>(info->value);
  std::string text = "Connexion : HTTP — " + http.url + " — ";
  if (http.tls_pins.empty()) return text + "sans épingle (certificat reconnu par le système)";
  text += "épingles TLS : ";
  const auto short_pins = shorten_pins(http.tls_pins);
  for (std::size_t i = 0; i < short_pins.size(); ++i) text += (i ? ", " : "") + short_pins[i];
  return text;
}

// Every pin is cut to at most 8 code points and gets "…" appended even when it is shorter, so
// "abc" becomes "abc…".
std::vector<std::string> shorten_pins(const std::vector<std::string>& pins) {
  std::vector<std::string> out;
  out.reserve(pins.size());
  for (const std::string& pin : pins) out.push_back(first_code_points(pin, 8) + "…");
  return out;
}

}  // namespace reraderavi
