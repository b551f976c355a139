#pragma once

// Files sealed so that any one of several RSA key holders can open them: the
// content is encrypted once under a random file key, and the header carries
// that key wrapped with RSA-OAEP for each recipient, named by its fingerprint.

#include "aes_core/format.hpp"
#include "rsa_core/error.hpp"
#include "rsa_core/keys.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace rsa_enveloppe {

struct EnvelopeError {
  enum class Kind { NoRecipients, PasswordFile, NoMatchingEntry, Format, Rsa };

  Kind kind;
  aes_core::FormatError format{};  // Format: the container's error
  rsa_core::RsaCoreError rsa{};    // Rsa: the key operation's error

  static EnvelopeError no_recipients() { return {Kind::NoRecipients, {}, {}}; }
  static EnvelopeError password_file() { return {Kind::PasswordFile, {}, {}}; }
  static EnvelopeError no_matching_entry() { return {Kind::NoMatchingEntry, {}, {}}; }
  static EnvelopeError from_format(aes_core::FormatError e) { return {Kind::Format, std::move(e), {}}; }
  static EnvelopeError from_rsa(rsa_core::RsaCoreError e) { return {Kind::Rsa, {}, e}; }

  bool operator==(const EnvelopeError&) const = default;
};

std::string format_envelope_error(const EnvelopeError& error);

// Encrypts `source_path` into `destination_path` so that the private key of each
// of `public_keys` opens it; one recipient entry per key, in the given order,
// duplicates kept. The destination appears only complete and verified.
std::expected<void, EnvelopeError> seal_for_recipients(const std::filesystem::path& source_path,
                                                       const std::filesystem::path& destination_path,
                                                       std::span<const rsa_core::RsaPublicKey> public_keys);

// Decrypts a file sealed to recipients with the first entry named by this key's
// fingerprint; later entries are never tried. The destination appears only once
// every chunk has been authenticated. Not flushed to disk: the destination is
// meant to be read and removed at once.
std::expected<void, EnvelopeError> open_for_recipient(const std::filesystem::path& source_path,
                                                      const std::filesystem::path& destination_path,
                                                      const rsa_core::RsaPrivateKey& private_key);

}  // namespace rsa_enveloppe
