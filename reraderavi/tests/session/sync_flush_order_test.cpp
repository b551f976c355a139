// What reaches the disk before a received message is acknowledged: the server
// forgets an acknowledged message, so its thread file and metadata.enc must be
// flushed, renamed and their folders flushed by then, the thread file's rename
// surely on disk before metadata.enc names the message as known.

#include "reraderavi/session/sync.hpp"
#include "reraderavi/session/connections.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/sealed_file.hpp"
#include "velnari_test_support/disk_events.hpp"

#include "session_test_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Defined with C linkage in this test program, this rename and the fsync below take the place of
// the C library's functions. Each rename and fsync made during the test then passes through the
// velnari_test_support logging wrappers.
extern "C" int rename(const char* from, const char* to) { return velnari_test_support::rename_then_log(from, to); }
extern "C" int fsync(int fd) { return velnari_test_support::fsync_then_log(fd); }

namespace reraderavi {
namespace {

using namespace session_test;
using velnari_test_support::DiskEvent;
using velnari_test_support::DiskEventLog;
using velnari_test_support::list_names;

// The faults of `events` at the moment of an acknowledgement, for the kept
// files of the store in `store_folder` (the staging folder's files are not kept).
std::vector<std::string> durability_faults(const std::vector<DiskEvent>& events, const fs::path& store_folder) {
  // Renames into store/tmp are staging steps rather than kept files, so they are neither checked
  // nor left waiting for a folder flush.
  const fs::path staging = store_folder / "tmp";
  // Only renames count, and only those whose resolved target lies under the store folder; adding
  // "/" to the prefix keeps a sibling such as /s2 from matching /s.
  auto kept = [&](const DiskEvent& e) {
    if (e.kind != DiskEvent::Kind::Rename) return false;
    const fs::path target = fs::weakly_canonical(e.path);
    return target.parent_path() != staging && target.string().starts_with(store_folder.string() + "/");
  };
  auto relative = [&](const DiskEvent& e) {
    return fs::weakly_canonical(e.path).lexically_relative(store_folder).string();
  };
  std::vector<std::string> faults;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Holds the index of the last kept rename until a flush of its parent folder is seen.
  std::size_t open_rename = kNone;  // a kept rename whose folder is not flushed yet
  for (std::size_t i = 0; i < events.size(); ++i) {
    const DiskEvent& e = events[i];
    // Tested before kept(), so a folder flush closes the pending rename before the next rename is
    // judged.
    if (e.kind == DiskEvent::Kind::Flush && open_rename != kNone &&
        e.path == fs::weakly_canonical(events[open_rename].path.parent_path()))
      open_rename = kNone;
    if (!kept(e)) continue;
    const std::string name = relative(e);
    // Only one rename is tracked. A second kept rename while the first's folder is unflushed is a
    // fault, for example metadata.enc renamed before /s/threads is flushed, while the thread
    // file's new name may not yet be on disk.
    if (open_rename != kNone)
      faults.push_back(name + " renommé avant que le dossier de " + relative(events[open_rename]) +
                       " soit vidé sur le disque");
    // The content counts as flushed only if the event just before the rename flushes a file in the
    // same folder, such as the temporary file; an earlier flush, or one in another folder, does
    // not count.
    const bool flushed_first = i > 0 && events[i - 1].kind == DiskEvent::Kind::Flush &&
                               events[i - 1].path.parent_path() == fs::weakly_canonical(e.path.parent_path());
    if (!flushed_first) faults.push_back(name + " renommé sans que son contenu soit vidé sur le disque");
    // The checked rename becomes the pending one, replacing any earlier pending rename whose fault
    // was already recorded.
    open_rename = i;
  }
  // A rename still pending when the log ends was not durable at the acknowledgement being checked.
  if (open_rename != kNone)
    faults.push_back(relative(events[open_rename]) + " acquitté avant que son dossier soit vidé sur le disque");
  return faults;
}

// The shared folder's transport, which looks at the disk log at each acknowledgement.
class CheckedTransport : public MessageTransport {
 public:
  // Owns the transport it wraps and forwards each call unchanged; only acknowledge_message runs
  // the callback first.
  CheckedTransport(std::unique_ptr<MessageTransport> inner, std::function<void(bool)> on_acknowledge)
      : inner_(std::move(inner)), on_acknowledge_(std::move(on_acknowledge)) {}
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> bytes,
                                                             const rsa_core::Fingerprint& to) override {
    return inner_->submit_message(bytes, to);
  }
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override {
    return inner_->list_waiting_messages();
  }
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& m) override {
    return inner_->fetch_message(m);
  }
  TransportResult<void> acknowledge_message(const WaitingMessage& m, bool refuse) override {
    // Runs before the inner acknowledgement, so the callback sees the disk as it stood before the
    // server is told to forget the message.
    on_acknowledge_(refuse);
    return inner_->acknowledge_message(m, refuse);
  }
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> ids) override {
    return inner_->query_delivery_states(ids);
  }

 private:
  std::unique_ptr<MessageTransport> inner_;
  std::function<void(bool)> on_acknowledge_;
};

// The ASSERTs here return only from this helper, not from the test that calls it.
void send_to(TestUser& from, FixtureKey to, std::string_view text) {
  auto thread = open_contact_thread(from.app(), from.server_id(), member_file_name(to));
  ASSERT_TRUE(thread.has_value()) << error_text(thread);
  auto sent = send_thread_message(from.app(), from.server_id(), *thread, text);
  ASSERT_TRUE(sent && sent->entry.status == OutboxStatus::Sent) << error_text(sent);
}

TEST(SyncFlushOrder, EveryStoredMessageIsOnDiskBeforeItsAcknowledgement) {
  TempDir shared;
  TestUser alice(FixtureKey::Alice, folder_connection(shared.path()));
  TestUser bob(FixtureKey::Bob, folder_connection(shared.path()));
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  // The first opens Bob's thread with Alice, the second goes into it, the third repeats the second.
  send_to(alice, FixtureKey::Bob, "un");
  send_to(alice, FixtureKey::Bob, "deux");
  relay(shared.path(), FixtureKey::Alice, FixtureKey::Bob);
  // Bob's incoming folder inside the shared folder, which must hold Alice's two messages after the
  // relay.
  const fs::path incoming = shared / ("rx_" + bob.user_id());
  const auto names = list_names(incoming);
  ASSERT_EQ(names.size(), 2u);
  // A byte copy of one waiting message under a new name makes a third message whose content is
  // already stored; the sync must count it as already known and still acknowledge it.
  fs::copy_file(incoming / names[1], incoming / ("~" + names[1]));

  // Canonical, so that it compares equal to the canonical paths durability_faults builds from the
  // log.
  const fs::path store_folder = fs::weakly_canonical(messages_dir(bob.data(), bob.server_id()).value());
  DiskEventLog log;
  std::vector<std::vector<std::string>> faults_at_each;
  SyncSeams seams = default_sync_seams();
  // Wraps the transport the default seam opens, passing its error through unchanged when opening
  // fails.
  seams.open_transport = [&](AppState& app, const Server& server) -> SessionResult<std::unique_ptr<MessageTransport>> {
    auto inner = open_transport(app, server);
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<CheckedTransport>(std::move(*inner), [&](bool refuse) {
      EXPECT_FALSE(refuse);
      const auto events = log.events();
      // Takes the log's events at that moment, so a missing flush is reported at the first
      // acknowledgement it comes before.
      faults_at_each.push_back(durability_faults(events, store_folder));
    });
  };
  const SyncReport report = run_server_sync(bob.app(), bob.server(), seams);
  EXPECT_EQ(report.stopped_at, std::nullopt);
  EXPECT_EQ(report.new_messages, 2u);
  EXPECT_EQ(report.already_known, 1u);
  // One acknowledgement for each of the three waiting messages: the two new ones and the copy.
  ASSERT_EQ(faults_at_each.size(), 3u);
  for (std::size_t i = 0; i < faults_at_each.size(); ++i)
    EXPECT_EQ(faults_at_each[i], std::vector<std::string>{}) << "acquittement " << i + 1;
  // Both kinds of kept file were replaced, so the check above looked at them.
  const auto events = log.events();
  auto renamed = [&](const fs::path& target) {
    // A path counts as renamed if any logged Rename event matches it exactly.
    return std::ranges::count(events, DiskEvent{DiskEvent::Kind::Rename, target}) > 0;
  };
  EXPECT_TRUE(renamed(messages_dir(bob.data(), bob.server_id()).value() / "metadata.enc"));
  auto threads = list_names(messages_dir(bob.data(), bob.server_id()).value() / "threads");
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_TRUE(renamed(messages_dir(bob.data(), bob.server_id()).value() / "threads" / threads[0]));
}

// The rules the check above applies, on logs made by hand.
TEST(SyncFlushOrder, TheCheckFindsEachMissingFlush) {
  // The paths need not exist: weakly_canonical leaves nonexistent parts as written.
  const fs::path store = "/s";
  const DiskEvent temp_in_threads{DiskEvent::Kind::Flush, "/s/threads/.t.tmp"};
  const DiskEvent thread{DiskEvent::Kind::Rename, "/s/threads/t.enc"};
  const DiskEvent threads_folder{DiskEvent::Kind::Flush, "/s/threads"};
  const DiskEvent temp_in_store{DiskEvent::Kind::Flush, "/s/.m.tmp"};
  const DiskEvent metadata{DiskEvent::Kind::Rename, "/s/metadata.enc"};
  const DiskEvent store_folder{DiskEvent::Kind::Flush, "/s"};
  const DiskEvent staging{DiskEvent::Kind::Rename, "/s/tmp/x.tmp"};
  struct Case {
    const char* name;
    std::vector<DiskEvent> events;
    std::vector<std::string> faults;
  };
  // In the fourth case, the threads folder flush comes after the metadata rename, so that rename
  // finds t.enc still pending and one fault is reported; the later store flush then closes
  // metadata.enc.
  const Case cases[] = {
      {"all in order, a staging file renamed unflushed",
       {staging, temp_in_threads, thread, threads_folder, temp_in_store, metadata, store_folder},
       {}},
      {"nothing kept", {staging}, {}},
      {"metadata folder not flushed",
       {temp_in_threads, thread, threads_folder, temp_in_store, metadata},
       {"metadata.enc acquitté avant que son dossier soit vidé sur le disque"}},
      {"thread folder flushed after the metadata rename",
       {temp_in_threads, thread, temp_in_store, metadata, threads_folder, store_folder},
       {"metadata.enc renommé avant que le dossier de threads/t.enc soit vidé sur le disque"}},
      {"thread file renamed unflushed",
       {thread, threads_folder, temp_in_store, metadata, store_folder},
       {"threads/t.enc renommé sans que son contenu soit vidé sur le disque"}},
  };
  for (const auto& c : cases) EXPECT_EQ(durability_faults(c.events, store), c.faults) << c.name;
}

}  // namespace
}  // namespace reraderavi
