/*
 * Exercises the version-1 password container end to end through encrypt_with_password and
 * decrypt_with_password. It covers sizes and field offsets, the error kind each damaged, cut or
 * extended container gives, the binding of chunks to their index and container, and the error
 * texts. Offsets follow the 62-byte header: magic 0-3, version 4, salt 5-20, m_cost 21-24, t_cost
 * 25-28, parallelism 29, nonce base 30-41, chunk size 42-45, chunk count 46-53, length 54-61. The
 * 16-byte header tag follows, so chunks start at 78. build_container forges headers the writer
 * never produces so the reader's checks can be reached.
 */
#include "aes_core/format.hpp"
#include "format/rules.hpp"

#include "velnari_commun/byte_writer.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace aes_core {
namespace {

// Smallest costs of the policy window, so the suite stays fast.
constexpr std::uint32_t kM = 8192;
constexpr std::uint32_t kT = 1;
constexpr std::uint8_t kP = 1;
constexpr const char* kPassword = "mot de passe é";

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Deterministic, position-dependent filler, so each case can compare decrypted bytes against a
  // regenerated copy.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return v;
}

std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> plain, std::string_view password = kPassword) {
  auto out = encrypt_with_password(plain, password, kM, kT, kP);
  // The failure is recorded but an empty vector is returned so the case can carry on.
  EXPECT_TRUE(out.has_value()) << format_format_error(out.error());
  return out ? *out : std::vector<std::uint8_t>{};
}

std::expected<velnari_commun::SecureBytes, FormatError> decrypt(std::span<const std::uint8_t> container,
                                                                std::string_view password = kPassword) {
  return decrypt_with_password(container, password);
}

void expect_error(std::span<const std::uint8_t> container, const FormatError& expected, const std::string& what,
                  std::string_view password = kPassword) {
  auto r = decrypt(container, password);
  ASSERT_FALSE(r.has_value()) << what;
  EXPECT_EQ(r.error(), expected) << what << ": " << format_format_error(r.error());
}

void expect_opens_to(std::span<const std::uint8_t> container, std::span<const std::uint8_t> plain) {
  auto r = decrypt(container);
  ASSERT_TRUE(r.has_value()) << format_format_error(r.error());
  EXPECT_TRUE(std::ranges::equal(*r, plain));
}

// Builds a container with any header fields, tag and chunks made as the format
// says, to reach the reader with values the writer never puts.
struct Layout {
  // The defaults describe one empty chunk at the writer's chunk size.
  std::uint32_t chunk_size = kWriterChunkSize;
  std::uint64_t chunk_count = 1;
  std::uint64_t plaintext_length = 0;
};
std::vector<std::uint8_t> build_container(std::span<const std::uint8_t> plain, const Layout& layout) {
  const Salt salt = random_salt();
  const Nonce base = random_nonce();
  std::vector<std::uint8_t> out;
  out.reserve(kV1HeaderSize);
  velnari_commun::ByteWriter(out)
      .raw("ENC1")
      .u8(1)
      .raw(salt)
      .u32(kM)
      .u32(kT)
      .u8(kP)
      .raw(base)
      .u32(layout.chunk_size)
      .u64(layout.chunk_count)
      .u64(layout.plaintext_length);
  // Uses the same salt and costs as the header, so the tag and the chunks are sealed with the key
  // the reader will derive.
  auto key = *derive_key_argon2id(velnari_commun::as_bytes(kPassword), salt, kM, kT, kP);
  const auto tag = *aes_gcm_seal(key, rules::header_tag_nonce(base), {}, out);
  const HeaderHash hash = rules::header_hash(out, tag);
  out.insert(out.end(), tag.begin(), tag.end());
  // Runs at least once so an empty plaintext still gets one empty chunk. The last flag follows
  // layout.chunk_count, not how many chunks are actually written.
  for (std::uint64_t i = 0, offset = 0; offset < plain.size() || i == 0; ++i) {
    const std::size_t n = std::min<std::size_t>(layout.chunk_size, plain.size() - offset);
    const auto sealed = *aes_gcm_seal(key, rules::chunk_nonce(base, i), plain.subspan(offset, n),
                                      chunk_aad(hash, i, i + 1 == layout.chunk_count));
    out.insert(out.end(), sealed.begin(), sealed.end());
    offset += n;
    if (n == 0) break;
  }
  return out;
}

TEST(PasswordContainer, EmptyPlaintextGivesA94ByteContainer) {
  const auto c = encrypt({});
  // 62-byte header + 16-byte header tag + the 16-byte tag of one empty chunk = 94.
  ASSERT_EQ(c.size(), 94u);
  EXPECT_TRUE(std::equal(c.begin(), c.begin() + 5, std::begin({0x45, 0x4E, 0x43, 0x31, 0x01})));
  EXPECT_EQ(rules::get_u32(&c[21]), kM);
  EXPECT_EQ(rules::get_u32(&c[25]), kT);
  EXPECT_EQ(c[29], kP);
  EXPECT_EQ(rules::get_u32(&c[42]), kWriterChunkSize);
  EXPECT_EQ(rules::get_u64(&c[46]), 1u);
  EXPECT_EQ(rules::get_u64(&c[54]), 0u);
  auto r = decrypt(c);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(PasswordContainer, ChunkCountAndLengthFollowThePlaintext) {
  struct Case {
    std::size_t length;
    std::uint64_t chunks;
  };
  for (auto [length, chunks] :
       {Case{1, 1}, Case{1024, 1}, Case{1048575, 1}, Case{1048576, 1}, Case{1048577, 2}, Case{2 * 1048576 + 5, 3}}) {
    SCOPED_TRACE(length);
    const auto plain = pattern(length);
    const auto c = encrypt(plain);
    // 78 bytes of header and header tag, then the plaintext, then one 16-byte tag per chunk.
    // 1048577 bytes gives 78 + 1048577 + 32.
    EXPECT_EQ(c.size(), 78 + length + 16 * chunks);
    EXPECT_EQ(rules::get_u64(&c[46]), chunks);
    EXPECT_EQ(rules::get_u64(&c[54]), length);
    expect_opens_to(c, plain);
  }
}

TEST(PasswordContainer, TheStoresCostsAreWrittenAndRead) {
  const auto plain = pattern(3000);
  auto c = encrypt_with_password(plain, kPassword, kStoreMemoryCost, kStoreTimeCost, kStoreParallelism);
  ASSERT_TRUE(c.has_value());
  // Pins the values of the store cost constants as written into m_cost, t_cost and parallelism.
  EXPECT_EQ(rules::get_u32(&(*c)[21]), 19456u);
  EXPECT_EQ(rules::get_u32(&(*c)[25]), 2u);
  EXPECT_EQ((*c)[29], 1u);
  expect_opens_to(*c, plain);
}

TEST(PasswordContainer, WrongPasswordIsNeverReportedAsCorrupt) {
  // A wrong key fails at the header tag, before any chunk. The kind is therefore the same for
  // empty, one-chunk and two-chunk containers.
  for (std::size_t length : {0u, 100u, 1048577u}) {
    const auto c = encrypt(pattern(length));
    for (const char* wrong : {"", "mot de passe e", "mot de passe é ", "Mot de passe é"})
      expect_error(c, FormatError::wrong_password(), std::to_string(length) + " / " + wrong, wrong);
  }
}

// The password's UTF-8 bytes are used unchanged: a decomposed "é" is another password.
TEST(PasswordContainer, PasswordIsNotNormalised) {
  const auto c = encrypt(pattern(10), "caf\xC3\xA9");
  expect_error(c, FormatError::wrong_password(), "decomposed", "cafe\xCC\x81");
}

TEST(PasswordContainer, EveryFlippedByteIsDetected) {
  const auto plain = pattern(100);
  const auto c = encrypt(plain);
  for (std::size_t i = 0; i < c.size(); ++i) {
    auto changed = c;
    changed[i] ^= 0x01;
    auto r = decrypt(changed);
    ASSERT_FALSE(r.has_value()) << "offset " << i;
    // A header byte can break the magic or version, push a cost out of policy, or only change what
    // the header tag covers. The last case reads as a wrong password.
    if (i < kV1HeaderSize) {
      const auto kind = r.error().kind;
      EXPECT_TRUE(kind == FormatError::Kind::BadHeader || kind == FormatError::Kind::WrongPassword ||
                  r.error() == FormatError::from_crypto(CryptoError::OutOfPolicy))
          << "offset " << i << ": " << format_format_error(r.error());
    } else if (i < kV1HeaderSize + kTagSize) {
      // The header tag itself no longer verifies, which cannot be told apart from a wrong key.
      EXPECT_EQ(r.error(), FormatError::wrong_password()) << "offset " << i;
    } else {
      // Past the header tag only chunks remain, so a flipped byte fails chunk authentication.
      EXPECT_EQ(r.error(), FormatError::corrupt()) << "offset " << i;
    }
  }
}

TEST(PasswordContainer, HeaderChangesGiveTheErrorOfTheFieldTheyTouch) {
  // 3000 bytes: chunk size 0x00100000, count 1, length 0x0BB8; costs 8192 (0x2000), 1, 1.
  const auto c = encrypt(pattern(3000));
  struct Case {
    std::size_t offset;
    std::uint8_t mask;
    FormatError expected;
  };
  const auto bad = FormatError::bad_header();
  const auto wrong = FormatError::wrong_password();
  const auto policy = FormatError::from_crypto(CryptoError::OutOfPolicy);
  // Each change either fails a structural check (bad header) or a cost policy check, or passes
  // both and only alters authenticated bytes (wrong password). Chunk size 17825792 stays in the
  // window and still needs one chunk for 3000 bytes. Length 1051576 needs two chunks against a
  // stored count of 1.
  const Case cases[] = {
      {0, 0x01, bad},     {3, 0x01, bad},     {4, 0x03, bad},     // magic, version 2
      {5, 0x01, wrong},   {20, 0x80, wrong},                      // salt
      {21, 0x01, policy}, {23, 0x20, policy}, {24, 0x01, wrong},  // m_cost 2^24+8192, 0, 8193
      {28, 0x01, policy}, {25, 0x01, policy}, {28, 0x02, wrong},  // t_cost 0, 2^24+1, 3
      {29, 0x01, policy}, {29, 0x10, policy}, {29, 0x03, wrong},  // parallelism 0, 17, 2
      {30, 0x01, wrong},  {41, 0x01, wrong},                      // nonce base
      {43, 0x10, bad},    {42, 0x04, bad},    {42, 0x01, wrong},  // chunk size 0, 68157440, 17825792
      {45, 0x01, wrong},                                          // chunk size 1048577
      {53, 0x01, bad},    {53, 0x02, bad},    {46, 0x80, bad},    // chunk count 0, 3, 2^63+1
      {61, 0x01, wrong},  {59, 0x10, bad},    {54, 0x80, bad},    // length 3001, 1051576, 2^63+3000
  };
  for (const auto& k : cases) {
    auto changed = c;
    changed[k.offset] ^= k.mask;
    expect_error(changed, k.expected, "offset " + std::to_string(k.offset));
  }
}

TEST(PasswordContainer, ChunkSizeWindowIsCheckedAndOtherSizesAreRead) {
  const auto plain = pattern(5000);
  // Just outside the window on each side, plus 0 and the largest u32 value.
  for (std::uint32_t size : {1023u, 67108865u, 0u, UINT32_MAX}) {
    auto c = encrypt(plain);
    c[42] = static_cast<std::uint8_t>(size >> 24);
    c[43] = static_cast<std::uint8_t>(size >> 16);
    c[44] = static_cast<std::uint8_t>(size >> 8);
    c[45] = static_cast<std::uint8_t>(size);
    expect_error(c, FormatError::bad_header(), "chunk size " + std::to_string(size));
  }
  // Sizes other than the writer's, including both ends of the window, are read when the container
  // is built consistently.
  for (std::uint32_t size : {1024u, 4096u, 67108864u}) {
    SCOPED_TRACE(size);
    // Ceiling division, so 5000 bytes at size 1024 gives 5 chunks.
    const std::uint64_t count = (plain.size() + size - 1) / size;
    expect_opens_to(build_container(plain, {size, count, plain.size()}), plain);
  }
}

TEST(PasswordContainer, EveryCutIsTruncated) {
  const auto c = encrypt(pattern(100));
  // Every prefix of a one-chunk container, even one cut inside the header, is reported as
  // truncated.
  for (std::size_t n = 0; n < c.size(); ++n)
    expect_error(std::span(c).first(n), FormatError::truncated(), "length " + std::to_string(n));
  const auto two = encrypt(pattern(1048577));
  // Cuts inside the last tag, at the exact end of the first chunk, and inside the first chunk.
  for (std::size_t n : {two.size() - 1, two.size() - 17, std::size_t{78 + 1048576 + 16}, std::size_t{78 + 1000}})
    expect_error(std::span(two).first(n), FormatError::truncated(), "length " + std::to_string(n));
}

TEST(PasswordContainer, AnyByteAfterTheLastChunkIsCorrupt) {
  for (std::size_t length : {0u, 100u, 1048577u}) {
    auto c = encrypt(pattern(length));
    // One zero byte is enough, because the reader expects end of file right after the last chunk.
    c.push_back(0);
    expect_error(c, FormatError::corrupt(), "one byte after " + std::to_string(length));
    c.insert(c.end(), 200, 0x55);
    expect_error(c, FormatError::corrupt(), "many bytes after " + std::to_string(length));
  }
}

TEST(PasswordContainer, ChunksAreBoundToTheirPlaceAndContainer) {
  const std::size_t chunk = kWriterChunkSize + kTagSize;
  const auto plain = pattern(2 * kWriterChunkSize + 10);
  const auto c = encrypt(plain);
  auto swapped = c;
  // Swaps the first two full chunks; each then fails under the other index's nonce and associated
  // data.
  std::swap_ranges(swapped.begin() + 78, swapped.begin() + 78 + chunk, swapped.begin() + 78 + chunk);
  expect_error(swapped, FormatError::corrupt(), "swapped chunks");

  const auto other = encrypt(plain);
  auto foreign = c;
  // The chunk sits at the same position with the same plaintext, but the other container's salt,
  // nonce base and header hash differ.
  std::copy(other.begin() + 78 + chunk, other.begin() + 78 + 2 * chunk, foreign.begin() + 78 + chunk);
  expect_error(foreign, FormatError::corrupt(), "chunk of another container");
}

// A declared length far beyond the input must fail on the data, not on a reservation.
TEST(PasswordContainer, HostileLengthIsTruncatedWithoutReservingIt) {
  const std::uint64_t huge = std::uint64_t{1} << 62;
  // 2^62 / 2^26 = 2^36 chunks, so the fields pass chunk_fields_valid and only the missing data can
  // fail.
  const auto c = build_container(pattern(2000), {kMaxChunkSize, huge / kMaxChunkSize, huge});
  expect_error(c, FormatError::truncated(), "declared 2^62 bytes");
  // length + chunk size overflowing 64 bits
  auto overflow = encrypt(pattern(10));
  // A length of UINT64_MAX makes chunk_count_for return none, so the header is refused before any
  // data is read.
  std::fill(overflow.begin() + 54, overflow.begin() + 62, 0xFF);
  expect_error(overflow, FormatError::bad_header(), "length near 2^64");
}

TEST(PasswordContainer, TwoEncryptionsDifferCompletely) {
  const auto plain = pattern(4000);
  const auto a = encrypt(plain);
  const auto b = encrypt(plain);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_FALSE(std::equal(a.begin() + 5, a.begin() + 21, b.begin() + 5));    // salt
  EXPECT_FALSE(std::equal(a.begin() + 30, a.begin() + 42, b.begin() + 30));  // nonce base
  std::size_t same = 0;
  for (std::size_t i = 62; i < a.size(); ++i) same += a[i] == b[i];
  EXPECT_LT(same, (a.size() - 62) / 32);  // about 1 in 256 by chance
}

TEST(PasswordContainer, CostsOutsideThePolicyAreRefusedWhenWriting) {
  const auto plain = pattern(10);
  // Each tuple moves one cost just past a policy edge: memory one below the smallest, time zero,
  // parallelism 17.
  for (auto [m, t, p] : {std::tuple{8191u, 1u, 1}, std::tuple{8192u, 0u, 1}, std::tuple{8192u, 1u, 17}}) {
    auto r = encrypt_with_password(plain, kPassword, m, t, static_cast<std::uint8_t>(p));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), FormatError::from_crypto(CryptoError::OutOfPolicy));
  }
}

TEST(FormatError, Texts) {
  struct Case {
    FormatError error;
    const char* text;
  };
  const Case cases[] = {
      {FormatError::wrong_password(), "mot de passe incorrect"},
      {FormatError::corrupt(), "fichier corrompu ou altéré"},
      {FormatError::truncated(), "fichier tronqué (données manquantes)"},
      {FormatError::bad_header(), "en-tête invalide (magic ou version incompatible)"},
      {FormatError::io("Permission non accordée"), "erreur système : Permission non accordée"},
      {FormatError::from_crypto(CryptoError::OutOfPolicy),
       "erreur cryptographique interne : paramètres Argon2id hors politique de sécurité (min/max)"},
      {FormatError::from_crypto(CryptoError::KdfFailed),
       "erreur cryptographique interne : échec de la dérivation de clé"},
      {FormatError::from_crypto(CryptoError::AuthFailed),
       "erreur cryptographique interne : échec d'authentification (mot de passe incorrect ou donnée altérée)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_format_error(c.error), c.text);
}

TEST(ChunkAad, HoldsHashIndexAndLastFlag) {
  HeaderHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i);
  // The index is big-endian, so 0x0102030405060708 appears as bytes 1 to 8 at offsets 32-39.
  const auto aad = chunk_aad(hash, 0x0102030405060708ull, true);
  EXPECT_TRUE(std::equal(hash.begin(), hash.end(), aad.begin()));
  EXPECT_TRUE(std::ranges::equal(std::span(aad).subspan(32, 8), std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(aad[40], 1);
  EXPECT_EQ(chunk_aad(hash, 0, false)[40], 0);
}

}  // namespace
}  // namespace aes_core
