// The home summary of several slow HTTPS servers on 127.0.0.1: every server
// under one bound, read on a seam clock on which each request a server
// receives takes a fixed time.

#include "reraderavi/session/sync.hpp"

#include "reraderavi/store/servers/admin_import.hpp"
#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace reraderavi {
namespace {

namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using velnari_test_support::LoopbackServer;

// A loopback server holding the accounts of Alice and Bob.
std::unique_ptr<LoopbackServer> server_for_alice_and_bob() {
  auto server = std::make_unique<LoopbackServer>();
  for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob})
    server->add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
  wait_until_serving(*server);
  return server;
}

// Another server for `user`, added from an administrator's folder in `scratch`;
// the user knows `contact` there.
Server add_server(TestUser& user, const fs::path& scratch, const LoopbackServer& server, std::string_view label,
                  FixtureKey contact) {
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

void send_to_bob(TestUser& alice, std::string_view text) {
  alice.know(FixtureKey::Bob);
  auto thread = open_contact_thread(alice.app(), alice.server_id(), member_file_name(FixtureKey::Bob));
  ASSERT_TRUE(thread.has_value()) << error_text(thread);
  auto entry = send_thread_message(alice.app(), alice.server_id(), *thread, text);
  ASSERT_TRUE(entry.has_value()) << error_text(entry);
  ASSERT_EQ(entry->entry.status, OutboxStatus::Sent);
}

TEST(SummaryBound, TwoSlowServersShareOneBoundAndTheRestAreReportedCut) {
  const auto first = server_for_alice_and_bob();
  const auto second = server_for_alice_and_bob();
  const auto third = server_for_alice_and_bob();
  TestUser bob(FixtureKey::Bob, http_connection(first->base_url(), {first->pin()}), "Lent 1");
  bob.know(FixtureKey::Alice);
  TempDir scratch;
  const Server second_server = add_server(bob, scratch.path() / "deux", *second, "Lent 2", FixtureKey::Alice);
  const Server third_server = add_server(bob, scratch.path() / "trois", *third, "Trois", FixtureKey::Alice);
  TestUser alice_first(FixtureKey::Alice, http_connection(first->base_url(), {first->pin()}));
  TestUser alice_second(FixtureKey::Alice, http_connection(second->base_url(), {second->pin()}));
  send_to_bob(alice_first, "Bonjour sur le premier");
  send_to_bob(alice_second, "Bonjour sur le deuxième");

  // Each request that reaches any of the three servers takes 15 s: the first
  // server's six requests (information, login, listing, download,
  // acknowledgement) take 90 s, and the second is cut 30 s in.
  const std::vector<const LoopbackServer*> servers = {first.get(), second.get(), third.get()};
  auto requests = [servers] {
    std::size_t total = 0;
    for (const LoopbackServer* server : servers) total += server->requests().size();
    return total;
  };
  const std::size_t before = requests();
  const std::size_t before_third = third->requests().size();
  const auto start = std::chrono::steady_clock::now();
  SyncSeams seams = default_sync_seams();
  seams.now = [=] { return start + std::chrono::seconds(15) * static_cast<int>(requests() - before); };

  auto reports = summarize_servers(bob.app(), seams);
  ASSERT_TRUE(reports.has_value()) << error_text(reports);
  EXPECT_LE(seams.now() - start, kMaxSyncDuration);
  ASSERT_EQ(reports->size(), 3u);
  const std::string cut = " — arrêt : " + std::string(kSyncTimeLimitText);
  EXPECT_EQ(connection_status_labels(*reports),
            (std::vector<std::string>{"Lent 1 : 1 nouveau(x) message(s)", "Lent 2 : rien de nouveau" + cut,
                                      "Trois : rien de nouveau" + cut}));
  EXPECT_EQ((*reports)[1].server_id, second_server.server_id);
  EXPECT_TRUE(stopped_at_time_limit((*reports)[1]));
  EXPECT_TRUE(stopped_at_time_limit((*reports)[2]));
  EXPECT_EQ((*reports)[2].server_id, third_server.server_id);
  // Not begun: the third server was asked nothing.
  EXPECT_EQ(third->requests().size(), before_third);
  ASSERT_TRUE(bob.app().operation_lock.try_lock());
  bob.app().operation_lock.unlock();

  // The next summary, with time to spare, takes what was left.
  auto next = summarize_servers(bob.app(), default_sync_seams());
  ASSERT_TRUE(next.has_value()) << error_text(next);
  EXPECT_EQ(connection_status_labels(*next),
            (std::vector<std::string>{"Lent 1 : rien de nouveau", "Lent 2 : 1 nouveau(x) message(s)",
                                      "Trois : rien de nouveau"}));
}

}  // namespace
}  // namespace reraderavi
