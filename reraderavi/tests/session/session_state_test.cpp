/*
 * Checks what AppState does on its own: the clean-up new_app_state runs over a data folder, the
 * open server and thread with the per-server size value, the queue of pending confirmations, and
 * locking. Start-up tests write files that an earlier run could have left, create the state, then
 * check what is removed, emptied, kept or marked Failed in the outbox. Lock tests show that
 * lock_session waits for the holder of operation_lock, clears held files, passwords, key and
 * selection, and that an unlock carrying a LockCount taken before a lock is refused without
 * effect.
 */
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"

#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using velnari_test_support::list_names;

// Creates the parent folders, then hands the write to the support helper; most paths here are
// several folders deep.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  velnari_test_support::write_file(path, text);
}

// Two server ids in the form start-up recognises as server folders, unlike "pas-un-serveur".
constexpr std::string_view kServerA = "5f0c2a1e-8b3d-4c6a-9e7f-112233445566";
constexpr std::string_view kServerB = "6a1d3b2f-9c4e-4d7b-8f80-223344556677";

// Sender, content and timestamp are fixed, so the summaries built from two confirmations differ
// only by server, message id and held file.
PendingConfirmation confirmation(std::string_view server_id, std::string_view message_id, fs::path file) {
  PendingConfirmation c;
  c.item = WaitingRemote{std::string(32, 'a'), std::nullopt};
  c.server_id = std::string(server_id);
  c.held.held_file = std::move(file);
  c.held.message_id = std::string(message_id);
  c.held.sender_firstname = "Alice";
  c.held.sender_lastname = "Lefèvre";
  c.held.content = "bonjour";
  c.held.timestamp = 1700000000;
  return c;
}

// Inside a server's folder, incoming is removed, reraderavi/tmp is emptied but kept, and thread
// files stay.
TEST(AppStateStartUp, CleansEveryServerFolder) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  const fs::path a = data / "servers" / kServerA;
  write_file(a / "incoming" / "x.enc", std::string_view("x"));
  write_file(a / "reraderavi" / "tmp" / "y.tmp", std::string_view("y"));
  write_file(a / "reraderavi" / "threads" / "t.enc", std::string_view("t"));
  write_file(data / "servers" / "plain-file", std::string_view("z"));
  // No server's folder: an import's staged folder, which the unlock settles, and a stray name.
  const fs::path staged = data / "servers" / ("." + std::string(kServerB) + ".nouveau");
  const fs::path stray = data / "servers" / "pas-un-serveur";
  write_file(staged / "identity.json", std::string_view("{}"));
  write_file(stray / "incoming" / "x.enc", std::string_view("x"));

  auto app = new_app_state(data);
  EXPECT_FALSE(fs::exists(a / "incoming"));
  EXPECT_TRUE(fs::is_directory(a / "reraderavi" / "tmp"));
  EXPECT_TRUE(list_names(a / "reraderavi" / "tmp").empty());
  EXPECT_TRUE(fs::exists(a / "reraderavi" / "threads" / "t.enc"));
  EXPECT_TRUE(fs::is_regular_file(data / "servers" / "plain-file"));
  EXPECT_EQ(list_names(staged), std::vector<std::string>{"identity.json"});
  EXPECT_TRUE(fs::exists(stray / "incoming" / "x.enc"));
  EXPECT_EQ(app->data_dir, data);
}

// Start-up creates the missing folders and writes nothing into them. Both locks start closed.
TEST(AppStateStartUp, CreatesTheDataFolderAndNothingElse) {
  TempDir dir;
  const fs::path data = dir / "un" / "deux";
  auto app = new_app_state(data);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(list_names(data).empty());
  EXPECT_EQ(fmt_session_error(require_app_password(*app).error()), "verrou applicatif non déverrouillé");
  EXPECT_EQ(fmt_session_error(require_content_key(*app).error()),
            "clé de chiffrement non déverrouillée — voir « Clé de chiffrement »");
  EXPECT_FALSE(content_key_unlocked(*app));
}

TEST(AppStateStartUp, RemovesWhatInterruptedWritesLeft) {
  struct Case {
    std::string_view file;
    bool removed;
  };
  // Removed: hidden names with a ".tmp-" suffix of exactly 16 lowercase hex digits, and the
  // ".velnari-aes-tmp-" form, at any depth. Also removed is ".servers.enc.ancien" when no staged
  // lock exists. The three near-misses show that a short suffix, upper case or a missing leading
  // dot keep the file.
  const Case cases[] = {
      {".app_lock.enc.tmp-0123456789abcdef", true},
      {"content_key/.content_key.enc.tmp-fedcba9876543210", true},
      {"servers/a/outbox/.index.json.tmp-00000000aaaaaaaa", true},
      {"servers/a/reraderavi/threads/.t.enc.tmp-0123456789abcdef", true},
      {"servers/a/directory/.velnari-aes-tmp-0123456789abcdef", true},
      {".servers.enc.ancien", true},  // no staged lock: the change is over
      {"servers/a/directory/Martin_Bob.json", false},
      {".app_lock.enc.tmp-0123", false},              // not a name of ours
      {".app_lock.enc.tmp-0123456789ABCDEF", false},  // upper case
      {"app_lock.enc.tmp-0123456789abcdef", false},   // not hidden
      {"servers/a/reraderavi/threads/t.enc", false},
  };
  TempDir dir;
  const fs::path data = dir / "donnees";
  // Every file is written before the state is created, so one start-up pass has to handle them
  // all.
  for (const auto& c : cases) write_file(data / c.file, std::string_view("x"));
  new_app_state(data);
  // On failure, the file name is printed with the check.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(data / c.file), !c.removed) << c.file;
}

TEST(AppStateStartUp, KeepsTheOldListWhileAStagedLockMayNeedIt) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  // The staged lock may still need the old list, so start-up keeps both files.
  write_file(data / ".servers.enc.ancien", std::string_view("x"));
  write_file(data / ".app_lock.enc.nouveau", std::string_view("y"));
  new_app_state(data);
  EXPECT_TRUE(fs::exists(data / ".servers.enc.ancien"));
  EXPECT_TRUE(fs::exists(data / ".app_lock.enc.nouveau"));
}

// What a stopped run left in the outbox, as the next start settles it: a send
// cut during its deposit, one that waited for its turn, one stopped between
// its entry and its seal, one that went, and a sealed file no entry names.
TEST(AppStateStartUp, SendsLeftPendingBecomeFailedWithWhy) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  // Entries differ only by id character, status and attempt; the id character also fills the
  // 32-character local id.
  auto entry = [](char id, OutboxStatus status, std::optional<std::int64_t> attempt) {
    return OutboxEntry{
        std::string(32, id),      "t1", status, 5, attempt, std::nullopt, std::string(1, id), "ab", std::nullopt,
        DeliveryState::NotTracked};
  };
  // Pending with an attempt means the send was cut mid-deposit. Pending without one, its sealed
  // file present, means it was waiting. Pending with no sealed file was never sealed.
  const OutboxEntry in_flight = entry('a', OutboxStatus::Pending, 6);
  const OutboxEntry waiting = entry('b', OutboxStatus::Pending, std::nullopt);
  const OutboxEntry never_sealed = entry('c', OutboxStatus::Pending, std::nullopt);
  const OutboxEntry sent = entry('d', OutboxStatus::Sent, 6);
  ASSERT_TRUE(save_outbox(data, kServerA, OutboxIndex{{in_flight, waiting, never_sealed, sent}}).has_value());
  const fs::path outbox = data / "servers" / kServerA / "outbox";
  // Sealed files are written for a, b and d but not c. The 'e' file has no entry.
  for (const OutboxEntry* e : {&in_flight, &waiting, &sent}) write_file(outbox / (e->local_id + ".enc"), "x");
  write_file(outbox / (std::string(32, 'e') + ".enc"), std::string_view("x"));

  // The unnamed 'e' file is removed, and the never-sealed entry leaves the index. The two other
  // Pending entries become Failed, each with its own reason text, and the Sent one is untouched.
  new_app_state(data);
  EXPECT_EQ(list_names(outbox), (std::vector<std::string>{std::string(32, 'a') + ".enc", std::string(32, 'b') + ".enc",
                                                          std::string(32, 'd') + ".enc", "index.json"}));
  auto index = load_outbox(data, kServerA);
  ASSERT_TRUE(index.has_value());
  OutboxEntry cut = in_flight;
  cut.status = OutboxStatus::Failed;
  cut.last_error = std::string(kInterruptedSendText);
  OutboxEntry stopped = waiting;
  stopped.status = OutboxStatus::Failed;
  stopped.last_error = std::string(kStoppedBeforeSendText);
  EXPECT_EQ(index->entries, (std::vector<OutboxEntry>{cut, stopped, sent}));
}

TEST(AppStateAccessors, OpenServerAndThread) {
  TempDir dir;
  auto app = new_app_state(dir.path());
  EXPECT_EQ(get_open_server(*app), std::nullopt);
  // Opening another server clears the open thread. Selecting std::nullopt clears it as well.
  select_server(*app, kServerA);
  select_thread(*app, "fil");
  EXPECT_EQ(get_open_thread(*app), "fil");
  select_server(*app, kServerB);
  EXPECT_EQ(get_open_server(*app), std::string(kServerB));
  EXPECT_EQ(get_open_thread(*app), std::nullopt);
  select_thread(*app, std::nullopt);
  EXPECT_EQ(get_open_thread(*app), std::nullopt);

  // The value reported for a server is its max_file_bytes. Setting status_batch_max alone still
  // reports nothing.
  EXPECT_EQ(server_info_value(*app, kServerA), std::nullopt);
  app->with_session([](SessionState& s) { s.server_session(std::string(kServerA)).status_batch_max = 5; });
  EXPECT_EQ(server_info_value(*app, kServerA), std::nullopt);
  app->with_session([](SessionState& s) { s.server_session(std::string(kServerA)).max_file_bytes = 1000; });
  EXPECT_EQ(server_info_value(*app, kServerA), 1000u);
}

TEST(AppStatePending, PushReplacesTakeAndList) {
  TempDir dir;
  auto app = new_app_state(dir / "donnees");
  // Each file's content is its own name; 1.enc is the one expected to be deleted.
  for (const char* name : {"1.enc", "2.enc", "3.enc", "4.enc"}) write_file(dir / name, name);
  push_pending_confirmation(*app, confirmation(kServerA, "m1", dir / "1.enc"));
  push_pending_confirmation(*app, confirmation(kServerB, "m1", dir / "2.enc"));
  push_pending_confirmation(*app, confirmation(kServerA, "m2", dir / "3.enc"));
  // The same message again: the older one and its file go, the newer comes last.
  push_pending_confirmation(*app, confirmation(kServerA, "m1", dir / "4.enc"));
  EXPECT_FALSE(fs::exists(dir / "1.enc"));

  auto listed = list_pending_confirmations(*app, kServerA);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].message_id, "m2");
  EXPECT_EQ(listed[1],
            (PendingConfirmationSummary{std::string(kServerA), "m1", "Alice", "Lefèvre", "bonjour", 1700000000}));
  // This id differs from kServerB only in its second group, so matching is on the whole id.
  EXPECT_TRUE(list_pending_confirmations(*app, "6a1d3b2f-0000-4d7b-8f80-223344556677").empty());

  // Each server's message is taken only with its own identifier.
  auto taken = take_pending_confirmation(*app, kServerB, "m1");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->held.held_file, dir / "2.enc");
  auto again = take_pending_confirmation(*app, kServerB, "m1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(fmt_session_error(again.error()), "confirmation déjà traitée");
  EXPECT_EQ(list_pending_confirmations(*app, kServerA).size(), 2u);
}

// A session on a data folder holding Bob's key, the application password defined.
std::shared_ptr<AppState> app_with_password(const fs::path& data) {
  install_key(data, FixtureKey::Bob);
  auto app = new_app_state(data);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(define_app_password(*app, kAppPassword, kAppPassword).has_value());
  return app;
}

TEST(AppStateLock, WaitsForTheRunningOperationAndForgetsEverything) {
  TempDir dir;
  auto app = app_with_password(dir / "donnees");
  ASSERT_TRUE(unlock_content_key(*app, kKeyPassword).has_value());
  select_server(*app, kServerA);
  app->with_session([](SessionState& s) { s.server_session(std::string(kServerA)).max_file_bytes = 10; });
  write_file(dir / "1.enc", std::string_view("1"));
  write_file(dir / "2.enc", std::string_view("2"));
  push_pending_confirmation(*app, confirmation(kServerA, "m1", dir / "1.enc"));
  push_pending_confirmation(*app, confirmation(kServerB, "m2", dir / "2.enc"));

  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  // Stands in for a running operation: it holds operation_lock for 200 ms, then sets finished.
  std::thread operation([&] {
    std::lock_guard held(app->operation_lock);
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  });
  while (!started) std::this_thread::yield();
  // lock_session returns only after the holder releases operation_lock, so finished is already
  // true.
  lock_session(*app);
  EXPECT_TRUE(finished);
  operation.join();

  // Held files of every server are deleted, not only the open one's. Both locks are closed again
  // and the open server and size value are cleared.
  EXPECT_FALSE(fs::exists(dir / "1.enc"));
  EXPECT_FALSE(fs::exists(dir / "2.enc"));
  EXPECT_TRUE(list_pending_confirmations(*app, kServerA).empty());
  EXPECT_FALSE(require_app_password(*app).has_value());
  EXPECT_FALSE(require_content_key(*app).has_value());
  EXPECT_EQ(get_open_server(*app), std::nullopt);
  EXPECT_EQ(server_info_value(*app, kServerA), std::nullopt);
  EXPECT_EQ(fmt_session_error(list_servers(*app).error()), "verrou applicatif non déverrouillé");
}

TEST(AppStateLock, KeyUnlocksWhileTheApplicationIsLocked) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  install_key(data, FixtureKey::Bob);
  auto app = new_app_state(data);
  ASSERT_TRUE(unlock_content_key(*app, kKeyPassword).has_value());
  EXPECT_TRUE(content_key_unlocked(*app));
  EXPECT_TRUE(require_content_key(*app).has_value());
  // An open content key does not open the app lock: the server list still refuses with
  // AppLockLocked.
  auto servers = list_servers(*app);
  ASSERT_FALSE(servers.has_value());
  EXPECT_EQ(servers.error().kind, SessionError::Kind::AppLockLocked);

  // A wrong password leaves the key unlocked before in place.
  auto wrong = unlock_content_key(*app, "pas le bon mot de passe");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, SessionError::Kind::ContentKey);
  EXPECT_TRUE(content_key_unlocked(*app));
}

// The person asks for an unlock, then locks before its worker runs: the
// unlock keeps nothing and touches nothing, and one asked after the lock
// goes through.
TEST(AppStateLock, AnUnlockAskedBeforeALockKeepsNothingAfterIt) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  auto app = app_with_password(data);
  // Bytes of the lock file before each case, to show that a refused call did not rewrite it.
  auto lock_file = velnari_test_support::read_file(data / "app_lock.enc");

  struct Case {
    const char* what;
    std::function<SessionResult<void>(std::optional<LockCount>)> call;
    SessionError::Kind refused;
    std::function<bool()> unlocked;
  };
  const std::string other = "Un-tout-autre-mot-de-passe-47";
  // Order matters: the re-encryption case still uses kAppPassword as the old password and changes
  // it to `other`, so it must come after the plain unlock.
  const std::vector<Case> cases{
      {"application password",
       [&](std::optional<LockCount> asked) { return unlock_with_app_password(*app, kAppPassword, asked); },
       SessionError::Kind::AppLockLocked, [&] { return require_app_password(*app).has_value(); }},
      {"new application password",
       [&](std::optional<LockCount> asked) { return reencrypt_app_lock(*app, kAppPassword, other, other, asked); },
       SessionError::Kind::AppLockLocked, [&] { return require_app_password(*app).has_value(); }},
      {"encryption key", [&](std::optional<LockCount> asked) { return unlock_content_key(*app, kKeyPassword, asked); },
       SessionError::Kind::ContentKeyLocked, [&] { return content_key_unlocked(*app); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken before the lock, like an unlock requested before the person locked.
    const LockCount asked = lock_count(*app);
    lock_session(*app);
    EXPECT_TRUE(locked_since(*app, asked));
    // The stale count makes the call fail with the matching *Locked kind and leave nothing
    // unlocked.
    auto late = c.call(asked);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind, c.refused);
    EXPECT_FALSE(c.unlocked());
    EXPECT_EQ(velnari_test_support::read_file(data / "app_lock.enc"), lock_file);

    // A count taken after the lock is current, so the same call succeeds.
    const LockCount after = lock_count(*app);
    EXPECT_FALSE(locked_since(*app, after));
    EXPECT_TRUE(c.call(after).has_value());
    EXPECT_TRUE(c.unlocked());
    // A successful re-encryption rewrites the file, so the next case compares against the new
    // bytes.
    lock_file = velnari_test_support::read_file(data / "app_lock.enc");
  }
}

}  // namespace
}  // namespace reraderavi
