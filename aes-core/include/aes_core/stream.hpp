#pragma once

// Version 2 of the "ENC1" container: whole files streamed chunk by chunk, keyed
// by a password or by recipient entries that each carry the wrapped file key.
// Output files go through a temporary file in the destination's folder and are
// renamed over the target only once complete and authenticated.

#include "aes_core/crypto.hpp"
#include "aes_core/format.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <variant>
#include <vector>

namespace aes_core {

inline constexpr std::uint8_t kStreamVersion = 2;
inline constexpr std::size_t kMaxRecipients = 64;
inline constexpr std::size_t kMaxRecipientIdSize = 256;
inline constexpr std::size_t kMaxWrappedKeySize = 1024;

// Buffer sizes of the file streams: the source while encrypting, every other stream.
inline constexpr std::size_t kSourceBufferSize = 1048576;
inline constexpr std::size_t kStreamBufferSize = 8192;

enum class ContainerMode : std::uint8_t { Password = 0, Recipients = 1 };

struct KdfParams {
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint8_t parallelism = 0;

  bool operator==(const KdfParams&) const = default;
};

// One recipient of a sealed file: its identifier (the key's fingerprint when this
// system writes it) and the file key wrapped for it.
struct RecipientEntry {
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> wrapped_key;

  bool operator==(const RecipientEntry&) const = default;
};

using KeySource = std::variant<KdfParams, std::vector<RecipientEntry>>;

struct ContainerHeader {
  std::uint8_t version = kStreamVersion;
  KeySource key_source;
  Nonce nonce_base{};
  std::uint32_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t plaintext_length = 0;
  // Every header byte exactly as read: the AAD of the header tag and the input of the header hash.
  std::vector<std::uint8_t> raw;

  ContainerMode mode() const {
    return std::holds_alternative<KdfParams>(key_source) ? ContainerMode::Password : ContainerMode::Recipients;
  }
};

// How a container file is keyed: Password (version 1, or version 2 in mode 0),
// or Recipients with the entries in their stored order.
struct SealedFileKind {
  ContainerMode mode = ContainerMode::Password;
  std::vector<RecipientEntry> entries;

  bool operator==(const SealedFileKind&) const = default;
};

// A byte stream read from a file descriptor through a buffer of fixed capacity.
// A read at least as large as the capacity that finds the buffer empty goes
// straight into the caller's memory. The buffer wipes itself on release, since
// it may hold plaintext.
class BufferedReader {
 public:
  // Takes ownership of `fd`, which is closed with the reader.
  BufferedReader(int fd, std::size_t buffer_size);
  static std::expected<BufferedReader, FormatError> open(const std::filesystem::path& path,
                                                         std::size_t buffer_size = kStreamBufferSize);
  BufferedReader(BufferedReader&& other) noexcept;
  BufferedReader& operator=(BufferedReader&& other) noexcept;
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;
  ~BufferedReader();

  // Fills `out` unless the stream ends first; answers how many bytes were placed.
  // A system error gives Io with its text.
  std::expected<std::size_t, FormatError> read_full(std::span<std::uint8_t> out);

  int fd() const noexcept { return fd_; }

 private:
  void close() noexcept;

  int fd_ = -1;
  velnari_commun::SecureBytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Reads a version-2 header field by field and leaves the stream just after it.
// Errors: Io, Truncated, BadHeader.
std::expected<ContainerHeader, FormatError> read_stream_header(BufferedReader& reader);

// Errors: Io, Truncated, BadHeader.
std::expected<SealedFileKind, FormatError> inspect_sealed_file(const std::filesystem::path& path);

// The largest recipients-mode file that read_stream_header and the chunk reader
// accept around `plaintext_length` bytes: the longest header (kMaxRecipients
// entries of the longest id and wrapped key), its tag, and one tag per chunk of
// the smallest chunk size. Saturates at the largest 64-bit value.
std::uint64_t max_recipients_file_size(std::uint64_t plaintext_length);

// Encrypts `source` into `destination` in recipients mode (1 to 64 entries, ids
// of at most 256 bytes, wrapped keys of at most 1024 bytes). The written file is
// read back and verified before it replaces the destination. The key is taken
// over and wiped on every path.
std::expected<void, FormatError> encrypt_file_for_recipients(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination, FileKey file_key,
                                                             std::span<const RecipientEntry> entries);

// Decrypts a version-2 file into `destination`; nothing appears under the
// destination's name unless every chunk has been authenticated. The key is taken
// over and wiped on every path. The output is not flushed to disk: it is meant
// to be read and removed at once, in a folder its caller clears at start-up.
std::expected<void, FormatError> decrypt_file_with_content_key(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               FileKey file_key);

}  // namespace aes_core
