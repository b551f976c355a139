/*
 * Imports a server from a folder an administrator supplies, and refreshes a known server's
 * connection from a new server-information document. import_admin_folder scans the folder's
 * regular .json files, and admin_folder_report sorts them by document_type and demands exactly one
 * of each of the three kinds. apply_admin_folder_documents then checks signatures, validity dates
 * and that the organisation certificate is for the local content key, all before writing anything.
 * It then builds the server's folder under a staged name, saves the encrypted server list with the
 * new entry, and only after that renames the folder into place. settle_interrupted_imports later
 * finishes or discards staged folders, depending on whether the list names their server.
 */
#include "reraderavi/store/servers/admin_import.hpp"

#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <array>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using reraderavi_protocole::VerifiedServerInfo;

// The enumerator values index both by_kind and kKindWords, so this order must match the table's
// rows.
enum class DocumentKind { ServerInformation, AdminCertificate, OrganisationCertificate };

struct KindWords {
  const char* singular;
  const char* plural;
};

// French singular and plural wording for the report, one row per DocumentKind in enum order.
constexpr std::array<KindWords, 3> kKindWords = {{
    {"document « info serveur »", "documents « info serveur »"},
    {"certificat admin", "certificats admin"},
    {"certificat d'organisation signé par l'admin", "certificats d'organisation signés par l'admin"},
}};

// Returns nullopt for text that does not parse, a non-object, a missing or non-string
// document_type, or an unknown type. A "cle_utilisateur_organisation" document counts only when it
// carries admin_signature, so an unsigned user certificate in the folder is ignored rather than
// reported as a second organisation certificate.
std::optional<DocumentKind> classify(std::span<const std::uint8_t> content) {
  auto doc = velnari_commun::json::parse_strict(velnari_commun::as_text(content));
  if (!doc) return std::nullopt;
  const auto& value = (*doc)->value;
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("document_type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  const auto& text = type->get_ref<const std::string&>();
  if (text == "info_serveur") return DocumentKind::ServerInformation;
  if (text == "cle_admin") return DocumentKind::AdminCertificate;
  if (text == "cle_utilisateur_organisation" && value.contains("admin_signature"))
    return DocumentKind::OrganisationCertificate;
  return std::nullopt;
}

// joined({"a.json", "b.json"}, ", ") gives "a.json, b.json"; an empty list gives "".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Any filesystem error counts as "not a document". The extension comparison is case-sensitive, so
// "x.JSON" is skipped.
bool is_regular_json_file(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry.path(), ec) || ec) return false;
  return entry.path().extension() == ".json";
}

// Only A–Z are lowered; every other byte, including UTF-8 sequences, is left as it is.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The staged folder of a failed import goes again, with servers/ when the
// import made it.
class StagedServerFolder {
 public:
  // Whether servers/ existed is recorded at construction, before the import can create it. The
  // destructor therefore removes servers/ only if this import made it, and fs::remove leaves it in
  // place if it is no longer empty.
  StagedServerFolder(const fs::path& data_folder, const fs::path& folder)
      : servers_(data_folder / kServersFolder), folder_(folder), servers_existed_(path_exists(servers_)) {}
  ~StagedServerFolder() {
    if (kept_) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    if (!servers_existed_) fs::remove(servers_, ignored);
  }
  // Called on success, and when the rollback of the list fails, so that a later unlock can still
  // move the folder into place.
  void keep() { kept_ = true; }

 private:
  fs::path servers_;
  fs::path folder_;
  bool servers_existed_;
  bool kept_ = false;
};

bool lists(const ServersFile& list, std::string_view server_id) {
  return std::ranges::any_of(list.servers, [&](const Server& s) { return s.server_id == server_id; });
}

ServersError invalid(std::string text) { return ServersError::invalid_document(std::move(text)); }

// Reported when a content key file exists without its public key reference.
constexpr std::string_view kKeyChangeNotUnlocked =
    "dossier non importé — la clé de chiffrement a changé et n'a pas encore été déverrouillée : déverrouillez-la "
    "une fois, puis importez le dossier à nouveau";

// Steps 1 to 6 of the application: nothing is written.
struct CheckedDocuments {
  // Verified server information, with signature and validity window already checked.
  VerifiedServerInfo info;
  // Never invisible: either the suggested label or "Serveur".
  std::string label;
};

// Checks run in this order: the admin certificate verifies itself, the server information is
// checked against that admin's key and dates, and the organisation certificate must verify against
// the same key with status Trusted. Finally, its key fingerprint must equal the local public key
// reference. The first failure is returned, and no step writes anything.
std::expected<CheckedDocuments, ServersError> check_documents(const fs::path& data_folder,
                                                              const AdminFolderDocuments& documents) {
  auto admin_key = verify_admin_document(documents.admin_certificate);
  if (!admin_key)
    return std::unexpected(invalid("document admin invalide : " + format_directory_error(admin_key.error())));
  auto info = check_server_info(documents.server_information, *admin_key);
  if (!info) return std::unexpected(info.error());
  auto certificate = verify_org_certificate(documents.organisation_certificate, *admin_key);
  if (!certificate)
    return std::unexpected(
        invalid("certificat d'organisation invalide : " + format_directory_error(certificate.error())));
  if (certificate->status != ContactStatus::Trusted)
    return std::unexpected(invalid("certificat d'organisation non signé par cet admin, ou invalide/expiré"));
  auto own = load_public_key_reference(data_folder);
  // A key file without its reference is a key change that no unlock has
  // completed yet: only the key itself could tell which key the user holds.
  if (!own && content_key_exists(data_folder))
    return std::unexpected(ServersError::message(std::string(kKeyChangeNotUnlocked)));
  if (!own) return std::unexpected(invalid("aucune clé de contenu locale"));
  if (rsa_core::public_key_fingerprint(certificate->key) != *own)
    return std::unexpected(invalid("ce certificat d'organisation correspond à une autre clé que la vôtre"));
  // A suggestion that would show nothing is no label: the server is named as when none is given.
  std::string label = velnari_commun::has_visible_character(info->label_suggested) ? info->label_suggested : "Serveur";
  return CheckedDocuments{std::move(*info), std::move(label)};
}

}  // namespace

// Parses the document, verifies it against the given admin key, then checks the validity window
// with both ends included. For example, with start 100 and end 200, now = 200 is accepted and now
// = 201 is rejected.
std::expected<VerifiedServerInfo, ServersError> check_server_info(std::span<const std::uint8_t> document,
                                                                  const rsa_core::RsaPublicKey& admin_public_key) {
  auto parsed = reraderavi_protocole::parse_server_info(document);
  if (!parsed) return std::unexpected(invalid("document info serveur illisible"));
  auto verified = reraderavi_protocole::verify_server_info(*parsed, admin_public_key);
  if (!verified) return std::unexpected(invalid(reraderavi_protocole::format_server_info_error(verified.error())));
  const std::int64_t now = now_unix_seconds();
  if (now < verified->start || now > verified->end)
    return std::unexpected(invalid("document expiré ou pas encore valide"));
  return std::move(*verified);
}

// Only an error opening the folder is returned. An error while iterating ends the scan with the
// documents already read, and unreadable files are skipped silently. Non-UTF-8 file names are
// converted lossily.
std::expected<std::vector<JsonDocument>, ServersError> scan_json_documents(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ServersError::io(system_error_text(ec)));
  std::vector<JsonDocument> documents;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_regular_json_file(*it)) continue;
    auto content = velnari_commun::read_whole_file(it->path());
    if (!content) continue;
    documents.push_back({velnari_commun::utf8_lossy(it->path().filename().native()),
                         std::vector<std::uint8_t>(content->begin(), content->end())});
  }
  return documents;
}

std::expected<AdminFolderDocuments, ServersError> admin_folder_report(std::vector<JsonDocument> documents) {
  // Directory order is unspecified, so sorting by file name makes the listed duplicates and their
  // order the same on every run. The pointers taken below stay valid because documents is not
  // changed after this point.
  std::ranges::stable_sort(documents, {}, &JsonDocument::file_name);
  std::array<std::vector<const JsonDocument*>, 3> by_kind;
  for (const JsonDocument& document : documents)
    if (auto kind = classify(document.content)) by_kind[static_cast<std::size_t>(*kind)].push_back(&document);

  std::vector<std::string> remarks;
  // For example, with no admin certificate and two organisation certificates a.json and b.json,
  // the remarks are "aucun certificat admin" and "plusieurs certificats d'organisation signés par
  // l'admin (a.json, b.json)", joined by " ; ".
  for (std::size_t k = 0; k < by_kind.size(); ++k) {
    if (by_kind[k].empty()) {
      remarks.push_back(std::string("aucun ") + kKindWords[k].singular);
    } else if (by_kind[k].size() > 1) {
      std::vector<std::string> names;
      for (const JsonDocument* d : by_kind[k]) names.push_back(d->file_name);
      remarks.push_back(std::string("plusieurs ") + kKindWords[k].plural + " (" + joined(names, ", ") + ")");
    }
  }
  if (!remarks.empty())
    return std::unexpected(ServersError::message(
        "dossier non importé — " + joined(remarks, " ; ") +
        " ; le dossier doit contenir exactement un fichier de chaque type (à corriger par l'admin)"));
  // This is reached only when every kind has exactly one document, so each [0] exists. The
  // contents are copied out because documents is local to this function.
  return AdminFolderDocuments{by_kind[0][0]->content, by_kind[1][0]->content, by_kind[2][0]->content};
}

std::expected<Server, ServersError> import_admin_folder(const fs::path& data_folder, std::string_view app_password,
                                                        const fs::path& folder) {
  auto documents = scan_json_documents(folder);
  if (!documents) return std::unexpected(documents.error());
  auto three = admin_folder_report(std::move(*documents));
  if (!three) return std::unexpected(three.error());
  return apply_admin_folder_documents(data_folder, app_password, *three);
}

std::expected<Server, ServersError> apply_admin_folder_documents(const fs::path& data_folder,
                                                                 std::string_view app_password,
                                                                 const AdminFolderDocuments& documents) {
  auto checked = check_documents(data_folder, documents);
  if (!checked) return std::unexpected(checked.error());
  // The list is loaded only after the documents pass their checks, so the password is tested only
  // for a valid folder.
  auto list = load_servers(data_folder, app_password);
  if (!list) return std::unexpected(list.error());

  // Gets a fresh identifier, the checked label and the user identifier from the server
  // information; set_server_connection then sets the connection fields from the verified document.
  Server server{new_server_id(),
                checked->label,
                wire::id_to_uuid_text(checked->info.server_user_id),
                "repertoire_local",
                std::nullopt,
                std::nullopt,
                std::nullopt,
                {},
                std::nullopt};
  set_server_connection(server, checked->info.connection);
  // The server's folder is built under a staged name and takes its own only
  // once the list holds the server: a stop part-way never leaves a folder
  // that no server owns, and an unlock settles a staged one
  // (settle_interrupted_imports).
  const fs::path staged = *staged_server_dir(data_folder, server.server_id);
  const fs::path folder = *server_dir(data_folder, server.server_id);
  // The guard exists before anything is written, so every early return below removes the staged
  // folder.
  StagedServerFolder guard(data_folder, staged);

  auto imported = import_into_directory_folder(staged / kDirectoryFolderName, documents.admin_certificate);
  if (!imported)
    return std::unexpected(invalid("document admin rejeté à l'import : " + format_directory_error(imported.error())));
  // Ensures the staged folder exists before the identity file is written into it.
  if (auto made = create_folders(staged); !made)
    return std::unexpected(invalid("écriture impossible : " + made.error()));
  auto written =
      velnari_commun::replace_file_atomically(staged / kIdentityFileName, documents.organisation_certificate);
  if (!written) return std::unexpected(invalid("écriture impossible : " + written.error()));

  // Copy of the list before the new entry, kept for rollback if the rename fails.
  const ServersFile previous = *list;
  list->servers.push_back(server);
  // The list is saved before the rename: the folder takes its final name only once the list holds
  // the server.
  if (auto saved = save_servers(data_folder, app_password, *list); !saved) return std::unexpected(saved.error());
  std::error_code ec;
  // Rename errors are caught in ec, so a failure returns an error instead of throwing.
  fs::rename(staged, folder, ec);
  if (ec) {
    // The list goes back to what it was; if even that fails, the next unlock
    // finds the server listed and puts its folder in place.
    if (!save_servers(data_folder, app_password, previous)) guard.keep();
    return std::unexpected(invalid("écriture impossible : " + system_error_text(ec)));
  }
  guard.keep();
  return server;
}

// For each staged folder: if the list does not name the server, the import never completed and the
// folder is removed. If the list names it and the final folder is absent, the folder is renamed
// into place. If both exist, the staged folder is left alone. An unreadable list leaves everything
// unchanged, and all filesystem errors are ignored.
void settle_interrupted_imports(const fs::path& data_folder, std::string_view app_password) {
  const std::vector<std::string> staged = staged_server_ids(data_folder);
  if (staged.empty()) return;
  auto list = load_servers(data_folder, app_password);
  if (!list) return;
  for (const std::string& server_id : staged) {
    const fs::path from = *staged_server_dir(data_folder, server_id);
    const fs::path to = *server_dir(data_folder, server_id);
    std::error_code ignored;
    if (!lists(*list, server_id)) {
      fs::remove_all(from, ignored);
    } else if (!path_exists(to)) {
      fs::rename(from, to, ignored);
    }
  }
}

// Replaces the connection of a listed server with one from a new server-information document. The
// document must verify against one of the server's known admin keys and concern the same user.
std::expected<Server, ServersError> import_server_info(const fs::path& data_folder, std::string_view app_password,
                                                       std::string_view server_id,
                                                       std::span<const std::uint8_t> document) {
  auto list = load_servers(data_folder, app_password);
  if (!list) return std::unexpected(list.error());
  auto it = std::ranges::find_if(list->servers, [&](const Server& s) { return s.server_id == server_id; });
  if (it == list->servers.end()) return std::unexpected(ServersError::server_not_found());

  // A damaged identifier names no directory, so it has no administrator.
  std::vector<AdminKey> admins;
  if (is_valid_server_id(server_id)) {
    auto keys = load_admin_keys(data_folder, server_id);
    if (!keys) return std::unexpected(invalid("répertoire illisible : " + format_directory_error(keys.error())));
    admins = std::move(*keys);
  }
  if (admins.empty()) return std::unexpected(invalid("aucun certificat admin connu pour ce serveur"));

  // This initial error is never returned, because admins is non-empty by this point.
  std::expected<VerifiedServerInfo, ServersError> verified = std::unexpected(ServersError::server_not_found());
  // The first admin key that verifies wins; if none does, the error from the last key tried is the
  // one reported.
  for (const AdminKey& admin : admins) {
    verified = check_server_info(document, admin.key);
    if (verified) break;
  }
  if (!verified) return std::unexpected(verified.error());
  // The stored identifier is lowered in its ASCII letters before being compared with the
  // identifier's UUID text.
  if (ascii_lower(it->server_user_id) != wire::id_to_uuid_text(verified->server_user_id))
    return std::unexpected(invalid("cette info serveur concerne un autre utilisateur"));

  set_server_connection(*it, verified->connection);
  // The returned copy is taken before saving; a failed save returns an error and the updated
  // record is not returned.
  Server updated = *it;
  if (auto saved = save_servers(data_folder, app_password, *list); !saved) return std::unexpected(saved.error());
  return updated;
}

}  // namespace reraderavi
