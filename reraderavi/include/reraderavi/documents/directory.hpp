#pragma once

// A server's directory of contacts: a folder of public-key documents kept as
// received, verified again at every listing against the current time.

#include "reraderavi/documents/documents.hpp"
#include "rsa_core/keys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi {

enum class ContactKind : std::uint8_t { IndependentUser = 0, OrganisationMember = 1, Admin = 2, FromMessage = 3 };

enum class ContactStatus : std::uint8_t {
  Trusted = 0,
  UnknownAdmin = 1,
  OutsideOrganisation = 2,
  InvalidModified = 3,
  InvalidOutOfDate = 4,
  FromMessageUnverified = 5,
};

std::string_view contact_kind_label(ContactKind kind);
std::string_view contact_status_label(ContactStatus status);

struct ContactEntry {
  std::string file_name;  // UTF-8, ill-formed sequences replaced by U+FFFD
  std::string lastname;
  std::string firstname;
  std::string role;
  std::string organisation;
  rsa_core::Fingerprint fingerprint{};
  ContactKind kind{};
  ContactStatus status{};
  bool operator==(const ContactEntry&) const = default;
};

struct AdminKey {
  rsa_core::RsaPublicKey key;
  rsa_core::Fingerprint fingerprint;
};

struct DirectoryError {
  enum class Kind : std::uint8_t {
    MalformedJson = 0,
    UnknownType = 1,
    Modified = 2,
    OutOfDate = 3,
    Io = 4,
    // The document's name is held by the document of another key, which stays.
    NameTaken = 5,
    // The server identifier names no server folder (server_dir refuses it).
    InvalidServerId = 6,
  };

  Kind kind;
  std::string detail;  // UnknownType: the document type; Io: the system's text; NameTaken: the file name

  static DirectoryError malformed_json() { return {Kind::MalformedJson, {}}; }
  static DirectoryError unknown_type(std::string type) { return {Kind::UnknownType, std::move(type)}; }
  static DirectoryError modified() { return {Kind::Modified, {}}; }
  static DirectoryError out_of_date() { return {Kind::OutOfDate, {}}; }
  static DirectoryError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static DirectoryError name_taken(std::string file_name) { return {Kind::NameTaken, std::move(file_name)}; }
  static DirectoryError invalid_server_id() { return {Kind::InvalidServerId, {}}; }

  bool operator==(const DirectoryError&) const = default;
};

std::string format_directory_error(const DirectoryError& error);

template <class T>
using DirectoryResult = std::expected<T, DirectoryError>;

inline constexpr std::string_view kDirectoryFolderName = "directory";

// data/servers/<server_id>/directory, from server_dir: InvalidServerId for a
// malformed identifier. Every operation below that takes a server identifier
// builds its path here.
DirectoryResult<std::filesystem::path> directory_path(const std::filesystem::path& data, std::string_view server_id);

// Every document of a known type, verified now, sorted by last then first name
// (Unicode lowercase, UTF-8 byte order, stable).
DirectoryResult<std::vector<ContactEntry>> list_directory(const std::filesystem::path& data,
                                                          std::string_view server_id);

// The status the listing gives one contact's document, verified now against
// the directory's administrators; none when the listing leaves the file out.
DirectoryResult<std::optional<ContactStatus>> verify_contact_document(const std::filesystem::path& data,
                                                                      std::string_view server_id,
                                                                      std::string_view file_name);

// Checks the document and stores its bytes unchanged; returns the file name,
// made from the document's names (shortened, with a digest of the whole, when
// too long for the file system). A document of another key already stored
// under that name is never replaced.
DirectoryResult<std::string> import_directory_document(const std::filesystem::path& data, std::string_view server_id,
                                                       std::span<const std::uint8_t> bytes);
// The same into a directory folder given by its path: that of a server folder
// still being built under another name.
DirectoryResult<std::string> import_into_directory_folder(const std::filesystem::path& folder,
                                                          std::span<const std::uint8_t> bytes);

struct ContactKey {
  std::string firstname;
  std::string lastname;
  std::vector<std::uint8_t> bytes;
  rsa_core::RsaPublicKey public_key;
};

// The key of a contact as the directory holds it; nothing is verified.
DirectoryResult<ContactKey> load_contact_key(const std::filesystem::path& data, std::string_view server_id,
                                             std::string_view file_name);

DirectoryResult<std::vector<std::uint8_t>> read_contact_document(const std::filesystem::path& data,
                                                                 std::string_view server_id,
                                                                 std::string_view file_name);

DirectoryResult<void> remove_contact_document(const std::filesystem::path& data, std::string_view server_id,
                                              std::string_view file_name);

// The keys of the directory's administrator documents whose self-signature
// verifies, in file-name order; windows are not checked.
DirectoryResult<std::vector<AdminKey>> load_admin_keys(const std::filesystem::path& data, std::string_view server_id);

// An administrator document that verifies now: its key.
DirectoryResult<rsa_core::RsaPublicKey> verify_admin_document(std::span<const std::uint8_t> bytes);

struct OrgCertificateCheck {
  rsa_core::RsaPublicKey key;
  ContactStatus status;
  OrgUserFinalDoc document;
};

// The caller decides which statuses it accepts.
DirectoryResult<OrgCertificateCheck> verify_org_certificate(std::span<const std::uint8_t> bytes,
                                                            const rsa_core::RsaPublicKey& admin_public_key);

// As verify_org_certificate, against the administrators of the server's directory.
DirectoryResult<OrgCertificateCheck> verify_sender_certificate(const std::filesystem::path& data,
                                                               std::string_view server_id,
                                                               std::span<const std::uint8_t> bytes);

// The identity of a member certificate, unverified; none when it does not read.
std::optional<Identity> org_certificate_identity(std::span<const std::uint8_t> bytes);
// The fingerprint of the key a member certificate is made for, unverified;
// none when the certificate or its key does not read.
std::optional<rsa_core::Fingerprint> org_certificate_key_fingerprint(std::span<const std::uint8_t> bytes);
// Whether a member certificate is made for another key than `key`, as one kept
// from before a key change is; one that does not read counts as such.
bool org_certificate_for_other_key(std::span<const std::uint8_t> bytes, const rsa_core::Fingerprint& key);

// Keeps letters and digits, replaces every other character by "_": never "."
// or "..", no separator; empty only for an empty text (stored names always add
// a suffix, and the file operations refuse names that are not plain).
std::string sanitize_file_name(std::string_view text);

// The first entry in list order whose key has this fingerprint.
std::optional<ContactEntry> find_by_fingerprint(std::vector<ContactEntry> entries,
                                                const rsa_core::Fingerprint& fingerprint);

}  // namespace reraderavi
