/*
 * Implements the version-1 "ENC1" container, sealed and opened entirely in memory under a
 * password. A 62-byte header (magic, version, Argon2id salt and costs, nonce base and chunk
 * fields) is followed by a GCM tag over that header and then by one sealed chunk after another.
 * Each chunk's AAD binds it to a hash of the header and its tag, to its index, and to whether it
 * is last. Encryption derives the key, runs `seal_into` and then `verify_written`, so a container
 * is returned only after it has been decrypted successfully. Decryption parses the header, derives
 * the key, checks the header tag and then runs `open_chunks` into a wiped output buffer.
 */
#include "aes_core/format.hpp"
#include "format/rules.hpp"
#include "velnari_commun/byte_writer.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace aes_core {
namespace {

using velnari_commun::SecureBytes;

constexpr std::array<std::uint8_t, 4> kMagic{'E', 'N', 'C', '1'};
constexpr std::uint8_t kVersion1 = 1;
// The prefix is the header plus its tag; the first chunk starts right after it.
constexpr std::size_t kV1PrefixSize = kV1HeaderSize + kTagSize;

struct V1Header {
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint8_t parallelism = 0;
  Nonce nonce_base{};
  std::uint32_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t plaintext_length = 0;
};

// Field order and widths must match the fixed offsets that parse_header reads back.
std::array<std::uint8_t, kV1HeaderSize> encode_header(const V1Header& h) {
  std::vector<std::uint8_t> out;
  out.reserve(kV1HeaderSize);
  velnari_commun::ByteWriter(out)
      .raw(kMagic)
      .u8(kVersion1)
      .raw(h.salt)
      .u32(h.m_cost)
      .u32(h.t_cost)
      .u8(h.parallelism)
      .raw(h.nonce_base)
      .u32(h.chunk_size)
      .u64(h.chunk_count)
      .u64(h.plaintext_length);
  std::array<std::uint8_t, kV1HeaderSize> header{};
  std::copy(out.begin(), out.end(), header.begin());
  return header;
}

// Magic, version and the chunk fields; `bytes` holds at least the 62 header bytes.
std::optional<V1Header> parse_header(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  // Offsets: magic 0–3, version 4, salt 5–20, m_cost 21–24, t_cost 25–28, parallelism 29, nonce
  // base 30–41, chunk size 42–45, chunk count 46–53, plaintext length 54–61.
  if (!std::equal(kMagic.begin(), kMagic.end(), p) || p[4] != kVersion1) return std::nullopt;
  V1Header h;
  std::copy_n(p + 5, kSaltSize, h.salt.begin());
  h.m_cost = rules::get_u32(p + 21);
  h.t_cost = rules::get_u32(p + 25);
  h.parallelism = p[29];
  std::copy_n(p + 30, kNonceSize, h.nonce_base.begin());
  h.chunk_size = rules::get_u32(p + 42);
  h.chunk_count = rules::get_u64(p + 46);
  h.plaintext_length = rules::get_u64(p + 54);
  // The Argon2id costs are not checked here; derive_key_argon2id rejects out-of-policy values
  // before any hashing.
  if (!rules::chunk_fields_valid(h.chunk_size, h.chunk_count, h.plaintext_length)) return std::nullopt;
  return h;
}

bool header_tag_verifies(const SecretKey& key, const V1Header& h, std::span<const std::uint8_t> container) {
  // The header tag is GCM over an empty plaintext with the header bytes as AAD, so it verifies
  // only under the right key; callers read its failure as a wrong password.
  return aes_gcm_open_into(key, rules::header_tag_nonce(h.nonce_base), container.subspan(kV1HeaderSize, kTagSize),
                           container.first(kV1HeaderSize), {})
      .has_value();
}

// Opens every sealed chunk that follows the header tag, in order. With `output`
// the plaintext is appended to it; without, each chunk goes through `work` and
// is wiped at once (the writer's check of its own output).
std::expected<void, FormatError> open_chunks(const SecretKey& key, const V1Header& h,
                                             std::span<const std::uint8_t> container, SecureBytes* output,
                                             std::span<std::uint8_t> work) {
  // The hash covers both the header and its tag, so every chunk is tied to this exact header.
  const HeaderHash hash =
      rules::header_hash(container.first(kV1HeaderSize), container.subspan(kV1HeaderSize, kTagSize));
  std::size_t offset = kV1PrefixSize;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < h.chunk_count; ++i) {
    const std::uint64_t plain = rules::chunk_plain_length(h.chunk_size, h.chunk_count, h.plaintext_length, i);
    // Written as two subtractions so neither can wrap around: at least a tag must remain, and then
    // at least `plain` bytes besides it.
    if (container.size() - offset < kTagSize || container.size() - offset - kTagSize < plain)
      return std::unexpected(FormatError::truncated());
    const auto sealed = container.subspan(offset, static_cast<std::size_t>(plain) + kTagSize);
    const bool last = i + 1 == h.chunk_count;
    // Because the AAD carries the index and the last-chunk flag, reordered chunks or a dropped
    // final chunk fail authentication.
    const ChunkAad aad = chunk_aad(hash, i, last);
    std::span<std::uint8_t> dest;
    if (output) {
      // Grows the output by one chunk and decrypts straight into that new tail.
      output->resize(output->size() + static_cast<std::size_t>(plain));
      dest = std::span(*output).last(static_cast<std::size_t>(plain));
    } else {
      dest = work.first(static_cast<std::size_t>(plain));
    }
    const bool opened = aes_gcm_open_into(key, rules::chunk_nonce(h.nonce_base, i), sealed, aad, dest).has_value();
    // In verification mode the work buffer is cleansed after every chunk, whether or not it
    // opened.
    if (!output) OPENSSL_cleanse(dest.data(), dest.size());
    if (!opened) return std::unexpected(FormatError::corrupt());
    offset += sealed.size();
    total += plain;
  }
  // Trailing bytes after the last chunk make the container corrupt. A total that differs from the
  // header's length counts as truncated.
  if (offset != container.size()) return std::unexpected(FormatError::corrupt());
  if (total != h.plaintext_length) return std::unexpected(FormatError::truncated());
  return {};
}

// Reads the container back as a reader would, with the key already derived.
std::expected<void, FormatError> verify_written(const SecretKey& key, std::span<const std::uint8_t> container,
                                                std::span<std::uint8_t> work) {
  // The error mapping follows the reader: a short or malformed header is BadHeader, and a failing
  // header tag is WrongPassword.
  if (container.size() < kV1HeaderSize) return std::unexpected(FormatError::bad_header());
  const auto header = parse_header(container);
  if (!header) return std::unexpected(FormatError::bad_header());
  if (container.size() < kV1PrefixSize || !header_tag_verifies(key, *header, container))
    return std::unexpected(FormatError::wrong_password());
  return open_chunks(key, *header, container, nullptr, work);
}

// Seals the header tag and every chunk into `out`, which is already sized.
std::expected<void, FormatError> seal_into(const SecretKey& key, const V1Header& h,
                                           std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  const auto header = encode_header(h);
  std::copy(header.begin(), header.end(), out.begin());
  // The header tag must be sealed before the hash, because the hash covers the tag.
  if (!aes_gcm_seal_into(key, rules::header_tag_nonce(h.nonce_base), {}, header, out.subspan(kV1HeaderSize, kTagSize)))
    return std::unexpected(FormatError::from_crypto(CryptoError::AuthFailed));
  const HeaderHash hash = rules::header_hash(header, out.subspan(kV1HeaderSize, kTagSize));
  std::size_t in_offset = 0;
  std::size_t out_offset = kV1PrefixSize;
  for (std::uint64_t i = 0; i < h.chunk_count; ++i) {
    const auto plain =
        static_cast<std::size_t>(rules::chunk_plain_length(h.chunk_size, h.chunk_count, h.plaintext_length, i));
    const ChunkAad aad = chunk_aad(hash, i, i + 1 == h.chunk_count);
    // Each chunk is sealed from the plaintext at `in_offset` to `out_offset`. Output advances by
    // plaintext plus one tag per chunk, matching the size the caller allocated.
    if (!aes_gcm_seal_into(key, rules::chunk_nonce(h.nonce_base, i), plaintext.subspan(in_offset, plain), aad,
                           out.subspan(out_offset, plain + kTagSize)))
      return std::unexpected(FormatError::from_crypto(CryptoError::AuthFailed));
    in_offset += plain;
    out_offset += plain + kTagSize;
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FormatError> encrypt_with_password(std::span<const std::uint8_t> plaintext,
                                                                            std::string_view password,
                                                                            std::uint32_t m_cost, std::uint32_t t_cost,
                                                                            std::uint8_t parallelism) {
  V1Header h;
  h.salt = random_salt();
  h.nonce_base = random_nonce();
  h.m_cost = m_cost;
  h.t_cost = t_cost;
  h.parallelism = parallelism;
  auto key = derive_key_argon2id(velnari_commun::as_bytes(password), h.salt, m_cost, t_cost, parallelism);
  if (!key) return std::unexpected(FormatError::from_crypto(key.error()));
  h.chunk_size = kWriterChunkSize;
  h.plaintext_length = plaintext.size();
  h.chunk_count = *rules::chunk_count_for(h.plaintext_length, h.chunk_size);

  // The chunks are sealed straight from the input; the work buffer only
  // receives the plaintext that the verification decrypts.
  std::vector<std::uint8_t> out(kV1PrefixSize + plaintext.size() + kTagSize * h.chunk_count);
  // The work buffer only needs one chunk, or less when the plaintext is shorter; empty plaintext
  // gives an empty buffer.
  SecureBytes work(std::min<std::size_t>(plaintext.size(), kWriterChunkSize));
  auto sealed = seal_into(*key, h, plaintext, out);
  // Verification runs only if sealing succeeded, and its error replaces the success.
  if (sealed) sealed = verify_written(*key, out, work);
  // The work buffer and the key are wiped before either return, so both paths leave no secret
  // behind.
  velnari_commun::wipe(work);
  wipe_key(*key);
  if (!sealed) return std::unexpected(sealed.error());
  return out;
}

std::expected<SecureBytes, FormatError> decrypt_with_password(std::span<const std::uint8_t> container,
                                                              std::string_view password) {
  SecureBytes output;
  // A container shorter than the header is reported as Truncated here, unlike verify_written,
  // which reports BadHeader.
  if (container.size() < kV1HeaderSize) return std::unexpected(FormatError::truncated());
  const auto header = parse_header(container);
  if (!header) return std::unexpected(FormatError::bad_header());
  // A hostile length field never reserves more than the input itself.
  output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(container.size(), header->plaintext_length)));
  if (container.size() < kV1PrefixSize) return std::unexpected(FormatError::truncated());

  auto key = derive_key_argon2id(velnari_commun::as_bytes(password), header->salt, header->m_cost, header->t_cost,
                                 header->parallelism);
  if (!key) return std::unexpected(FormatError::from_crypto(key.error()));
  // Starts as WrongPassword, so a failing header tag keeps that error without opening any chunk.
  std::expected<void, FormatError> opened = std::unexpected(FormatError::wrong_password());
  if (header_tag_verifies(*key, *header, container)) opened = open_chunks(*key, *header, container, &output, {});
  wipe_key(*key);
  if (!opened) {
    // Partly decrypted output is wiped before an error is returned.
    velnari_commun::wipe(output);
    return std::unexpected(opened.error());
  }
  return output;
}

}  // namespace aes_core
