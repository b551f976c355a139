#pragma once

// Users for the session tests: a data folder per user with the key files of a
// committed fixture key, the application password set, the key unlocked and
// one server added from an administrator's folder made for that user.

#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operation_lock.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi_protocole/client/api.hpp"
#include "reraderavi_protocole/server_info.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/fixture_keys.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reraderavi::session_test {

namespace fs = std::filesystem;
using velnari_test_support::admin_document;
using velnari_test_support::FixtureKey;
using velnari_test_support::member_document;
using velnari_test_support::member_file_name;
using velnari_test_support::member_identity;
using velnari_test_support::TempDir;

inline constexpr std::string_view kAppPassword = "Plume-de-Hibou-Lavande-83";
inline constexpr std::string_view kKeyPassword = "cheval-agrafe-batterie-correcte";

template <class T>
std::string error_text(const SessionResult<T>& result) {
  return result ? std::string("(succès)") : fmt_session_error(result.error());
}

// One answered request, so that the server's accept loop is surely running: a
// loopback server stopped before its loop started never stops.
inline void wait_until_serving(const velnari_test_support::LoopbackServer& server) {
  auto client = reraderavi_protocole::client::build_https_transport(std::vector<std::string>{server.pin()});
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(reraderavi_protocole::client::get_info(**client, server.base_url()).has_value());
}

inline std::string http_connection(const std::string& url, const std::vector<std::string>& pins) {
  return nlohmann::ordered_json{{"type", "http"}, {"url", url}, {"tls_pins", pins}}.dump();
}
inline std::string folder_connection(const fs::path& folder) {
  return nlohmann::ordered_json{{"type", "repertoire_local"}, {"chemin", folder.string()}}.dump();
}

// Server information signed by an administrator for one user.
inline std::string make_server_info(std::string_view server_user_id, std::string_view connection_json,
                                    std::string_view label = "Bureau", FixtureKey signer = FixtureKey::Admin1) {
  return velnari_test_support::make_server_info_document({.signer = signer,
                                                          .server_user_id = std::string(server_user_id),
                                                          .label = std::string(label),
                                                          .connection_json = std::string(connection_json)});
}

// content_key.enc of a fixture key under kKeyPassword, sealed once per program.
inline const std::string& key_container(FixtureKey key) {
  static std::map<FixtureKey, std::string> containers;
  auto& container = containers[key];
  if (container.empty()) {
    TempDir scratch;
    auto der = rsa_core::private_key_to_pkcs8_der(velnari_test_support::fixture_private_key(key)).value();
    EXPECT_TRUE(write_content_key(scratch.path(), der, kKeyPassword).has_value());
    container = velnari_commun::read_whole_file(content_key_dir(scratch.path()) / kContentKeyFile).value();
  }
  return container;
}

// The key files of a fixture key in a data folder, with the own key document.
inline void install_key(const fs::path& data, FixtureKey key) {
  fs::create_directories(content_key_dir(data));
  velnari_test_support::write_file(content_key_dir(data) / kContentKeyFile, key_container(key));
  EXPECT_TRUE(write_public_key_reference(data, velnari_test_support::fixture_private_key(key)).has_value());
  velnari_test_support::IndependentSpec own;
  own.key = key;
  own.firstname = member_identity(key).firstname;
  own.lastname = member_identity(key).lastname;
  velnari_test_support::write_file(content_key_dir(data) / kPublicKeyDocumentFile,
                                   velnari_test_support::make_independent_document(own));
}

inline std::string user_id_of(FixtureKey key) {
  switch (key) {
    case FixtureKey::Alice: return "a11ce000-0000-4000-8000-000000000001";
    case FixtureKey::Bob: return "b0b00000-0000-4000-8000-000000000002";
    case FixtureKey::Carol: return "ca401000-0000-4000-8000-000000000003";
    default: return "dafe0000-0000-4000-8000-000000000004";
  }
}

// What a shared folder's relay does: the sender's outgoing files moved into the recipient's incoming folder.
inline void relay(const fs::path& shared, FixtureKey from, FixtureKey to) {
  const fs::path incoming = shared / ("rx_" + user_id_of(to));
  fs::create_directories(incoming);
  const fs::path outgoing = shared / ("tx_" + user_id_of(from));
  for (const auto& name : velnari_test_support::list_names(outgoing)) fs::rename(outgoing / name, incoming / name);
}

// One user with an unlocked session and one server made from `connection_json`,
// whose organisation certificate is `certificate` (by default member_document(key)).
class TestUser {
 public:
  TestUser(FixtureKey key, std::string_view connection_json, std::string_view label = "Bureau",
           std::optional<std::string> certificate = std::nullopt)
      : key_(key) {
    install_key(data(), key);
    app_ = new_app_state(data());
    EXPECT_TRUE(define_app_password(*app_, kAppPassword, kAppPassword).has_value());
    EXPECT_TRUE(unlock_content_key(*app_, kKeyPassword).has_value());
    const fs::path folder = dir_ / "admin";
    fs::create_directories(folder);
    velnari_test_support::write_file(folder / "info.json", make_server_info(user_id(), connection_json, label));
    velnari_test_support::write_file(folder / "admin.json", admin_document());
    velnari_test_support::write_file(folder / "moi.json", certificate ? *certificate : member_document(key));
    auto server = import_server_folder(*app_, folder);
    EXPECT_TRUE(server.has_value()) << error_text(server);
    if (server) server_ = *server;
  }

  AppState& app() { return *app_; }
  std::shared_ptr<AppState> shared_app() { return app_; }
  fs::path data() const { return dir_ / "donnees"; }
  FixtureKey key() const { return key_; }
  std::string user_id() const { return user_id_of(key_); }
  const Server& server() const { return server_; }
  const std::string& server_id() const { return server_.server_id; }
  fs::path incoming() const { return data() / "servers" / server_.server_id / "incoming"; }

  // Puts another user's certificate into this user's directory; its file name.
  std::string know(FixtureKey other) {
    auto name = import_directory_document(data(), server_id(), velnari_commun::as_bytes(member_document(other)));
    EXPECT_TRUE(name.has_value());
    return name.value_or("");
  }

 private:
  FixtureKey key_;
  TempDir dir_;
  std::shared_ptr<AppState> app_;
  Server server_;
};

// A loopback server holding the accounts of Alice and Bob.
// Until the operation lock has that many of each waiting.
inline void wait_for_waiting(OperationLock& lock, std::uint64_t asked, std::uint64_t background) {
  for (;;) {
    const auto waiting = lock.waiting();
    if (waiting.asked == asked && waiting.background == background) return;
    std::this_thread::yield();
  }
}

// A gate that a seam of an operation waits at until the test opens it: the
// test knows the operation is there, holding what it holds.
class Gate {
 public:
  void open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock guard(lock_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  bool reached() {
    std::lock_guard guard(lock_);
    return reached_;
  }
  void wait_reached() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return reached_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  bool reached_ = false;
};

inline std::unique_ptr<velnari_test_support::LoopbackServer> server_for_alice_and_bob() {
  auto server = std::make_unique<velnari_test_support::LoopbackServer>();
  for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
    server->add_account(*reraderavi_protocole::wire::id_from_uuid_text(user_id_of(key)),
                        velnari_test_support::fixture_key_pem(key));
  wait_until_serving(*server);
  return server;
}

// Another server for `user`, added from an administrator's folder in `scratch`;
// the user knows `contact` there.
inline Server add_server(TestUser& user, const fs::path& scratch, const velnari_test_support::LoopbackServer& server,
                         std::string_view label, FixtureKey contact) {
  fs::create_directories(scratch);
  velnari_test_support::write_file(
      scratch / "info.json",
      make_server_info(user.user_id(), http_connection(server.base_url(), {server.pin()}), label));
  velnari_test_support::write_file(scratch / "admin.json", admin_document());
  velnari_test_support::write_file(scratch / "moi.json", member_document(user.key()));
  auto added = import_server_folder(user.app(), scratch);
  EXPECT_TRUE(added.has_value()) << error_text(added);
  if (!added) return {};
  EXPECT_TRUE(
      import_directory_document(user.data(), added->server_id, velnari_commun::as_bytes(member_document(contact)))
          .has_value());
  return *added;
}

inline void send_to_bob(TestUser& alice, std::string_view text) {
  alice.know(FixtureKey::Bob);
  auto thread = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
  ASSERT_TRUE(thread.has_value()) << error_text(thread);
  auto entry = send_thread_message(alice.app(), alice.server_id(), *thread, text);
  ASSERT_TRUE(entry.has_value()) << error_text(entry);
  ASSERT_EQ(entry->entry.status, OutboxStatus::Sent);
}

}  // namespace reraderavi::session_test
