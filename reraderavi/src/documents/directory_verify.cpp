/*
 * Reads the directory folder and applies the document checks to administrator documents and
 * organisation certificates. read_typed_files lists the folder's .json files in sorted order and
 * keeps those whose document_type reads. admin_keys_in keeps the administrator keys that can
 * vouch, and load_admin_keys locates that folder for a server. The public verify functions parse
 * raw bytes, pick the administrator keys (one given key, or every vouching key of the folder) and
 * turn the verdict into a key, a check result or an error.
 */
#include "documents/directory_checks.hpp"
#include "documents/public_key_forms.hpp"

#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <algorithm>
#include <system_error>

namespace reraderavi {
namespace checks {

DirectoryResult<std::optional<std::vector<TypedFile>>> read_typed_files(const std::filesystem::path& folder,
                                                                        FolderOptions options) {
  std::error_code ec;
  const auto metadata = std::filesystem::status(folder, ec);
  // A status error is treated like a missing folder, so the result is none rather than Io; only
  // the listing itself fails with Io.
  if (ec || metadata.type() == std::filesystem::file_type::not_found) return std::optional<std::vector<TypedFile>>{};

  std::vector<std::filesystem::path> paths;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(DirectoryError::io(ec.message()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(DirectoryError::io(ec.message()));
    // Case-sensitive, and a name such as ".json" has no extension at all.
    if (it->path().extension() == ".json") paths.push_back(it->path());
  }
  // If the last increment fails while ending the loop, the check inside it never runs, so the
  // error is caught here.
  if (ec) return std::unexpected(DirectoryError::io(ec.message()));
  // File-name order, so that ties and the first matching issuer do not depend on the file system.
  std::sort(paths.begin(), paths.end());

  std::vector<TypedFile> files;
  files.reserve(paths.size());
  for (const auto& path : paths) {
    auto bytes = velnari_commun::read_whole_file(path);
    if (!bytes) {
      if (options.skip_unreadable) continue;
      return std::unexpected(DirectoryError::io(bytes.error().message));
    }
    // Files that are not JSON or lack a string document_type are dropped whatever the options say;
    // skip_unreadable governs only read failures.
    auto root = forms::parse_document(*bytes);
    if (!root) continue;
    auto probe = forms::probe(*root);
    if (!probe) continue;
    files.push_back({path.filename().string(), std::move(*bytes), std::move(*root), std::move(probe->document_type)});
  }
  return std::optional<std::vector<TypedFile>>{std::move(files)};
}

DirectoryResult<std::vector<AdminKey>> admin_keys_in(const std::filesystem::path& folder) {
  // Unreadable files are skipped here, so one bad file does not hide the other administrator keys.
  auto files = read_typed_files(folder, {.skip_unreadable = true});
  if (!files) return std::unexpected(files.error());
  std::vector<AdminKey> keys;
  if (!*files) return keys;
  const std::int64_t now = now_unix_seconds();
  for (const auto& file : **files) {
    if (file.document_type != kTypeAdmin) continue;
    auto doc = forms::admin_doc(file.root);
    if (!doc) continue;
    auto checked = check_admin_document(*doc, now);
    // Documents that fail to read or check are skipped silently; an expired administrator still
    // contributes its key through can_vouch.
    if (!checked || !can_vouch(*checked)) continue;
    keys.push_back({checked->key, checked->fingerprint});
  }
  return keys;
}

}  // namespace checks

DirectoryResult<std::vector<AdminKey>> load_admin_keys(const std::filesystem::path& data, std::string_view server_id) {
  auto folder = directory_path(data, server_id);
  if (!folder) return std::unexpected(folder.error());
  return checks::admin_keys_in(*folder);
}

DirectoryResult<rsa_core::RsaPublicKey> verify_admin_document(std::span<const std::uint8_t> bytes) {
  auto doc = read_admin_doc(velnari_commun::as_text(bytes));
  if (!doc) return std::unexpected(DirectoryError::malformed_json());
  auto checked = checks::check_admin_document(*doc, now_unix_seconds());
  if (!checked) return std::unexpected(checked.error());
  // Only Trusted yields the key; InvalidOutOfDate becomes out_of_date and InvalidModified becomes
  // modified.
  if (checked->status == ContactStatus::Trusted) return checked->key;
  if (checked->status == ContactStatus::InvalidOutOfDate) return std::unexpected(DirectoryError::out_of_date());
  return std::unexpected(DirectoryError::modified());
}

namespace {

DirectoryResult<OrgCertificateCheck> check_certificate(DocumentRead<OrgUserFinalDoc> doc,
                                                       std::span<const AdminKey> admin_keys) {
  if (!doc) return std::unexpected(DirectoryError::malformed_json());
  auto checked = checks::check_org_user_document(*doc, admin_keys, now_unix_seconds());
  if (!checked) return std::unexpected(checked.error());
  // Every verdict, UnknownAdmin included, comes back as a check result with the parsed document
  // moved in; only read and decode failures are errors.
  return OrgCertificateCheck{checked->key, checked->status, std::move(*doc)};
}

}  // namespace

DirectoryResult<OrgCertificateCheck> verify_org_certificate(std::span<const std::uint8_t> bytes,
                                                            const rsa_core::RsaPublicKey& admin_public_key) {
  // The fingerprint is computed from the given key, so the certificate's admin_fingerprint must
  // match this key, or the verdict is UnknownAdmin.
  const AdminKey admin{admin_public_key, rsa_core::public_key_fingerprint(admin_public_key)};
  return check_certificate(read_org_user_final_doc(velnari_commun::as_text(bytes)),
                           std::span<const AdminKey>(&admin, 1));
}

DirectoryResult<OrgCertificateCheck> verify_sender_certificate(const std::filesystem::path& data,
                                                               std::string_view server_id,
                                                               std::span<const std::uint8_t> bytes) {
  // The certificate is parsed before the folder is read, so a malformed certificate fails without
  // touching the file system.
  auto doc = read_org_user_final_doc(velnari_commun::as_text(bytes));
  if (!doc) return std::unexpected(DirectoryError::malformed_json());
  auto admin_keys = load_admin_keys(data, server_id);
  if (!admin_keys) return std::unexpected(admin_keys.error());
  return check_certificate(std::move(doc), *admin_keys);
}

std::optional<Identity> org_certificate_identity(std::span<const std::uint8_t> bytes) {
  auto doc = read_org_user_final_doc(velnari_commun::as_text(bytes));
  if (!doc) return std::nullopt;
  return std::move(doc->identity);
}

std::optional<rsa_core::Fingerprint> org_certificate_key_fingerprint(std::span<const std::uint8_t> bytes) {
  auto doc = read_org_user_final_doc(velnari_commun::as_text(bytes));
  if (!doc) return std::nullopt;
  auto key = checks::decode_public_key(doc->key_public);
  if (!key) return std::nullopt;
  return rsa_core::public_key_fingerprint(*key);
}

bool org_certificate_for_other_key(std::span<const std::uint8_t> bytes, const rsa_core::Fingerprint& key) {
  // When the bytes do not read or their key does not decode, the empty optional compares unequal,
  // so the result is true.
  return org_certificate_key_fingerprint(bytes) != key;
}

}  // namespace reraderavi
