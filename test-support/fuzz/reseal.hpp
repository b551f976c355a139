#pragma once

// For the fuzz targets of the containers: puts valid tags, under a key the
// target knows, into a container whose header has been read, so that the
// fuzzer reaches the chunk loop instead of stopping at the header tag. Used by
// the aes-core and rsa-enveloppe targets, which have aes-core/src on their include path.

#include "aes_core/crypto.hpp"
#include "aes_core/format.hpp"
#include "aes_core/stream.hpp"
#include "format/rules.hpp"
#include "fuzz_files.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace aes_fuzz {

// The version-2 header that `file` starts with, read from memory.
inline std::expected<aes_core::ContainerHeader, aes_core::FormatError> stream_header_of(
    std::span<const std::uint8_t> file) {
  aes_core::BufferedReader reader(velnari_fuzz::memory_file(file), aes_core::kStreamBufferSize);
  return aes_core::read_stream_header(reader);
}

struct Resealed {
  bool exact = false;                   // the bytes end right after the last chunk
  std::vector<std::uint8_t> plaintext;  // what the sealed chunks hold
};

// Seals the header tag that follows the first `header_size` bytes of `file`,
// then every whole chunk that the chunk fields announce, each chunk's
// plaintext being the bytes found in its place. The chunk fields must be valid.
inline Resealed reseal(std::vector<std::uint8_t>& file, std::size_t header_size, const aes_core::Nonce& nonce_base,
                       std::uint32_t chunk_size, std::uint64_t chunk_count, std::uint64_t plaintext_length,
                       const aes_core::SecretKey& key) {
  using namespace aes_core;
  Resealed out;
  if (file.size() < header_size + kTagSize) return out;
  const std::span<const std::uint8_t> header(file.data(), header_size);
  const std::span<std::uint8_t> tag(file.data() + header_size, kTagSize);
  if (!aes_gcm_seal_into(key, rules::header_tag_nonce(nonce_base), {}, header, tag)) return out;
  const HeaderHash hash = rules::header_hash(header, tag);

  std::size_t offset = header_size + kTagSize;
  std::vector<std::uint8_t> plain;
  for (std::uint64_t i = 0; i < chunk_count; ++i) {
    const std::uint64_t length = rules::chunk_plain_length(chunk_size, chunk_count, plaintext_length, i);
    if (file.size() - offset < kTagSize || file.size() - offset - kTagSize < length) return out;
    plain.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    const std::span<std::uint8_t> sealed(file.data() + offset, plain.size() + kTagSize);
    if (!aes_gcm_seal_into(key, rules::chunk_nonce(nonce_base, i), plain, chunk_aad(hash, i, i + 1 == chunk_count),
                           sealed))
      return out;
    out.plaintext.insert(out.plaintext.end(), plain.begin(), plain.end());
    offset += sealed.size();
  }
  out.exact = offset == file.size();
  return out;
}

}  // namespace aes_fuzz
