#pragma once

// The checks of the signed directory forms, at a given time, and the folder
// reading that the listing and the administrator keys share.

#include "reraderavi/documents/directory.hpp"
#include "velnari_commun/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reraderavi::checks {

// A document's public key, its fingerprint and the verdict on it.
struct CheckedKey {
  rsa_core::RsaPublicKey key;
  rsa_core::Fingerprint fingerprint;
  ContactStatus status;
};

DirectoryResult<CheckedKey> check_admin_document(const AdminDoc& doc, std::int64_t now);
DirectoryResult<CheckedKey> check_independent_document(const IndependentUserDoc& doc, std::int64_t now);
DirectoryResult<CheckedKey> check_org_user_document(const OrgUserFinalDoc& doc, std::span<const AdminKey> admin_keys,
                                                    std::int64_t now);

// Standard base64 of exactly 32 bytes.
std::optional<rsa_core::Fingerprint> decode_admin_fingerprint(std::string_view text);
// Standard base64 of an SPKI DER key.
DirectoryResult<rsa_core::RsaPublicKey> decode_public_key(std::string_view base64);

// An administrator document vouches for members only when its own signature
// verifies; an expired one still does.
bool can_vouch(const CheckedKey& admin);

// One ".json" file of the directory folder whose document type reads.
struct TypedFile {
  std::string name;  // as the file system gives it
  std::string bytes;
  velnari_commun::json::Object root;
  std::string document_type;
};

struct FolderOptions {
  bool skip_unreadable = false;  // else an unreadable file is Io
};

// None when the folder has no metadata (it does not exist, among others);
// entries in file-name order.
DirectoryResult<std::optional<std::vector<TypedFile>>> read_typed_files(const std::filesystem::path& folder,
                                                                        FolderOptions options);

// load_admin_keys on a directory folder given by its path.
DirectoryResult<std::vector<AdminKey>> admin_keys_in(const std::filesystem::path& folder);

}  // namespace reraderavi::checks
