/*
 * Manages one server's contact directory folder of JSON documents. Listing checks every
 * administrator document first, so that their keys can vouch for organisation members wherever
 * those sit in the folder. It then builds one entry per file of a known type and sorts the entries
 * by lowercased last name, then first name. Import parses the document, probes its type and checks
 * its signature and dates. It then derives the stored name from the identity or organisation,
 * refuses to overwrite a different key under that name, and replaces the file in one step.
 * Reading, key loading and removal address a file only by a plain name inside the folder.
 */
#include "documents/directory_checks.hpp"
#include "documents/public_key_forms.hpp"

#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/paths.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/sha256.hpp"
#include "velnari_commun/try.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <unistd.h>

namespace reraderavi {
namespace {

using checks::TypedFile;

// Names handed in by callers must stay inside the directory folder.
bool is_plain_file_name(std::string_view name) {
  // Rejects an empty name, "." and "..", and any slash or NUL. Joining the name to the folder can
  // then never climb out of it or name the folder itself; for example, "a/b" is refused.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

DirectoryResult<std::filesystem::path> contact_path(const std::filesystem::path& data, std::string_view server_id,
                                                    std::string_view file_name) {
  // The name is checked before the server id is resolved, so a bad name reports an Io error even
  // when the server id is also invalid.
  if (!is_plain_file_name(file_name)) return std::unexpected(DirectoryError::io("nom de fichier invalide"));
  VELNARI_TRY(folder, directory_path(data, server_id));
  return folder / std::string(file_name);
}

DirectoryResult<std::string> read_contact_bytes(const std::filesystem::path& data, std::string_view server_id,
                                                std::string_view file_name) {
  VELNARI_TRY(path, contact_path(data, server_id, file_name));
  auto bytes = velnari_commun::read_whole_file(path);
  // Any read failure becomes an Io error carrying the reader's message.
  if (!bytes) return std::unexpected(DirectoryError::io(bytes.error().message));
  return std::move(*bytes);
}

ContactEntry entry_for(const TypedFile& file, const Identity& identity, const checks::CheckedKey& checked,
                       ContactKind kind) {
  ContactEntry entry;
  // The file name goes through utf8_lossy, so a name that is not valid UTF-8 still lists.
  entry.file_name = velnari_commun::utf8_lossy(file.name);
  entry.lastname = identity.lastname;
  entry.firstname = identity.firstname;
  entry.fingerprint = checked.fingerprint;
  entry.kind = kind;
  entry.status = checked.status;
  return entry;
}

// Results of one administrator pass. keys holds only the administrators that can_vouch accepts,
// organisations holds only those whose status is Trusted, and checked holds every administrator's
// verdict, keyed by its index in the file list.
struct AdminPass {
  std::vector<AdminKey> keys;                                  // administrators that may vouch
  std::map<rsa_core::Fingerprint, std::string> organisations;  // administrators trusted now
  std::map<std::size_t, checks::CheckedKey> checked;           // by file index
};

// Each administrator document is checked once per listing; its verdict serves
// both as an issuer key and as an entry.
DirectoryResult<AdminPass> check_admins(const std::vector<TypedFile>& files, std::int64_t now) {
  AdminPass pass;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Only administrator documents take part in this pass.
    if (files[i].document_type != kTypeAdmin) continue;
    auto doc = forms::admin_doc(files[i].root);
    // One administrator document whose form does not read fails the whole pass, and so the whole
    // listing.
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    VELNARI_TRY(checked, checks::check_admin_document(*doc, now));
    if (checks::can_vouch(checked)) pass.keys.push_back({checked.key, checked.fingerprint});
    if (checked.status == ContactStatus::Trusted) pass.organisations[checked.fingerprint] = doc->organisation;
    pass.checked.emplace(i, std::move(checked));
  }
  return pass;
}

DirectoryResult<std::optional<ContactEntry>> list_entry(const TypedFile& file, std::size_t index,
                                                        const AdminPass& admins, std::int64_t now) {
  const std::string& type = file.document_type;
  if (type == kTypeAdmin) {
    auto doc = forms::admin_doc(file.root);
    // Relies on check_admins having run over the same files with the same indices. That pass
    // returns early when admin_doc fails, so doc is read and checked.at(index) exists for every
    // administrator file reached here.
    ContactEntry entry = entry_for(file, doc->identity, admins.checked.at(index), ContactKind::Admin);
    entry.organisation = doc->organisation;
    return entry;
  }
  if (type == kTypeFromMessage) {
    auto doc = forms::from_message_doc(file.root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    VELNARI_TRY(key, checks::decode_public_key(doc->key_public));
    // Documents added from a message are not verified. Their key is decoded and fingerprinted, and
    // their status is always FromMessageUnverified.
    checks::CheckedKey checked{key, rsa_core::public_key_fingerprint(key), ContactStatus::FromMessageUnverified};
    return entry_for(file, doc->identity, checked, ContactKind::FromMessage);
  }
  if (type == kTypeIndependent) {
    auto doc = forms::independent_user_doc(file.root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    VELNARI_TRY(checked, checks::check_independent_document(*doc, now));
    ContactEntry entry = entry_for(file, doc->identity, checked, ContactKind::IndependentUser);
    entry.role = doc->role;
    return entry;
  }
  if (type == kTypeOrgUser) {
    auto doc = forms::org_user_final_doc(file.root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    VELNARI_TRY(checked, checks::check_org_user_document(*doc, admins.keys, now));
    ContactEntry entry = entry_for(file, doc->identity, checked, ContactKind::OrganisationMember);
    entry.role = doc->role;
    // The organisation comes from the document when it has any non-white-space text. Otherwise it
    // is looked up by the signing administrator's fingerprint among Trusted administrators, and if
    // neither gives one it stays unset.
    if (velnari_commun::has_non_white_space(doc->organisation)) {
      entry.organisation = doc->organisation;
    } else if (auto fp = checks::decode_admin_fingerprint(doc->admin_fingerprint)) {
      auto found = admins.organisations.find(*fp);
      if (found != admins.organisations.end()) entry.organisation = found->second;
    }
    return entry;
  }
  // A file of any other type gives no entry and no error.
  return std::optional<ContactEntry>{};
}

void sort_entries(std::vector<ContactEntry>& entries) {
  // Lowercased keys are computed once per entry rather than on every comparison.
  struct Keyed {
    std::string last;
    std::string first;
    ContactEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries)
    keyed.push_back({velnari_commun::to_lower(e.lastname), velnari_commun::to_lower(e.firstname), std::move(e)});
  // std::string compares as unsigned bytes, so UTF-8 byte order with a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.last != b.last) return a.last < b.last;
    return a.first < b.first;
  });
  entries.clear();
  for (auto& k : keyed) entries.push_back(std::move(k.entry));
}

// Hexadecimal digits of the digest that tells apart two names shortened alike.
constexpr std::size_t kNameDigestDigits = 16;

// A name too long for the file system keeps its start, cut between
// characters, then "-" and the digest of the whole name: "-" is never in a
// sanitised name, so a shortened name meets no name kept whole.
std::string bounded_file_name(const std::string& name, std::string_view suffix) {
  // A name that fits with its suffix within kMaxFileNameBytes is kept whole, and only a longer one
  // is shortened.
  if (name.size() + suffix.size() <= velnari_commun::kMaxFileNameBytes) return name + std::string(suffix);
  const std::string digest =
      bytes_to_hex(velnari_commun::sha256(velnari_commun::as_bytes(name))).substr(0, kNameDigestDigits);
  // Leaves room for the suffix, the "-" and the 16 digest digits. With ".json", room is
  // kMaxFileNameBytes minus 22.
  const std::size_t room = velnari_commun::kMaxFileNameBytes - suffix.size() - 1 - digest.size();
  return std::string(velnari_commun::utf8_prefix(name, room)) + "-" + digest + std::string(suffix);
}

// The one rule naming a stored document: its parts trimmed, sanitised and
// joined by "_", then the suffix, the whole kept within the file system's limit.
std::string stored_file_name(std::initializer_list<std::string_view> parts, std::string_view suffix) {
  std::string name;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) name += '_';
    first = false;
    // Each part is trimmed, then sanitised. For example, {" Dupont ", "Jean-Luc"} gives
    // "Dupont_Jean_Luc", and with ".json" the name "Dupont_Jean_Luc.json".
    name += sanitize_file_name(velnari_commun::trim_white_space(part));
  }
  return bounded_file_name(name, suffix);
}

std::string member_file_name(const Identity& identity) {
  // Organisation members and independent users share this naming, so the same identity under
  // either type maps to the same file.
  return stored_file_name({identity.lastname, identity.firstname}, ".json");
}

// Only the two invalid statuses refuse an import; every other status is accepted.
DirectoryResult<void> status_to_import_result(ContactStatus status) {
  if (status == ContactStatus::InvalidModified) return std::unexpected(DirectoryError::modified());
  if (status == ContactStatus::InvalidOutOfDate) return std::unexpected(DirectoryError::out_of_date());
  return {};
}

// A document that passed its checks: the name it is stored under and its key.
struct Imported {
  std::string name;
  rsa_core::Fingerprint fingerprint;
};

DirectoryResult<Imported> check_import(const std::filesystem::path& folder, const velnari_commun::json::Object& root,
                                       const std::string& type) {
  const std::int64_t now = now_unix_seconds();
  if (type == kTypeAdmin) {
    auto doc = forms::admin_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    VELNARI_TRY(checked, checks::check_admin_document(*doc, now));
    if (auto ok = status_to_import_result(checked.status); !ok) return std::unexpected(ok.error());
    // Administrator documents are stored under their organisation's name with "_admin.json"
    // appended.
    return Imported{stored_file_name({doc->organisation}, "_admin.json"), checked.fingerprint};
  }
  if (type == kTypeOrgUser) {
    auto doc = forms::org_user_final_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    // A member is checked against the administrator keys already stored in the folder.
    VELNARI_TRY(admin_keys, checks::admin_keys_in(folder));
    VELNARI_TRY(checked, checks::check_org_user_document(*doc, admin_keys, now));
    if (auto ok = status_to_import_result(checked.status); !ok) return std::unexpected(ok.error());
    return Imported{member_file_name(doc->identity), checked.fingerprint};
  }
  if (type == kTypeIndependent) {
    auto doc = forms::independent_user_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    VELNARI_TRY(checked, checks::check_independent_document(*doc, now));
    if (auto ok = status_to_import_result(checked.status); !ok) return std::unexpected(ok.error());
    return Imported{member_file_name(doc->identity), checked.fingerprint};
  }
  // Documents added from a message cannot be imported here: they fall through to unknown_type.
  return std::unexpected(DirectoryError::unknown_type(type));
}

// The identity and the key text of a document of a type that holds a key;
// administrators' documents only when asked for.
struct HeldKey {
  Identity identity;
  std::string key_text;
};

// administrators is true in stored_key, which reads any stored key. It is false in
// load_contact_key, where an administrator document gives unknown_type.
DirectoryResult<HeldKey> held_key(const velnari_commun::json::Object& root, const std::string& type,
                                  bool administrators) {
  if (type == kTypeFromMessage) {
    auto doc = forms::from_message_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    return HeldKey{std::move(doc->identity), std::move(doc->key_public)};
  }
  if (type == kTypeOrgUser) {
    auto doc = forms::org_user_final_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    return HeldKey{std::move(doc->identity), std::move(doc->key_public)};
  }
  if (type == kTypeIndependent) {
    auto doc = forms::independent_user_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    return HeldKey{std::move(doc->identity), std::move(doc->key_public)};
  }
  if (type == kTypeAdmin && administrators) {
    auto doc = forms::admin_doc(root);
    if (!doc) return std::unexpected(DirectoryError::malformed_json());
    return HeldKey{std::move(doc->identity), std::move(doc->admin_key_public)};
  }
  return std::unexpected(DirectoryError::unknown_type(type));
}

// The key of the document a file holds, unverified; none when it holds no readable key.
std::optional<rsa_core::Fingerprint> stored_key(const std::filesystem::path& path) {
  auto bytes = velnari_commun::read_whole_file(path);
  if (!bytes) return std::nullopt;
  auto root = forms::parse_document(*bytes);
  if (!root) return std::nullopt;
  auto probe = forms::probe(*root);
  if (!probe) return std::nullopt;
  auto held = held_key(*root, probe->document_type, true);
  if (!held) return std::nullopt;
  auto key = checks::decode_public_key(held->key_text);
  if (!key) return std::nullopt;
  return rsa_core::public_key_fingerprint(*key);
}

}  // namespace

std::string format_directory_error(const DirectoryError& error) {
  switch (error.kind) {
    case DirectoryError::Kind::MalformedJson: return "document invalide (JSON mal formé)";
    case DirectoryError::Kind::UnknownType:
      return "type de document non reconnu pour un import dans le répertoire : " + error.detail;
    case DirectoryError::Kind::Modified: return "non valide car modifiée (signature incohérente)";
    case DirectoryError::Kind::OutOfDate: return "non valide car hors date (expirée ou pas encore valide)";
    case DirectoryError::Kind::Io: return "erreur système : " + error.detail;
    case DirectoryError::Kind::NameTaken:
      return "un autre contact du répertoire porte déjà ce nom avec une autre clé, rien n'a été remplacé : " +
             error.detail;
    case DirectoryError::Kind::InvalidServerId: return std::string(kInvalidServerIdText);
  }
  // Reached only for a kind outside the enumerators listed above.
  return {};
}

std::string_view contact_kind_label(ContactKind kind) {
  switch (kind) {
    case ContactKind::IndependentUser: return "Utilisateur indépendant";
    case ContactKind::OrganisationMember: return "Membre d'organisation";
    case ContactKind::Admin: return "Clé admin";
    case ContactKind::FromMessage: return "Ajouté depuis un message";
  }
  return {};
}

std::string_view contact_status_label(ContactStatus status) {
  switch (status) {
    case ContactStatus::Trusted: return "Fiable";
    case ContactStatus::UnknownAdmin: return "Signé par un admin inconnu";
    case ContactStatus::OutsideOrganisation: return "Hors organisation";
    case ContactStatus::InvalidModified: return "Non valide (modifiée)";
    case ContactStatus::InvalidOutOfDate: return "Non valide (hors date)";
    case ContactStatus::FromMessageUnverified: return "Ajouté depuis un message (non vérifié)";
  }
  return {};
}

DirectoryResult<std::filesystem::path> directory_path(const std::filesystem::path& data, std::string_view server_id) {
  auto folder = server_dir(data, server_id);
  // A server id that server_dir rejects is reported as InvalidServerId rather than as an Io error.
  if (!folder) return std::unexpected(DirectoryError::invalid_server_id());
  return *folder / kDirectoryFolderName;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  // Every code point is kept if it is alphanumeric and otherwise becomes "_", so "a.b" gives
  // "a_b". Text that does not decode to code points gives an empty string.
  auto points = velnari_commun::utf8_code_points(velnari_commun::utf8_lossy(text));
  for (char32_t c : points.value_or(std::u32string{}))
    out += velnari_commun::is_alphanumeric(c) ? velnari_commun::utf8_encode(std::u32string_view(&c, 1)) : "_";
  return out;
}

DirectoryResult<std::vector<ContactEntry>> list_directory(const std::filesystem::path& data,
                                                          std::string_view server_id) {
  VELNARI_TRY(folder, directory_path(data, server_id));
  VELNARI_TRY(files, checks::read_typed_files(folder, {.skip_unreadable = false}));
  // An empty result from read_typed_files gives an empty listing rather than an error.
  if (!files) return std::vector<ContactEntry>{};
  const std::int64_t now = now_unix_seconds();
  // Administrators are checked before any entry, so every member can be checked against all the
  // administrator keys in the folder.
  VELNARI_TRY(admins, check_admins(*files, now));
  std::vector<ContactEntry> entries;
  entries.reserve(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    // An error in any single entry fails the whole listing.
    VELNARI_TRY(entry, list_entry((*files)[i], i, admins, now));
    if (entry) entries.push_back(std::move(*entry));
  }
  sort_entries(entries);
  return entries;
}

DirectoryResult<std::optional<ContactStatus>> verify_contact_document(const std::filesystem::path& data,
                                                                      std::string_view server_id,
                                                                      std::string_view file_name) {
  using Verdict = std::optional<ContactStatus>;
  // A listing reads only ".json" files and leaves out what is no document of a known type.
  if (std::filesystem::path(file_name).extension() != ".json") return Verdict{};
  VELNARI_TRY(bytes, read_contact_bytes(data, server_id, file_name));
  auto root = forms::parse_document(bytes);
  // Like a listing, an unparsable document or one of unknown type gives no verdict rather than an
  // error.
  if (!root) return Verdict{};
  auto probe = forms::probe(*root);
  if (!probe) return Verdict{};
  std::vector<TypedFile> files;
  files.push_back({std::string(file_name), std::move(bytes), std::move(*root), std::move(probe->document_type)});
  const std::int64_t now = now_unix_seconds();
  // The file is checked on its own. If it is an administrator document, the pass fills checked[0],
  // which list_entry then reads.
  VELNARI_TRY(admins, check_admins(files, now));
  if (files[0].document_type == kTypeOrgUser) {
    // A member needs every administrator key in the folder, and the single-file pass holds none,
    // so they are loaded here.
    VELNARI_TRY(keys, load_admin_keys(data, server_id));
    admins.keys = std::move(keys);
  }
  VELNARI_TRY(entry, list_entry(files[0], 0, admins, now));
  if (!entry) return Verdict{};
  return entry->status;
}

DirectoryResult<std::string> import_directory_document(const std::filesystem::path& data, std::string_view server_id,
                                                       std::span<const std::uint8_t> bytes) {
  VELNARI_TRY(folder, directory_path(data, server_id));
  return import_into_directory_folder(folder, bytes);
}

DirectoryResult<std::string> import_into_directory_folder(const std::filesystem::path& folder,
                                                          std::span<const std::uint8_t> bytes) {
  auto root = forms::parse_document(velnari_commun::as_text(bytes));
  // Parse and probe failures both count as malformed JSON.
  if (!root) return std::unexpected(DirectoryError::malformed_json());
  auto probe = forms::probe(*root);
  if (!probe) return std::unexpected(DirectoryError::malformed_json());
  std::error_code ec;
  // The folder is created before the document is checked and written.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(DirectoryError::io(ec.message()));
  VELNARI_TRY(imported, check_import(folder, *root, probe->document_type));
  const std::filesystem::path target = folder / imported.name;
  // A namesake's document, or an administrator's under a member's name, stays;
  // one that no longer reads is no proof of the same key either.
  if (std::filesystem::exists(target, ec) && stored_key(target) != imported.fingerprint)
    return std::unexpected(DirectoryError::name_taken(imported.name));
  // Replaced in one step so that a crash never leaves half a document; the
  // user's contacts are nobody else's to read.
  auto written = velnari_commun::replace_file_atomically(target, bytes, 0600);
  if (!written) return std::unexpected(DirectoryError::io(written.error()));
  // Returns the name the document was stored under.
  return std::move(imported.name);
}

DirectoryResult<ContactKey> load_contact_key(const std::filesystem::path& data, std::string_view server_id,
                                             std::string_view file_name) {
  VELNARI_TRY(bytes, read_contact_bytes(data, server_id, file_name));
  auto root = forms::parse_document(bytes);
  if (!root) return std::unexpected(DirectoryError::malformed_json());
  auto probe = forms::probe(*root);
  if (!probe) return std::unexpected(DirectoryError::malformed_json());
  // Administrator documents are refused here with unknown_type.
  VELNARI_TRY(held, held_key(*root, probe->document_type, false));
  VELNARI_TRY(key, checks::decode_public_key(held.key_text));
  auto raw = velnari_commun::as_bytes(bytes);
  // The contact key carries the document's whole raw bytes alongside its decoded key.
  return ContactKey{std::move(held.identity.firstname), std::move(held.identity.lastname),
                    std::vector<std::uint8_t>(raw.begin(), raw.end()), key};
}

DirectoryResult<std::vector<std::uint8_t>> read_contact_document(const std::filesystem::path& data,
                                                                 std::string_view server_id,
                                                                 std::string_view file_name) {
  VELNARI_TRY(bytes, read_contact_bytes(data, server_id, file_name));
  auto raw = velnari_commun::as_bytes(bytes);
  return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

DirectoryResult<void> remove_contact_document(const std::filesystem::path& data, std::string_view server_id,
                                              std::string_view file_name) {
  VELNARI_TRY(path, contact_path(data, server_id, file_name));
  // A file that does not exist, or any other unlink failure, gives an Io error carrying the
  // system's message.
  if (::unlink(path.c_str()) != 0) return std::unexpected(DirectoryError::io(std::strerror(errno)));
  return {};
}

std::optional<ContactEntry> find_by_fingerprint(std::vector<ContactEntry> entries,
                                                const rsa_core::Fingerprint& fingerprint) {
  // The first entry with that fingerprint wins. The entries are taken by value, so the match is
  // moved out.
  for (auto& entry : entries)
    if (entry.fingerprint == fingerprint) return std::move(entry);
  return std::nullopt;
}

}  // namespace reraderavi
