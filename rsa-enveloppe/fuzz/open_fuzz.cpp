// Opening a sealed file with a private key (open_for_recipient), with Alice's
// fixture key. The first input byte is a control byte; the rest is the file.
// Bit 0 asks for the file to be resealed: the wrapped key of Alice's first entry
// becomes a wrap of this target's file key, the header tag and every whole
// chunk are sealed under that key, so that the chunk loop is reached. Bit 1
// rewraps Alice's later entries instead of her first one, which the opener
// must never try.

#include "rsa_enveloppe/envelope.hpp"

#include "aes_core/stream.hpp"
#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "reseal.hpp"
#include "rsa_core/wrap.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace aes_core;
using rsa_enveloppe::EnvelopeError;
namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, kKeySize> kFileKey = {
    0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f,
    0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

struct Fixture {
  rsa_core::RsaPrivateKey key;
  rsa_core::Fingerprint fingerprint;
  std::vector<std::uint8_t> wrapped;  // kFileKey sealed for the key
};

const Fixture& fixture() {
  static const Fixture f = [] {
    std::ifstream in(std::string(VELNARI_SOURCE_DIR) + "/test-support/data/keys/alice.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    auto key = rsa_core::private_key_from_pkcs8_pem(pem.str(), std::nullopt);
    FUZZ_CHECK(key.has_value());
    const rsa_core::RsaPublicKey public_key = rsa_core::to_public_key(*key);
    auto wrapped = rsa_core::seal_file_key(public_key, kFileKey);
    FUZZ_CHECK(wrapped.has_value());
    return Fixture{*key, rsa_core::public_key_fingerprint(public_key), std::move(*wrapped)};
  }();
  return f;
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The recipients header with its entries replaced, the fields after them unchanged.
std::vector<std::uint8_t> header_with(const ContainerHeader& header, const std::vector<RecipientEntry>& entries) {
  std::vector<std::uint8_t> out(header.raw.begin(), header.raw.begin() + 6);
  put_u16(out, entries.size());
  for (const auto& e : entries) {
    put_u16(out, e.id.size());
    out.insert(out.end(), e.id.begin(), e.id.end());
    put_u16(out, e.wrapped_key.size());
    out.insert(out.end(), e.wrapped_key.begin(), e.wrapped_key.end());
  }
  out.insert(out.end(), header.raw.end() - (kNonceSize + 20), header.raw.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool resealing = (data[0] & 1) != 0;
  const bool later_entries = (data[0] & 2) != 0;
  const Fixture& f = fixture();
  std::vector<std::uint8_t> file(data + 1, data + size);

  const auto header = aes_fuzz::stream_header_of(file);
  const std::vector<RecipientEntry>* entries =
      header ? std::get_if<std::vector<RecipientEntry>>(&header->key_source) : nullptr;
  bool named = false;  // an entry carries Alice's fingerprint
  if (entries != nullptr)
    named =
        std::ranges::any_of(*entries, [&](const RecipientEntry& e) { return std::ranges::equal(e.id, f.fingerprint); });

  std::optional<aes_fuzz::Resealed> resealed;
  bool first_rewrapped = false;
  if (resealing && entries != nullptr) {
    std::vector<RecipientEntry> changed = *entries;
    bool first = true;
    for (auto& e : changed) {
      if (!std::ranges::equal(e.id, f.fingerprint)) continue;
      if (first != later_entries) e.wrapped_key = f.wrapped;
      first_rewrapped = first_rewrapped || (first && !later_entries);
      first = false;
    }
    const std::vector<std::uint8_t> rebuilt = header_with(*header, changed);
    std::vector<std::uint8_t> next(rebuilt);
    next.insert(next.end(), file.begin() + static_cast<std::ptrdiff_t>(header->raw.size()), file.end());
    file = std::move(next);
    resealed = aes_fuzz::reseal(file, rebuilt.size(), header->nonce_base, header->chunk_size, header->chunk_count,
                                header->plaintext_length, SecretKey(kFileKey));
  }

  const fs::path& folder = velnari_fuzz::work_folder("envelope-open");
  const fs::path source = folder / "source.enc";
  const fs::path destination = folder / "destination.plain";
  velnari_fuzz::write_file(source, file);
  const auto opened = rsa_enveloppe::open_for_recipient(source, destination, f.key);
  const std::size_t in_folder = velnari_fuzz::entries_in(folder);

  if (!opened) {
    FUZZ_CHECK(in_folder == 1);
    const EnvelopeError& e = opened.error();
    if (file.size() >= 5 && std::equal(file.begin(), file.begin() + 5, "ENC1\x01"))
      FUZZ_CHECK(e == EnvelopeError::password_file());
    if (header && header->mode() == ContainerMode::Password) FUZZ_CHECK(e == EnvelopeError::password_file());
    if (entries != nullptr && !named) FUZZ_CHECK(e == EnvelopeError::no_matching_entry());
    if (e.kind == EnvelopeError::Kind::Format)
      FUZZ_CHECK(e.format.kind != FormatError::Kind::Io && e.format.kind != FormatError::Kind::Crypto);
    FUZZ_CHECK(!(first_rewrapped && resealed->exact));
    return 0;
  }
  FUZZ_CHECK(entries != nullptr && named && in_folder == 2);
  // Only the first entry of the key is tried: rewrapping the later ones opens nothing.
  FUZZ_CHECK(!(resealing && later_entries));
  const std::vector<std::uint8_t> plain = velnari_fuzz::read_file(destination);
  FUZZ_CHECK(plain.size() == header->plaintext_length);
  if (resealed) FUZZ_CHECK(plain == resealed->plaintext);
  fs::remove(destination);
  return 0;
}
