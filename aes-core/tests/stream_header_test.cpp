// Reading version-2 headers and telling how a container file is keyed. Headers
// are written out byte by byte here, independently of the writer.

#include "aes_core/stream.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace aes_core {
// Readable failure messages.
void PrintTo(const FormatError& error, std::ostream* os) { *os << format_format_error(error); }
}  // namespace aes_core

namespace {

using aes_core::ContainerMode;
using aes_core::FormatError;
using aes_core::RecipientEntry;
using Bytes = std::vector<std::uint8_t>;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

// Test vectors are looked up under the directory given at build time by VELNARI_TEST_DATA_DIR.
const std::filesystem::path kData = std::filesystem::path(VELNARI_TEST_DATA_DIR) / "stream-v2";

// Appends the low width bytes of v, most significant first; for example, v = 0x0102 with width 2
// gives 0x01 then 0x02, and bits above the width are dropped.
void be(Bytes& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Fields of a hand-written header; the defaults give a valid recipients header.
struct HandHeader {
  std::uint8_t version = 2;
  std::uint8_t mode = 1;
  std::vector<std::pair<Bytes, Bytes>> entries = {{filled(32, 0xA1), filled(512, 0xB2)}};
  // 0xFFFF is a sentinel that writes the real entry count; any other value is written as given, so
  // a header can declare a count its entries do not match.
  std::uint16_t declared_count = 0xFFFF;  // the number of entries when left alone
  std::uint32_t chunk_size = 1048576;
  std::uint64_t chunk_count = 1;
  std::uint64_t plaintext_length = 5;

  // The layout is the magic, then version and mode bytes. Mode 0 adds a 16-byte salt, two 4-byte
  // costs and a parallelism byte; any other mode adds a 2-byte count and each entry as
  // length-prefixed id and wrapped key. All end with a 12-byte nonce base, 4-byte chunk size and
  // two 8-byte counts, so the fixed part is 6 + 12 + 4 + 8 + 8 = 38 bytes.
  Bytes bytes() const {
    Bytes out = {'E', 'N', 'C', '1', version, mode};
    // Any mode other than 0 writes a recipient list, so the mode-2 case still has a well-formed
    // body.
    if (mode == 0) {
      for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(0x30 + i));
      be(out, 19456, 4);
      be(out, 2, 4);
      out.push_back(1);
    } else {
      be(out, declared_count == 0xFFFF ? entries.size() : declared_count, 2);
      for (const auto& [id, wrapped] : entries) {
        be(out, id.size(), 2);
        out.insert(out.end(), id.begin(), id.end());
        be(out, wrapped.size(), 2);
        out.insert(out.end(), wrapped.begin(), wrapped.end());
      }
    }
    for (int i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(0xC0 + i));
    be(out, chunk_size, 4);
    be(out, chunk_count, 8);
    be(out, plaintext_length, 8);
    return out;
  }
};

// Opening errors are passed on unchanged, so a missing file and a bad header reach the caller
// through the same FormatError type.
std::expected<aes_core::ContainerHeader, FormatError> read_header_of(const std::filesystem::path& path) {
  auto reader = aes_core::BufferedReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  return aes_core::read_stream_header(*reader);
}

TEST(StreamHeader, RecipientsHeaderIsReadFieldByFieldAndLeavesTheStreamAfterIt) {
  TempDir dir;
  HandHeader h;
  h.entries = {{filled(32, 0x11), filled(512, 0x22)}, {Bytes{1, 2, 3}, Bytes{}}};
  Bytes file = h.bytes();
  const std::size_t header_size = file.size();
  // 40 is the fixed 38 bytes plus the 2-byte count; each entry then adds two 2-byte lengths and
  // its bytes: 4 + 32 + 512, then 4 + 3 + 0.
  EXPECT_EQ(header_size, 40u + 4 + 32 + 512 + 4 + 3);
  const Bytes tail = {'T', 'A', 'I', 'L'};
  // Bytes after the header let the test check that the reader stops exactly at the header's end.
  file.insert(file.end(), tail.begin(), tail.end());
  write_file(dir / "f", file);

  auto reader = aes_core::BufferedReader::open(dir / "f");
  ASSERT_TRUE(reader);
  auto header = aes_core::read_stream_header(*reader);
  ASSERT_TRUE(header) << aes_core::format_format_error(header.error());
  EXPECT_EQ(header->version, 2);
  EXPECT_EQ(header->mode(), ContainerMode::Recipients);
  // Recipients mode keeps its entries in the key_source variant; std::get throws if the other
  // alternative is held.
  const auto& entries = std::get<std::vector<RecipientEntry>>(header->key_source);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, filled(32, 0x11));
  EXPECT_EQ(entries[0].wrapped_key, filled(512, 0x22));
  EXPECT_EQ(entries[1].id, (Bytes{1, 2, 3}));
  EXPECT_TRUE(entries[1].wrapped_key.empty());
  EXPECT_EQ(header->nonce_base[0], 0xC0);
  EXPECT_EQ(header->nonce_base[11], 0xCB);
  EXPECT_EQ(header->chunk_size, 1048576u);
  EXPECT_EQ(header->chunk_count, 1u);
  EXPECT_EQ(header->plaintext_length, 5u);
  // raw keeps exactly the header bytes as read, without the tail.
  EXPECT_EQ(header->raw, Bytes(file.begin(), file.begin() + static_cast<long>(header_size)));

  // read_full returns how many bytes it read; asking for 8 with 4 bytes left yields 4.
  Bytes rest(8);
  auto got = reader->read_full(rest);
  ASSERT_TRUE(got);
  ASSERT_EQ(*got, tail.size());
  rest.resize(*got);
  EXPECT_EQ(rest, tail);
}

TEST(StreamHeader, PasswordHeaderCarriesItsCosts) {
  TempDir dir;
  HandHeader h;
  h.mode = 0;
  write_file(dir / "f", h.bytes());
  // 38 fixed bytes plus a 16-byte salt, 4 + 4 cost bytes and 1 parallelism byte make 63.
  EXPECT_EQ(h.bytes().size(), 63u);
  auto header = read_header_of(dir / "f");
  ASSERT_TRUE(header);
  ASSERT_EQ(header->mode(), ContainerMode::Password);
  const auto& params = std::get<aes_core::KdfParams>(header->key_source);
  EXPECT_EQ(params.salt[0], 0x30);
  EXPECT_EQ(params.salt[15], 0x3F);
  EXPECT_EQ(params.m_cost, 19456u);
  EXPECT_EQ(params.t_cost, 2u);
  EXPECT_EQ(params.parallelism, 1);
}

TEST(StreamHeader, LimitsOfTheRecipientListAreTheBoundsIncluded) {
  TempDir dir;
  HandHeader most;
  // 64 entries with 256-byte ids and 1024-byte wrapped keys are accepted, so the upper bounds are
  // included; one past each bound is refused in the next test.
  most.entries.assign(64, {filled(256, 0x01), filled(1024, 0x02)});
  write_file(dir / "f", most.bytes());
  auto header = read_header_of(dir / "f");
  ASSERT_TRUE(header);
  EXPECT_EQ(std::get<std::vector<RecipientEntry>>(header->key_source).size(), 64u);
}

TEST(StreamHeader, InvalidFieldsGiveBadHeader) {
  struct Case {
    const char* name;
    HandHeader header;
  };
  std::vector<Case> cases;
  // Each case starts from the valid default header and changes only what its lambda touches, so
  // the named field is what makes it invalid.
  auto add = [&](const char* name, auto change) {
    HandHeader h;
    change(h);
    cases.push_back({name, h});
  };
  add("no recipient", [](HandHeader& h) { h.entries.clear(); });
  add("65 recipients", [](HandHeader& h) { h.entries.assign(65, {filled(32, 1), filled(512, 2)}); });
  add("257-byte id", [](HandHeader& h) { h.entries[0].first = filled(257, 1); });
  add("1025-byte wrapped key", [](HandHeader& h) { h.entries[0].second = filled(1025, 2); });
  add("version 1", [](HandHeader& h) { h.version = 1; });
  add("version 3", [](HandHeader& h) { h.version = 3; });
  add("mode 2", [](HandHeader& h) { h.mode = 2; });
  add("chunk size 1023", [](HandHeader& h) { h.chunk_size = 1023; });
  add("chunk size 67108865", [](HandHeader& h) { h.chunk_size = 67108865; });
  // Five bytes fit in one 1048576-byte chunk, so a count of 2 disagrees with the length.
  add("count too high", [](HandHeader& h) { h.chunk_count = 2; });
  add("count zero", [](HandHeader& h) { h.chunk_count = 0; });
  // An empty plaintext is still expected to take one chunk, so a zero count is refused even with a
  // zero length.
  add("empty plaintext needs one chunk", [](HandHeader& h) {
    h.plaintext_length = 0;
    h.chunk_count = 0;
  });
  // (UINT64_MAX - 10) divided by 1048576 rounds up to 2^44, the count given here. The count
  // therefore agrees with the length, and the case turns on length plus chunk size overflowing.
  add("length + chunk size overflows", [](HandHeader& h) {
    h.plaintext_length = UINT64_MAX - 10;
    h.chunk_count = UINT64_MAX / 1048576 + 1;
  });
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "f", c.header.bytes());
    auto header = read_header_of(dir / "f");
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error(), FormatError::bad_header()) << c.name;
    // inspect_sealed_file is expected to refuse the same headers with the same error.
    auto kind = aes_core::inspect_sealed_file(dir / "f");
    if (c.header.version == 1) {
      EXPECT_TRUE(kind) << c.name;  // a version-1 container is only told apart by its version byte
    } else {
      ASSERT_FALSE(kind) << c.name;
      EXPECT_EQ(kind.error(), FormatError::bad_header()) << c.name;
    }
  }
  // A different magic is refused as a bad header even though the version and mode bytes are valid.
  write_file(dir / "f", std::string_view("ENC0\x02\x01"));
  EXPECT_EQ(read_header_of(dir / "f").error(), FormatError::bad_header());
}

TEST(StreamHeader, AHeaderCutAnywhereIsTruncated) {
  TempDir dir;
  for (std::uint8_t mode : {0, 1}) {
    HandHeader h;
    h.mode = mode;
    const Bytes full = h.bytes();
    // Cuts fall at the start, just before and after the mode byte, inside the salt or count, at
    // byte 40 and one byte short. Every prefix must read as truncated, never as a bad header.
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{6}, std::size_t{7}, std::size_t{8},
                            std::size_t{40}, full.size() - 1}) {
      write_file(dir / "f", Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
      auto header = read_header_of(dir / "f");
      ASSERT_FALSE(header) << int{mode} << " cut " << cut;
      EXPECT_EQ(header.error(), FormatError::truncated()) << int{mode} << " cut " << cut;
    }
  }
}

TEST(StreamHeader, ReadErrorIsIoWithTheSystemText) {
  TempDir dir;
  auto reader = aes_core::BufferedReader::open(dir.path());  // a folder opens, but reading it fails
  ASSERT_TRUE(reader);
  auto header = aes_core::read_stream_header(*reader);
  ASSERT_FALSE(header);
  // The io error carries the system text for the failed read, here the one for EISDIR.
  EXPECT_EQ(header.error(), FormatError::io(std::strerror(EISDIR)));
}

TEST(InspectSealedFile, TellsHowAFileIsKeyed) {
  TempDir dir;
  HandHeader recipients;
  recipients.entries = {{filled(32, 0x0B), filled(512, 0x1B)}, {filled(32, 0x0A), filled(512, 0x1A)}};
  write_file(dir / "recipients", recipients.bytes());
  auto kind = aes_core::inspect_sealed_file(dir / "recipients");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->mode, ContainerMode::Recipients);
  ASSERT_EQ(kind->entries.size(), 2u);
  EXPECT_EQ(kind->entries[0].id, filled(32, 0x0B));  // stored order, not sorted
  EXPECT_EQ(kind->entries[1].wrapped_key, filled(512, 0x1A));

  HandHeader password;
  password.mode = 0;
  write_file(dir / "password", password.bytes());
  kind = aes_core::inspect_sealed_file(dir / "password");
  ASSERT_TRUE(kind);
  // A password-mode file reports no recipient entries.
  EXPECT_EQ(*kind, (aes_core::SealedFileKind{ContainerMode::Password, {}}));

  // A version-1 container: 62-byte header, tag, one chunk of three bytes.
  Bytes v1 = {'E', 'N', 'C', '1', 1};
  // The rest of the 97 bytes is filled with 0x5A; only the magic and version byte are set, and the
  // file must still be reported as password-keyed.
  v1.resize(62 + 16 + 3 + 16, 0x5A);
  write_file(dir / "v1", v1);
  kind = aes_core::inspect_sealed_file(dir / "v1");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->mode, ContainerMode::Password);
}

TEST(InspectSealedFile, RefusesShortForeignAndMissingFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    FormatError expected;
  };
  // Files too short to hold the magic, version and mode bytes read as truncated. Six bytes with an
  // unknown version or magic are a bad header.
  const std::vector<Case> cases = {
      {"empty", "", FormatError::truncated()},
      {"four bytes", "ENC1", FormatError::truncated()},
      {"version 2, cut after 5 bytes", std::string("ENC1\x02", 5), FormatError::truncated()},
      {"version 0", std::string("ENC1\x00\x01", 6), FormatError::bad_header()},
      {"version 3", "ENC1\x03\x01", FormatError::bad_header()},
      {"foreign magic", "PK\x03\x04\x14\x00", FormatError::bad_header()},
  };
  for (const auto& c : cases) {
    write_file(dir / "f", std::string_view(c.bytes));
    auto kind = aes_core::inspect_sealed_file(dir / "f");
    ASSERT_FALSE(kind) << c.name;
    EXPECT_EQ(kind.error(), c.expected) << c.name;
  }
  // A missing file surfaces as an io error with the ENOENT system text, which format_format_error
  // prefixes with "erreur système : ".
  auto missing = aes_core::inspect_sealed_file(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FormatError::io(std::strerror(ENOENT)));
  EXPECT_EQ(aes_core::format_format_error(missing.error()), "erreur système : No such file or directory");
}

TEST(InspectSealedFile, ReadsTheIndependentVectors) {
  // The stored vectors must give the same answers as the hand-written headers: password-keyed,
  // truncated and bad header respectively.
  auto password = aes_core::inspect_sealed_file(kData / "password-mode-v2.enc");
  ASSERT_TRUE(password) << aes_core::format_format_error(password.error());
  EXPECT_EQ(password->mode, ContainerMode::Password);
  auto four = aes_core::inspect_sealed_file(kData / "four-bytes.enc");
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error(), FormatError::truncated());
  auto v3 = aes_core::inspect_sealed_file(kData / "version-3.enc");
  ASSERT_FALSE(v3);
  EXPECT_EQ(v3.error(), FormatError::bad_header());
}

}  // namespace
