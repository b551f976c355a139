/*
 * Exercises the session operations against one user, Bob, whose server is reached through a shared
 * folder and who knows Alice. Each test drives the public calls on the shared AppState:
 * app-password unlock and change, the server list and its caching, server replacement and removal,
 * conversations behind the content key, and sending with the outbox. A replacement for
 * argon2id_hash_raw counts every key derivation, so a test can show that repeated reads of an
 * unchanged server list derive no key. The last tests check which lock or lookup refuses first
 * when several would.
 */
#include "reraderavi/store/servers/admin_import.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"

#include "session_test_fixture.hpp"

#include <argon2.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

// Counts the key derivations of this program: every one goes through libargon2.
namespace {
std::atomic<int> g_derivations{0};
}

// Defined in the test program so every call to argon2id_hash_raw lands here first. It forwards to
// the library's own definition after bumping g_derivations, and returns whatever that one returns.
extern "C" int argon2id_hash_raw(const uint32_t t_cost, const uint32_t m_cost, const uint32_t parallelism,
                                 const void* pwd, const size_t pwdlen, const void* salt, const size_t saltlen,
                                 void* hash, const size_t hashlen) {
  using Real = int (*)(uint32_t, uint32_t, uint32_t, const void*, size_t, const void*, size_t, void*, size_t);
  // The library may not be linked at all once this definition satisfies every reference.
  static const Real real = [] {
    // RTLD_NEXT finds the next definition after this one in lookup order, which is the library's
    // when it was linked in.
    void* symbol = ::dlsym(RTLD_NEXT, "argon2id_hash_raw");
    // Otherwise the library is loaded by name with local scope, so its symbol does not take the
    // place of this one for later lookups.
    if (!symbol) symbol = ::dlsym(::dlopen("libargon2.so.1", RTLD_NOW | RTLD_LOCAL), "argon2id_hash_raw");
    return reinterpret_cast<Real>(symbol);
  }();
  // Atomic, so derivations made on other threads are counted too.
  ++g_derivations;
  return real(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen);
}

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using velnari_test_support::list_names;

// Long enough to pass the strength check that the short "court" fails in ApplicationPassword.
constexpr std::string_view kNewPassword = "Girafe-Violette-Parapluie-27";

class Operations : public ::testing::Test {
 protected:
  // shared_ is declared before bob_, so the temporary folder exists when Bob's connection is built
  // from its path. Making Bob know Alice lets open_contact_thread resolve her member file.
  Operations() : bob_(FixtureKey::Bob, folder_connection(shared_.path())) { bob_.know(FixtureKey::Alice); }

  AppState& app() { return bob_.app(); }
  const std::string& server_id() { return bob_.server_id(); }
  // Folder in the shared directory named after Bob's user id; each message sent by shared-folder
  // transport shows up here as one file, which the tests count.
  fs::path outgoing() const { return shared_ / ("tx_" + user_id_of(FixtureKey::Bob)); }
  // On failure this records a non-fatal error and returns an empty id, so the test goes on and
  // fails at the next step that uses the thread.
  std::string alice_thread() {
    auto thread = open_contact_thread(app(), server_id(), member_file_name(FixtureKey::Alice));
    EXPECT_TRUE(thread.has_value()) << error_text(thread);
    return thread.value_or("");
  }
  // value() throws if the outbox cannot be loaded, which aborts the test.
  std::vector<OutboxEntry> outbox() { return load_outbox_sorted(bob_.data(), server_id()).value(); }

  TempDir shared_;
  TestUser bob_;
};

TEST_F(Operations, ApplicationPassword) {
  // A wrong password must report the AppLock kind and exactly the text of
  // AppLockError::wrong_password.
  auto wrong = unlock_with_app_password(app(), "pas le bon mot de passe");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, SessionError::Kind::AppLock);
  EXPECT_EQ(fmt_session_error(wrong.error()), format_app_lock_error(AppLockError::wrong_password()));
  // Unlocking twice in a row succeeds both times, and the stored password is the one given.
  ASSERT_TRUE(unlock_with_app_password(app(), kAppPassword).has_value());
  ASSERT_TRUE(unlock_with_app_password(app(), kAppPassword).has_value());
  EXPECT_EQ(require_app_password(app())->view(), kAppPassword);

  // Defining a password when one exists is refused as already_set, not treated as a change.
  auto again = define_app_password(app(), kNewPassword, kNewPassword);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(fmt_session_error(again.error()), format_app_lock_error(AppLockError::already_set()));
  // A too-weak new password is refused as AppLock, and the password held by the session stays the
  // old one.
  auto weak = reencrypt_app_lock(app(), kAppPassword, "court", "court");
  ASSERT_FALSE(weak.has_value());
  EXPECT_EQ(weak.error().kind, SessionError::Kind::AppLock);
  EXPECT_EQ(require_app_password(app())->view(), kAppPassword);
}

TEST_F(Operations, TheServerListStaysReadableAfterAPasswordChange) {
  // After the change, the server list must still decrypt, and it must still hold the fixture's
  // single server.
  ASSERT_TRUE(reencrypt_app_lock(app(), kAppPassword, kNewPassword, kNewPassword).has_value());
  EXPECT_EQ(require_app_password(app())->view(), kNewPassword);
  auto servers = list_servers(app());
  ASSERT_TRUE(servers.has_value()) << error_text(servers);
  ASSERT_EQ(servers->size(), 1u);

  // Locking and unlocking again shows the change is on disk: only the new password opens, and the
  // list read back equals the one listed before.
  lock_session(app());
  EXPECT_FALSE(unlock_with_app_password(app(), kAppPassword).has_value());
  ASSERT_TRUE(unlock_with_app_password(app(), kNewPassword).has_value());
  auto reopened = list_servers(app());
  ASSERT_TRUE(reopened.has_value()) << error_text(reopened);
  EXPECT_EQ(*reopened, *servers);
  // Read straight from the data folder, the list no longer opens with the old password, so it was
  // written again under the new key.
  EXPECT_FALSE(load_servers(bob_.data(), kAppPassword).has_value());
}

TEST_F(Operations, AnUnchangedServerListCostsNoKeyDerivation) {
  // The first listing may derive a key; the counter is read only after it, so only the later calls
  // are measured.
  ASSERT_TRUE(list_servers(app()).has_value());
  const int before = g_derivations;
  auto listed = list_servers(app());
  auto found = find_server(app(), server_id());
  ASSERT_TRUE(listed.has_value() && found.has_value());
  EXPECT_EQ(g_derivations - before, 0);
  EXPECT_EQ(found->label, "Bureau");

  // A changed file is read again, and the change is seen.
  ASSERT_TRUE(relabel_server(app(), server_id(), "Maison").has_value());
  // Relabelling rewrote the file, so the next lookup must derive the key again to read it; a
  // second lookup reuses that and derives none.
  const int after_rename = g_derivations;
  EXPECT_EQ(find_server(app(), server_id())->label, "Maison");
  EXPECT_GT(g_derivations - after_rename, 0);
  const int settled = g_derivations;
  EXPECT_EQ(find_server(app(), server_id())->label, "Maison");
  EXPECT_EQ(g_derivations - settled, 0);
}

TEST_F(Operations, ServerManagement) {
  // An id that names no server gives the plain "serveur introuvable" text.
  EXPECT_EQ(error_text(find_server(app(), "00000000-0000-4000-8000-000000000000")), "serveur introuvable");
  auto empty = relabel_server(app(), server_id(), "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, SessionError::Kind::Servers);

  // New server information from the same administrator: the old bearer session goes.
  app().with_session([&](SessionState& s) { s.server_session(server_id()).max_file_bytes = 10; });
  // Setting max_file_bytes to 10 on the server session beforehand lets the test see that session
  // dropped once new server information is applied. The new information, signed by the same
  // administrator, points at another folder.
  TempDir other;
  const std::string info = make_server_info(bob_.user_id(), folder_connection(other.path()), "Nouveau");
  auto updated = apply_server_info(app(), server_id(), velnari_commun::as_bytes(info));
  ASSERT_TRUE(updated.has_value()) << error_text(updated);
  EXPECT_EQ(updated->connection_path, other.path().string());
  // No size limit is known any more, and the per-server session entry is gone.
  EXPECT_EQ(server_info_value(app(), server_id()), std::nullopt);
  EXPECT_TRUE(app().with_session([&](SessionState& s) { return !s.server_sessions.contains(server_id()); }));

  // Same content shape, but signed with the Admin2 key, so it is refused as a Servers error and
  // nothing is changed.
  const std::string forged =
      make_server_info(bob_.user_id(), folder_connection(other.path()), "Faux", FixtureKey::Admin2);
  auto refused = apply_server_info(app(), server_id(), velnari_commun::as_bytes(forged));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SessionError::Kind::Servers);
}

TEST_F(Operations, DiscardingTheOpenServer) {
  // The server and a thread are opened, and a held confirmation is queued, so the test can check
  // that discarding clears all three.
  select_server(app(), server_id());
  select_thread(app(), alice_thread());
  fs::create_directories(bob_.incoming());
  PendingConfirmation held;
  held.server_id = server_id();
  held.held.message_id = "m1";
  held.held.held_file = bob_.incoming() / "x.enc";
  push_pending_confirmation(app(), held);
  ASSERT_TRUE(discard_server(app(), server_id()).has_value());
  EXPECT_EQ(get_open_server(app()), std::nullopt);
  EXPECT_EQ(get_open_thread(app()), std::nullopt);
  EXPECT_TRUE(list_pending_confirmations(app(), server_id()).empty());
  EXPECT_TRUE(list_servers(app())->empty());
  EXPECT_FALSE(fs::exists(bob_.data() / "servers" / server_id()));
  // A second discard finds nothing and reports server_not_found.
  EXPECT_EQ(error_text(discard_server(app(), server_id())), format_servers_error(ServersError::server_not_found()));
}

TEST_F(Operations, ConversationsNeedTheKey) {
  const std::string thread = alice_thread();
  // After the lock, only the app password is unlocked again; the content key stays locked.
  lock_session(app());
  ASSERT_TRUE(unlock_with_app_password(app(), kAppPassword).has_value());
  // Each conversation call, send included, must give this exact key-locked text. The send also
  // leaves no outbox entry behind.
  const std::string locked = "clé de chiffrement non déverrouillée — voir « Clé de chiffrement »";
  EXPECT_EQ(error_text(list_server_threads(app(), server_id())), locked);
  EXPECT_EQ(error_text(load_thread_messages(app(), server_id(), thread)), locked);
  EXPECT_EQ(error_text(open_contact_thread(app(), server_id(), member_file_name(FixtureKey::Alice))), locked);
  EXPECT_EQ(error_text(send_thread_message(app(), server_id(), thread, "x")), locked);
  EXPECT_TRUE(outbox().empty());

  // With the key unlocked, an unknown thread id and an unknown member file fail as Messages errors
  // rather than as lock errors.
  ASSERT_TRUE(unlock_content_key(app(), kKeyPassword).has_value());
  auto missing = load_thread_messages(app(), server_id(), "00000000000000000000000000000000");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SessionError::Kind::Messages);
  auto unknown = open_contact_thread(app(), server_id(), "Personne.json");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, SessionError::Kind::Messages);
}

TEST_F(Operations, SendingWhileTheApplicationIsLocked) {
  const std::string thread = alice_thread();
  lock_session(app());
  ASSERT_TRUE(unlock_content_key(app(), kKeyPassword).has_value());
  // Here the key is unlocked but the app lock is closed. The send stops on the app lock before
  // writing an outbox entry or creating the outgoing folder.
  EXPECT_EQ(error_text(send_thread_message(app(), server_id(), thread, "x")), "verrou applicatif non déverrouillé");
  EXPECT_TRUE(outbox().empty());
  EXPECT_FALSE(fs::exists(outgoing()));
}

TEST_F(Operations, SendingToASharedFolderAndTheSizeLimit) {
  const std::string thread = alice_thread();
  // A shared-folder send is final at once: status Sent, no transport id, delivery NotTracked, and
  // one file deposited.
  auto sent = send_thread_message(app(), server_id(), thread, "Bonjour");
  ASSERT_TRUE(sent.has_value()) << error_text(sent);
  EXPECT_EQ(sent->entry.status, OutboxStatus::Sent);
  EXPECT_EQ(sent->entry.transport_id, std::nullopt);
  EXPECT_EQ(sent->entry.delivery, DeliveryState::NotTracked);
  EXPECT_EQ(list_names(outgoing()).size(), 1u);

  // A size known from the server's last answer refuses a larger file at once.
  app().with_session([&](SessionState& s) { s.server_session(server_id()).max_file_bytes = 1000; });
  // 2000 bytes of content against a 1000-byte limit. The call still succeeds, but it returns a
  // Failed entry with the size text and deposits nothing.
  auto too_big = send_thread_message(app(), server_id(), thread, std::string(2000, 'x'));
  ASSERT_TRUE(too_big.has_value()) << error_text(too_big);
  EXPECT_EQ(too_big->entry.status, OutboxStatus::Failed);
  EXPECT_EQ(too_big->entry.last_error, "message trop gros pour ce serveur");
  EXPECT_EQ(list_names(outgoing()).size(), 1u);
  // The oversized message is still kept in the thread, as the second message after "Bonjour".
  auto messages = load_thread_messages(app(), server_id(), thread);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[1].message.content, std::string(2000, 'x'));
  EXPECT_EQ((*messages)[1].delivery, DeliveryState::NotTracked);

  // The retry of a Sent entry sends nothing; a failed one goes once the limit allows it.
  auto unchanged = retry_failed_send(app(), server_id(), sent->entry.local_id);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->entry, sent->entry);
  EXPECT_EQ(list_names(outgoing()).size(), 1u);
  // Clearing the limit is what lets the failed entry go on retry. Afterwards the outgoing folder
  // holds two files.
  app().with_session([&](SessionState& s) { s.server_session(server_id()).max_file_bytes.reset(); });
  auto retried = retry_failed_send(app(), server_id(), too_big->entry.local_id);
  ASSERT_TRUE(retried.has_value()) << error_text(retried);
  EXPECT_EQ(retried->entry.status, OutboxStatus::Sent);
  EXPECT_EQ(list_names(outgoing()).size(), 2u);
  // An unknown local id is reported as an Outbox error.
  auto missing = retry_failed_send(app(), server_id(), "00000000000000000000000000000000");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SessionError::Kind::Outbox);
}

// The session keeps the server's conversation store from one operation to the
// next; what another writer put into the thread file or metadata.enc in
// between is read again, not overwritten with the store's older copy.
TEST_F(Operations, TheKeptConversationStoreReadsWhatChangedOnDisk) {
  const std::string thread = alice_thread();
  ASSERT_TRUE(send_thread_message(app(), server_id(), thread, "un").has_value());
  // A second store over the same data folder with its own unlocked key, standing for another
  // writer. It appends a received message whose id is 32 'e' characters, between the session's two
  // sends.
  ConversationStore outside(bob_.data(), server_id(), UnlockedKey::unlock(bob_.data(), kKeyPassword).value());
  ASSERT_TRUE(outside.append_received_message(thread, std::string(32, 'e'), "du dehors", 1).has_value());
  // If the session wrote back an older copy of the store it kept, the outside message would be
  // lost here.
  ASSERT_TRUE(send_thread_message(app(), server_id(), thread, "deux").has_value());

  // A fresh reader sees the file as written: both sends and the outside message, in order.
  ConversationStore reader(bob_.data(), server_id(), UnlockedKey::unlock(bob_.data(), kKeyPassword).value());
  auto stored = reader.thread(thread);
  ASSERT_TRUE(stored.has_value());
  std::vector<std::string> contents;
  for (const auto& m : **stored) contents.push_back(m.content);
  EXPECT_EQ(contents, (std::vector<std::string>{"un", "du dehors", "deux"}));
  auto meta = reader.read_only_metadata();
  ASSERT_TRUE(meta.has_value());
  ASSERT_EQ((*meta)->threads.size(), 1u);
  EXPECT_TRUE((*meta)->threads[0].unread);  // set by the outside receive; a send leaves it
  EXPECT_EQ((*meta)->threads[0].known_message_ids.size(), 3u);
  EXPECT_TRUE((*meta)->threads[0].known_message_ids.contains(std::string(32, 'e')));

  // Opening the thread through the session sees the same and clears the flag on disk.
  auto opened = load_thread_messages(app(), server_id(), thread);
  // Three messages through the session too. The reader's next metadata read shows unread cleared
  // on disk while the known ids stay at three.
  ASSERT_TRUE(opened.has_value()) << error_text(opened);
  EXPECT_EQ(opened->size(), 3u);
  auto after = reader.read_only_metadata();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE((*after)->threads[0].unread);
  EXPECT_EQ((*after)->threads[0].known_message_ids.size(), 3u);
}

// Send, retry, accept and refuse open the same way: the key first for those
// that need it, then the server; the first failure is the one reported.
TEST_F(Operations, ServerOperationsCheckTheKeyThenTheServer) {
  // Each row sets what is unlocked before the four calls. Send and accept need the key, so they
  // report key_locked until the key opens; without the app lock they still report key_locked, so
  // the key is checked first. Retry and refuse need no key, so they report app_locked when nothing
  // is open. Every call reports no_server once the checks before it pass.
  enum class Unlocked { Nothing, AppOnly, Both };
  const std::string key_locked = "clé de chiffrement non déverrouillée — voir « Clé de chiffrement »";
  const std::string app_locked = "verrou applicatif non déverrouillé";
  const std::string no_server = fmt_session_error(SessionError::server_not_found());
  struct Case {
    Unlocked unlocked;
    std::string send, retry, accept, refuse;
  };
  const std::vector<Case> cases = {
      {Unlocked::Nothing, key_locked, app_locked, key_locked, app_locked},
      {Unlocked::AppOnly, key_locked, no_server, key_locked, no_server},
      {Unlocked::Both, no_server, no_server, no_server, no_server},
  };
  // No server has this id, so a call that gets past its lock checks ends with server_not_found.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  // Used at once as thread id, local id and message id.
  const std::string id(32, '0');
  for (const auto& c : cases) {
    // Each row starts from a locked session, so unlocks from the row before do not carry over.
    lock_session(app());
    if (c.unlocked != Unlocked::Nothing) {
      ASSERT_TRUE(unlock_with_app_password(app(), kAppPassword).has_value());
    }
    if (c.unlocked == Unlocked::Both) {
      ASSERT_TRUE(unlock_content_key(app(), kKeyPassword).has_value());
    }
    // The enum value (0, 1 or 2) is printed with a failing check to show which row failed.
    const int row = static_cast<int>(c.unlocked);
    EXPECT_EQ(error_text(send_thread_message(app(), unknown, id, "x")), c.send) << row;
    EXPECT_EQ(error_text(retry_failed_send(app(), unknown, id)), c.retry) << row;
    EXPECT_EQ(error_text(accept_pending_sender(app(), unknown, id)), c.accept) << row;
    EXPECT_EQ(error_text(refuse_pending_sender(app(), unknown, id)), c.refuse) << row;
  }
}

}  // namespace
}  // namespace reraderavi
