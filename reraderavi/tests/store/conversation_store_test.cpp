/*
 * Tests the conversation records and the store built on them, each in a fresh temporary data
 * folder. The record tests cover the writers that give whole JSON texts, the appenders that fill
 * byte buffers, and the readers, which must all agree on one compact JSON form. The store tests
 * install Alice's fixture key and two unverified contacts, Bob and Carol. They then drive the free
 * functions and ConversationStore objects, opening metadata.enc and thread files with Alice's
 * private key to check their exact plaintext. Most store tests also check that the staging folder
 * is empty once an operation ends.
 */
#include "reraderavi/store/conversations/conversation_store.hpp"

#include "aes_core/stream.hpp"
#include "conversation_fixture.hpp"
#include "velnari_commun/hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>
#include <functional>
#include <unordered_set>
#include <type_traits>

namespace reraderavi {
namespace {

using test::FixtureKey;
using test::kServerId;
namespace fs = std::filesystem;
using Kind = MessageError::Kind;

// Turns a MessageError into its user-facing French text, so the tests can compare whole messages
// rather than only kinds.
std::string text_of(const MessageError& e) { return format_message_error(e); }

// ---- JSON forms ----

TEST(ConversationRecords, WritesCompactJsonInDeclarationOrder) {
  // The aggregate order is id, contact file name, first name, last name, last_message_at, unread,
  // known ids. The expected JSON lists its keys in that same order, and the negative time checks
  // that signed values are written.
  ThreadMetadata t{"t1", "Dupont_Jean.json", "Jean", "Dupont", -3, true, {"m1"}};
  EXPECT_EQ(write_metadata_file(MetadataFile{{t}}).value().view(),
            R"({"threads":[{"id":"t1","contact_file_name":"Dupont_Jean.json","contact_firstname":"Jean",)"
            R"("contact_lastname":"Dupont","last_message_at":-3,"unread":true,"known_message_ids":["m1"]}]})");
  // An empty file still writes the threads key, as an empty array.
  EXPECT_EQ(write_metadata_file(MetadataFile{}).value().view(), R"({"threads":[]})");
  // The first text carries non-ASCII quote marks and a newline. Only the newline is escaped (as
  // \n); the « » pass through as raw UTF-8. The second message checks an empty text and a zero
  // timestamp.
  std::vector<StoredMessage> messages = {{"m1", true, "Salut « toi »\n", 1700000000}, {"m2", false, "", 0}};
  EXPECT_EQ(write_stored_messages(messages).value().view(),
            "[{\"message_id\":\"m1\",\"from_me\":true,\"content\":\"Salut « toi »\\n\",\"timestamp\":1700000000},"
            "{\"message_id\":\"m2\",\"from_me\":false,\"content\":\"\",\"timestamp\":0}]");
  EXPECT_EQ(write_stored_messages({}).value().view(), "[]");
  // Message texts are written into buffers wiped on release.
  using Written = std::expected<velnari_commun::SecretText, JsonError>;
  // These checks run at compile time: each writer must return SecretText or a JsonError, so
  // changing a return type breaks the build rather than a run.
  static_assert(std::is_same_v<decltype(write_stored_message({})), Written>);
  static_assert(std::is_same_v<decltype(write_stored_messages({})), Written>);
  static_assert(std::is_same_v<decltype(write_metadata_file({})), Written>);
  // A content that is not valid UTF-8 makes the writer fail instead of writing the bytes.
  EXPECT_FALSE(write_stored_message({"m", true, std::string("\xff\xfe"), 0}).has_value());
}

TEST(ConversationRecords, TextsAreEscapedAsTheJsonLibraryDoes) {
  // The texts cover quote and backslash, control characters at both ends of the range, DEL,
  // multibyte and 4-byte characters, a slash and U+2028. Escaping must match the library for every
  // one of them.
  const std::string texts[] = {
      "simple", "", "guillemet \" et \\ barre", "tab\tet\x01\x1f", "del\x7f", "accents éèà 😀", "/slash/", "\u2028"};
  for (const auto& text : texts) {
    // The same text is used as the message id, so ids are checked for escaping too.
    StoredMessage m{text, false, text, 0};
    // ordered_json keeps keys in insertion order, and dump() with no indent gives compact output,
    // so its text is the reference the store's writer must match byte for byte.
    nlohmann::ordered_json j;
    j["message_id"] = text;
    j["from_me"] = false;
    j["content"] = text;
    j["timestamp"] = 0;
    EXPECT_EQ(write_stored_message(m).value().view(), j.dump()) << text;
  }
  // An invalid UTF-8 known id makes the whole metadata write fail.
  EXPECT_FALSE(
      write_metadata_file(MetadataFile{{ThreadMetadata{"t", "f", "a", "b", 0, false, {"\xc3("}}}}).has_value());
}

// The store seals the byte-buffer forms as they stand: they must be the text
// the other writers give, and a thread's known ids may grow one at a time.
TEST(ConversationRecords, TheByteBufferFormsWriteTheSameText) {
  using velnari_commun::SecureBytes;
  // Views a byte buffer as text so it can be compared with the writers' output.
  auto text = [](const SecureBytes& b) { return std::string(velnari_commun::as_text(b)); };
  const MetadataFile metadata{{ThreadMetadata{"a", "f.json", "É", "Ü", 42, false, {"x", "y", "z"}},
                               ThreadMetadata{"b", "g.json", "", "", INT64_MIN, true, {}}}};
  // known[i] holds thread i's ids already serialised, in the form append_known_ids produces;
  // append_metadata_file takes one such buffer per thread.
  std::vector<SecureBytes> known(metadata.threads.size());
  for (std::size_t i = 0; i < known.size(); ++i)
    ASSERT_TRUE(append_known_ids(metadata.threads[i].known_message_ids, known[i]).has_value());
  SecureBytes whole;
  // Assembling from the pre-serialised id lists must give exactly the text write_metadata_file
  // gives.
  ASSERT_TRUE(append_metadata_file(metadata, known, whole).has_value());
  EXPECT_EQ(text(whole), write_metadata_file(metadata).value().view());
  SecureBytes fewer;
  // One id buffer for two threads is refused rather than written short.
  EXPECT_FALSE(append_metadata_file(metadata, std::span(known).first(1), fewer).has_value());

  SecureBytes grown;
  // Ids are added one at a time. Each is quoted and escaped, and the ids are joined by a comma
  // without brackets, as the expected text below shows.
  ASSERT_TRUE(append_known_id("m1", grown).has_value());
  ASSERT_TRUE(append_known_id("é\"", grown).has_value());
  EXPECT_EQ(text(grown), R"("m1","é\"")");
  // An invalid UTF-8 id is refused by the single-id appender too.
  EXPECT_FALSE(append_known_id("\xc3(", grown).has_value());

  const std::vector<StoredMessage> messages = {{"m1", true, "Salut « toi »\n", 1700000000},
                                               {"m2", false, "", INT64_MIN}};
  SecureBytes list;
  ASSERT_TRUE(append_stored_messages(messages, list).has_value());
  EXPECT_EQ(text(list), write_stored_messages(messages).value().view());
  SecureBytes one;
  ASSERT_TRUE(append_stored_message(messages[0], one).has_value());
  EXPECT_EQ(text(one), write_stored_message(messages[0]).value().view());
  // The appender refuses invalid UTF-8 just as the writer does.
  EXPECT_FALSE(append_stored_message({"m", true, std::string("\xff"), 0}, one).has_value());
}

TEST(ConversationRecords, ReadsBackWhatItWrites) {
  // Non-ASCII names, an empty list of ids and INT64_MIN must all survive a write and a read
  // unchanged.
  MetadataFile m{{ThreadMetadata{"a", "f.json", "É", "Ü", 42, false, {"x", "y", "z"}},
                  ThreadMetadata{"b", "g.json", "", "", INT64_MIN, true, {}}}};
  EXPECT_EQ(read_metadata_file(write_metadata_file(m).value().view()).value(), m);
  // Both ends of the int64 range and texts with quotes and backslashes must read back equal.
  std::vector<StoredMessage> s = {{"1", true, "a\"b\\c", INT64_MAX}, {"2", false, "d", INT64_MIN}};
  EXPECT_EQ(read_stored_messages(write_stored_messages(s).value().view()).value(), s);
}

TEST(ConversationRecords, ReadingRules) {
  // The id "m" appears twice, to show how duplicates are read.
  const std::string good_thread =
      R"({"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b","last_message_at":1,)"
      R"("unread":false,"known_message_ids":["m","m","n"]})";
  auto read_thread = [](const std::string& thread) { return read_metadata_file(R"({"threads":[)" + thread + "]}"); };

  auto dup_ids = read_thread(good_thread).value();
  // Known ids are an unordered set, so the duplicate collapses: m, m, n reads as {m, n}.
  EXPECT_EQ(dup_ids.threads[0].known_message_ids, (std::unordered_set<std::string>{"m", "n"}));

  // A thread may also be given as an array of its fields in declaration order.
  auto array_form = read_thread(R"(["t","f","a","b",1,false,["m"]])");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->threads[0].id, "t");
  // The file itself may be an array: its one element is the threads array, here empty.
  EXPECT_TRUE(read_metadata_file(R"([[]])").has_value());
  // Surrounding whitespace and unknown keys, even nested ones, are ignored.
  EXPECT_TRUE(read_metadata_file(" \n{\"threads\":[],\"autre\":{\"x\":[1,2]}}\t").has_value());

  struct Case {
    std::string text;
    std::string record;  // record name expected in the error text, when any
  };
  // Refused inputs: a duplicate key, a missing key, wrong types, trailing text, a short field
  // array, a fractional time, 2^63 (one past INT64_MAX), a missing id list, a null id, a duplicate
  // id, 0 for a bool, and a number as an id.
  const Case refused[] = {
      {R"({"threads":[],"threads":[]})", "struct MetadataFile"},
      {R"({})", "struct MetadataFile"},
      {R"({"threads":{}})", "struct MetadataFile"},
      {R"("threads")", "struct MetadataFile"},
      {R"({"threads":[]} x)", ""},
      {R"({"threads":[["t","f","a","b",1,false]]})", "struct ThreadMetadata"},
      {R"({"threads":[7]})", "struct ThreadMetadata"},
      {R"({"threads":[{"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":1.5,"unread":false,"known_message_ids":[]}]})",
       "struct ThreadMetadata"},
      {R"({"threads":[{"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":9223372036854775808,"unread":false,"known_message_ids":[]}]})",
       "struct ThreadMetadata"},
      {R"({"threads":[{"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":1,"unread":false}]})",
       "struct ThreadMetadata"},
      {R"({"threads":[{"id":null,"contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":1,"unread":false,"known_message_ids":[]}]})",
       "struct ThreadMetadata"},
      {R"({"threads":[{"id":"t","id":"u","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":1,"unread":false,"known_message_ids":[]}]})",
       "struct ThreadMetadata"},
      {R"({"threads":[{"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":1,"unread":0,"known_message_ids":[]}]})",
       "struct ThreadMetadata"},
      {R"({"threads":[{"id":"t","contact_file_name":"f","contact_firstname":"a","contact_lastname":"b",)"
       R"("last_message_at":1,"unread":false,"known_message_ids":[3]}]})",
       "struct ThreadMetadata"},
  };
  // Each input must fail, and its error text must name the record where reading stopped. An empty
  // record name always matches, since find("") returns 0, so the trailing-text case checks only
  // that reading fails.
  for (const auto& c : refused) {
    auto r = read_metadata_file(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.record), std::string::npos) << r.error().message;
  }

  // Array and object forms may be mixed within one list, and an extra key is ignored.
  EXPECT_TRUE(read_stored_messages(R"([["m",true,"c",5],{"message_id":"n","from_me":false,"content":"d",)"
                                   R"("timestamp":-1,"extra":null}])")
                  .has_value());
  // Refused inputs: an object where a list belongs, a missing timestamp, a short array, a string
  // for a bool, and a duplicated key.
  for (std::string bad : {R"({"message_id":"m"})", R"([{"message_id":"m","from_me":true,"content":"c"}])",
                          R"([["m",true,"c"]])", R"([{"message_id":"m","from_me":"oui","content":"c","timestamp":1}])",
                          R"([{"message_id":"m","from_me":true,"from_me":true,"content":"c","timestamp":1}])"}) {
    auto r = read_stored_messages(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().message.find("struct StoredMessage"), std::string::npos) << r.error().message;
  }
}

TEST(ConversationConversions, SummariesKeepOrderAndFields) {
  std::vector<ThreadMetadata> threads = {{"a", "fa", "Ana", "Alpha", 5, true, {"x"}},
                                         {"b", "fb", "Bo", "Beta", 9, false, {}}};
  // Summaries drop the contact file name and the known ids, and keep the threads' order.
  auto summaries = to_thread_summaries(threads);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0], (ThreadSummary{"a", "Ana", "Alpha", 5, true}));
  EXPECT_EQ(summaries[1], (ThreadSummary{"b", "Bo", "Beta", 9, false}));
  // An empty list gives an empty list of summaries.
  EXPECT_TRUE(to_thread_summaries({}).empty());
}

// ---- Store operations ----

class ConversationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Alice's content_key.enc is copied from the per-program cache, and her unlocked key is kept
    // for every call.
    key_ = std::make_unique<UnlockedKey>(test::install_key(data(), FixtureKey::Alice));
    // Holds the contact's file name in the directory, lastname_firstname.json, as
    // add_unverified_contact builds it.
    bob_ = test::add_unverified_contact(data(), kServerId, "Bob", "Martin", test::fixture_public_key(FixtureKey::Bob));
    carol_ =
        test::add_unverified_contact(data(), kServerId, "Carol", "Durand", test::fixture_public_key(FixtureKey::Carol));
  }
  const fs::path& data() const { return dir_.path(); }
  const UnlockedKey& key() const { return *key_; }
  // Where the store keeps its sealed list of threads, inside the server's messages folder.
  fs::path metadata_path() const { return messages_dir(data(), kServerId).value() / "metadata.enc"; }
  // Opens a sealed file with Alice's private key, so tests can compare the stored text exactly.
  std::string plaintext_of(const fs::path& sealed) const {
    auto bytes = open_sealed_file(data(), kServerId, sealed, key().private_key()).value();
    return std::string(velnari_commun::as_text(bytes));
  }
  // Each call builds a separate ConversationStore, so two calls act as two writers sharing the
  // same files.
  ConversationStore store() const { return ConversationStore(data(), std::string(kServerId), key()); }
  // Lists the staging folder; store operations are expected to leave nothing in it.
  std::vector<std::string> staging_names() const {
    return velnari_test_support::list_names(staging_dir(data(), kServerId).value());
  }

  velnari_test_support::TempDir dir_;
  std::unique_ptr<UnlockedKey> key_;
  std::string bob_;
  std::string carol_;
};

TEST_F(ConversationStoreTest, EmptyStoreThenFirstConversation) {
  // With no metadata.enc yet, listing gives an empty list rather than an error.
  EXPECT_TRUE(list_threads(data(), kServerId, key()).value().empty());
  auto missing = open_thread_messages(data(), kServerId, key(), "0123");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(text_of(missing.error()), "fil de conversation introuvable");
  // The failed reads did not create metadata.enc.
  EXPECT_FALSE(fs::exists(metadata_path()));

  // Taken before the start, so the new thread's last_message_at must be at least this.
  const auto before = now_unix_seconds();
  auto id = start_conversation(data(), kServerId, key(), bob_).value();
  // A thread id is 32 lowercase hexadecimal characters.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Starting again with the same contact returns the existing id and does not add a second thread.
  EXPECT_EQ(start_conversation(data(), kServerId, key(), bob_).value(), id);

  auto threads = list_threads(data(), kServerId, key()).value();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].id, id);
  EXPECT_EQ(threads[0].contact_firstname, "Bob");
  EXPECT_EQ(threads[0].contact_lastname, "Martin");
  EXPECT_GE(threads[0].last_message_at, before);
  EXPECT_FALSE(threads[0].unread);
  // A thread with no file yet opens as an empty list of messages.
  EXPECT_TRUE(open_thread_messages(data(), kServerId, key(), id).value().empty());

  // metadata.enc is sealed to the user's key alone and holds the compact JSON.
  auto kind = aes_core::inspect_sealed_file(metadata_path()).value();
  // The sealed file has exactly one recipient entry, and its id must equal Alice's key
  // fingerprint.
  ASSERT_EQ(kind.entries.size(), 1u);
  EXPECT_TRUE(std::equal(kind.entries[0].id.begin(), kind.entries[0].id.end(), key().fingerprint().begin()));
  // The stored time is taken from the listing, since the thread was created at an unknown second.
  EXPECT_EQ(plaintext_of(metadata_path()),
            R"({"threads":[{"id":")" + id +
                R"(","contact_file_name":"Martin_Bob.json","contact_firstname":"Bob","contact_lastname":"Martin",)"
                R"("last_message_at":)" +
                std::to_string(threads[0].last_message_at) + R"(,"unread":false,"known_message_ids":[]}]})");
  EXPECT_TRUE(staging_names().empty());
}

TEST_F(ConversationStoreTest, ContactNamesAreMatchedExactly) {
  // File names are compared exactly: the lowercase spelling of Martin_Bob.json is refused.
  auto wrong_case = start_conversation(data(), kServerId, key(), "martin_bob.json");
  ASSERT_FALSE(wrong_case.has_value());
  EXPECT_EQ(text_of(wrong_case.error()), "contact introuvable dans le répertoire : martin_bob.json");
  // The refused start added no thread.
  EXPECT_TRUE(list_threads(data(), kServerId, key()).value().empty());
  auto a = start_conversation(data(), kServerId, key(), bob_).value();
  auto b = start_conversation(data(), kServerId, key(), carol_).value();
  EXPECT_NE(a, b);
  EXPECT_EQ(list_threads(data(), kServerId, key()).value().size(), 2u);
}

TEST_F(ConversationStoreTest, MessagesComeBackOldestFirstAndAppendsKeepTheCompactForm) {
  auto s = store();
  auto id = s.ensure_thread(bob_).value();
  // Stored in the order 30, 10, 20, 20. The third message is appended directly as the user's own,
  // and the fourth ties with it at 20.
  ASSERT_TRUE(s.append_received_message(id, "m1", "trois", 30).has_value());
  ASSERT_TRUE(s.append_received_message(id, "m2", "un", 10).has_value());
  ASSERT_TRUE(s.append_to_thread(id, StoredMessage{"m3", true, "deux-a", 20}).has_value());
  ASSERT_TRUE(s.append_received_message(id, "m4", "deux-b", 20).has_value());

  auto messages = open_thread_messages(data(), kServerId, key(), id).value();
  std::vector<std::string> order;
  for (const auto& m : messages) order.push_back(m.message_id);
  // Opening sorts by timestamp, oldest first. The tie at 20 keeps storing order (m3 before m4), so
  // the sort must be stable.
  EXPECT_EQ(order, (std::vector<std::string>{"m2", "m3", "m4", "m1"}));

  // The file keeps the storing order and is exactly the compact JSON of the whole list.
  auto in_file = load_thread(data(), kServerId, key(), id).value();
  ASSERT_EQ(in_file.size(), 4u);
  EXPECT_EQ(in_file[0].message_id, "m1");
  // After four appends the plaintext is exactly the compact JSON of the whole list, with no trace
  // of how it grew.
  EXPECT_EQ(plaintext_of(thread_file_path(data(), kServerId, id).value()),
            write_stored_messages(in_file).value().view());
  EXPECT_TRUE(staging_names().empty());
}

TEST_F(ConversationStoreTest, ReceivingMarksUnreadAndOpeningClearsItOnce) {
  auto s = store();
  auto id = s.ensure_thread(bob_).value();
  // The creation time stands as last_message_at until a newer message arrives.
  const auto created = list_threads(data(), kServerId, key()).value()[0].last_message_at;
  ASSERT_TRUE(s.append_received_message(id, "old", "ancien", created - 100).has_value());
  auto t = list_threads(data(), kServerId, key()).value()[0];
  EXPECT_TRUE(t.unread);
  EXPECT_EQ(t.last_message_at, created);  // an older message does not lower it
  ASSERT_TRUE(s.append_received_message(id, "new", "récent", created + 100).has_value());
  // A newer message raises last_message_at to its own timestamp.
  EXPECT_EQ(list_threads(data(), kServerId, key()).value()[0].last_message_at, created + 100);
  auto meta = load_metadata(data(), kServerId, key()).value();
  // Both received ids are recorded in the metadata.
  EXPECT_EQ(meta.threads[0].known_message_ids, (std::unordered_set<std::string>{"old", "new"}));

  EXPECT_EQ(open_thread_messages(data(), kServerId, key(), id).value().size(), 2u);
  // Opening the thread cleared the unread flag.
  EXPECT_FALSE(list_threads(data(), kServerId, key()).value()[0].unread);
  // Already read: nothing is written.
  const auto sealed = velnari_test_support::read_file(metadata_path());
  EXPECT_EQ(open_thread_messages(data(), kServerId, key(), id).value().size(), 2u);
  EXPECT_EQ(velnari_test_support::read_file(metadata_path()), sealed);
}

// What a stop between the thread file and metadata.enc leaves: the message in
// its thread, unknown to the metadata; the next synchronisation brings it again.
TEST_F(ConversationStoreTest, AMessageAlreadyInItsThreadIsKeptOnce) {
  auto s = store();
  auto id = s.ensure_thread(bob_).value();
  // Writes only the thread file, leaving metadata.enc without m1, as a stop between the two writes
  // would.
  ASSERT_TRUE(s.append_to_thread(id, StoredMessage{"m1", false, "une fois", 1700000000}).has_value());
  const auto thread_bytes = velnari_test_support::read_file(thread_file_path(data(), kServerId, id).value());

  // Receiving m1 again leaves the thread file byte-identical and only records m1 among the known
  // ids.
  ASSERT_TRUE(s.append_received_message(id, "m1", "une fois", 1700000000).has_value());
  EXPECT_EQ(velnari_test_support::read_file(thread_file_path(data(), kServerId, id).value()), thread_bytes);
  EXPECT_EQ(open_thread_messages(data(), kServerId, key(), id).value().size(), 1u);
  EXPECT_TRUE(load_metadata(data(), kServerId, key()).value().threads[0].known_message_ids.contains("m1"));
}

TEST_F(ConversationStoreTest, ListingIsNewestFirstWithTiesInMetadataOrder) {
  MetadataFile m;
  const std::vector<std::string> ids = {"a", "b", "c", "d"};
  // Times 5, 9, 5, -1 list as b(9), then a and c (both 5, a first in the metadata), then d(-1).
  const std::vector<std::int64_t> times = {5, 9, 5, -1};
  for (std::size_t i = 0; i < ids.size(); ++i)
    m.threads.push_back(ThreadMetadata{ids[i], bob_, "Bob", "Martin", times[i], false, {}});
  // Written directly, so the listing's order comes from these times and this order alone.
  ASSERT_TRUE(save_metadata(data(), kServerId, key(), m).has_value());
  std::vector<std::string> order;
  const auto listed = list_threads(data(), kServerId, key()).value();
  for (const auto& t : listed) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST_F(ConversationStoreTest, MetadataAndThreadFilesMustAgree) {
  const std::string listed = "11111111111111111111111111111111";
  const std::string orphan_id = "22222222222222222222222222222222";
  MetadataFile m{{ThreadMetadata{listed, bob_, "Bob", "Martin", 1, false, {}}}};
  ASSERT_TRUE(save_metadata(data(), kServerId, key(), m).has_value());
  // A thread listed in the metadata with no file opens as empty.
  EXPECT_TRUE(open_thread_messages(data(), kServerId, key(), listed).value().empty());

  // A thread file with no entry in the metadata is not found: only the metadata decides which
  // threads exist.
  ASSERT_TRUE(save_thread(data(), kServerId, key(), orphan_id, {{"m", false, "x", 1}}).has_value());
  auto orphan = open_thread_messages(data(), kServerId, key(), orphan_id);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind, Kind::ThreadNotFound);
}

TEST_F(ConversationStoreTest, AStoreSealedToAReplacedKeyIsSetAsideAndANewOneStarts) {
  // What a key replacement leaves: the store sealed to the old key only.
  fs::create_directories(messages_dir(data(), kServerId).value());
  const fs::path plain = data() / "plain.json";
  velnari_test_support::write_file(plain, std::string(R"({"threads":[]})"));
  std::vector<rsa_core::RsaPublicKey> bob{test::fixture_public_key(FixtureKey::Bob)};
  // Sealed to Bob's key only, so Alice's key cannot open it.
  ASSERT_TRUE(rsa_enveloppe::seal_for_recipients(plain, metadata_path(), bob).has_value());
  const auto old_bytes = velnari_test_support::read_file(metadata_path());

  // Listing still succeeds, with an empty list.
  auto listed = list_threads(data(), kServerId, key());
  ASSERT_TRUE(listed.has_value()) << text_of(listed.error());
  EXPECT_TRUE(listed->empty());
  // The old store goes beside the messages folder, in a folder named by a fixed prefix and the
  // lowercase hexadecimal fingerprint of the key it was sealed to.
  const fs::path aside = messages_dir(data(), kServerId).value().parent_path() /
                         ("reraderavi-ancienne-cle-" +
                          velnari_commun::hex_lower(velnari_test_support::fixture_fingerprint(FixtureKey::Bob)));
  // The moved file keeps its sealed bytes unchanged.
  EXPECT_EQ(velnari_test_support::read_file(aside / "metadata.enc"), old_bytes);

  // The new store works, and a second replacement keeps the first one aside.
  ASSERT_TRUE(start_conversation(data(), kServerId, key(), bob_).has_value());
  EXPECT_EQ(list_threads(data(), kServerId, key())->size(), 1u);
  // Empties the messages folder and reseals to Bob, to make a second replacement by the same key.
  fs::remove_all(messages_dir(data(), kServerId).value());
  fs::create_directories(messages_dir(data(), kServerId).value());
  ASSERT_TRUE(rsa_enveloppe::seal_for_recipients(plain, metadata_path(), bob).has_value());
  ASSERT_TRUE(list_threads(data(), kServerId, key()).has_value());
  EXPECT_TRUE(fs::exists(aside / "metadata.enc"));
  // The first set-aside folder is kept, and the second gets the same name with a "-2" suffix.
  EXPECT_TRUE(fs::exists(aside.string() + "-2"));
}

TEST_F(ConversationStoreTest, UnreadableFilesAreReported) {
  fs::create_directories(messages_dir(data(), kServerId).value());
  const fs::path plain = data() / "plain.json";
  // Sealed to the right key, but not the JSON form.
  velnari_test_support::write_file(plain, std::string(R"({"threads":[{"id":"t"}]})"));
  std::vector<rsa_core::RsaPublicKey> own{key().public_key()};
  ASSERT_TRUE(rsa_enveloppe::seal_for_recipients(plain, metadata_path(), own).has_value());
  auto bad = list_threads(data(), kServerId, key());
  ASSERT_FALSE(bad.has_value());
  // rfind with position 0 tests that the text starts with the prefix naming ThreadMetadata.
  EXPECT_EQ(bad.error().kind, Kind::Serialization);
  EXPECT_EQ(text_of(bad.error()).rfind("erreur de sérialisation : struct ThreadMetadata", 0), 0u)
      << text_of(bad.error());

  // Not a sealed file at all.
  velnari_test_support::write_file(metadata_path(), std::string("ENC"));
  auto truncated = list_threads(data(), kServerId, key());
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind, Kind::Envelope);
}

TEST_F(ConversationStoreTest, AReplacedOrMissingKeyFileStopsEveryOperation) {
  auto id = start_conversation(data(), kServerId, key(), bob_).value();
  const std::string wrong = "mot de passe de la clé de chiffrement incorrect";
  // Another key (as a create or an import would leave it), then no key at all.
  test::install_key(data(), FixtureKey::Dave);
  // The first round runs with Dave's key file, the second with no key file. Every operation must
  // stop with the wrong-password text in both.
  for (int round = 0; round < 2; ++round) {
    auto listed = list_threads(data(), kServerId, key());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(text_of(listed.error()), wrong);
    auto opened = open_thread_messages(data(), kServerId, key(), id);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(text_of(opened.error()), wrong);
    auto started = start_conversation(data(), kServerId, key(), carol_);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(text_of(started.error()), wrong);
    // Removes the key file for the next round.
    fs::remove(content_key_dir(data()) / kContentKeyFile);
  }
  // The same bytes back: the key is the file's again.
  test::install_key(data(), FixtureKey::Alice);
  EXPECT_EQ(list_threads(data(), kServerId, key()).value().size(), 1u);
}

TEST_F(ConversationStoreTest, StagingFilesNeverOutliveASealOrAnOpen) {
  const fs::path destination = data() / "occupied";
  fs::create_directories(destination / "inside");  // a folder cannot be replaced by the sealed file
  std::vector<rsa_core::RsaPublicKey> own{key().public_key()};
  // A directory already at the destination makes the seal fail as an envelope error, and the
  // staging folder is still emptied.
  auto failed = write_sealed_file(data(), kServerId, velnari_commun::as_bytes("secret"), destination, own);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::Envelope);
  EXPECT_TRUE(staging_names().empty());

  // Opening a missing file fails the same way and leaves no staging file.
  auto missing = open_sealed_file(data(), kServerId, data() / "absent.enc", key().private_key());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::Envelope);
  EXPECT_TRUE(staging_names().empty());

  // An empty recipient list is refused with its own message, and the destination is never created.
  auto none = write_sealed_file(data(), kServerId, velnari_commun::as_bytes("x"), data() / "y.enc", {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(text_of(none.error()), "aucun destinataire fourni");
  EXPECT_TRUE(staging_names().empty());
  EXPECT_FALSE(fs::exists(data() / "y.enc"));

  // The missing parent folder a is created, and the sealed text opens back to "ok".
  ASSERT_TRUE(write_sealed_file(data(), kServerId, velnari_commun::as_bytes("ok"), data() / "a" / "b.enc", own));
  EXPECT_EQ(
      velnari_commun::as_text(open_sealed_file(data(), kServerId, data() / "a" / "b.enc", key().private_key()).value()),
      "ok");
  EXPECT_TRUE(staging_names().empty());
}

TEST_F(ConversationStoreTest, ResetEmptiesTheStagingFolder) {
  fs::create_directories(staging_dir(data(), kServerId).value());
  // A leftover staging file, such as an interrupted operation could leave.
  velnari_test_support::write_file(staging_dir(data(), kServerId).value() / "left.tmp", std::string("plaintext"));
  // Removes the contents but keeps the folder.
  reset_tmp_dir(data(), kServerId);
  EXPECT_TRUE(fs::is_directory(staging_dir(data(), kServerId).value()));
  EXPECT_TRUE(staging_names().empty());
  // A server id for which no folder exists yet.
  const std::string never_seen = "0f0e0d0c-0b0a-0908-0706-050403020100";
  reset_tmp_dir(data(), never_seen);  // creates the folders, reports nothing
  EXPECT_TRUE(fs::is_directory(staging_dir(data(), never_seen).value()));
}

// What a send seals by, read outside the operation from what the store last
// read or wrote: it follows the store's own writes, gives nothing for a thread
// file changed behind the store, and agrees with the files throughout a run
// of appends on another thread.
TEST_F(ConversationStoreTest, TheSealingFactsASendReadsFollowTheStoresOwnWrites) {
  auto s = store();
  const std::string id = s.ensure_thread(bob_).value();
  // A thread the store has never seen has no published facts.
  EXPECT_EQ(s.published_sealing("inconnu"), std::nullopt);
  EXPECT_EQ(s.published_sealing(id), (ThreadSealing{bob_, false}));  // no file yet
  ASSERT_TRUE(s.append_received_message(id, "m1", "un", 1).has_value());
  EXPECT_EQ(s.published_sealing(id), (ThreadSealing{bob_, false}));
  // A sent message sets user_wrote in the published facts.
  ASSERT_TRUE(s.append_sent_message(id, StoredMessage{"m2", true, "deux", 2}).has_value());
  EXPECT_EQ(s.published_sealing(id), (ThreadSealing{bob_, true}));
  // thread_sealing reads the facts from the files and agrees with what was published.
  EXPECT_EQ(s.thread_sealing(id).value(), (ThreadSealing{bob_, true}));

  // Rewritten by another store: read again from the files.
  auto other = store();
  // The other store rewrites the thread file without the sent message.
  ASSERT_TRUE(other.save_thread(id, {StoredMessage{"m1", false, "un", 1}}).has_value());
  // The file changed behind s, so its published facts are dropped rather than kept stale.
  EXPECT_EQ(s.published_sealing(id), std::nullopt);
  // Reading from the files finds no message from the user, and publishes that answer again.
  EXPECT_EQ(s.thread_sealing(id).value(), (ThreadSealing{bob_, false}));
  EXPECT_EQ(s.published_sealing(id), (ThreadSealing{bob_, false}));
  // A thread the list gained behind it is unknown until the list is read again.
  const std::string with_carol = other.ensure_thread(carol_).value();
  EXPECT_EQ(s.published_sealing(with_carol), std::nullopt);
  EXPECT_EQ(s.thread_sealing(with_carol).value(), (ThreadSealing{carol_, false}));
  EXPECT_EQ(s.published_sealing(with_carol), (ThreadSealing{carol_, false}));

  // Read from another thread while the store appends: never a wrong answer.
  std::atomic<bool> done = false;
  std::vector<std::optional<ThreadSealing>> seen;
  // Only the reader touches seen until join, so the vector needs no lock.
  std::thread reader([&] {
    while (!done) seen.push_back(s.published_sealing(id));
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(s.append_received_message(id, "r" + std::to_string(i), "encore", 10 + i).has_value());
  ASSERT_TRUE(s.append_sent_message(id, StoredMessage{"moi", true, "réponse", 40}).has_value());
  done = true;
  reader.join();
  bool wrote = false;
  // Each answer seen must name Bob, and user_wrote, once true, must never turn back to false.
  for (const auto& facts : seen) {
    if (!facts) continue;
    EXPECT_EQ(facts->contact_file_name, bob_);
    // Once the user's message is seen, it stays seen.
    EXPECT_TRUE(!wrote || facts->user_wrote);
    wrote = wrote || facts->user_wrote;
  }
  // After all the appends, the facts show the user's message.
  EXPECT_EQ(s.published_sealing(id), (ThreadSealing{bob_, true}));
}

TEST_F(ConversationStoreTest, AStoreNoticesFilesChangedBehindIt) {
  auto s = store();
  auto id = s.ensure_thread(bob_).value();
  ASSERT_TRUE(s.append_received_message(id, "m1", "un", 1).has_value());
  // Another writer adds a thread and a message.
  auto other = store();
  auto id2 = other.ensure_thread(carol_).value();
  // The other store appends m2 to Bob's thread, which s has already written to.
  ASSERT_TRUE(other.append_received_message(id, "m2", "deux", 2).has_value());
  // metadata() rereads the changed file and finds both threads.
  EXPECT_EQ(s.metadata().value()->threads.size(), 2u);
  // Appending after the change keeps the other writer's m2: the file reads m1, m2, m3.
  ASSERT_TRUE(s.append_received_message(id, "m3", "trois", 3).has_value());
  auto in_file = load_thread(data(), kServerId, key(), id).value();
  ASSERT_EQ(in_file.size(), 3u);
  EXPECT_EQ(in_file[1].message_id, "m2");
  EXPECT_NE(id2, id);
}

}  // namespace
}  // namespace reraderavi

namespace reraderavi {
namespace {

// metadata.enc after each change, read back from the disk: the ids a received
// message adds, and whatever a caller changed in the list it took for writing.
TEST_F(ConversationStoreTest, MetadataOnDiskFollowsEveryChangeOfTheKnownIds) {
  using Ids = std::unordered_set<std::string>;
  auto s = store();
  const std::string with_bob = s.ensure_thread(bob_).value();
  const std::string with_carol = s.ensure_thread(carol_).value();
  // Each step is a change and the known ids each thread must show on disk after it.
  struct Step {
    const char* name;
    std::function<void()> change;
    Ids bob;
    Ids carol;
  };
  // ASSERT inside the lambda returns only from the lambda, so each id is checked on its own.
  auto receive = [&](const std::string& thread, const char* id) {
    ASSERT_TRUE(s.append_received_message(thread, id, "texte", 5).has_value()) << id;
  };
  // Finds a thread by id; both ids are always present, so the iterator is dereferenced unchecked.
  auto thread_of = [](MetadataFile& m, const std::string& id) -> ThreadMetadata& {
    return *std::find_if(m.threads.begin(), m.threads.end(), [&](const ThreadMetadata& t) { return t.id == id; });
  };
  const Step steps[] = {
      {"received in both threads",
       [&] { receive(with_bob, "m1"), receive(with_carol, "m2"), receive(with_bob, "m3"); },
       {"m1", "m3"},
       {"m2"}},
      {"changed in the list taken for writing, then a message",
       [&] {
         // metadata() hands out the store's own list for writing. These in-place changes must
         // reach disk with the next received message.
         MetadataFile& m = *s.metadata().value();
         thread_of(m, with_bob).known_message_ids.erase("m1");
         thread_of(m, with_carol).known_message_ids.insert("x");
         receive(with_bob, "m4");
       },
       {"m3", "m4"},
       {"m2", "x"}},
      {"list replaced, then a message",
       [&] {
         // A copy of the read-only list, changed and then saved whole in place of the old one.
         MetadataFile m = *s.read_only_metadata().value();
         thread_of(m, with_carol).known_message_ids = {"y"};
         ASSERT_TRUE(s.save_metadata(std::move(m)).has_value());
         receive(with_carol, "m5");
       },
       {"m3", "m4"},
       {"y", "m5"}},
      {"read only, then a message and the same message again",
       [&] {
         ASSERT_TRUE(s.read_only_metadata().has_value());
         // Receiving the same id twice adds it only once.
         receive(with_bob, "m6"), receive(with_bob, "m6");
       },
       {"m3", "m4", "m6"},
       {"y", "m5"}},
      {"written by another store, then a message",
       [&] {
         // Another store's m7 must survive s's next write, so s has to reread the list first.
         ASSERT_TRUE(store().append_received_message(with_bob, "m7", "t", 6));
         receive(with_carol, "m8");
       },
       {"m3", "m4", "m6", "m7"},
       {"y", "m5", "m8"}},
  };
  // After each step, metadata.enc is decrypted and parsed. Both threads' ids are compared, and the
  // whole list must equal what s reads back.
  for (const auto& step : steps) {
    step.change();
    auto on_disk = read_metadata_file(plaintext_of(metadata_path()));
    ASSERT_TRUE(on_disk.has_value()) << step.name;
    ASSERT_EQ(on_disk->threads.size(), 2u) << step.name;
    EXPECT_EQ(thread_of(*on_disk, with_bob).known_message_ids, step.bob) << step.name;
    EXPECT_EQ(thread_of(*on_disk, with_carol).known_message_ids, step.carol) << step.name;
    EXPECT_EQ(*on_disk, *s.read_only_metadata().value()) << step.name;
  }
}

}  // namespace
}  // namespace reraderavi
