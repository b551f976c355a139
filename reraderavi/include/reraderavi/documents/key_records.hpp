#pragma once

// The keystore record that each signed directory form's signatures cover,
// read from the form's fields; a field that does not decode is MalformedJson.

#include "reraderavi/documents/directory.hpp"
#include "reraderavi/documents/documents.hpp"
#include "rsa_keystore/key_record.hpp"

namespace reraderavi {

DirectoryResult<rsa_keystore::KeyRecord> admin_key_record(const AdminDoc& doc);
DirectoryResult<rsa_keystore::KeyRecord> independent_key_record(const IndependentUserDoc& doc);
// With the administrator's fingerprint and name that the certificate carries.
DirectoryResult<rsa_keystore::KeyRecord> org_user_key_record(const OrgUserFinalDoc& doc);

}  // namespace reraderavi
