#pragma once

// Data folders for the conversation tests: the key files of committed fixture
// keys (each derived once per test program), contacts in a server's directory.

#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/fixture_keys.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace reraderavi::test {

namespace fs = std::filesystem;
using velnari_test_support::FixtureKey;

inline constexpr std::string_view kServerId = "5f0c2a1e-8b3d-4c6a-9e7f-112233445566";
inline constexpr std::string_view kKeyPassword = "cheval-agrafe-batterie-correcte";

using velnari_test_support::admin_document;
using velnari_test_support::fixture_private_key;
using velnari_test_support::fixture_public_key;
using velnari_test_support::member_document;
using velnari_test_support::member_file_name;
using velnari_test_support::member_identity;

// One key folder per fixture key, made once: its content_key.enc and the key unlocked from it.
struct KeyFolder {
  velnari_test_support::TempDir data;
  std::string container;
  std::unique_ptr<UnlockedKey> unlocked;
};

inline KeyFolder& key_folder(FixtureKey key) {
  static std::map<FixtureKey, std::unique_ptr<KeyFolder>> folders;
  auto& slot = folders[key];
  if (!slot) {
    slot = std::make_unique<KeyFolder>();
    auto der = rsa_core::private_key_to_pkcs8_der(fixture_private_key(key)).value();
    EXPECT_TRUE(write_content_key(slot->data.path(), der, kKeyPassword).has_value());
    slot->container = velnari_commun::read_whole_file(content_key_dir(slot->data.path()) / kContentKeyFile).value();
    slot->unlocked = std::make_unique<UnlockedKey>(UnlockedKey::unlock(slot->data.path(), kKeyPassword).value());
  }
  return *slot;
}

// Puts the fixture key's content_key.enc into the data folder and gives the key unlocked from it.
inline UnlockedKey install_key(const fs::path& data, FixtureKey key) {
  KeyFolder& folder = key_folder(key);
  fs::create_directories(content_key_dir(data));
  velnari_test_support::write_file(content_key_dir(data) / kContentKeyFile, folder.container);
  return *folder.unlocked;
}

// Writes the document into the server's directory; gives its file name.
inline std::string add_contact_file(const fs::path& data, std::string_view server_id, std::string_view file_name,
                                    std::string_view document) {
  fs::create_directories(directory_path(data, server_id).value());
  velnari_test_support::write_file(directory_path(data, server_id).value() / file_name, document);
  return std::string(file_name);
}

inline std::string add_unverified_contact(const fs::path& data, std::string_view server_id, std::string_view firstname,
                                          std::string_view lastname, const rsa_core::RsaPublicKey& key) {
  return add_contact_file(data, server_id, std::string(lastname) + "_" + std::string(firstname) + ".json",
                          velnari_test_support::make_from_message_document(key, firstname, lastname));
}

// One user of the server: the key files, the organisation certificate in
// identity.json, the own key document, and a directory holding the
// administrator's document.
class Party {
 public:
  explicit Party(FixtureKey key, bool with_identity = true, bool with_own_document = true) : fixture_(key) {
    key_ = std::make_unique<UnlockedKey>(install_key(data(), key));
    EXPECT_TRUE(import_directory_document(data(), kServerId, velnari_commun::as_bytes(admin_document())).has_value());
    if (with_identity) set_identity(member_document(key));
    if (with_own_document) {
      velnari_test_support::IndependentSpec own;
      own.key = key;
      own.firstname = member_identity(key).firstname;
      own.lastname = member_identity(key).lastname;
      velnari_test_support::write_file(content_key_dir(data()) / kPublicKeyDocumentFile,
                                       velnari_test_support::make_independent_document(own));
    }
  }

  const fs::path& data() const { return dir_.path(); }
  const UnlockedKey& key() const { return *key_; }
  FixtureKey fixture() const { return fixture_; }
  fs::path server_folder() const { return data() / "servers" / std::string(kServerId); }

  void set_identity(std::string_view document) const {
    fs::create_directories(server_folder());
    velnari_test_support::write_file(server_folder() / "identity.json", document);
  }
  // Imports the other party's certificate; gives its file name.
  std::string know(FixtureKey other) const {
    return import_directory_document(data(), kServerId, velnari_commun::as_bytes(member_document(other))).value();
  }
  // Where a synchronisation would put a downloaded copy of the file.
  fs::path deliver(const fs::path& sealed) const {
    fs::create_directories(server_folder() / "incoming");
    fs::path target = server_folder() / "incoming" / (std::to_string(++deliveries_) + ".enc");
    fs::copy_file(sealed, target, fs::copy_options::overwrite_existing);
    return target;
  }

 private:
  FixtureKey fixture_;
  velnari_test_support::TempDir dir_;
  std::unique_ptr<UnlockedKey> key_;
  mutable int deliveries_ = 0;
};

}  // namespace reraderavi::test
