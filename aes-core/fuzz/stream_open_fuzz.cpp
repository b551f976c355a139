// Opening a version-2 file with its content key (decrypt_file_with_content_key).
// The first input byte is a control byte: bit 0 asks for the file to be resealed
// under the fixed key of this target (header tag and every whole chunk), so
// that the chunk loop is reached; the rest is the file. A resealed file whose
// bytes end with its last chunk must open to exactly what was sealed; a file
// that does not open must leave nothing in the destination's folder.

#include "aes_core/stream.hpp"

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "reseal.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

using namespace aes_core;
namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, kKeySize> kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                                     0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                     0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool resealing = (data[0] & 1) != 0;
  std::vector<std::uint8_t> file(data + 1, data + size);

  const auto header = aes_fuzz::stream_header_of(file);
  std::optional<aes_fuzz::Resealed> resealed;
  if (resealing && header) {
    resealed = aes_fuzz::reseal(file, header->raw.size(), header->nonce_base, header->chunk_size, header->chunk_count,
                                header->plaintext_length, SecretKey(kKey));
  }

  const fs::path& folder = velnari_fuzz::work_folder("stream-open");
  const fs::path source = folder / "source.enc";
  const fs::path destination = folder / "destination.plain";
  velnari_fuzz::write_file(source, file);

  const auto opened = decrypt_file_with_content_key(source, destination, SecretKey(kKey));
  const std::size_t entries = velnari_fuzz::entries_in(folder);

  if (!header) FUZZ_CHECK(!opened && opened.error() == header.error());
  if (resealed && resealed->exact) FUZZ_CHECK(opened.has_value());
  if (opened) {
    FUZZ_CHECK(entries == 2);
    const std::vector<std::uint8_t> plain = velnari_fuzz::read_file(destination);
    FUZZ_CHECK(plain.size() == header->plaintext_length);
    if (resealed) FUZZ_CHECK(plain == resealed->plaintext);
    fs::remove(destination);
  } else {
    FUZZ_CHECK(opened.error().kind != FormatError::Kind::Io && opened.error().kind != FormatError::Kind::Crypto);
    FUZZ_CHECK(entries == 1);
  }
  return 0;
}
