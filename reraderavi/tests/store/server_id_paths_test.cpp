// Every path under a server's folder comes from server_dir, which takes only
// the lowercase UUID text a server identifier is made in. An identifier that
// could name another folder ("..", "a/b", an absolute path, a NUL) is refused
// by every path builder and every store operation with one French text, and
// nothing is read, created or removed anywhere.

#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/sealed_file.hpp"
#include "reraderavi/store/servers/server.hpp"

#include "conversation_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using test::FixtureKey;
using test::kServerId;

// An outbox entry's identifier in the form new_local_id makes them.
constexpr std::string_view kLocalId = "0123456789abcdef0123456789abcdef";

// Never reached: a refused identifier stops an operation before any deposit.
class UnusedTransport : public MessageTransport {
 public:
  // Any deposit means an operation got past the identifier check, so the test fails right here
  // instead of sending anything.
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t>,
                                                             const rsa_core::Fingerprint&) override {
    ADD_FAILURE() << "dépôt malgré un identifiant de serveur refusé";
    return std::optional<std::string>{};
  }
  // The other transport calls only return empty results; the refused identifier is expected to
  // stop each operation before any of them matters.
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override { return {}; }
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage&) override { return {}; }
  TransportResult<void> acknowledge_message(const WaitingMessage&, bool) override { return {}; }
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string>) override {
    return std::optional<std::vector<ReportedDelivery>>{};
  }
};

// Every entry below the folder, as relative paths.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> names;
  // Paths are made relative to the folder so that two snapshots of the same tree compare equal as
  // sets of names.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(entry, folder).string());
  return names;
}

// A success turns into the fixed marker "(succès)", which can never equal the refusal text, so an
// operation that wrongly succeeds fails the comparison.
template <class T, class E, class Format>
std::string text_of(const std::expected<T, E>& result, Format format) {
  return result ? std::string("(succès)") : format(result.error());
}

// Bob's data folder with a server whose directory holds the administrator
// and Alice, one thread and one outbox entry; and a folder beside it that an
// absolute identifier would name.
class UnsafeServerIds : public ::testing::Test {
 protected:
  // Builds real data for the valid server so that a refused identifier has something it could
  // wrongly reach: a thread with Alice, one outbox entry and a file outside the data folder.
  void SetUp() override {
    alice_ = bob_.know(FixtureKey::Alice);
    // value() throws if the conversation cannot be started, which stops the fixture before any
    // test runs on incomplete data.
    thread_ = start_conversation(data(), kServerId, bob_.key(), alice_).value();
    ASSERT_TRUE(save_outbox(data(), kServerId,
                            OutboxIndex{{OutboxEntry{.local_id = std::string(kLocalId), .thread_id = thread_}}})
                    .has_value());
    // This file gives the absolute identifier built from elsewhere_ a real target, so any read or
    // removal there would show up in the tree comparison.
    ts::write_file(elsewhere_ / "x.enc", std::string_view("x"));
  }

  const fs::path& data() const { return bob_.data(); }

  // Each one climbs out of servers/, names a folder that is no server's, or
  // is not the form identifiers are made in.
  std::vector<std::string> unsafe_ids() const {
    // The uppercase UUID, the trailing NUL and the trailing space are all refused, so only the
    // exact lowercase form passes.
    const std::string id(kServerId);
    return {"",
            ".",
            "..",
            "../..",
            "a/b",
            "../" + id,
            id + "/..",
            id + "/../" + id,
            "." + id + ".nouveau",
            (elsewhere_.path() / "x").string(),
            std::string("5F0C2A1E-8B3D-4C6A-9E7F-112233445566"),
            id + std::string(1, '\0'),
            id + " "};
  }

  // Bob's party owns the data folder that every operation below is given.
  test::Party bob_{FixtureKey::Bob};
  // A separate temporary folder outside the data folder. The absolute identifier and
  // write_sealed_file's target point into it.
  ts::TempDir elsewhere_;
  std::string alice_;
  std::string thread_;
};

// The three folder builders return an empty optional, while the others return an error that
// formats to the shared refusal text.
TEST_F(UnsafeServerIds, NoPathBuilderTakesThem) {
  for (const std::string& id : unsafe_ids()) {
    SCOPED_TRACE("identifiant « " + id + " »");
    EXPECT_FALSE(is_valid_server_id(id));
    EXPECT_EQ(server_dir(data(), id), std::nullopt);
    EXPECT_EQ(incoming_dir(data(), id), std::nullopt);
    EXPECT_EQ(staged_server_dir(data(), id), std::nullopt);
    EXPECT_EQ(text_of(messages_dir(data(), id), format_message_error), kInvalidServerIdText);
    EXPECT_EQ(text_of(thread_file_path(data(), id, thread_), format_message_error), kInvalidServerIdText);
    EXPECT_EQ(text_of(staging_dir(data(), id), format_message_error), kInvalidServerIdText);
    EXPECT_EQ(text_of(outbox_dir(data(), id), format_outbox_error), kInvalidServerIdText);
    EXPECT_EQ(text_of(outbox_message_path(data(), id, kLocalId), format_outbox_error), kInvalidServerIdText);
    EXPECT_EQ(text_of(directory_path(data(), id), format_directory_error), kInvalidServerIdText);
  }
  // The same builders for the real server, all under its folder.
  const fs::path folder = data() / "servers" / kServerId;
  EXPECT_EQ(server_dir(data(), kServerId), folder);
  EXPECT_EQ(messages_dir(data(), kServerId), folder / "reraderavi");
  EXPECT_EQ(outbox_message_path(data(), kServerId, kLocalId), folder / "outbox" / (std::string(kLocalId) + ".enc"));
  EXPECT_EQ(directory_path(data(), kServerId), folder / "directory");
}

TEST_F(UnsafeServerIds, EveryStoreOperationRefusesThemAndTouchesNothing) {
  const UnlockedKey& key = bob_.key();
  const auto admin = velnari_commun::as_bytes(test::admin_document());
  const auto member = velnari_commun::as_bytes(test::member_document(FixtureKey::Alice));
  // The real entry's sealed file, so open_sealed_file is given a path that exists and can fail
  // only on the identifier.
  const fs::path sealed = *outbox_message_path(data(), kServerId, kLocalId);
  UnusedTransport transport;
  OutboxIndexLock index_lock;
  using Operation = std::function<std::string(const std::string&)>;
  const auto directory = [](const auto& r) { return text_of(r, format_directory_error); };
  const auto messages = [](const auto& r) { return text_of(r, format_message_error); };
  const auto outbox = [](const auto& r) { return text_of(r, format_outbox_error); };
  const std::pair<std::string_view, Operation> operations[] = {
      {"list_directory", [&](auto& id) { return directory(list_directory(data(), id)); }},
      {"import_directory_document", [&](auto& id) { return directory(import_directory_document(data(), id, admin)); }},
      {"load_contact_key", [&](auto& id) { return directory(load_contact_key(data(), id, alice_)); }},
      {"read_contact_document", [&](auto& id) { return directory(read_contact_document(data(), id, alice_)); }},
      {"remove_contact_document", [&](auto& id) { return directory(remove_contact_document(data(), id, alice_)); }},
      {"load_admin_keys", [&](auto& id) { return directory(load_admin_keys(data(), id)); }},
      {"verify_sender_certificate", [&](auto& id) { return directory(verify_sender_certificate(data(), id, member)); }},
      {"list_threads", [&](auto& id) { return messages(list_threads(data(), id, key)); }},
      {"open_thread_messages", [&](auto& id) { return messages(open_thread_messages(data(), id, key, thread_)); }},
      {"start_conversation", [&](auto& id) { return messages(start_conversation(data(), id, key, alice_)); }},
      {"load_metadata", [&](auto& id) { return messages(load_metadata(data(), id, key)); }},
      {"save_metadata", [&](auto& id) { return messages(save_metadata(data(), id, key, MetadataFile{})); }},
      {"load_thread", [&](auto& id) { return messages(load_thread(data(), id, key, thread_)); }},
      {"save_thread", [&](auto& id) { return messages(save_thread(data(), id, key, thread_, {})); }},
      {"write_sealed_file",
       [&](auto& id) {
         // The target folder "nouveau" does not exist; the tree comparison afterwards shows it was
         // never created.
         return messages(
             write_sealed_file(data(), id, admin, elsewhere_ / "nouveau" / "y.enc", std::span(&key.public_key(), 1)));
       }},
      {"open_sealed_file", [&](auto& id) { return messages(open_sealed_file(data(), id, sealed, key.private_key())); }},
      {"MessageReceiver::receive",
       [&](auto& id) { return messages(MessageReceiver(data(), id, key).receive(elsewhere_ / "x.enc")); }},
      {"load_outbox", [&](auto& id) { return outbox(load_outbox(data(), id)); }},
      {"save_outbox", [&](auto& id) { return outbox(save_outbox(data(), id, OutboxIndex{})); }},
      {"enqueue_and_send",
       [&](auto& id) {
         return outbox(enqueue_and_send(index_lock, data(), id, key, thread_, "bonjour", transport, std::nullopt));
       }},
      {"retry_outbox_entry",
       [&](auto& id) { return outbox(retry_outbox_entry(index_lock, data(), id, kLocalId, transport, std::nullopt)); }},
      {"tracked_transport_ids", [&](auto& id) { return outbox(tracked_transport_ids(data(), id)); }},
      {"apply_delivery_statuses",
       [&](auto& id) { return outbox(apply_delivery_statuses(index_lock, data(), id, {})); }},
      {"load_outbox_sorted", [&](auto& id) { return outbox(load_outbox_sorted(data(), id)); }},
      {"fail_interrupted_sends", [&](auto& id) { return outbox(fail_interrupted_sends(data(), id)); }},
      {"read_identity_document",
       [&](auto& id) { return read_identity_document(data(), id) ? "(lu)" : std::string(kInvalidServerIdText); }},
      {"reset_tmp_dir",
       [&](auto& id) {
         // This call gives no result to check, so only the unchanged trees show that it removed
         // nothing.
         reset_tmp_dir(data(), id);
         return std::string(kInvalidServerIdText);
       }},
  };

  // Snapshots taken before any operation runs; the comparisons at the end show nothing was
  // created, read into place or removed.
  const auto data_before = tree(data());
  const auto elsewhere_before = tree(elsewhere_.path());
  for (const std::string& id : unsafe_ids()) {
    for (const auto& [name, operation] : operations)
      EXPECT_EQ(operation(id), kInvalidServerIdText) << name << " avec « " << id << " »";
    // A refused identifier yields an empty map of deliveries instead of an error.
    EXPECT_TRUE(delivery_by_message_id(data(), id).empty()) << id;
  }
  EXPECT_EQ(tree(data()), data_before);
  EXPECT_EQ(tree(elsewhere_.path()), elsewhere_before);
  // The real server still reads as before.
  EXPECT_EQ(list_directory(data(), kServerId).value().size(), 2u);
  EXPECT_EQ(load_outbox(data(), kServerId).value().entries.size(), 1u);
}

// Thread and outbox entry identifiers name their files too: one that is not
// the form they are made in, read from a damaged index or given by a caller,
// names no thread and no entry, and a retry sends nothing.
TEST_F(UnsafeServerIds, UnsafeLocalIdsNameNoThreadAndNoOutboxEntry) {
  // Valid local identifiers are 32 lowercase hexadecimal characters, as new_local_id, the thread
  // identifier and kLocalId all show.
  EXPECT_TRUE(is_valid_local_id(new_local_id()));
  EXPECT_TRUE(is_valid_local_id(thread_));
  EXPECT_TRUE(is_valid_local_id(kLocalId));
  // A relative path that climbs from the outbox folder out to elsewhere_/x.
  const std::string outside = fs::relative(elsewhere_.path() / "x", data() / "servers" / kServerId / "outbox").string();
  const std::string id(kLocalId);
  // Several entries keep the valid length to show that length alone does not let them through:
  // "../" plus the 29 characters after the third one is 32 characters, as are the 31-character
  // tail with a NUL or a space added.
  const std::vector<std::string> unsafe = {"",
                                           ".",
                                           "..",
                                           "../x",
                                           "a/b",
                                           outside,
                                           (elsewhere_.path() / "x").string(),
                                           "../" + id.substr(3),
                                           id + "/..",
                                           id.substr(1),
                                           id + "0",
                                           "0123456789ABCDEF0123456789ABCDEF",
                                           "0123456789abcdeg0123456789abcdef",
                                           id.substr(1) + std::string(1, '\0'),
                                           id.substr(1) + " "};
  UnusedTransport transport;
  OutboxIndexLock index_lock;
  const auto data_before = tree(data());
  const auto elsewhere_before = tree(elsewhere_.path());
  for (const std::string& local_id : unsafe) {
    SCOPED_TRACE("identifiant « " + local_id + " »");
    EXPECT_FALSE(is_valid_local_id(local_id));
    // A malformed local identifier is reported as a missing entry or missing thread, not with the
    // server-identifier refusal text.
    EXPECT_EQ(text_of(outbox_message_path(data(), kServerId, local_id), format_outbox_error),
              format_outbox_error(OutboxError::entry_not_found()));
    EXPECT_EQ(text_of(thread_file_path(data(), kServerId, local_id), format_message_error),
              format_message_error(MessageError::of(MessageError::Kind::ThreadNotFound)));
    EXPECT_EQ(text_of(load_thread(data(), kServerId, bob_.key(), local_id), format_message_error),
              format_message_error(MessageError::of(MessageError::Kind::ThreadNotFound)));
    // An index whose entry was given that identifier: the retry reads no file and sends nothing.
    ASSERT_TRUE(save_outbox(data(), kServerId,
                            OutboxIndex{{OutboxEntry{
                                .local_id = local_id, .thread_id = thread_, .status = OutboxStatus::Failed}}})
                    .has_value());
    // The retry finds the entry in the index but still reports it as not found; UnusedTransport
    // flags any deposit that gets past this.
    EXPECT_EQ(text_of(retry_outbox_entry(index_lock, data(), kServerId, local_id, transport, std::nullopt),
                      format_outbox_error),
              format_outbox_error(OutboxError::entry_not_found()));
  }
  EXPECT_EQ(tree(elsewhere_.path()), elsewhere_before);
  EXPECT_EQ(tree(data()), data_before);
}

}  // namespace
}  // namespace reraderavi
