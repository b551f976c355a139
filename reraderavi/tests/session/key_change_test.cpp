// A key created or imported while servers hold the organisation certificate of
// the former one: sending through a shared folder and over HTTPS, retrying,
// and an administrator's folder imported while the key files are rewritten.

#include "reraderavi/session/sync.hpp"
#include "reraderavi/store/keys/content_key.hpp"

#include "session_test_fixture.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;

SessionResult<SendOutcome> send_to(TestUser& from, FixtureKey to, std::string_view text) {
  auto thread = open_contact_thread(from.app(), from.server_id(), member_file_name(to));
  EXPECT_TRUE(thread.has_value()) << error_text(thread);
  return send_thread_message(from.app(), from.server_id(), thread.value_or(""), text);
}

// Alice's certificate names her former key: her first message goes without it
// and the send says so. Bob refuses both of her messages, signed by a key he
// does not hold, whether or not he knew the former one.
TEST(KeyChange, AFirstMessageLeavesTheFormerKeysCertificateOutAndSaysSo) {
  for (const bool bob_knew_her : {false, true}) {
    SCOPED_TRACE(bob_knew_her ? "Bob knew the former key" : "Bob did not know her");
    TempDir shared;
    TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
    TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
    alice.know(FixtureKey::Bob);
    bob.know(FixtureKey::Dave);
    if (bob_knew_her) bob.know(FixtureKey::Alice);

    // Before the key change the certificate rides along and nothing is said.
    auto before = send_to(bob, FixtureKey::Dave, "Bonjour Dave");
    ASSERT_TRUE(before.has_value()) << error_text(before);
    EXPECT_EQ(before->entry.status, OutboxStatus::Sent);
    EXPECT_FALSE(before->certificate_left_out);

    install_key(alice.data(), FixtureKey::Carol);
    ASSERT_TRUE(unlock_content_key(alice.app(), kKeyPassword).has_value());
    struct Case {
      const char* text;
      bool left_out;
    };
    const Case cases[] = {{"Bonjour Bob", true}, {"Tu me lis ?", false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      auto sent = send_to(alice, FixtureKey::Bob, c.text);
      ASSERT_TRUE(sent.has_value()) << error_text(sent);
      EXPECT_EQ(sent->entry.status, OutboxStatus::Sent);
      EXPECT_EQ(sent->certificate_left_out, c.left_out);
    }
    relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);
    auto received = sync_server(bob.app(), bob.server_id());
    ASSERT_TRUE(received.has_value()) << error_text(received);
    EXPECT_EQ(format_sync_report(*received), "Bureau : 2 fichier(s) refusé(s)");
  }
}

// Over HTTPS the server knows only the former key until the administrator
// registers the new one: nothing goes. The retries that go afterwards tell what
// a send would have told, for the message that was due the certificate and
// for no other, not even the first message of a thread of the former key
// (which carries that key's certificate).
TEST(KeyChange, ARefusedDepositAfterAKeyChangeAndTheRetriesThatFollow) {
  LoopbackServer server;
  for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob, FixtureKey::Dave})
    server.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
  wait_until_serving(server);
  TestUser alice(FixtureKey::Alice, http_connection(server.base_url(), {server.pin()}));
  alice.know(FixtureKey::Bob);
  alice.know(FixtureKey::Dave);
  server.refuse(Endpoint::Deposit, {.status = 503, .code = "not_ready", .message = "maintenance"});
  auto former = send_to(alice, FixtureKey::Dave, "Bonjour Dave");
  ASSERT_TRUE(former.has_value()) << error_text(former);
  ASSERT_EQ(former->entry.status, OutboxStatus::Failed);

  install_key(alice.data(), FixtureKey::Carol);
  ASSERT_TRUE(unlock_content_key(alice.app(), kKeyPassword).has_value());
  auto first = send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  auto later = send_to(alice, FixtureKey::Bob, "Tu me lis ?");
  for (const auto* sent : {&first, &later}) {
    ASSERT_TRUE(sent->has_value()) << error_text(*sent);
    EXPECT_EQ((*sent)->entry.status, OutboxStatus::Failed);
    EXPECT_NE((*sent)->entry.last_error.value_or("").find("signature_invalid"), std::string::npos)
        << (*sent)->entry.last_error.value_or("");
  }
  EXPECT_TRUE(first->certificate_left_out);
  EXPECT_FALSE(later->certificate_left_out);
  EXPECT_TRUE(server.messages().empty());
  // Retried before the server knows the new key: refused, and still told.
  auto refused_again = retry_failed_send(alice.app(), alice.server_id(), first->entry.local_id);
  ASSERT_TRUE(refused_again.has_value()) << error_text(refused_again);
  EXPECT_EQ(refused_again->entry.status, OutboxStatus::Failed);
  EXPECT_TRUE(refused_again->certificate_left_out);

  // The administrator registered the new key with the server.
  server.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Alice)),
                     velnari_test_support::fixture_key_pem(FixtureKey::Carol));
  struct Case {
    const char* name;
    std::string local_id;
    bool left_out;
  };
  const Case cases[] = {
      {"the message due the certificate", first->entry.local_id, true},
      {"a later one", later->entry.local_id, false},
      {"one sealed with the former key", former->entry.local_id, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto retried = retry_failed_send(alice.app(), alice.server_id(), c.local_id);
    ASSERT_TRUE(retried.has_value()) << error_text(retried);
    EXPECT_EQ(retried->entry.status, OutboxStatus::Sent);
    EXPECT_EQ(retried->certificate_left_out, c.left_out);
  }
  EXPECT_EQ(server.messages().size(), 3u);
}

// The folder's certificate is checked against the key the rewrite leaves, not
// the one it replaces: the import waits for the rewrite and its unlock.
TEST(KeyChange, AFolderImportDuringAKeyRewriteChecksTheNewKey) {
  auto new_key =
      rsa_core::private_key_to_pkcs8_pem(velnari_test_support::fixture_private_key(FixtureKey::Carol), kKeyPassword);
  ASSERT_TRUE(new_key.has_value());
  struct Case {
    const char* name;
    FixtureKey made_for;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"made for the replaced key", FixtureKey::Alice,
       "document invalide : ce certificat d'organisation correspond à une autre clé que la vôtre"},
      {"made for the new key", FixtureKey::Carol, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared;
    TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
    const fs::path folder = alice.data().parent_path() / "second";
    fs::create_directories(folder);
    velnari_test_support::write_file(folder / "info.json",
                                     make_server_info(alice.user_id(), folder_connection(shared.path()), "Second"));
    velnari_test_support::write_file(folder / "admin.json", admin_document());
    velnari_test_support::write_file(folder / "moi.json", member_document(c.made_for));

    std::future<SessionResult<Server>> imported;
    {
      // What the key page's import does, the lock held from the new files to their unlock.
      std::lock_guard rewrite(alice.app().key_files_lock);
      imported = std::async(std::launch::async, [&] { return import_server_folder(alice.app(), folder); });
      auto written = import_private_key(alice.data(), new_key->view(), kKeyPassword);
      ASSERT_TRUE(written.has_value()) << format_content_key_error(written.error());
      ASSERT_TRUE(unlock_content_key(alice.app(), kKeyPassword).has_value());
    }
    const SessionResult<Server> result = imported.get();
    auto servers = list_servers(alice.app());
    ASSERT_TRUE(servers.has_value()) << error_text(servers);
    if (c.refusal) {
      EXPECT_EQ(error_text(result), *c.refusal);
      EXPECT_EQ(servers->size(), 1u);
    } else {
      ASSERT_TRUE(result.has_value()) << error_text(result);
      EXPECT_EQ(servers->size(), 2u);
    }
  }
}

}  // namespace
}  // namespace reraderavi
