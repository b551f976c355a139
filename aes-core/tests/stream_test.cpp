// Encrypting files to recipients and decrypting them: round trips, the byte
// layout against a file sealed by hand here, refused files, the temporary file
// and what is left on disk after every failure.

#include "aes_core/stream.hpp"
#include "format/stream_io.hpp"
#include "velnari_commun/sha256.hpp"
#include "velnari_test_support/disk_events.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

// Defining rename in this program takes the place of the C library's, so every rename the library
// makes goes through rename_then_log; the disk-event test reads these as Rename events.
extern "C" int rename(const char* from, const char* to) { return velnari_test_support::rename_then_log(from, to); }
// Likewise every fsync goes through fsync_then_log, which the disk-event test expects to see as
// Flush events.
extern "C" int fsync(int fd) { return velnari_test_support::fsync_then_log(fd); }

namespace aes_core {
// Readable failure messages.
void PrintTo(const FormatError& error, std::ostream* os) { *os << format_format_error(error); }
}  // namespace aes_core

namespace {

namespace fs = std::filesystem;
using aes_core::FileKey;
using aes_core::FormatError;
using aes_core::RecipientEntry;
using Bytes = std::vector<std::uint8_t>;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

// 2^20 bytes; the writer's own chunk size, as the round-trip test reads back from each header.
constexpr std::size_t kMiB = 1048576;
// What a destination holds before a call; after any failure it must still read exactly this.
const std::string kFormer = "ancien contenu";

// Deterministic bytes from a seed by xorshift32 (shifts 13, 17, 5), so a test can rebuild the same
// content later to compare, as pattern(2 * kMiB, 6) is rebuilt after decryption.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // The multiplication spreads nearby seeds apart. The +1 gives seed 0 the state 1, because an
  // all-zero xorshift state would stay zero and yield only zero bytes.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low 8 bits of the state after one step.
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Key bytes seed, seed+1, … wrapping past 255; the same seed rebuilds an equal key after the first
// was moved into a call and wiped.
FileKey key_from(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return FileKey(bytes);
}

// Each entry has a 32-byte id and a 512-byte wrapped key, seeded 100+i and 200+i so no two are
// alike. One entry makes a 588-byte header and two make 1136 (see header_size).
std::vector<RecipientEntry> entries_of(std::size_t count) {
  std::vector<RecipientEntry> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(
        {pattern(32, static_cast<std::uint32_t>(100 + i)), pattern(512, static_cast<std::uint32_t>(200 + i))});
  return out;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Names in folder that begin with the temporary-file prefix; rfind from position 0 matches only at
// the start.
std::vector<std::string> temp_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& name : velnari_test_support::list_names(folder))
    if (name.rfind(".velnari-aes-tmp-", 0) == 0) out.push_back(name);
  return out;
}

// Permission bits only; a path that cannot be stat-ed gives 0, so a missing file never passes a
// 0600 check.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Installs the between-chunks hook for one test.
struct ChunkHook {
  // The hook is one global shared by every call. It receives the index of the chunk just written.
  explicit ChunkHook(std::function<void(std::uint64_t)> fn) {
    aes_core::stream_io::after_chunk_written = std::move(fn);
  }
  // Cleared on scope exit, so no later test runs a lambda whose captures have gone.
  ~ChunkHook() { aes_core::stream_io::after_chunk_written = nullptr; }
};

// Under umask 022 a file created with the usual 0666 would come out 0644, so a 0600 result cannot
// come from the mask.
struct UmaskGuard {
  explicit UmaskGuard(mode_t mask) : old(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old); }
  mode_t old;
};

// Appends the low width bytes of v, most significant first: be(out, 0x0102, 2) adds 0x01 then
// 0x02.
void be(Bytes& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A recipients-mode file sealed from the byte layout alone, with only the AES-GCM
// primitive and SHA-256 borrowed.
Bytes seal_by_hand(const FileKey& key, const aes_core::Nonce& base, const std::vector<RecipientEntry>& entries,
                   const Bytes& plain, std::uint32_t chunk_size) {
  // The magic and version 2 (a leading 1 is the refused version-1 container below), then a byte 1,
  // which inspect_sealed_file reports as Recipients.
  Bytes header = {'E', 'N', 'C', '1', 2, 1};
  // A 2-byte entry count, then each entry as a 2-byte length followed by the bytes of its id, then
  // the same for its wrapped key.
  be(header, entries.size(), 2);
  for (const auto& e : entries) {
    be(header, e.id.size(), 2);
    header.insert(header.end(), e.id.begin(), e.id.end());
    be(header, e.wrapped_key.size(), 2);
    header.insert(header.end(), e.wrapped_key.begin(), e.wrapped_key.end());
  }
  // The fixed tail is a 12-byte nonce base, a 4-byte chunk size, an 8-byte chunk count and an
  // 8-byte plaintext length. These 32 bytes plus the 8 before the entries make header_size's 40.
  header.insert(header.end(), base.begin(), base.end());
  // Empty input still gets one empty chunk; otherwise the count rounds up, e.g. 3000 bytes in
  // 1024-byte chunks gives (3000 + 1023) / 1024 = 3.
  const std::uint64_t count = plain.empty() ? 1 : (plain.size() + chunk_size - 1) / chunk_size;
  be(header, chunk_size, 4);
  be(header, count, 8);
  be(header, plain.size(), 8);

  // The header tag's nonce inverts bytes 4..11 of the base, while a chunk nonce XORs the index
  // there, so the two coincide only at index 2^64 − 1.
  aes_core::Nonce tag_nonce = base;
  for (int i = 4; i < 12; ++i) tag_nonce[i] = static_cast<std::uint8_t>(~base[i]);
  // Sealing nothing with the header as associated data yields just the 16-byte tag over the
  // header.
  const Bytes tag = *aes_core::aes_gcm_seal(key, tag_nonce, {}, header);
  Bytes hashed = header;
  hashed.insert(hashed.end(), tag.begin(), tag.end());
  // Every chunk is bound to this exact header and tag through this hash.
  const auto hash = velnari_commun::sha256(hashed);

  Bytes out = hashed;
  for (std::uint64_t i = 0; i < count; ++i) {
    aes_core::Nonce nonce = base;
    // Index i, big-endian, is XORed into nonce bytes 4..11, so each chunk of a file gets its own
    // nonce.
    for (int b = 0; b < 8; ++b) nonce[4 + b] ^= static_cast<std::uint8_t>(i >> (56 - 8 * b));
    Bytes aad(hash.begin(), hash.end());
    be(aad, i, 8);
    // The associated data is the hash, the 8-byte index and a last-chunk flag. A moved chunk fails
    // on the index and a chunk from another file fails on the hash. A file cut after a non-final
    // chunk has no flagged chunk.
    aad.push_back(i + 1 == count ? 1 : 0);
    const std::size_t from = static_cast<std::size_t>(i) * chunk_size;
    // The last chunk takes the remainder: 3000 − 2048 = 952 bytes in the 3000-byte example. Empty
    // input gives from = 0 and n = 0.
    const std::size_t n = std::min<std::size_t>(chunk_size, plain.size() - from);
    // Each sealed chunk is its ciphertext followed by a 16-byte tag, so it adds n + 16 bytes.
    const Bytes sealed =
        *aes_core::aes_gcm_seal(key, nonce, std::span<const std::uint8_t>(plain.data() + from, n), aad);
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

// 40 fixed bytes plus, per entry, two 2-byte lengths and the bytes they count: 40 + 4 + 32 + 512 =
// 588 for one entries_of entry.
std::size_t header_size(const std::vector<RecipientEntry>& entries) {
  std::size_t n = 40;
  for (const auto& e : entries) n += 4 + e.id.size() + e.wrapped_key.size();
  return n;
}

TEST(StreamRoundTrip, SizesAroundTheChunkSize) {
  UmaskGuard mask(022);
  TempDir dir;
  const auto entries = entries_of(1);
  const struct {
    std::size_t size;
    std::uint64_t chunks;
  } cases[] = {{0, 1}, {1, 1}, {kMiB - 1, 1}, {kMiB, 1}, {kMiB + 1, 2}, {3 * kMiB + 7, 4}};
  for (const auto& c : cases) {
    const Bytes plain = pattern(c.size, static_cast<std::uint32_t>(c.size));
    write_file(dir / "source", plain);
    FileKey key = key_from(7);
    auto sealed = aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", std::move(key), entries);
    ASSERT_TRUE(sealed) << c.size << ": " << aes_core::format_format_error(sealed.error());
    // The moved-from key must read as zero after the call.
    EXPECT_TRUE(key.is_zero());
    // Header 588, header tag 16, the plaintext and 16 per chunk: kMiB + 1 bytes gives 588 + 16 +
    // 1048577 + 32.
    EXPECT_EQ(fs::file_size(dir / "sealed"), 588 + 16 + c.size + 16 * c.chunks) << c.size;
    EXPECT_EQ(mode_of(dir / "sealed"), 0600u);

    auto reader = aes_core::BufferedReader::open(dir / "sealed");
    auto header = aes_core::read_stream_header(*reader);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->chunk_size, kMiB);
    EXPECT_EQ(header->chunk_count, c.chunks) << c.size;
    EXPECT_EQ(header->plaintext_length, c.size);

    FileKey again = key_from(7);
    auto opened = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", std::move(again));
    ASSERT_TRUE(opened) << c.size << ": " << aes_core::format_format_error(opened.error());
    EXPECT_TRUE(again.is_zero());
    EXPECT_EQ(read_file(dir / "opened"), plain) << c.size;
    EXPECT_EQ(mode_of(dir / "opened"), 0600u);
    // Each pass must leave no temporary file behind.
    EXPECT_TRUE(temp_names(dir.path()).empty());
  }
}

TEST(StreamLayout, WrittenFileIsTheByteLayoutSealedByHand) {
  TempDir dir;
  const auto entries = entries_of(2);
  const Bytes plain = pattern(2 * kMiB + 100, 3);
  write_file(dir / "source", plain);
  ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(1), entries));
  const Bytes file = read_file(dir / "sealed");
  // Two entries of 4 + 32 + 512 bytes on top of 40 fixed bytes.
  ASSERT_EQ(header_size(entries), 1136u);
  ASSERT_GT(file.size(), 1136u);
  aes_core::Nonce base{};
  // The base sits 32 bytes before the header's end, ahead of the 4-, 8- and 8-byte fields. It is
  // the one random value the hand-sealed copy must take from the file.
  std::copy(file.begin() + 1136 - 32, file.begin() + 1136 - 20, base.begin());
  // The files are equal only if every header field, the header tag and every chunk with its tag
  // match byte for byte.
  EXPECT_TRUE(file == seal_by_hand(key_from(1), base, entries, plain, kMiB));

  auto kind = aes_core::inspect_sealed_file(dir / "sealed");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->mode, aes_core::ContainerMode::Recipients);
  EXPECT_EQ(kind->entries, entries);

  // Two encryptions of one file under one key differ by their nonce base.
  ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed2", key_from(1), entries));
  const Bytes other = read_file(dir / "sealed2");
  // The 64 bytes after the header cover the header tag and the start of chunk 0, and both depend
  // on the nonce base.
  EXPECT_FALSE(std::equal(file.begin() + 1136, file.begin() + 1200, other.begin() + 1136));
}

// The bound a client puts on a received sealed file: the file with the most and
// longest entries and the smallest chunks reaches it exactly and still opens.
TEST(StreamBound, LargestReadableFileIsExactlyTheBound) {
  TempDir dir;
  std::vector<RecipientEntry> longest;
  // Every entry is at the largest count, id size and wrapped-key size the library allows.
  for (std::size_t i = 0; i < aes_core::kMaxRecipients; ++i)
    longest.push_back({pattern(aes_core::kMaxRecipientIdSize, static_cast<std::uint32_t>(i)),
                       pattern(aes_core::kMaxWrappedKeySize, static_cast<std::uint32_t>(i + 100))});
  // Sizes on both sides of a chunk boundary and a multi-chunk file, each sealed at the smallest
  // chunk size so that tag bytes per plaintext byte are highest.
  for (std::size_t size : {0u, 1u, 1024u, 1025u, 5000u}) {
    const Bytes plain = pattern(size, 3);
    const Bytes file = seal_by_hand(key_from(4), aes_core::Nonce{}, longest, plain, aes_core::kMinChunkSize);
    // The hand-sealed file must reach the bound exactly, not merely stay under it, and it must
    // still decrypt.
    EXPECT_EQ(file.size(), aes_core::max_recipients_file_size(size)) << size;
    write_file(dir / "sealed", file);
    ASSERT_TRUE(aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", key_from(4))) << size;
  }
  // Near the top of the range the bound saturates at UINT64_MAX instead of wrapping to a small
  // number.
  EXPECT_EQ(aes_core::max_recipients_file_size(UINT64_MAX - 10), UINT64_MAX);
}

TEST(StreamDecrypt, ReadsChunkSizesOtherThanTheWritersOwn) {
  TempDir dir;
  const auto entries = entries_of(1);
  const aes_core::Nonce base = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xFF, 0xFE};
  const struct {
    std::uint32_t chunk_size;
    std::size_t size;
  } cases[] = {{1024, 5000}, {1024, 2048}, {1024, 0}, {67108864, 10}};
  for (const auto& c : cases) {
    const Bytes plain = pattern(c.size, c.chunk_size);
    write_file(dir / "sealed", seal_by_hand(key_from(4), base, entries, plain, c.chunk_size));
    auto opened = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", key_from(4));
    ASSERT_TRUE(opened) << c.chunk_size << "/" << c.size << ": " << aes_core::format_format_error(opened.error());
    EXPECT_EQ(read_file(dir / "opened"), plain);
  }
}

TEST(StreamDecrypt, RefusedFilesLeaveTheDestinationAsItWas) {
  TempDir dir;
  const auto entries = entries_of(1);
  const aes_core::Nonce base = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes good = seal_by_hand(key_from(5), base, entries, pattern(3000, 1), 1024);
  const std::size_t h = header_size(entries);  // then the tag, chunks of 1040, 1040 and 968 bytes
  // c0 follows the 16-byte header tag; with h = 588, c0 = 604, c1 = 1644 and c2 = 2684, and the
  // file ends at 3652.
  const std::size_t c0 = h + 16, c1 = c0 + 1040, c2 = c1 + 1040;
  ASSERT_EQ(good.size(), c2 + 968);
  // Same key, entries and plaintext but another nonce base, so its chunks carry other nonces and
  // another header hash.
  const Bytes stranger = seal_by_hand(key_from(5), aes_core::Nonce{}, entries, pattern(3000, 1), 1024);

  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  // The first n bytes of good.
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
  Bytes swapped = good;
  // Chunks 0 and 1 are both 1040 bytes, so swapping them keeps every offset.
  std::copy(good.begin() + c1, good.begin() + c2, swapped.begin() + c0);
  std::copy(good.begin() + c0, good.begin() + c1, swapped.begin() + c1);
  Bytes foreign = good;
  std::copy(stranger.begin() + c1, stranger.begin() + c2, foreign.begin() + c1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes v1 = {'E', 'N', 'C', '1', 1};
  // A version byte of 1 after the magic, padded with zeros to 94 bytes.
  v1.resize(94, 0);

  struct Case {
    const char* name;
    Bytes file;
    std::uint8_t key;
    FormatError expected;
  };
  // A wrong key, or damage to the nonce base (h − 30), the first wrapped key (bytes 44 to 555 hold
  // it, so 100 is inside) or the header tag (h + 3), is wrong_password. Damage in chunks is
  // corrupt, a short file is truncated, and another version is bad_header. cut(c2) ends after
  // chunk 1, whose flag says it is not last.
  const std::vector<Case> cases = {
      {"other key", good, 6, FormatError::wrong_password()},
      {"header byte", flipped(h - 30), 5, FormatError::wrong_password()},
      {"wrapped key byte", flipped(100), 5, FormatError::wrong_password()},
      {"header tag byte", flipped(h + 3), 5, FormatError::wrong_password()},
      {"chunk byte", flipped(c0 + 10), 5, FormatError::corrupt()},
      {"last chunk's tag", flipped(good.size() - 1), 5, FormatError::corrupt()},
      {"two chunks swapped", swapped, 5, FormatError::corrupt()},
      {"chunk of another file", foreign, 5, FormatError::corrupt()},
      {"trailing byte", trailing, 5, FormatError::corrupt()},
      {"cut in header", cut(h - 1), 5, FormatError::truncated()},
      {"cut in tag", cut(h + 8), 5, FormatError::truncated()},
      {"cut in chunk", cut(c1 + 500), 5, FormatError::truncated()},
      {"cut between chunks", cut(c2), 5, FormatError::truncated()},
      {"cut before last tag ends", cut(good.size() - 1), 5, FormatError::truncated()},
      {"version-1 container", v1, 5, FormatError::bad_header()},
  };
  // Each refused file must leave an existing destination holding kFormer, the key wiped and no
  // temporary file.
  for (const auto& c : cases) {
    write_file(dir / "sealed", c.file);
    write_file(dir / "target", kFormer);
    FileKey key = key_from(c.key);
    auto opened = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "target", std::move(key));
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name;
    EXPECT_TRUE(key.is_zero()) << c.name;
    EXPECT_EQ(as_string(read_file(dir / "target")), kFormer) << c.name;
    EXPECT_TRUE(temp_names(dir.path()).empty()) << c.name;

    // The same file again with no destination at all: a refusal must not create one.
    fs::remove(dir / "target");
    ASSERT_FALSE(aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "target", key_from(c.key)));
    EXPECT_FALSE(fs::exists(dir / "target")) << c.name;
  }
}

TEST(StreamDecrypt, SwappedFullSizeChunksOfAWrittenFileAreCorrupt) {
  TempDir dir;
  const auto entries = entries_of(1);
  write_file(dir / "source", pattern(3 * kMiB + 1, 8));
  ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(2), entries));
  Bytes file = read_file(dir / "sealed");
  // The first chunk starts after the 588-byte header and its 16-byte tag. Each full chunk is kMiB
  // + 16 bytes, so this swaps chunks 0 and 1 of four.
  const std::size_t c0 = 588 + 16, len = kMiB + 16;
  std::swap_ranges(file.begin() + c0, file.begin() + c0 + len, file.begin() + c0 + len);
  write_file(dir / "sealed", file);
  auto opened = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", key_from(2));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), FormatError::corrupt());
  EXPECT_FALSE(fs::exists(dir / "opened"));
  EXPECT_TRUE(temp_names(dir.path()).empty());
}

TEST(StreamDecrypt, SystemFailuresAreIoAndLeaveNoTemporaryFile) {
  TempDir dir;
  // With no source file, the error carries the system's ENOENT text.
  auto missing = aes_core::decrypt_file_with_content_key(dir / "absent", dir / "opened", key_from(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FormatError::io(std::strerror(ENOENT)));
  EXPECT_TRUE(temp_names(dir.path()).empty());

  // The source is absent here too, so ENOENT may come from either path.
  auto no_folder = aes_core::decrypt_file_with_content_key(dir / "absent", dir / "nowhere" / "opened", key_from(1));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), FormatError::io(std::strerror(ENOENT)));

  // Authenticated, but the final rename fails: the destination is a folder that holds a file.
  write_file(dir / "source", pattern(10, 1));
  ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(1), entries_of(1)));
  fs::create_directory(dir / "taken");
  write_file(dir / "taken" / "inside", kFormer);
  // The system text for this case varies, so only the kind is checked. The file inside the folder
  // must survive.
  auto taken = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "taken", key_from(1));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, FormatError::Kind::Io);
  EXPECT_TRUE(temp_names(dir.path()).empty());
  EXPECT_EQ(as_string(read_file(dir / "taken" / "inside")), kFormer);
}

// Files may not grow past `limit` bytes while it lives; writes beyond fail with EFBIG.
struct FileSizeLimit {
  // Only the soft limit is lowered, and the destructor puts it back. SIGXFSZ is ignored because by
  // default exceeding the limit ends the process; while it is ignored, the write fails with EFBIG
  // instead.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
  }
  // Limit and handler that were in force before, restored on destruction.
  rlimit old{};
  void (*previous)(int) = nullptr;
};

TEST(StreamWrite, AFailingWriteIsIoAndLeavesTheDestinationAsItWas) {
  TempDir dir;
  write_file(dir / "source", pattern(3 * kMiB, 1));
  ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(1), entries_of(1)));
  write_file(dir / "target", kFormer);
  std::expected<void, FormatError> sealed, opened;
  {
    // Both outputs pass 2 MiB, since each holds 3 MiB of plaintext, so each call hits the limit
    // mid-write. The block lifts the limit before the checks read any files.
    FileSizeLimit limit(2 * kMiB);
    sealed = aes_core::encrypt_file_for_recipients(dir / "source", dir / "target", key_from(1), entries_of(1));
    opened = aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "target", key_from(1));
  }
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), FormatError::io(std::strerror(EFBIG)));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), FormatError::io(std::strerror(EFBIG)));
  EXPECT_EQ(as_string(read_file(dir / "target")), kFormer);
  EXPECT_TRUE(temp_names(dir.path()).empty());
}

TEST(StreamEncrypt, RecipientLimitsOnWriting) {
  TempDir dir;
  write_file(dir / "source", pattern(100, 1));
  // count entries of the usual sizes with the last one resized, so each case probes a single
  // limit.
  auto with = [](std::size_t count, std::size_t id, std::size_t wrapped) {
    std::vector<RecipientEntry> out(count, {pattern(32, 1), pattern(512, 2)});
    if (count > 0) out.back() = {pattern(id, 3), pattern(wrapped, 4)};
    return out;
  };
  const struct {
    const char* name;
    std::vector<RecipientEntry> entries;
  } refused[] = {{"no entry", {}},
                 {"65 entries", with(65, 32, 512)},
                 {"257-byte id", with(2, 257, 512)},
                 {"1025-byte wrapped key", with(2, 32, 1025)}};
  // Each refusal is bad_header, wipes the key and leaves the folder holding only the source,
  // without even a temporary file.
  for (const auto& c : refused) {
    FileKey key = key_from(3);
    auto sealed = aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", std::move(key), c.entries);
    ASSERT_FALSE(sealed) << c.name;
    EXPECT_EQ(sealed.error(), FormatError::bad_header()) << c.name;
    EXPECT_TRUE(key.is_zero()) << c.name;
    EXPECT_EQ(velnari_test_support::list_names(dir.path()), std::vector<std::string>{"source"}) << c.name;
  }

  // The largest accepted case is 64 entries, the last with a 256-byte id and a 1024-byte wrapped
  // key, one step under each refused case.
  const auto most = with(64, 256, 1024);
  auto sealed = aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(3), most);
  ASSERT_TRUE(sealed) << aes_core::format_format_error(sealed.error());
  auto kind = aes_core::inspect_sealed_file(dir / "sealed");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->entries, most);
  ASSERT_TRUE(aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", key_from(3)));
  EXPECT_EQ(read_file(dir / "opened"), pattern(100, 1));
}

TEST(StreamEncrypt, SystemFailuresAreIoAndLeaveNothing) {
  TempDir dir;
  write_file(dir / "source", pattern(100, 1));
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "taken");
  write_file(dir / "taken" / "inside", kFormer);
  const struct {
    const char* name;
    fs::path source;
    fs::path destination;
    std::string text;  // empty: any system text
  } cases[] = {
      {"missing source", dir / "absent", dir / "sealed", "No such file or directory"},
      {"missing destination folder", dir / "source", dir / "nowhere" / "sealed", "No such file or directory"},
      {"source is a folder", dir / "folder", dir / "sealed", std::strerror(EISDIR)},
      {"destination is a folder with a file", dir / "source", dir / "taken", ""},
  };
  // Every failure is Io, wipes the key and leaves the folder listing as it was, with no
  // destination and no temporary file.
  for (const auto& c : cases) {
    FileKey key = key_from(3);
    auto sealed = aes_core::encrypt_file_for_recipients(c.source, c.destination, std::move(key), entries_of(1));
    ASSERT_FALSE(sealed) << c.name;
    EXPECT_EQ(sealed.error().kind, FormatError::Kind::Io) << c.name;
    if (!c.text.empty()) {
      // A formatted Io error is the prefix "erreur système : " followed by the system text.
      EXPECT_EQ(aes_core::format_format_error(sealed.error()), "erreur système : " + c.text) << c.name;
    }
    EXPECT_TRUE(key.is_zero()) << c.name;
    EXPECT_EQ(velnari_test_support::list_names(dir.path()), (std::vector<std::string>{"folder", "source", "taken"}))
        << c.name;
    EXPECT_EQ(as_string(read_file(dir / "taken" / "inside")), kFormer) << c.name;
  }
}

TEST(StreamEncrypt, ASourceThatShrinksWhileReadFails) {
  TempDir dir;
  // After chunk 0 (the first MiB) is written, the source is cut to kMiB + 10 bytes, exactly kMiB,
  // or nothing. The next read then finds a partial chunk, end of file at a chunk boundary, or less
  // than was already read.
  for (std::uintmax_t shrink_to : {std::uintmax_t{kMiB + 10}, std::uintmax_t{kMiB}, std::uintmax_t{0}}) {
    write_file(dir / "source", pattern(3 * kMiB, 2));
    write_file(dir / "sealed", kFormer);
    // Each pass installs a new hook, which replaces the previous one.
    ChunkHook hook([&](std::uint64_t index) {
      if (index == 0) fs::resize_file(dir / "source", shrink_to);
    });
    FileKey key = key_from(3);
    auto sealed = aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", std::move(key), entries_of(2));
    ASSERT_FALSE(sealed) << shrink_to;
    // The shortfall is reported as Io with its own text, not as truncated or corrupt.
    EXPECT_EQ(sealed.error(), FormatError::io("le fichier source est plus court que sa taille initiale"));
    EXPECT_EQ(aes_core::format_format_error(sealed.error()),
              "erreur système : le fichier source est plus court que sa taille initiale");
    EXPECT_TRUE(key.is_zero());
    EXPECT_EQ(as_string(read_file(dir / "sealed")), kFormer);
    EXPECT_TRUE(temp_names(dir.path()).empty());
  }
}

// 5000 bytes are appended after chunk 0. The writer must stop at the 2 MiB + 3 bytes the source
// had when encryption began and ignore the rest.
TEST(StreamEncrypt, ASourceThatGrowsIsEncryptedToItsInitialSize) {
  TempDir dir;
  const Bytes initial = pattern(2 * kMiB + 3, 5);
  write_file(dir / "source", initial);
  ChunkHook hook([&](std::uint64_t index) {
    if (index != 0) return;
    std::ofstream more(dir / "source", std::ios::binary | std::ios::app);
    more << std::string(5000, 'x');
  });
  ASSERT_TRUE(aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(3), entries_of(1)));
  // Confirms the append really took place, so the check below means something.
  ASSERT_EQ(fs::file_size(dir / "source"), initial.size() + 5000);
  ASSERT_TRUE(aes_core::decrypt_file_with_content_key(dir / "sealed", dir / "opened", key_from(3)));
  EXPECT_EQ(read_file(dir / "opened"), initial);
}

TEST(StreamEncrypt, TheWrittenFileIsReadBackBeforeItReplacesTheDestination) {
  TempDir dir;
  write_file(dir / "source", pattern(2 * kMiB, 4));
  const struct {
    std::size_t offset;
    FormatError expected;
  } cases[] = {{588 + 16 + 5, FormatError::corrupt()}, {100, FormatError::wrong_password()}};
  for (const auto& c : cases) {
    write_file(dir / "sealed", kFormer);
    // Damage what already reached the disk, as a faulty disk would.
    ChunkHook hook([&](std::uint64_t index) {
      if (index != 0) return;
      // Exactly one temporary file exists while writing. The hook flips bit 0x40 of the chosen
      // byte in place.
      const auto names = temp_names(dir.path());
      ASSERT_EQ(names.size(), 1u);
      std::fstream f(dir / names[0], std::ios::binary | std::ios::in | std::ios::out);
      f.seekg(static_cast<std::streamoff>(c.offset));
      const char byte = static_cast<char>(f.get() ^ 0x40);
      f.seekp(static_cast<std::streamoff>(c.offset));
      f.put(byte);
    });
    // The call must fail with the errors decryption would give, so the written file is checked
    // before any rename. The destination keeps kFormer and the temporary file is gone.
    auto sealed = aes_core::encrypt_file_for_recipients(dir / "source", dir / "sealed", key_from(3), entries_of(1));
    ASSERT_FALSE(sealed) << c.offset;
    EXPECT_EQ(sealed.error(), c.expected) << c.offset;
    EXPECT_EQ(as_string(read_file(dir / "sealed")), kFormer);
    EXPECT_TRUE(temp_names(dir.path()).empty());
  }
}

// A sealed file is flushed, renamed and its folder flushed, so a power cut
// cannot undo it; an opened file is only renamed, since it is read and removed
// at once and no decrypted text needs to reach the disk.
TEST(StreamTemporaryFile, SealingFlushesFileAndFolderAroundTheRenameOpeningOnlyRenames) {
  using velnari_test_support::DiskEvent;
  TempDir dir;
  fs::create_directory(dir / "out");
  write_file(dir / "source", pattern(3000, 8));
  const fs::path folder = fs::canonical(dir / "out");
  // Order matters: the opening pass decrypts the file the sealing pass wrote.
  for (bool sealing : {true, false}) {
    // Constructed per pass, so events() holds only this pass's calls.
    velnari_test_support::DiskEventLog log;
    const bool done =
        sealing
            ? aes_core::encrypt_file_for_recipients(dir / "source", dir / "out" / "sealed", key_from(1), entries_of(1))
                  .has_value()
            : aes_core::decrypt_file_with_content_key(dir / "out" / "sealed", dir / "out" / "plain", key_from(1))
                  .has_value();
    ASSERT_TRUE(done) << sealing;
    const auto events = log.events();
    const DiskEvent rename{DiskEvent::Kind::Rename, dir / "out" / (sealing ? "sealed" : "plain")};
    if (sealing) {
      // Three events in order: a flush of a file in the folder, the rename onto the destination,
      // and a flush of the folder itself.
      ASSERT_EQ(events.size(), 3u);
      EXPECT_EQ(events[0].kind, DiskEvent::Kind::Flush);
      EXPECT_EQ(events[0].path.parent_path(), folder);  // the temporary file
      EXPECT_EQ(events[1], rename);
      EXPECT_EQ(events[2], (DiskEvent{DiskEvent::Kind::Flush, folder}));
    } else {
      // Decrypting must flush nothing.
      EXPECT_EQ(events, std::vector<DiskEvent>{rename});
    }
  }
  EXPECT_EQ(read_file(dir / "out" / "plain"), pattern(3000, 8));
}

TEST(StreamTemporaryFile, NamedAtRandomBesideTheDestinationWhichStaysUntilTheRename) {
  UmaskGuard mask(022);
  TempDir dir;
  write_file(dir / "source", pattern(2 * kMiB, 6));
  // The prefix followed by exactly 16 letters or digits.
  const std::regex name_form(R"(\.velnari-aes-tmp-[A-Za-z0-9]{16})");
  std::vector<std::string> seen;
  // Called after each chunk: exactly one temporary file must exist, beside the destination,
  // already at 0600 under umask 022.
  ChunkHook hook([&](std::uint64_t) {
    auto names = temp_names(dir / "out");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], name_form)) << names[0];
    EXPECT_EQ(mode_of(dir / "out" / names[0]), 0600u);
    // The first two calls come from encryption, before its rename, so target must still hold
    // kFormer. Later calls come from decryption, after target was replaced.
    if (seen.size() < 2) {
      EXPECT_EQ(as_string(read_file(dir / "out" / "target")), kFormer);
    }
    seen.push_back(names[0]);
  });
  fs::create_directory(dir / "out");
  write_file(dir / "out" / "target", kFormer);
  // The sealed file must not inherit this 0644; it ends as 0600.
  fs::permissions(dir / "out" / "target", fs::perms(0644));

  ASSERT_TRUE(
      aes_core::encrypt_file_for_recipients(dir / "source", dir / "out" / "target", key_from(1), entries_of(1)));
  EXPECT_EQ(mode_of(dir / "out" / "target"), 0600u);
  ASSERT_TRUE(aes_core::decrypt_file_with_content_key(dir / "out" / "target", dir / "out" / "plain", key_from(1)));
  ASSERT_EQ(seen.size(), 4u);  // two chunks written while encrypting, two while decrypting
  // Encryption and decryption each draw their own random name.
  EXPECT_NE(seen[0], seen[2]);
  EXPECT_EQ(read_file(dir / "out" / "plain"), pattern(2 * kMiB, 6));
  // No temporary file remains in out.
  EXPECT_EQ(velnari_test_support::list_names(dir / "out"), (std::vector<std::string>{"plain", "target"}));
}

TEST(StreamTemporaryFile, ABareFileNameUsesTheCurrentFolder) {
  TempDir dir;
  std::vector<std::string> seen;
  {
    // Switches the working folder for the block and switches back on exit, before the checks below
    // use dir paths.
    struct InFolder {
      explicit InFolder(const fs::path& p) : before(fs::current_path()) { fs::current_path(p); }
      ~InFolder() { fs::current_path(before); }
      fs::path before;
    } in_folder(dir.path());
    ChunkHook hook([&](std::uint64_t) {
      // Temporary files for bare names must appear in the current folder. 1000 bytes is one chunk,
      // so each call is seen once.
      for (const auto& n : temp_names(".")) seen.push_back(n);
    });
    write_file("source", pattern(1000, 9));
    ASSERT_TRUE(aes_core::encrypt_file_for_recipients("source", "sealed", key_from(2), entries_of(1)));
    ASSERT_TRUE(aes_core::decrypt_file_with_content_key("sealed", "opened", key_from(2)));
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(read_file(dir / "opened"), pattern(1000, 9));
  // Only the three named files remain.
  EXPECT_EQ(velnari_test_support::list_names(dir.path()), (std::vector<std::string>{"opened", "sealed", "source"}));
}

}  // namespace
