#include "reraderavi/session/local_folder_transport.hpp"

#include "reraderavi/store/conversations/message.hpp"

#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::list_names;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

constexpr std::string_view kUser = "b0b00000-0000-4000-8000-000000000002";

std::unique_ptr<LocalFolderTransport> transport_in(const fs::path& folder, std::string user = std::string(kUser)) {
  auto made = LocalFolderTransport::create(folder, std::move(user));
  EXPECT_TRUE(made.has_value());
  return made ? std::move(*made) : nullptr;
}

std::vector<std::string> listed_names(LocalFolderTransport& transport) {
  auto listed = transport.list_waiting_messages();
  EXPECT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& item : listed.value_or(std::vector<WaitingMessage>{}))
    names.push_back(std::get<WaitingFile>(item).path.filename().string());
  return names;
}

TEST(LocalFolderTransport, RefusesUserIdentifiersThatAreNoUuid) {
  TempDir dir;
  for (std::string bad : {"../x", "", "b0b00000-0000-4000-8000-00000000000", "b0b00000/0000-4000-8000-000000000002",
                          "b0b00000-0000-4000-8000-0000000000g2"}) {
    auto made = LocalFolderTransport::create(dir.path(), bad);
    ASSERT_FALSE(made.has_value()) << bad;
    EXPECT_EQ(fmt_transport_error(made.error()), "réponse du serveur non conforme : identifiant utilisateur invalide");
  }
  EXPECT_TRUE(list_names(dir.path()).empty());
  // Capitals are a UUID all the same, and the folder keeps the stored form.
  auto upper = transport_in(dir.path(), "B0B00000-0000-4000-8000-000000000002");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->incoming_folder(), dir.path() / "rx_B0B00000-0000-4000-8000-000000000002");
}

TEST(LocalFolderTransport, SubmitWritesANewEncFileInTheOutgoingFolder) {
  TempDir dir;
  auto transport = transport_in(dir / "partage" / "profond");
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto first = transport->submit_message(bytes, rsa_core::Fingerprint{});
  auto second = transport->submit_message(bytes, rsa_core::Fingerprint{});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, std::nullopt);
  const fs::path outgoing = dir / "partage" / "profond" / ("tx_" + std::string(kUser));
  auto names = list_names(outgoing);
  ASSERT_EQ(names.size(), 2u);
  for (const auto& name : names) {
    EXPECT_EQ(name.size(), 36u);
    EXPECT_TRUE(name.ends_with(".enc"));
    EXPECT_EQ(velnari_test_support::read_file(outgoing / name), bytes);
  }
}

TEST(LocalFolderTransport, SubmitRemovesItsOwnStaleTemporariesOnly) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  const fs::path tx = transport->outgoing_folder();
  const fs::path rx = transport->incoming_folder();
  const std::string temp = ".0123456789abcdef0123456789abcdef.enc.tmp-00112233aabbccdd";
  struct Entry {
    fs::path path;
    bool stale;
    bool removed;
  };
  const Entry entries[] = {
      {tx / temp, true, true},  // a deposit stopped part-way
      {tx / ".autre.enc.tmp-ffffffffffffffff", true, true},
      {tx / (temp + "x"), true, false},                            // not a temporary name
      {tx / ".0123.enc.tmp-00112233AABBCCDD", true, false},        // capitals: not drawn by us
      {tx / ".notes.txt.tmp-00112233aabbccdd", true, false},       // not a deposit's
      {tx / "0123456789abcdef0123456789abcdef.enc", true, false},  // a whole deposit the relay has yet to take
      {tx / ".fffffffffffffff0123456789abcdef.enc.tmp-0011223344556677", false, false},  // still being written?
      {rx / temp, true, false},                                                          // not the folder it writes
      {dir / temp, true, false},
  };
  fs::create_directories(tx);
  fs::create_directories(rx);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const Entry& e : entries) {
    write_file(e.path, std::string_view("x"));
    if (e.stale) fs::last_write_time(e.path, old);
  }
  // Named like a temporary but no regular file: a folder, and a link to an old file.
  fs::create_directories(tx / ".dossier.enc.tmp-0000000000000000");
  fs::last_write_time(tx / ".dossier.enc.tmp-0000000000000000", old);
  fs::create_symlink(dir / temp, tx / ".lien.enc.tmp-0000000000000000");

  ASSERT_TRUE(transport->submit_message(std::vector<std::uint8_t>{1}, rsa_core::Fingerprint{}).has_value());
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
  EXPECT_TRUE(fs::is_directory(tx / ".dossier.enc.tmp-0000000000000000"));
  EXPECT_TRUE(fs::is_symlink(tx / ".lien.enc.tmp-0000000000000000"));
  // Five kept, the two that are no regular files, and the new deposit.
  EXPECT_EQ(list_names(tx).size(), 8u);
}

TEST(LocalFolderTransport, SubmitFailureIsASystemError) {
  TempDir dir;
  write_file(dir / "fichier", std::string_view("x"));
  auto transport = transport_in(dir / "fichier");
  auto submitted = transport->submit_message(std::vector<std::uint8_t>{1}, rsa_core::Fingerprint{});
  ASSERT_FALSE(submitted.has_value());
  EXPECT_TRUE(fmt_transport_error(submitted.error()).starts_with("erreur système : "));
}

TEST(LocalFolderTransport, ListsEncFilesInPathOrder) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  EXPECT_TRUE(listed_names(*transport).empty());  // no rx_ folder yet

  const fs::path incoming = transport->incoming_folder();
  fs::create_directories(incoming);
  for (const char* name : {"b.enc", "a.enc", "C.ENC", "d.txt", "e.enc.bak", ".enc"}) write_file(incoming / name, name);
  EXPECT_EQ(listed_names(*transport), (std::vector<std::string>{"a.enc", "b.enc"}));

  auto none = transport->query_delivery_states(std::vector<std::string>{"00112233445566778899aabbccddeeff"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(LocalFolderTransport, UnreadableIncomingFolderFailsTheListing) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  // A file where the folder belongs cannot be listed, by root either.
  write_file(transport->incoming_folder(), std::string_view("pas un dossier"));
  auto listed = transport->list_waiting_messages();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, MessageTransportError::Kind::Io);
}

TEST(LocalFolderTransport, RefusingLeavesTheFileAcknowledgingDeletesIt) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  fs::create_directories(transport->incoming_folder());
  write_file(transport->incoming_folder() / "a.enc", std::string_view("contenu"));
  auto listed = transport->list_waiting_messages().value();
  ASSERT_EQ(listed.size(), 1u);

  auto bytes = transport->fetch_message(listed[0]);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "contenu");

  ASSERT_TRUE(transport->acknowledge_message(listed[0], true).has_value());
  EXPECT_EQ(listed_names(*transport), std::vector<std::string>{"a.enc"});
  ASSERT_TRUE(transport->acknowledge_message(listed[0], false).has_value());
  EXPECT_TRUE(listed_names(*transport).empty());
  // Already deleted by another client: no error.
  EXPECT_TRUE(transport->acknowledge_message(listed[0], false).has_value());

  // Listed, then taken by another client before it was read: no longer waiting.
  auto gone = transport->fetch_message(listed[0]);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, MessageTransportError::Kind::FileNotFound);
}

TEST(LocalFolderTransport, AFileBeyondTheClientsMaximumIsNotRead) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  fs::create_directories(transport->incoming_folder());
  write_file(transport->incoming_folder() / "a.enc", std::string(kMaxMessageFileBytes, 'a'));
  write_file(transport->incoming_folder() / "b.enc", std::string(kMaxMessageFileBytes + 1, 'b'));
  auto listed = transport->list_waiting_messages().value();
  ASSERT_EQ(listed.size(), 2u);
  auto at_bound = transport->fetch_message(listed[0]);
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ(at_bound->size(), kMaxMessageFileBytes);
  auto beyond = transport->fetch_message(listed[1]);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind, MessageTransportError::Kind::MessageTooLarge);
}

// Anyone who can write into the share may leave there, named like a message,
// what is no message file: none is listed, and none is read when asked for
// directly (as if it replaced a listed file). A pipe would hold the reading
// for ever, /dev/zero fill the memory.
TEST(LocalFolderTransport, OnlyRegularFilesAreListedOrRead) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  const fs::path incoming = transport->incoming_folder();
  fs::create_directories(incoming);
  write_file(incoming / "a.enc", std::string_view("contenu"));
  write_file(dir / "ailleurs.enc", std::string_view("ailleurs"));
  velnari_test_support::make_fifo(incoming / "tube.enc");
  fs::create_symlink("/dev/zero", incoming / "zero.enc");
  fs::create_symlink(dir / "ailleurs.enc", incoming / "lien.enc");
  fs::create_symlink(dir / "absent.enc", incoming / "brise.enc");
  fs::create_directory(incoming / "dossier.enc");
  const velnari_test_support::BoundSocket socket(incoming / "socket.enc");
  velnari_test_support::make_fifo(incoming / "tube.txt");  // not named like a message: not counted

  auto listed = transport->list_for_sync({}, {});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->messages.size(), 1u);
  EXPECT_EQ(std::get<WaitingFile>(listed->messages[0]).path, incoming / "a.enc");
  EXPECT_EQ(listed->special_entries, 6u);
  EXPECT_EQ(listed_names(*transport), std::vector<std::string>{"a.enc"});

  for (const char* name : {"tube.enc", "zero.enc", "lien.enc", "brise.enc", "dossier.enc", "socket.enc"}) {
    SCOPED_TRACE(name);
    TransportResult<std::vector<std::uint8_t>> fetched;
    EXPECT_TRUE(velnari_test_support::ends_while_nobody_writes(
        incoming / name, [&] { fetched = transport->fetch_message(WaitingFile{incoming / name}); }));
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fmt_transport_error(fetched.error()),
              "fichier illisible dans le dossier partagé : " + std::string(kNotARegularFileText));
  }
  // Another account's file, which this program may not open (the superuser may).
  if (::geteuid() != 0) {
    write_file(incoming / "interdit.enc", std::string_view("interdit"));
    fs::permissions(incoming / "interdit.enc", fs::perms::none);
    auto denied = transport->fetch_message(WaitingFile{incoming / "interdit.enc"});
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().kind, MessageTransportError::Kind::Unreadable);
    fs::remove(incoming / "interdit.enc");
  }
  auto read = transport->fetch_message(listed->messages[0]);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), "contenu");
  // Nothing was taken away or followed.
  EXPECT_EQ(velnari_test_support::read_file(dir / "ailleurs.enc").size(), 8u);
  EXPECT_EQ(list_names(incoming).size(), 8u);
}

// As over HTTPS, one synchronisation takes at most kMaxListedMessages, the
// first in path order; what the session keeps aside is listed beyond them,
// so that refused files left in the folder do not hide the others.
TEST(LocalFolderTransport, TheListingIsBoundedAndPassesOverWhatIsKeptAside) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  const fs::path incoming = transport->incoming_folder();
  fs::create_directories(incoming);
  constexpr std::size_t kFiles = kMaxListedMessages + 20;
  auto name = [](std::size_t i) {
    std::string digits = std::to_string(i);
    return std::string(4 - digits.size(), '0') + digits + ".enc";
  };
  // Created in reverse, so that the folder's own order is not path order.
  for (std::size_t i = kFiles; i-- > 0;) write_file(incoming / name(i), std::string_view("x"));

  auto paths_of = [](const std::vector<WaitingMessage>& listed) {
    std::vector<std::string> names;
    for (const auto& item : listed) names.push_back(std::get<WaitingFile>(item).path.filename().string());
    return names;
  };
  std::vector<std::string> first;
  for (std::size_t i = 0; i < kMaxListedMessages; ++i) first.push_back(name(i));
  EXPECT_EQ(listed_names(*transport), first);

  std::unordered_set<std::string> kept_aside = {(incoming / name(3)).string(), (incoming / name(7)).string(),
                                                (incoming / "parti.enc").string()};
  auto listed = transport->list_for_sync(kept_aside, {});
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kMaxListedMessages + 2; ++i) expected.push_back(name(i));
  EXPECT_EQ(paths_of(listed->messages), expected);
  EXPECT_EQ(listed->special_entries, 0u);
}

// A member of the share who puts a link where a folder of ours belongs: the
// link is not followed, whatever it leads to, and nothing is listed, read,
// deleted or written there.
TEST(LocalFolderTransport, FoldersThatAreLinksAreNotFollowed) {
  TempDir dir;
  auto transport = transport_in(dir / "partage");
  const fs::path elsewhere = dir / "ailleurs";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "a.enc", std::string_view("ailleurs"));
  fs::create_directories(dir / "partage");
  fs::create_directory_symlink(elsewhere, transport->incoming_folder());
  fs::create_directory_symlink(elsewhere, transport->outgoing_folder());
  const std::string rx_refused =
      "dossier du partage remplacé par un lien, qui n'est pas suivi : rx_" + std::string(kUser);
  const std::string tx_refused =
      "dossier du partage remplacé par un lien, qui n'est pas suivi : tx_" + std::string(kUser);

  auto listed = transport->list_for_sync({}, {});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, MessageTransportError::Kind::LinkedFolder);
  EXPECT_EQ(fmt_transport_error(listed.error()), rx_refused);
  // Named without a listing, as a held message is when the user decides.
  const WaitingFile named{transport->incoming_folder() / "a.enc"};
  auto fetched = transport->fetch_message(named);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fmt_transport_error(fetched.error()), rx_refused);
  auto deleted = transport->acknowledge_message(named, false);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(fmt_transport_error(deleted.error()), rx_refused);
  auto submitted = transport->submit_message(std::vector<std::uint8_t>{1, 2, 3}, rsa_core::Fingerprint{});
  ASSERT_FALSE(submitted.has_value());
  EXPECT_EQ(fmt_transport_error(submitted.error()), tx_refused);
  EXPECT_EQ(list_names(elsewhere), std::vector<std::string>{"a.enc"});
  EXPECT_EQ(velnari_test_support::read_file(elsewhere / "a.enc").size(), 8u);
}

// The folder is opened once by the listing: a member who then puts a link to
// another folder in its place changes neither what is read nor what is deleted.
TEST(LocalFolderTransport, ALinkPutInPlaceOfTheFolderAfterTheListingChangesNothing) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  const fs::path incoming = transport->incoming_folder();
  fs::create_directories(incoming);
  write_file(incoming / "a.enc", std::string_view("du partage"));
  const fs::path elsewhere = dir / "ailleurs";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "a.enc", std::string_view("d'ailleurs"));
  auto listed = transport->list_waiting_messages();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);

  fs::rename(incoming, dir / "ancien");
  fs::create_directory_symlink(elsewhere, incoming);
  auto bytes = transport->fetch_message(listed->front());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "du partage");
  ASSERT_TRUE(transport->acknowledge_message(listed->front(), false).has_value());
  EXPECT_TRUE(list_names(dir / "ancien").empty());
  EXPECT_EQ(list_names(elsewhere), std::vector<std::string>{"a.enc"});
  // The next listing opens the folder again, and refuses the link.
  EXPECT_EQ(transport->list_waiting_messages().error().kind, MessageTransportError::Kind::LinkedFolder);
}

// Another program holding a lease on a file makes its opening fail at once:
// that file is not read this time, and is read once the lease is given up.
TEST(LocalFolderTransport, ALeasedFileIsNotReadThisTimeOnly) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  fs::create_directories(transport->incoming_folder());
  write_file(transport->incoming_folder() / "a.enc", std::string_view("contenu"));
  velnari_test_support::LeasedFile lease(transport->incoming_folder() / "a.enc");
  if (!lease.held()) GTEST_SKIP() << "no lease granted here";
  auto listed = transport->list_waiting_messages().value();
  ASSERT_EQ(listed.size(), 1u);
  auto held = transport->fetch_message(listed[0]);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind, MessageTransportError::Kind::NotReadNow);
  EXPECT_EQ(fmt_transport_error(held.error()),
            "fichier du dossier partagé non lu cette fois : " + std::string(std::strerror(EWOULDBLOCK)));
  lease.release();
  auto read = transport->fetch_message(listed[0]);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), "contenu");
}

// A folder filled with entries is examined in slices: between two, the
// listing looks at the lock and the deadline and ends at once on either; it
// examines no more than kMaxExaminedEntries in any case.
TEST(LocalFolderTransport, TheListingEndsOnTheStopOrTheDeadlineAndPastItsBound) {
  TempDir dir;
  auto transport = transport_in(dir.path());
  const fs::path incoming = transport->incoming_folder();
  fs::create_directories(incoming);
  for (std::uint32_t i = 0; i < kMaxExaminedEntries; ++i)
    write_file(incoming / ("bruit-" + std::to_string(i)), std::string_view());

  struct Case {
    const char* name;
    int stop_at_read;      // the clock read that asks for the stop; 0: none
    int deadline_at_read;  // the first clock read past the deadline; 0: none
    std::uint32_t examined;
  };
  const Case cases[] = {
      {"stop asked at the second look", 2, 0, kListingCheckInterval},
      {"deadline passed at the third look", 0, 3, 2 * kListingCheckInterval},
      {"neither", 0, 0, kMaxExaminedEntries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velnari_commun::StopSource lock;
    int reads = 0;
    const auto start = std::chrono::steady_clock::now();
    ListingBounds bounds{lock.get_token(), velnari_commun::Deadline(start + std::chrono::minutes(2), [&] {
                           ++reads;
                           if (reads == c.stop_at_read) lock.request_stop();
                           const bool past = c.deadline_at_read != 0 && reads >= c.deadline_at_read;
                           return start + (past ? std::chrono::minutes(3) : std::chrono::minutes(0));
                         })};
    auto listed = transport->list_for_sync({}, bounds);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->examined_entries, c.examined);
    EXPECT_FALSE(listed->examination_cut);
    // Nothing is looked at once the listing has ended.
    if (c.stop_at_read != 0) {
      EXPECT_EQ(reads, c.stop_at_read);
    }
    if (c.deadline_at_read != 0) {
      EXPECT_EQ(reads, c.deadline_at_read);
    }
  }

  // One entry more than the bound: the last one is not examined.
  write_file(incoming / "zz.enc", std::string_view("x"));
  auto full = transport->list_for_sync({}, {});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->examined_entries, kMaxExaminedEntries);
  EXPECT_TRUE(full->examination_cut);
}

}  // namespace
}  // namespace reraderavi
