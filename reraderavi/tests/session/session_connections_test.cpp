/*
 * Checks how a Server record becomes a transport: the HTTPS client factory caches one client per
 * ordered pin list, and prepare_connection and open_transport check a record before they build
 * anything. Two helpers build the records. The HTTPS one fills every field. The shared-folder one
 * starts from it and changes only the fields of a folder connection, so each test alters just the
 * field under test. The PrepareConnection fixture installs Bob's key in a temporary data folder
 * and builds an app state there. Tests that need the content key call unlock() first, because a
 * pinned HTTPS record is refused while the key is locked.
 */
#include "reraderavi/session/connections.hpp"
#include "reraderavi/session/local_folder_transport.hpp"

#include "session_test_fixture.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using velnari_test_support::LoopbackServer;

constexpr std::string_view kServerId = "5f0c2a1e-8b3d-4c6a-9e7f-112233445566";
const std::string kPin = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The user id defaults to Bob's, so a record passes the user-id check unless a test hands in
// another one. The id, label and type are fixed, so every record built here names the same server.
Server http_server(std::string url, std::vector<std::string> pins, std::string user = user_id_of(FixtureKey::Bob)) {
  Server s;
  s.server_id = std::string(kServerId);
  s.label = "Bureau";
  s.server_user_id = std::move(user);
  s.connection_type = "http";
  s.url = std::move(url);
  s.tls_pins = std::move(pins);
  return s;
}

// Clears the URL and pins, switches the type and sets the folder path. A record built here differs
// from an HTTPS one only in the fields a shared folder uses.
Server folder_server(const fs::path& folder, std::string user = user_id_of(FixtureKey::Bob)) {
  Server s = http_server("", {}, std::move(user));
  s.connection_type = "repertoire_local";
  s.url.reset();
  s.connection_path = folder.string();
  return s;
}

// Turns a result into one comparable string: a fixed success marker, or the formatted session
// error. The expectations can then compare refusal texts with EXPECT_EQ and print them when a
// check fails.
template <class T>
std::string text_of(const SessionResult<T>& result) {
  return result ? std::string("(succès)") : fmt_session_error(result.error());
}

TEST(HttpsClientFactory, OneClientPerPinList) {
  HttpsClientFactory factory;
  auto a = factory.build_https_client("https://a.example.org", std::vector<std::string>{kPin});
  auto b = factory.build_https_client("https://b.example.org:8443", std::vector<std::string>{kPin});
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Two different hosts with the same single pin get the same client object, so the cache key is
  // the pin list and not the URL.
  EXPECT_EQ(a->get(), b->get());
  auto two =
      factory.build_https_client("https://a.example.org", std::vector<std::string>{kPin, LoopbackServer::pin_of({})});
  auto swapped =
      factory.build_https_client("https://a.example.org", std::vector<std::string>{LoopbackServer::pin_of({}), kPin});
  ASSERT_TRUE(two.has_value() && swapped.has_value());
  // The same two pins in the opposite order give yet another client, so order counts. The cache
  // then holds three entries: {kPin}, {kPin, other} and {other, kPin}.
  EXPECT_NE(two->get(), a->get());
  EXPECT_NE(two->get(), swapped->get());
  EXPECT_EQ(factory.cached_clients(), 3u);

  auto bad = factory.build_https_client("https://a.example.org", std::vector<std::string>{"pas une épingle"});
  // A pin that cannot be parsed builds nothing and adds nothing to the cache, which still counts
  // three.
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(factory.cached_clients(), 3u);
}

TEST(HttpsClientFactory, TwoServersWithTheSamePinsShareTheirClient) {
  LoopbackServer first;
  LoopbackServer second;
  // Both loopback servers present the same TLS identity, and the single cached client expected
  // below depends on it.
  ASSERT_EQ(first.pin(), second.pin());
  wait_until_serving(first);
  wait_until_serving(second);
  const auto before = first.requests().size() + second.requests().size();
  TempDir dir;
  auto app = new_app_state(dir.path());
  install_key(dir.path(), FixtureKey::Bob);
  ASSERT_TRUE(unlock_content_key(*app, kKeyPassword).has_value());
  auto one = prepare_connection(*app, http_server(first.base_url(), {first.pin()}));
  auto two = prepare_connection(*app, http_server(second.base_url(), {second.pin()}));
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_EQ(app->client_factory->cached_clients(), 1u);
  EXPECT_EQ((*one)->base_url(), first.base_url());
  EXPECT_EQ((*two)->base_url(), second.base_url());
  // Preparing a connection sends no request: the two servers together have seen no more requests
  // than before.
  EXPECT_EQ(first.requests().size() + second.requests().size(), before);
}

class PrepareConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    install_key(dir_.path(), FixtureKey::Bob);
    app_ = new_app_state(dir_.path());
  }
  void unlock() { ASSERT_TRUE(unlock_content_key(*app_, kKeyPassword).has_value()); }

  TempDir dir_;
  std::shared_ptr<AppState> app_;
};

// The key is still locked here. Each record is valid up to the one check it fails: unknown type,
// plain http URL, missing folder, bad user id, then the locked key for an otherwise valid pinned
// record.
TEST_F(PrepareConnection, RefusalsInOrder) {
  Server unknown = http_server("https://a.example.org", {});
  unknown.connection_type = "ftp";
  EXPECT_EQ(text_of(prepare_connection(*app_, unknown)),
            format_servers_error(ServersError::invalid_document("type de connexion inconnu : ftp")));
  // open_transport refuses an unknown type with the same text as prepare_connection.
  EXPECT_EQ(text_of(open_transport(*app_, unknown)), text_of(prepare_connection(*app_, unknown)));
  EXPECT_EQ(
      text_of(prepare_connection(*app_, http_server("http://a.example.org", {}))),
      format_servers_error(ServersError::invalid_document(reraderavi_protocole::wire::format_connection_info_error(
          reraderavi_protocole::wire::ConnectionInfoError::InvalidUrl))));
  // Nothing has created the folder under the data folder, so a folder record pointing at it is
  // refused as a missing file.
  EXPECT_EQ(text_of(prepare_connection(*app_, folder_server(dir_ / "partage"))), "fichier introuvable sur le serveur");
  EXPECT_EQ(text_of(prepare_connection(*app_, http_server("https://a.example.org", {}, "../x"))),
            "réponse du serveur non conforme : identifiant utilisateur invalide");
  EXPECT_EQ(text_of(prepare_connection(*app_, http_server("https://a.example.org", {kPin}))),
            "clé de chiffrement non déverrouillée — voir « Clé de chiffrement »");
}

TEST_F(PrepareConnection, TransportTakesTheSessionValues) {
  unlock();
  Server server = http_server("https://a.example.org", {kPin}, "B0B00000-0000-4000-8000-000000000002");
  auto first = prepare_connection(*app_, server);
  ASSERT_TRUE(first.has_value()) << text_of(first);
  // Without a server information answer the transport uses 100 statuses per batch and 500 entries
  // per list.
  EXPECT_EQ((*first)->status_batch(), 100u);
  EXPECT_EQ((*first)->list_limit(), 500u);
  // at() throws unless the first prepare_connection created this server's session entry. Setting
  // the batch maximum to 7 changes only transports built afterwards.
  app_->with_session([&](SessionState& s) { s.server_sessions.at(server.server_id).status_batch_max = 7; });
  auto second = prepare_connection(*app_, server);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->status_batch(), 7u);
  // The transport built before the change keeps 100, so a transport takes the session values when
  // it is built.
  EXPECT_EQ((*first)->status_batch(), 100u);
}

TEST_F(PrepareConnection, OpenTransportChecksTheUserIdForASharedFolderToo) {
  EXPECT_EQ(text_of(open_transport(*app_, folder_server(dir_ / "partage", "tx_../x"))),
            "réponse du serveur non conforme : identifiant utilisateur invalide");
  // The bad user id is refused before anything is created: the folder still does not exist.
  EXPECT_FALSE(fs::exists(dir_ / "partage"));
  // A shared folder needs no unlocked key.
  auto opened = open_transport(*app_, folder_server(dir_ / "partage"));
  ASSERT_TRUE(opened.has_value()) << text_of(opened);
  // A folder record gives a LocalFolderTransport. An empty path is refused with the empty-path
  // error of the connection information.
  EXPECT_NE(dynamic_cast<LocalFolderTransport*>(opened->get()), nullptr);
  EXPECT_EQ(
      text_of(open_transport(*app_, folder_server(""))),
      format_servers_error(ServersError::invalid_document(reraderavi_protocole::wire::format_connection_info_error(
          reraderavi_protocole::wire::ConnectionInfoError::EmptyPath))));
}

}  // namespace
}  // namespace reraderavi
