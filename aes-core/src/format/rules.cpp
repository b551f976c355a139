/*
 * Holds the byte-level rules that container readers and writers must agree on: the nonce and
 * associated data for each chunk, the header tag nonce and header hash, the chunk layout derived
 * from plaintext length and chunk size, and big-endian field decoding. Each chunk is sealed under
 * chunk_nonce(base, index) with chunk_aad built from the header hash. So a chunk opens only at its
 * own index, in its own container, with the right last flag. The arithmetic in chunk_plain_length
 * relies on the count and size having passed chunk_fields_valid first.
 */
#include "format/rules.hpp"

#include "velnari_commun/sha256.hpp"

namespace aes_core {

std::string format_format_error(const FormatError& error) {
  switch (error.kind) {
    case FormatError::Kind::WrongPassword: return "mot de passe incorrect";
    case FormatError::Kind::Corrupt: return "fichier corrompu ou altéré";
    case FormatError::Kind::Truncated: return "fichier tronqué (données manquantes)";
    case FormatError::Kind::BadHeader: return "en-tête invalide (magic ou version incompatible)";
    case FormatError::Kind::Io: return "erreur système : " + error.io_message;
    case FormatError::Kind::Crypto: return "erreur cryptographique interne : " + format_crypto_error(error.crypto);
  }
  return "";
}

// Bytes 0-31 hold the header hash, 32-39 the index in big-endian order, and 40 the last flag. An
// index of 0x0102030405060708 lands as bytes 1 through 8.
ChunkAad chunk_aad(const HeaderHash& header_hash, std::uint64_t index, bool last) {
  ChunkAad aad{};
  std::copy(header_hash.begin(), header_hash.end(), aad.begin());
  for (int i = 0; i < 8; ++i) aad[32 + i] = static_cast<std::uint8_t>(index >> (56 - 8 * i));
  aad[40] = last ? 1 : 0;
  return aad;
}

namespace rules {

Nonce header_tag_nonce(const Nonce& base) {
  Nonce n = base;
  for (std::size_t i = 4; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(~n[i]);
  return n;
}

Nonce chunk_nonce(const Nonce& base, std::uint64_t index) {
  Nonce n = base;
  for (int i = 0; i < 8; ++i) n[4 + i] ^= static_cast<std::uint8_t>(index >> (56 - 8 * i));
  return n;
}

HeaderHash header_hash(std::span<const std::uint8_t> header, std::span<const std::uint8_t> tag) {
  velnari_commun::Sha256 h;
  h.update(header);
  h.update(tag);
  return h.finish();
}

std::optional<std::uint64_t> chunk_count_for(std::uint64_t plaintext_length, std::uint32_t chunk_size) {
  if (plaintext_length == 0) return 1;
  // Keeps length + chunk_size - 1 from wrapping. A length of UINT64_MAX gives none instead of a
  // tiny count.
  if (plaintext_length > UINT64_MAX - chunk_size) return std::nullopt;
  // Ceiling division: 2097157 bytes in 1048576-byte chunks gives 3145732 / 1048576 = 3.
  return (plaintext_length + chunk_size - 1) / chunk_size;
}

bool chunk_fields_valid(std::uint32_t chunk_size, std::uint64_t chunk_count, std::uint64_t plaintext_length) {
  if (chunk_size < kMinChunkSize || chunk_size > kMaxChunkSize) return false;
  auto expected = chunk_count_for(plaintext_length, chunk_size);
  if (!expected || *expected != chunk_count) return false;
  // The exact count already covers the length, so this also bounds count x size within 64 bits.
  // That keeps the multiplication in chunk_plain_length from overflowing.
  return chunk_count <= UINT64_MAX / chunk_size;
}

std::uint64_t chunk_plain_length(std::uint32_t chunk_size, std::uint64_t chunk_count, std::uint64_t plaintext_length,
                                 std::uint64_t index) {
  if (index + 1 < chunk_count) return chunk_size;
  // The last chunk takes the remainder. Length 2097157, size 1048576, count 3 gives 5 at index 2;
  // an empty plaintext gives 0 for its single chunk.
  return plaintext_length - (chunk_count - 1) * static_cast<std::uint64_t>(chunk_size);
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t get_u64(const std::uint8_t* p) { return (std::uint64_t{get_u32(p)} << 32) | get_u32(p + 4); }

}  // namespace rules
}  // namespace aes_core
