/*
 * Parses and builds the version-2 stream header. read_stream_header pulls every byte through take,
 * so header.raw ends up as exactly the bytes the header tag authenticates and the header hash
 * covers. A mode byte selects between password KDF parameters and a list of recipient entries, and
 * a common tail of nonce base and chunk fields follows. That tail is validated before any chunk is
 * touched. inspect_sealed_file classifies a file from its magic and version, parsing the header
 * only for this version. build_recipients_header emits the layout the reader parses, for entries
 * that entries_valid accepts.
 */
#include "format/stream_header.hpp"

#include "format/rules.hpp"
#include "format/stream_io.hpp"
#include "velnari_commun/byte_writer.hpp"

#include <algorithm>
#include <array>

namespace aes_core {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'E', 'N', 'C', '1'};

// Reads exactly `n` bytes and appends them to the raw header.
std::expected<const std::uint8_t*, FormatError> take(BufferedReader& reader, std::vector<std::uint8_t>& raw,
                                                     std::size_t n) {
  const std::size_t at = raw.size();
  raw.resize(at + n);
  auto got = reader.read_full(std::span<std::uint8_t>(raw.data() + at, n));
  if (!got) return std::unexpected(got.error());
  if (*got != n) return std::unexpected(FormatError::truncated());
  // The pointer aims into raw and stays valid only until the next take, whose resize may
  // reallocate. Callers decode or copy the bytes before reading further.
  return raw.data() + at;
}

std::expected<std::vector<std::uint8_t>, FormatError> take_field(BufferedReader& reader, std::vector<std::uint8_t>& raw,
                                                                 std::size_t limit) {
  auto len_bytes = take(reader, raw, 2);
  if (!len_bytes) return std::unexpected(len_bytes.error());
  const std::size_t len = rules::get_u16(*len_bytes);
  // The limit is checked before the body is read. A length prefix of up to 65535 on a small field
  // therefore fails as a bad header without growing raw by that much.
  if (len > limit) return std::unexpected(FormatError::bad_header());
  auto bytes = take(reader, raw, len);
  if (!bytes) return std::unexpected(bytes.error());
  // Copied out because the pointer from take dies at the next read.
  return std::vector<std::uint8_t>(*bytes, *bytes + len);
}

std::expected<std::vector<RecipientEntry>, FormatError> read_entries(BufferedReader& reader,
                                                                     std::vector<std::uint8_t>& raw) {
  auto count_bytes = take(reader, raw, 2);
  if (!count_bytes) return std::unexpected(count_bytes.error());
  const std::size_t count = rules::get_u16(*count_bytes);
  // Zero recipients or more than the cap is a bad header, not a short read.
  if (count == 0 || count > kMaxRecipients) return std::unexpected(FormatError::bad_header());
  std::vector<RecipientEntry> entries;
  entries.reserve(count);
  // Each entry is an id followed by a wrapped key, each with its own u16 length prefix.
  for (std::size_t i = 0; i < count; ++i) {
    auto id = take_field(reader, raw, kMaxRecipientIdSize);
    if (!id) return std::unexpected(id.error());
    auto wrapped = take_field(reader, raw, kMaxWrappedKeySize);
    if (!wrapped) return std::unexpected(wrapped.error());
    entries.push_back({std::move(*id), std::move(*wrapped)});
  }
  return entries;
}

std::expected<KdfParams, FormatError> read_kdf_params(BufferedReader& reader, std::vector<std::uint8_t>& raw) {
  // The salt is followed by m_cost and t_cost as big-endian u32 values and a one-byte parallelism,
  // so kSaltSize + 4 + 4 + 1. No cost policy is checked here.
  auto p = take(reader, raw, kSaltSize + 9);
  if (!p) return std::unexpected(p.error());
  KdfParams params;
  std::copy(*p, *p + kSaltSize, params.salt.begin());
  params.m_cost = rules::get_u32(*p + kSaltSize);
  params.t_cost = rules::get_u32(*p + kSaltSize + 4);
  params.parallelism = (*p)[kSaltSize + 8];
  return params;
}

}  // namespace

std::expected<ContainerHeader, FormatError> read_stream_header(BufferedReader& reader) {
  ContainerHeader header;
  // Reads magic (4), version (1) and mode (1). Everything consumed from here on lands in
  // header.raw.
  auto start = take(reader, header.raw, 6);
  if (!start) return std::unexpected(start.error());
  if (!std::equal(kMagic.begin(), kMagic.end(), *start) || (*start)[4] != kStreamVersion)
    return std::unexpected(FormatError::bad_header());
  header.version = (*start)[4];

  // The mode byte decides which key source follows; any other value is a bad header.
  switch ((*start)[5]) {
    case static_cast<std::uint8_t>(ContainerMode::Password): {
      auto params = read_kdf_params(reader, header.raw);
      if (!params) return std::unexpected(params.error());
      header.key_source = *params;
      break;
    }
    case static_cast<std::uint8_t>(ContainerMode::Recipients): {
      auto entries = read_entries(reader, header.raw);
      if (!entries) return std::unexpected(entries.error());
      header.key_source = std::move(*entries);
      break;
    }
    default: return std::unexpected(FormatError::bad_header());
  }

  // The common tail is the nonce base, u32 chunk size, u64 chunk count and u64 plaintext length,
  // hence kNonceSize + 20.
  auto tail = take(reader, header.raw, kNonceSize + 20);
  if (!tail) return std::unexpected(tail.error());
  std::copy(*tail, *tail + kNonceSize, header.nonce_base.begin());
  header.chunk_size = rules::get_u32(*tail + kNonceSize);
  header.chunk_count = rules::get_u64(*tail + kNonceSize + 4);
  header.plaintext_length = rules::get_u64(*tail + kNonceSize + 12);
  // Refuses a chunk size outside the window, a count that is not the ceiling of length over size,
  // or a length too near 2^64 for any count. This happens before any chunk is read.
  if (!rules::chunk_fields_valid(header.chunk_size, header.chunk_count, header.plaintext_length))
    return std::unexpected(FormatError::bad_header());
  return header;
}

std::expected<SealedFileKind, FormatError> inspect_sealed_file(const std::filesystem::path& path) {
  std::array<std::uint8_t, 5> start{};
  {
    auto reader = BufferedReader::open(path, kStreamBufferSize);
    if (!reader) return std::unexpected(reader.error());
    auto got = reader->read_full(start);
    if (!got) return std::unexpected(got.error());
    if (*got != start.size()) return std::unexpected(FormatError::truncated());
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), start.begin())) return std::unexpected(FormatError::bad_header());
  // Version-1 files carry only the password mode, so their header is not parsed further.
  if (start[4] == 1) return SealedFileKind{ContainerMode::Password, {}};
  if (start[4] != kStreamVersion) return std::unexpected(FormatError::bad_header());

  // Opened again so the full header is parsed from byte 0, since the five bytes above were already
  // consumed.
  auto reader = BufferedReader::open(path, kStreamBufferSize);
  if (!reader) return std::unexpected(reader.error());
  auto header = read_stream_header(*reader);
  if (!header) return std::unexpected(header.error());
  if (header->mode() == ContainerMode::Password) return SealedFileKind{ContainerMode::Password, {}};
  return SealedFileKind{ContainerMode::Recipients,
                        std::get<std::vector<RecipientEntry>>(std::move(header->key_source))};
}

std::uint64_t max_recipients_file_size(std::uint64_t plaintext_length) {
  // Largest possible entry: two u16 length prefixes plus the largest id and the largest wrapped
  // key.
  constexpr std::uint64_t kEntry = 2 + kMaxRecipientIdSize + 2 + kMaxWrappedKeySize;
  // Magic, version, mode, entry count, entries, nonce base, chunk size, chunk count, length; then the header tag.
  constexpr std::uint64_t kLongestHead = 4 + 1 + 1 + 2 + kMaxRecipients * kEntry + kNonceSize + 4 + 8 + 8 + kTagSize;
  // Counts chunks at the smallest allowed chunk size, which yields the most tags. With a 1024-byte
  // minimum, 3000 bytes is 2 + 1 = 3 chunks and 48 bytes of tags; an empty plaintext still counts
  // one chunk.
  const std::uint64_t chunks =
      std::max<std::uint64_t>(1, plaintext_length / kMinChunkSize + (plaintext_length % kMinChunkSize != 0 ? 1 : 0));
  const std::uint64_t overhead = kLongestHead + chunks * kTagSize;
  // Saturates at UINT64_MAX instead of wrapping.
  return plaintext_length > UINT64_MAX - overhead ? UINT64_MAX : plaintext_length + overhead;
}

namespace stream_header {

bool entries_valid(std::span<const RecipientEntry> entries) {
  // Uses the same limits that read_entries and take_field enforce, so a header built from accepted
  // entries reads back.
  if (entries.empty() || entries.size() > kMaxRecipients) return false;
  return std::all_of(entries.begin(), entries.end(), [](const RecipientEntry& e) {
    return e.id.size() <= kMaxRecipientIdSize && e.wrapped_key.size() <= kMaxWrappedKeySize;
  });
}

std::vector<std::uint8_t> build_recipients_header(std::span<const RecipientEntry> entries, const Nonce& nonce_base,
                                                  std::uint64_t plaintext_length) {
  std::vector<std::uint8_t> out;
  velnari_commun::ByteWriter writer(out);
  // Same order that read_stream_header parses: magic, version, mode, entry count, then each
  // entry's id before its wrapped key.
  writer.raw(kMagic).u8(kStreamVersion).u8(static_cast<std::uint8_t>(ContainerMode::Recipients));
  writer.u16(static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) writer.field16(e.id).field16(e.wrapped_key);
  writer.raw(nonce_base)
      .u32(kWriterChunkSize)
      .u64(*rules::chunk_count_for(plaintext_length, kWriterChunkSize))
      .u64(plaintext_length);
  return out;
}

}  // namespace stream_header
}  // namespace aes_core
