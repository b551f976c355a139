/*
 * Seals a file for a list of RSA public keys, and opens such a file with one private key, on top
 * of the container and key-wrapping code. Sealing draws one random file key, wraps it once per
 * public key and passes the resulting entries, named by fingerprint, to the recipients writer.
 * Opening inspects the container header, finds the first entry whose id equals the key's own
 * fingerprint, unwraps the file key and hands it to the content decryptor. Container and RSA
 * errors pass through unchanged inside EnvelopeError, and format_envelope_error builds the user
 * text from a lead per kind plus the inner error's own text.
 */
#include "rsa_enveloppe/envelope.hpp"

#include "aes_core/crypto.hpp"
#include "aes_core/stream.hpp"
#include "rsa_core/wrap.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace rsa_enveloppe {

namespace {

// One row of the text table, pairing an error kind with the lead text shown for it.
struct ErrorText {
  EnvelopeError::Kind kind;
  const char* text;
};

// Each Kind has one row here. The Format and Rsa texts end in ": " because format_envelope_error
// appends the inner error's text after them.
constexpr ErrorText kErrorTexts[] = {
    {EnvelopeError::Kind::NoRecipients, "aucun destinataire fourni"},
    {EnvelopeError::Kind::PasswordFile, "ce fichier a été chiffré avec un mot de passe, pas pour une clé RSA"},
    {EnvelopeError::Kind::NoMatchingEntry,
     "aucune entrée de destinataire de ce fichier ne correspond à l'empreinte de cette clé privée"},
    {EnvelopeError::Kind::Format, "erreur de format/chiffrement sous-jacent : "},
    {EnvelopeError::Kind::Rsa, "erreur RSA sous-jacente : "},
};

// The first entry named by exactly this fingerprint, or none.
const aes_core::RecipientEntry* find_entry(const std::vector<aes_core::RecipientEntry>& entries,
                                           const rsa_core::Fingerprint& own) {
  // Entries are scanned in file order and the first exact match is returned, so when two entries
  // name the same key only the first is ever unwrapped, even if unwrapping it fails.
  // std::ranges::equal also compares lengths, so a 33-byte id that starts with the 32 fingerprint
  // bytes is not a match.
  for (const auto& entry : entries) {
    if (std::ranges::equal(entry.id, own)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string format_envelope_error(const EnvelopeError& error) {
  std::string text;
  // The whole table is scanned. Each kind has exactly one row, so at most one assignment happens.
  for (const auto& row : kErrorTexts) {
    if (row.kind == error.kind) text = row.text;
  }
  // Only Format and Rsa carry an inner error; the other kinds keep the lead text alone.
  switch (error.kind) {
    case EnvelopeError::Kind::Format: text += aes_core::format_format_error(error.format); break;
    case EnvelopeError::Kind::Rsa: text += rsa_core::format_rsa_core_error(error.rsa); break;
    default: break;
  }
  return text;
}

std::expected<void, EnvelopeError> seal_for_recipients(const std::filesystem::path& source_path,
                                                       const std::filesystem::path& destination_path,
                                                       std::span<const rsa_core::RsaPublicKey> public_keys) {
  // An empty key list is refused before a file key is drawn or any file is touched.
  if (public_keys.empty()) return std::unexpected(EnvelopeError::no_recipients());

  // Wiped by its destructor on every early return.
  aes_core::FileKey file_key = aes_core::random_file_key();
  // One entry per public key, kept in the given order; a key given twice yields two entries.
  std::vector<aes_core::RecipientEntry> entries;
  entries.reserve(public_keys.size());
  for (const auto& key : public_keys) {
    // Every key wraps the same file key. If any wrap fails, the function returns Rsa before the
    // container writer is called, so the destination is never opened.
    auto wrapped = rsa_core::seal_file_key(key, file_key.bytes());
    if (!wrapped) return std::unexpected(EnvelopeError::from_rsa(wrapped.error()));
    const rsa_core::Fingerprint fingerprint = rsa_core::public_key_fingerprint(key);
    // The id is a copy of the fingerprint bytes. The opener compares against these bytes, so both
    // sides must derive the fingerprint the same way.
    entries.push_back({std::vector<std::uint8_t>(fingerprint.begin(), fingerprint.end()), std::move(*wrapped)});
  }

  // The entry count and the wrapped-key sizes are not checked here; any refusal comes back from
  // the writer as a Format error.
  auto written = aes_core::encrypt_file_for_recipients(source_path, destination_path, std::move(file_key), entries);
  if (!written) return std::unexpected(EnvelopeError::from_format(std::move(written.error())));
  return {};
}

std::expected<void, EnvelopeError> open_for_recipient(const std::filesystem::path& source_path,
                                                      const std::filesystem::path& destination_path,
                                                      const rsa_core::RsaPrivateKey& private_key) {
  // Only the header is read at this step, so password files and files without a matching entry are
  // reported before any RSA work and before the destination is written.
  auto kind = aes_core::inspect_sealed_file(source_path);
  if (!kind) return std::unexpected(EnvelopeError::from_format(std::move(kind.error())));
  if (kind->mode == aes_core::ContainerMode::Password) return std::unexpected(EnvelopeError::password_file());

  // The fingerprint comes from the public half of the private key, the same derivation used at
  // sealing, so a matching id compares byte for byte.
  const rsa_core::Fingerprint own = rsa_core::public_key_fingerprint(rsa_core::to_public_key(private_key));
  const aes_core::RecipientEntry* entry = find_entry(kind->entries, own);
  if (entry == nullptr) return std::unexpected(EnvelopeError::no_matching_entry());

  auto unwrapped = rsa_core::unseal_file_key(private_key, entry->wrapped_key);
  if (!unwrapped) return std::unexpected(EnvelopeError::from_rsa(unwrapped.error()));
  // The unwrapped secret must be exactly kKeySize bytes before a fixed-extent span is built over
  // it. Any other length is reported as UnsealFailed.
  if (unwrapped->size() != aes_core::kKeySize) {
    return std::unexpected(EnvelopeError::from_rsa(rsa_core::RsaCoreError::UnsealFailed));
  }
  aes_core::FileKey file_key(std::span<const std::uint8_t, aes_core::kKeySize>(unwrapped->data(), aes_core::kKeySize));

  // If the key unwraps but belongs to another file, the content check fails inside the decryptor
  // and surfaces here as a Format error.
  auto opened = aes_core::decrypt_file_with_content_key(source_path, destination_path, std::move(file_key));
  if (!opened) return std::unexpected(EnvelopeError::from_format(std::move(opened.error())));
  return {};
}

}  // namespace rsa_enveloppe
