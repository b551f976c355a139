// Version-2 header reader (read_stream_header) and inspect_sealed_file. The
// first input byte picks the reader's buffer size, so that both the buffered
// and the direct reads are taken; the rest is the file, held in memory behind
// a file descriptor.

#include "aes_core/stream.hpp"

#include "format/stream_header.hpp"
#include "fuzz_check.hpp"
#include "fuzz_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace aes_core;

constexpr std::array<std::size_t, 8> kBufferSizes = {1, 2, 7, 64, 500, 4096, kStreamBufferSize, 70000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffer_size = kBufferSizes[data[0] % kBufferSizes.size()];
  const std::uint8_t* file = data + 1;
  const std::size_t file_size = size - 1;
  const int fd = velnari_fuzz::memory_file({file, file_size});

  BufferedReader reader(::dup(fd), buffer_size);
  const auto header = read_stream_header(reader);
  if (!header) {
    FUZZ_CHECK(header.error() == FormatError::truncated() || header.error() == FormatError::bad_header());
  } else {
    // The header is the input's first bytes, and the stream goes on right after them.
    FUZZ_CHECK(header->raw.size() <= file_size);
    FUZZ_CHECK(std::equal(header->raw.begin(), header->raw.end(), file));
    std::vector<std::uint8_t> rest(file_size - header->raw.size() + 1);
    const auto got = reader.read_full(rest);
    FUZZ_CHECK(got && *got == rest.size() - 1);
    FUZZ_CHECK(std::equal(rest.begin(), rest.end() - 1, file + header->raw.size()));

    FUZZ_CHECK(header->version == kStreamVersion);
    FUZZ_CHECK(header->chunk_size >= kMinChunkSize && header->chunk_size <= kMaxChunkSize);
    if (header->mode() == ContainerMode::Password) {
      FUZZ_CHECK(header->raw.size() == 6 + kSaltSize + 9 + kNonceSize + 20);
    } else {
      const auto& entries = std::get<std::vector<RecipientEntry>>(header->key_source);
      FUZZ_CHECK(stream_header::entries_valid(entries));
      // The writer's own header, when the writer would have chosen these fields, is these very bytes.
      if (header->chunk_size == kWriterChunkSize)
        FUZZ_CHECK(stream_header::build_recipients_header(entries, header->nonce_base, header->plaintext_length) ==
                   header->raw);
    }
  }

  // Through a path, the same file is keyed the same way.
  const auto kind = inspect_sealed_file("/proc/self/fd/" + std::to_string(fd));
  const bool version_1 = file_size >= 5 && std::equal(file, file + 5, "ENC1\x01");
  const bool version_2 = file_size >= 5 && std::equal(file, file + 5, "ENC1\x02");
  if (version_1) {
    FUZZ_CHECK(kind && kind->mode == ContainerMode::Password && kind->entries.empty());
  } else if (file_size < 5) {
    FUZZ_CHECK(!kind && kind.error() == FormatError::truncated());
  } else if (!version_2) {
    FUZZ_CHECK(!kind && kind.error() == FormatError::bad_header() && !header);
  } else if (!header) {
    FUZZ_CHECK(!kind && kind.error() == header.error());
  } else {
    FUZZ_CHECK(kind && kind->mode == header->mode());
    if (header->mode() == ContainerMode::Recipients)
      FUZZ_CHECK(kind->entries == std::get<std::vector<RecipientEntry>>(header->key_source));
  }
  ::close(fd);
  return 0;
}
