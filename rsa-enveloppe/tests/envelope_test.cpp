/*
 * Tests sealing and opening through round trips in a temporary folder and against stored vectors.
 * The vector table in cases.tsv gives, for each encrypted file, the key to open it with and the
 * expected outcome. The fixture class writes a random message of 2 MiB plus 5 bytes before each
 * test. Helpers turn each result into an outcome name and into its error text, so tests check both
 * the variant and the wording. Folder listings confirm that every failure leaves no partial or
 * temporary file. A subclass builds containers from hand-made recipient entries under a file key
 * the test holds.
 */
#include "rsa_enveloppe/envelope.hpp"

#include "aes_core/crypto.hpp"
#include "aes_core/format.hpp"
#include "aes_core/stream.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_core/wrap.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_test_support/fixture_keys.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using aes_core::FormatError;
using rsa_core::RsaCoreError;
using rsa_core::RsaPrivateKey;
using rsa_core::RsaPublicKey;
using rsa_enveloppe::EnvelopeError;
using rsa_enveloppe::format_envelope_error;
using rsa_enveloppe::open_for_recipient;
using rsa_enveloppe::seal_for_recipients;
using velnari_test_support::FixtureKey;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// Root folder of the stored vectors and of the extra key files.
const fs::path kDataDir = VELNARI_TEST_DATA_DIR;

// Full expected texts: the kind's lead followed by the inner error's text. The whole string is
// compared, so any change in wording makes the tests fail.
const std::string kBadHeaderText =
    "erreur de format/chiffrement sous-jacent : en-tête invalide (magic ou version incompatible)";
const std::string kNoMatchText =
    "aucune entrée de destinataire de ce fichier ne correspond à l'empreinte de cette clé privée";
const std::string kPasswordFileText = "ce fichier a été chiffré avec un mot de passe, pas pour une clé RSA";
const std::string kUnsealText =
    "erreur RSA sous-jacente : échec du descellement OAEP (clé privée incorrecte ou donnée altérée)";
// Only this lead is fixed, because the system message that follows it varies; tests check it with
// starts_with.
const std::string kIoLead = "erreur de format/chiffrement sous-jacent : erreur système : ";

std::string text_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Throws instead of asserting, so it can be used inside helpers and initializers that return a
// value.
RsaPrivateKey private_key_from(const std::string& pem) {
  auto key = rsa_core::private_key_from_pkcs8_pem(pem, std::nullopt);
  if (!key) throw std::runtime_error("fixture key does not load");
  return *key;
}

// The cache parses each fixture PEM once per process. The returned references stay valid because
// std::map never moves its nodes when new keys are inserted.
const RsaPrivateKey& fixture(FixtureKey which) {
  static std::map<FixtureKey, RsaPrivateKey> cache;
  auto found = cache.find(which);
  if (found == cache.end())
    found = cache.emplace(which, private_key_from(velnari_test_support::fixture_key_pem(which))).first;
  return found->second;
}

RsaPublicKey public_of(FixtureKey which) { return rsa_core::to_public_key(fixture(which)); }

// The fingerprint as a byte vector, so it can be compared directly with RecipientEntry::id.
Bytes fingerprint_bytes(const RsaPrivateKey& key) {
  const auto fp = rsa_core::public_key_fingerprint(rsa_core::to_public_key(key));
  return Bytes(fp.begin(), fp.end());
}

Bytes random_bytes(std::size_t size) {
  Bytes bytes(size);
  velnari_commun::fill_random(bytes);
  return bytes;
}

// The outcome as the vectors spell it: "ok", a variant, or "Format:" and the inner variant.
std::string outcome(const std::expected<void, EnvelopeError>& result) {
  if (result) return "ok";
  // These arrays are indexed by enum value, so each list must follow the declaration order of its
  // enum. For example, Kind::Format is 3, which gives "Format".
  static const char* const kinds[] = {"NoRecipients", "PasswordFile", "NoMatchingEntry", "Format", "Rsa"};
  static const char* const formats[] = {"WrongPassword", "Corrupt", "Truncated", "BadHeader", "Io", "Crypto"};
  std::string text = kinds[static_cast<int>(result.error().kind)];
  // Format errors add the inner kind, as in "Format:Truncated", because the vectors distinguish
  // between those kinds.
  if (result.error().kind == EnvelopeError::Kind::Format)
    text += std::string(":") + formats[static_cast<int>(result.error().format.kind)];
  return text;
}

std::string error_text(const std::expected<void, EnvelopeError>& result) {
  return result ? std::string("(success)") : format_envelope_error(result.error());
}

struct VectorCase {
  std::string name;
  std::string key_file;
  std::string expected;
};

// The rows are tab-separated as name, key file and expected outcome. The first line holds column
// names and is skipped, blank lines are skipped, and any extra columns are ignored.
std::vector<VectorCase> read_cases() {
  std::ifstream in(kDataDir / "envelope" / "cases.tsv");
  std::vector<VectorCase> cases;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream row(line);
    VectorCase c;
    std::getline(row, c.name, '\t');
    std::getline(row, c.key_file, '\t');
    std::getline(row, c.expected, '\t');
    cases.push_back(c);
  }
  return cases;
}

TEST(EnvelopeVectors, EachCaseGivesItsOutcomeAndFailuresLeaveTheDestinationAsItWas) {
  const auto cases = read_cases();
  // The row count is pinned at 12, so a lost or added row fails here instead of silently changing
  // coverage.
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = kDataDir / "envelope";
    const RsaPrivateKey key = private_key_from(text_of_file(folder / c.key_file));
    TempDir dir;
    // The destination starts with known content. A failure must leave that content in place, and a
    // success must replace it.
    write_file(dir / "out.plain", std::string_view("ancien contenu"));

    const auto result = open_for_recipient(folder / (c.name + ".enc"), dir / "out.plain", key);

    EXPECT_EQ(outcome(result), c.expected) << error_text(result);
    // The folder must hold only out.plain afterwards, which shows that no temporary file is left
    // behind.
    EXPECT_EQ(list_names(dir.path()), Names{"out.plain"});
    if (c.expected == "ok")
      EXPECT_EQ(read_file(dir / "out.plain"), read_file(folder / (c.name + ".plain")));
    else
      EXPECT_EQ(text_of_file(dir / "out.plain"), "ancien contenu");
  }
}

TEST(EnvelopeVectors, TheEntryAfterABadlyWrappedMatchingOneWouldOpenTheFile) {
  // Shows that the Rsa outcome above comes from trying only the first matching entry.
  const fs::path file = kDataDir / "envelope" / "first-entry-unwraps-badly.enc";
  // Both entries carry Alice's fingerprint and the second one unwraps and decrypts correctly, so a
  // failure on this vector can only come from the opener stopping at the first entry.
  auto kind = aes_core::inspect_sealed_file(file);
  ASSERT_TRUE(kind.has_value());
  ASSERT_EQ(kind->entries.size(), 2u);
  const RsaPrivateKey& alice = fixture(FixtureKey::Alice);
  EXPECT_EQ(kind->entries[0].id, fingerprint_bytes(alice));
  EXPECT_EQ(kind->entries[1].id, fingerprint_bytes(alice));
  auto second = rsa_core::unseal_file_key(alice, kind->entries[1].wrapped_key);
  ASSERT_TRUE(second.has_value());
  TempDir dir;
  aes_core::FileKey key(std::span<const std::uint8_t, 32>(second->data(), 32));
  EXPECT_TRUE(aes_core::decrypt_file_with_content_key(file, dir / "out", std::move(key)).has_value());
}

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With 2 MiB plus 5 bytes the sealed size below counts three 16-byte tags, so the content
    // spans several chunks and the last one is short.
    plain_ = random_bytes(2 * 1048576 + 5);
    write_file(dir_ / "message", plain_);
  }

  std::expected<void, EnvelopeError> seal(const std::vector<RsaPublicKey>& keys) {
    return seal_for_recipients(dir_ / "message", dir_ / "sealed", keys);
  }
  std::expected<void, EnvelopeError> open(FixtureKey who, const std::string& out) {
    return open_for_recipient(dir_ / "sealed", dir_ / out, fixture(who));
  }
  std::vector<aes_core::RecipientEntry> entries() {
    auto kind = aes_core::inspect_sealed_file(dir_ / "sealed");
    EXPECT_TRUE(kind.has_value());
    return kind ? kind->entries : std::vector<aes_core::RecipientEntry>{};
  }

  TempDir dir_;
  Bytes plain_;
};

TEST_F(EnvelopeTest, SealedToTwoKeysEachOpensToThePlaintextAndAThirdKeyFindsNoEntry) {
  ASSERT_TRUE(seal({public_of(FixtureKey::Alice), public_of(FixtureKey::Bob)}).has_value());

  const auto stored = entries();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, fingerprint_bytes(fixture(FixtureKey::Alice)));
  EXPECT_EQ(stored[1].id, fingerprint_bytes(fixture(FixtureKey::Bob)));
  // A 512-byte wrap is the size of a 4096-bit modulus, since the OAEP output is as long as the
  // modulus.
  EXPECT_EQ(stored[0].wrapped_key.size(), 512u);
  EXPECT_EQ(stored[1].wrapped_key.size(), 512u);

  ASSERT_TRUE(open(FixtureKey::Alice, "by-alice").has_value());
  ASSERT_TRUE(open(FixtureKey::Bob, "by-bob").has_value());
  EXPECT_EQ(read_file(dir_ / "by-alice"), plain_);
  EXPECT_EQ(read_file(dir_ / "by-bob"), plain_);

  const auto third = open(FixtureKey::Carol, "by-carol");
  EXPECT_EQ(outcome(third), "NoMatchingEntry");
  EXPECT_EQ(error_text(third), kNoMatchText);
  // Carol's failed open leaves no by-carol file behind.
  EXPECT_EQ(list_names(dir_.path()), (Names{"by-alice", "by-bob", "message", "sealed"}));
}

TEST_F(EnvelopeTest, SealedToOneKeyOpensOnlyWithThatKey) {
  ASSERT_TRUE(seal({public_of(FixtureKey::Bob)}).has_value());
  // 40 bytes plus 4 bytes of entry lengths, the 32-byte id and the 512-byte wrap, plus 16, then
  // the plaintext and three 16-byte tags.
  EXPECT_EQ(fs::file_size(dir_ / "sealed"), 40 + 4 + 32 + 512 + 16 + plain_.size() + 3 * 16);
  ASSERT_TRUE(open(FixtureKey::Bob, "out").has_value());
  EXPECT_EQ(read_file(dir_ / "out"), plain_);
  EXPECT_EQ(outcome(open(FixtureKey::Alice, "other")), "NoMatchingEntry");
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(EnvelopeTest, TheSameKeyTwiceGivesTwoEntriesForThatKey) {
  // Duplicate keys are kept as separate entries, and both wraps open to the same file key.
  ASSERT_TRUE(seal({public_of(FixtureKey::Alice), public_of(FixtureKey::Alice)}).has_value());
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, stored[1].id);
  auto first = rsa_core::unseal_file_key(fixture(FixtureKey::Alice), stored[0].wrapped_key);
  auto second = rsa_core::unseal_file_key(fixture(FixtureKey::Alice), stored[1].wrapped_key);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  ASSERT_TRUE(open(FixtureKey::Alice, "out").has_value());
  EXPECT_EQ(read_file(dir_ / "out"), plain_);
}

TEST_F(EnvelopeTest, AnEmptyFileSealsAndOpensToAnEmptyFile) {
  write_file(dir_ / "message", Bytes{});
  ASSERT_TRUE(seal({public_of(FixtureKey::Alice)}).has_value());
  // 40 + 4 + 32 + 512 + 16 = 604 bytes, plus one 16-byte tag, gives 620, so even an empty
  // plaintext is sealed with one chunk.
  EXPECT_EQ(fs::file_size(dir_ / "sealed"), 620u);
  write_file(dir_ / "out", std::string_view("ancien contenu"));
  ASSERT_TRUE(open(FixtureKey::Alice, "out").has_value());
  EXPECT_EQ(fs::file_size(dir_ / "out"), 0u);
}

TEST_F(EnvelopeTest, NoKeyGivesNoRecipientsAndWritesNothing) {
  const auto result = seal({});
  EXPECT_EQ(outcome(result), "NoRecipients");
  EXPECT_EQ(error_text(result), "aucun destinataire fourni");
  EXPECT_EQ(list_names(dir_.path()), Names{"message"});
}

TEST_F(EnvelopeTest, SixtyFourKeysSealAndSixtyFiveAreRefusedLeavingTheDestinationAsItWas) {
  // Sixty-four copies of Alice plus Bob make 65 entries, one more than the limit. Dropping the
  // first copy gives exactly 64, which shows the limit is inclusive, and Bob stays last so the
  // final entry still opens.
  std::vector<RsaPublicKey> keys(64, public_of(FixtureKey::Alice));
  keys.push_back(public_of(FixtureKey::Bob));
  write_file(dir_ / "sealed", std::string_view("ancien contenu"));

  const auto too_many = seal(keys);
  EXPECT_EQ(outcome(too_many), "Format:BadHeader");
  EXPECT_EQ(error_text(too_many), kBadHeaderText);
  EXPECT_EQ(text_of_file(dir_ / "sealed"), "ancien contenu");
  EXPECT_EQ(list_names(dir_.path()), (Names{"message", "sealed"}));

  keys.erase(keys.begin());
  ASSERT_TRUE(seal(keys).has_value());
  EXPECT_EQ(entries().size(), 64u);
  ASSERT_TRUE(open(FixtureKey::Bob, "out").has_value());
  EXPECT_EQ(read_file(dir_ / "out"), plain_);
}

TEST_F(EnvelopeTest, AWrappingFailureGivesRsaAndWritesNothing) {
  // OAEP with SHA-256 cannot carry a 32-byte key under a 512-bit modulus.
  auto tiny = rsa_core::public_key_from_pem(text_of_file(kDataDir / "keys" / "rsa-512.pub.pem"));
  ASSERT_TRUE(tiny.has_value());
  // Alice's wrap succeeds and the 512-bit key's wrap fails, so the result is Rsa and the folder is
  // unchanged.
  const auto result = seal({public_of(FixtureKey::Alice), *tiny});
  EXPECT_EQ(outcome(result), "Rsa");
  EXPECT_EQ(error_text(result), "erreur RSA sous-jacente : échec du scellement OAEP de la clé de contenu");
  EXPECT_EQ(list_names(dir_.path()), Names{"message"});
}

TEST_F(EnvelopeTest, WrappedKeysUpTo1024BytesAreWrittenAndLongerOnesRefused) {
  // An 8192-bit modulus gives a 1024-byte wrap, the largest accepted; 8200 bits gives 1025 bytes,
  // one byte too many.
  const RsaPrivateKey big = private_key_from(text_of_file(kDataDir / "keys" / "rsa-8192.pem"));
  const RsaPrivateKey bigger = private_key_from(text_of_file(kDataDir / "keys" / "rsa-8200.pem"));

  const auto refused = seal({public_of(FixtureKey::Alice), rsa_core::to_public_key(bigger)});
  EXPECT_EQ(outcome(refused), "Format:BadHeader");
  EXPECT_EQ(list_names(dir_.path()), Names{"message"});

  ASSERT_TRUE(seal({public_of(FixtureKey::Alice), rsa_core::to_public_key(big)}).has_value());
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].wrapped_key.size(), 1024u);
  ASSERT_TRUE(open_for_recipient(dir_ / "sealed", dir_ / "out", big).has_value());
  EXPECT_EQ(read_file(dir_ / "out"), plain_);
}

TEST_F(EnvelopeTest, AMissingSourceOrFolderGivesIoAndLeavesNoTemporaryFile) {
  const auto no_source =
      seal_for_recipients(dir_ / "absent", dir_ / "sealed", std::vector{public_of(FixtureKey::Alice)});
  EXPECT_EQ(outcome(no_source), "Format:Io");
  EXPECT_TRUE(error_text(no_source).starts_with(kIoLead)) << error_text(no_source);

  const auto no_folder =
      seal_for_recipients(dir_ / "message", dir_ / "absent" / "sealed", std::vector{public_of(FixtureKey::Alice)});
  EXPECT_EQ(outcome(no_folder), "Format:Io");

  // A missing sealed file fails while the header is read, so no output is created.
  const auto no_sealed = open_for_recipient(dir_ / "absent", dir_ / "out", fixture(FixtureKey::Alice));
  EXPECT_EQ(outcome(no_sealed), "Format:Io");
  EXPECT_TRUE(error_text(no_sealed).starts_with(kIoLead)) << error_text(no_sealed);
  EXPECT_EQ(list_names(dir_.path()), Names{"message"});
}

TEST_F(EnvelopeTest, APasswordContainerGivesPasswordFile) {
  // A password container is placed where the sealed file is expected, so the opener must recognise
  // the mode from the header.
  auto container = aes_core::encrypt_with_password(plain_, "mot de passe", aes_core::kMinMemoryCost, 1, 1);
  ASSERT_TRUE(container.has_value());
  write_file(dir_ / "sealed", *container);

  const auto result = open(FixtureKey::Alice, "out");
  EXPECT_EQ(outcome(result), "PasswordFile");
  EXPECT_EQ(error_text(result), kPasswordFileText);
  EXPECT_EQ(list_names(dir_.path()), (Names{"message", "sealed"}));
}

TEST_F(EnvelopeTest, AFileUnderFiveBytesIsTruncated) {
  // Three bytes is fewer than the five checked for the start of the file, so the result is
  // Truncated, not BadHeader.
  write_file(dir_ / "sealed", std::string_view("ENC"));
  const auto result = open(FixtureKey::Alice, "out");
  EXPECT_EQ(outcome(result), "Format:Truncated");
  EXPECT_EQ(error_text(result), "erreur de format/chiffrement sous-jacent : fichier tronqué (données manquantes)");
  EXPECT_EQ(list_names(dir_.path()), (Names{"message", "sealed"}));
}

TEST_F(EnvelopeTest, AHeaderOutsideTheRecipientLimitsIsRefusedAsBadHeader) {
  ASSERT_TRUE(seal({public_of(FixtureKey::Alice)}).has_value());
  const Bytes good = read_file(dir_ / "sealed");
  // Big-endian 16-bit fields after magic, version and mode: count at 6, id length
  // at 8, wrapped-key length at 42 (after the 32-byte id).
  const struct {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
  } patches[] = {
      {"no recipient", 6, 0},
      {"65 recipients", 6, 65},
      {"257-byte id", 8, 257},
      {"1025-byte wrapped key", 42, 1025},
  };
  // Each patch is applied to a fresh copy of the good file, so only one field is out of range at a
  // time. Offset 42 is 8 + 2 + 32, just past the id.
  for (const auto& patch : patches) {
    SCOPED_TRACE(patch.what);
    Bytes bad = good;
    bad[patch.offset] = static_cast<std::uint8_t>(patch.value >> 8);
    bad[patch.offset + 1] = static_cast<std::uint8_t>(patch.value);
    write_file(dir_ / "sealed", bad);
    const auto result = open(FixtureKey::Alice, "out");
    EXPECT_EQ(outcome(result), "Format:BadHeader");
    EXPECT_EQ(error_text(result), kBadHeaderText);
    EXPECT_EQ(list_names(dir_.path()), (Names{"message", "sealed"}));
  }
}

// Two seals race to the same destination. The file that remains must open to one whole message,
// and no temporary file may be left.
TEST_F(EnvelopeTest, TwoSealsIntoOneDestinationAtOnceLeaveOneCompleteFile) {
  const Bytes other = random_bytes(1048576 + 7);
  write_file(dir_ / "other", other);
  const std::vector<RsaPublicKey> keys = {public_of(FixtureKey::Alice)};
  std::expected<void, EnvelopeError> first, second;
  std::thread a([&] { first = seal_for_recipients(dir_ / "message", dir_ / "sealed", keys); });
  std::thread b([&] { second = seal_for_recipients(dir_ / "other", dir_ / "sealed", keys); });
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(open(FixtureKey::Alice, "out").has_value());
  const Bytes opened = read_file(dir_ / "out");
  EXPECT_TRUE(opened == plain_ || opened == other);
  EXPECT_EQ(list_names(dir_.path()), (Names{"message", "other", "out", "sealed"}));
}

// Files with hand-made entries, written under a file key the test knows.
class HandMadeEntries : public EnvelopeTest {
 protected:
  void write_sealed(std::vector<aes_core::RecipientEntry> list) {
    // The writer takes a FileKey by move, so a copy is passed and file_key_ stays available for
    // later wraps.
    aes_core::FileKey copy(file_key_.bytes());
    ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir_ / "message", dir_ / "sealed", std::move(copy), list));
  }
  // The id is passed separately from the key, so a test can name one key while wrapping the file
  // key for another.
  aes_core::RecipientEntry entry_for(FixtureKey who, const aes_core::FileKey& key, Bytes id) {
    auto wrapped = rsa_core::seal_file_key(public_of(who), key.bytes());
    EXPECT_TRUE(wrapped.has_value());
    return {std::move(id), wrapped ? *wrapped : Bytes{}};
  }
  aes_core::RecipientEntry entry_for(FixtureKey who) {
    return entry_for(who, file_key_, fingerprint_bytes(fixture(who)));
  }

  aes_core::FileKey file_key_ = aes_core::random_file_key();
};

TEST_F(HandMadeEntries, OnlyAnIdOfExactlyTheThirtyTwoFingerprintBytesMatches) {
  const Bytes fp = fingerprint_bytes(fixture(FixtureKey::Alice));
  Bytes longer = fp;
  longer.push_back(0);
  Bytes widest = fp;
  widest.resize(256, 0);
  const Bytes shorter(fp.begin(), fp.end() - 1);
  // Ids one byte longer, one byte shorter, and padded to 256 bytes (that last one with a random
  // 1024-byte wrap) all contain the fingerprint but none equals it.
  std::vector<aes_core::RecipientEntry> near_misses = {
      entry_for(FixtureKey::Alice, file_key_, longer),
      entry_for(FixtureKey::Alice, file_key_, shorter),
      {widest, random_bytes(1024)},
  };

  write_sealed(near_misses);
  EXPECT_EQ(outcome(open(FixtureKey::Alice, "out")), "NoMatchingEntry");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  // The exact entry is appended after the near misses, which shows the scan goes past them and
  // reaches it.
  near_misses.push_back(entry_for(FixtureKey::Alice));
  write_sealed(near_misses);
  ASSERT_TRUE(open(FixtureKey::Alice, "out").has_value());
  EXPECT_EQ(read_file(dir_ / "out"), plain_);
}

TEST_F(HandMadeEntries, OnlyTheFirstMatchingEntryIsTried) {
  // The first entry names Alice but holds a key wrapped for Bob; a good one follows.
  write_sealed({entry_for(FixtureKey::Bob, file_key_, fingerprint_bytes(fixture(FixtureKey::Alice))),
                entry_for(FixtureKey::Alice)});
  const auto result = open(FixtureKey::Alice, "out");
  // The first entry names Alice, so the result is an unseal failure and not NoMatchingEntry, and
  // the good entry after it is never reached.
  EXPECT_EQ(outcome(result), "Rsa");
  EXPECT_EQ(error_text(result), kUnsealText);
  EXPECT_EQ(list_names(dir_.path()), (Names{"message", "sealed"}));
}

TEST_F(HandMadeEntries, AnEntryHoldingAnotherFilesKeyGivesWrongPassword) {
  const aes_core::FileKey other = aes_core::random_file_key();
  // The wrap opens under Alice's key but holds another file key, so the chunk authentication
  // fails. The result is WrongPassword and the old destination content stays.
  write_sealed({entry_for(FixtureKey::Alice, other, fingerprint_bytes(fixture(FixtureKey::Alice)))});
  write_file(dir_ / "out", std::string_view("ancien contenu"));
  const auto result = open(FixtureKey::Alice, "out");
  EXPECT_EQ(outcome(result), "Format:WrongPassword");
  EXPECT_EQ(error_text(result), "erreur de format/chiffrement sous-jacent : mot de passe incorrect");
  EXPECT_EQ(text_of_file(dir_ / "out"), "ancien contenu");
  EXPECT_EQ(list_names(dir_.path()), (Names{"message", "out", "sealed"}));
}

TEST(EnvelopeErrorText, EveryVariantHasItsText) {
  const std::pair<EnvelopeError, std::string> table[] = {
      {EnvelopeError::no_recipients(), "aucun destinataire fourni"},
      {EnvelopeError::password_file(), kPasswordFileText},
      {EnvelopeError::no_matching_entry(), kNoMatchText},
      {EnvelopeError::from_format(FormatError::corrupt()),
       "erreur de format/chiffrement sous-jacent : fichier corrompu ou altéré"},
      {EnvelopeError::from_format(FormatError::io("disque plein")), kIoLead + "disque plein"},
      {EnvelopeError::from_format(FormatError::from_crypto(aes_core::CryptoError::AuthFailed)),
       "erreur de format/chiffrement sous-jacent : erreur cryptographique interne : échec d'authentification "
       "(mot de passe incorrect ou donnée altérée)"},
      {EnvelopeError::from_rsa(RsaCoreError::UnsealFailed), kUnsealText},
      {EnvelopeError::from_rsa(RsaCoreError::SealFailed),
       "erreur RSA sous-jacente : échec du scellement OAEP de la clé de contenu"},
  };
  // Each row checks the whole text, including the inner text appended after Format and Rsa leads.
  for (const auto& [error, text] : table) EXPECT_EQ(format_envelope_error(error), text);
}

}  // namespace
