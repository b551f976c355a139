#include "aes_core/stream.hpp"

#include "format/rules.hpp"
#include "format/stream_header.hpp"
#include "format/stream_io.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace aes_core {
namespace {

using stream_io::BufferedWriter;
using stream_io::io_result;

constexpr std::string_view kSourceShrank = "le fichier source est plus court que sa taille initiale";

// Largest plaintext of any chunk, so that a small file never reserves a whole chunk.
std::size_t chunk_buffer_size(const ContainerHeader& header) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(header.chunk_size, header.plaintext_length));
}

void notify_chunk_written(std::uint64_t index) {
  if (stream_io::after_chunk_written) stream_io::after_chunk_written(index);
}

// Reads the header tag and every chunk after `header`, opening each one; the
// plaintext goes to `sink` when there is one and is wiped at once.
std::expected<void, FormatError> open_body(BufferedReader& in, const ContainerHeader& header, const FileKey& key,
                                           BufferedWriter* sink) {
  std::array<std::uint8_t, kTagSize> tag{};
  auto got = in.read_full(tag);
  if (!got) return std::unexpected(got.error());
  if (*got != tag.size()) return std::unexpected(FormatError::truncated());
  std::array<std::uint8_t, 0> nothing{};
  if (!aes_gcm_open_into(key, rules::header_tag_nonce(header.nonce_base), tag, header.raw, nothing))
    return std::unexpected(FormatError::wrong_password());
  const HeaderHash hash = rules::header_hash(header.raw, tag);

  // One buffer: each chunk is opened in place (EVP allows the same input and output),
  // its plaintext over its ciphertext.
  velnari_commun::SecureBytes chunk(chunk_buffer_size(header) + kTagSize);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < header.chunk_count; ++i) {
    const auto plain_len = static_cast<std::size_t>(
        rules::chunk_plain_length(header.chunk_size, header.chunk_count, header.plaintext_length, i));
    const auto sealed_span = std::span<std::uint8_t>(chunk.data(), plain_len + kTagSize);
    got = in.read_full(sealed_span);
    if (!got) return std::unexpected(got.error());
    if (*got != sealed_span.size()) return std::unexpected(FormatError::truncated());
    const auto plain_span = sealed_span.first(plain_len);
    const bool last = i + 1 == header.chunk_count;
    if (!aes_gcm_open_into(key, rules::chunk_nonce(header.nonce_base, i), sealed_span, chunk_aad(hash, i, last),
                           plain_span))
      return std::unexpected(FormatError::corrupt());
    if (sink) {
      auto written = sink->write(plain_span);
      velnari_commun::wipe(plain_span);
      if (!written) return written;
      notify_chunk_written(i);
    } else {
      velnari_commun::wipe(plain_span);
    }
    total += plain_len;
  }

  std::array<std::uint8_t, 1> extra{};
  got = in.read_full(extra);
  if (!got) return std::unexpected(got.error());
  if (*got != 0) return std::unexpected(FormatError::corrupt());
  if (total != header.plaintext_length) return std::unexpected(FormatError::truncated());
  return {};
}

// Writes header, tag and every sealed chunk of the source's first `length` bytes.
std::expected<void, FormatError> write_sealed(BufferedReader& source, BufferedWriter& out,
                                              std::span<const std::uint8_t> header, std::uint64_t length,
                                              const Nonce& nonce_base, const FileKey& key) {
  std::array<std::uint8_t, kTagSize> tag{};
  if (!aes_gcm_seal_into(key, rules::header_tag_nonce(nonce_base), {}, header, tag))
    return std::unexpected(FormatError::from_crypto(CryptoError::AuthFailed));
  const HeaderHash hash = rules::header_hash(header, tag);
  auto written = out.write(header);
  if (written) written = out.write(tag);
  if (!written) return written;

  const std::uint64_t count = *rules::chunk_count_for(length, kWriterChunkSize);
  // One buffer, wiped on release: each chunk is sealed in place and its tag put after it.
  velnari_commun::SecureBytes chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kWriterChunkSize, length)) +
                                    kTagSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto plain_len = static_cast<std::size_t>(rules::chunk_plain_length(kWriterChunkSize, count, length, i));
    const auto sealed_span = std::span<std::uint8_t>(chunk.data(), plain_len + kTagSize);
    const auto plain_span = sealed_span.first(plain_len);
    auto got = source.read_full(plain_span);
    if (!got) return std::unexpected(got.error());
    if (*got != plain_len) return std::unexpected(FormatError::io(std::string(kSourceShrank)));
    const bool last = i + 1 == count;
    auto ok =
        aes_gcm_seal_into(key, rules::chunk_nonce(nonce_base, i), plain_span, chunk_aad(hash, i, last), sealed_span);
    if (!ok) return std::unexpected(FormatError::from_crypto(ok.error()));
    written = out.write(sealed_span);
    if (!written) return written;
    notify_chunk_written(i);
  }
  return out.flush();
}

// Reads the finished temporary file back and authenticates all of it.
std::expected<void, FormatError> verify_written(const std::filesystem::path& path, const FileKey& key) {
  auto in = BufferedReader::open(path, kStreamBufferSize);
  if (!in) return std::unexpected(in.error());
  auto header = read_stream_header(*in);
  if (!header) return std::unexpected(header.error());
  return open_body(*in, *header, key, nullptr);
}

}  // namespace

std::expected<void, FormatError> encrypt_file_for_recipients(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination, FileKey file_key,
                                                             std::span<const RecipientEntry> entries) {
  if (!stream_header::entries_valid(entries)) return std::unexpected(FormatError::bad_header());

  // The size is taken from the opened file, so that it and the bytes read belong to one file.
  auto in = BufferedReader::open(source, kSourceBufferSize);
  if (!in) return std::unexpected(in.error());
  struct stat st {};
  if (::fstat(in->fd(), &st) != 0) return std::unexpected(stream_io::system_error(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);

  const Nonce nonce_base = random_nonce();
  auto temp = stream_io::create_temp_beside(destination);
  if (!temp) return std::unexpected(temp.error());

  const auto header = stream_header::build_recipients_header(entries, nonce_base, length);
  BufferedWriter out(temp->fd(), kStreamBufferSize);
  auto done = write_sealed(*in, out, header, length, nonce_base, file_key);
  if (done) done = io_result(temp->finish());
  if (done) done = verify_written(temp->path(), file_key);
  if (done) done = io_result(temp->rename_over(destination));
  return done;
}

std::expected<void, FormatError> decrypt_file_with_content_key(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               FileKey file_key) {
  auto temp = stream_io::create_temp_beside(destination);
  if (!temp) return std::unexpected(temp.error());
  BufferedWriter out(temp->fd(), kStreamBufferSize);
  auto in = BufferedReader::open(source, kStreamBufferSize);
  if (!in) return std::unexpected(in.error());

  auto header = read_stream_header(*in);
  if (!header) return std::unexpected(header.error());
  auto done = open_body(*in, *header, file_key, &out);
  if (done) done = out.flush();
  // Decrypted text is read and removed by its caller, never kept: no disk flush.
  if (done) done = io_result(temp->move_over(destination));
  return done;
}

}  // namespace aes_core
