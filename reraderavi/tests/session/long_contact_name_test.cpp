// A sender whose names fill most of a file name, or more, through real data
// folders and a shared folder: held, accepted, its messages stored in its
// thread, the thread opened and answered, and its next message found by its key.

#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

namespace reraderavi {
namespace {

using namespace session_test;
using velnari_test_support::list_names;

// 236 bytes once in the directory's "{lastname}_{firstname}.json": no room
// left for the temporary file written beside it.
constexpr std::string_view kFirstname = "കുഞ്ഞികൃഷ്ണൻ ഗോപാലകൃഷ്ണൻ നായർ";
constexpr std::string_view kLastname = "പുത്തൻവീട്ടിൽ വടക്കേപ്പുത്തൻപുരയിൽ പടിഞ്ഞാറേവീട്ടിൽ കിഴക്ക്";

std::string certificate_named(FixtureKey key, const std::string& firstname, const std::string& lastname) {
  auto identity = member_identity(key);
  identity.firstname = firstname;
  identity.lastname = lastname;
  return velnari_test_support::make_member_document(identity);
}

SyncReport synced(TestUser& user) {
  auto report = sync_server(user.app(), user.server_id());
  EXPECT_TRUE(report.has_value()) << error_text(report);
  return report.value_or(SyncReport{});
}

void send_in(TestUser& from, const std::string& thread, std::string_view text) {
  auto sent = send_thread_message(from.app(), from.server_id(), thread, text);
  ASSERT_TRUE(sent.has_value()) << error_text(sent);
  EXPECT_EQ(sent->entry.status, OutboxStatus::Sent) << sent->entry.last_error.value_or("");
}

std::vector<std::string> contents_of(TestUser& user, const std::string& thread) {
  std::vector<std::string> contents;
  for (const auto& m :
       load_thread_messages(user.app(), user.server_id(), thread).value_or(std::vector<ThreadMessage>{}))
    contents.push_back(m.message.content);
  return contents;
}

TEST(LongContactName, AHeldSenderIsAcceptedAndKeepsItsThread) {
  struct Case {
    const char* what;
    std::string firstname;
    std::string lastname;
  };
  const Case cases[] = {
      {"260 bytes as written", std::string(kFirstname), std::string(kLastname)},
      {"past 255 bytes even sanitised", std::string(kFirstname), std::string(kLastname) + " " + std::string(kLastname)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir shared;
    TestUser carol(FixtureKey::Carol, folder_connection(shared.path()), "Bureau",
                   certificate_named(FixtureKey::Carol, c.firstname, c.lastname));
    TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
    auto carol_thread = open_contact_thread(carol.app(), carol.server_id(), carol.know(FixtureKey::Bob));
    ASSERT_TRUE(carol_thread.has_value()) << error_text(carol_thread);
    send_in(carol, *carol_thread, "Premier");
    relay(shared.path(), FixtureKey::Carol, FixtureKey::Bob);

    EXPECT_EQ(synced(bob).pending_confirmations, 1u);
    auto pending = list_pending_confirmations(bob.app(), bob.server_id());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].sender_firstname, c.firstname);
    EXPECT_EQ(pending[0].sender_lastname, c.lastname);
    auto accepted = accept_pending_sender(bob.app(), bob.server_id(), pending[0].message_id);
    ASSERT_TRUE(accepted.has_value()) << error_text(accepted);
    EXPECT_TRUE(list_names(bob.incoming()).empty());

    auto contacts = list_directory(bob.data(), bob.server_id());
    ASSERT_TRUE(contacts.has_value());
    auto contact = find_by_fingerprint(*contacts, velnari_test_support::fixture_fingerprint(FixtureKey::Carol));
    ASSERT_TRUE(contact.has_value());
    EXPECT_LE(contact->file_name.size(), 255u);
    EXPECT_EQ(contact->firstname, c.firstname);
    EXPECT_EQ(contact->lastname, c.lastname);

    auto threads = list_server_threads(bob.app(), bob.server_id());
    ASSERT_TRUE(threads.has_value()) << error_text(threads);
    ASSERT_EQ(threads->size(), 1u);
    const std::string thread = (*threads)[0].id;
    EXPECT_EQ((*threads)[0].contact_lastname, c.lastname);
    EXPECT_EQ(contents_of(bob, thread), std::vector<std::string>{"Premier"});
    auto opened = open_contact_thread(bob.app(), bob.server_id(), contact->file_name);
    ASSERT_TRUE(opened.has_value()) << error_text(opened);
    EXPECT_EQ(*opened, thread);
    send_in(bob, thread, "Bien reçu");

    // Without a certificate now: only the directory knows the sender.
    send_in(carol, *carol_thread, "Second");
    relay(shared.path(), FixtureKey::Carol, FixtureKey::Bob);
    EXPECT_EQ(format_sync_report(synced(bob)), "Bureau : 1 nouveau(x) message(s)");
    EXPECT_EQ(contents_of(bob, thread), (std::vector<std::string>{"Premier", "Bien reçu", "Second"}));
  }
}

}  // namespace
}  // namespace reraderavi
