#pragma once

// Data folders for the conversation tests: the key files of committed fixture
// keys (each derived once per test program), contacts in a server's directory.

#include "reraderavi/content_key.hpp"
#include "reraderavi/directory.hpp"
#include "reraderavi/unlocked_key.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/base64.hpp"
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

inline rsa_core::RsaPrivateKey fixture_private_key(FixtureKey key) {
  return rsa_core::private_key_from_pkcs8_pem(velnari_test_support::fixture_key_pem(key), std::nullopt).value();
}

inline rsa_core::RsaPublicKey fixture_public_key(FixtureKey key) {
  return rsa_core::to_public_key(fixture_private_key(key));
}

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

// An unsigned "cle_message_non_verifiee" document, which the directory lists
// and looks up without any signature.
inline std::string from_message_document(std::string_view firstname, std::string_view lastname,
                                         const rsa_core::RsaPublicKey& key) {
  return std::string("{\"document_type\":\"cle_message_non_verifiee\",\"identity\":{\"firstname\":\"") +
         std::string(firstname) + "\",\"lastname\":\"" + std::string(lastname) + "\"},\"key_public\":\"" +
         velnari_commun::base64_encode(rsa_core::public_key_to_der(key)) + "\"}";
}

// Writes the document into the server's directory; gives its file name.
inline std::string add_contact_file(const fs::path& data, std::string_view server_id, std::string_view file_name,
                                    std::string_view document) {
  fs::create_directories(directory_path(data, server_id));
  velnari_test_support::write_file(directory_path(data, server_id) / file_name, document);
  return std::string(file_name);
}

inline std::string add_unverified_contact(const fs::path& data, std::string_view server_id, std::string_view firstname,
                                          std::string_view lastname, const rsa_core::RsaPublicKey& key) {
  return add_contact_file(data, server_id, std::string(lastname) + "_" + std::string(firstname) + ".json",
                          from_message_document(firstname, lastname, key));
}

}  // namespace reraderavi::test
