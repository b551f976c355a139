#pragma once

// Errors of the documents built from the user's own key, text helpers of the
// signature request and document identifiers.

#include "reraderavi/documents/documents.hpp"
#include "rsa_core/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi {

struct DocumentError {
  enum class Kind : std::uint8_t { WrongKeyPassword = 0, NamesRequired = 1, RoleRequired = 2, Signature = 3 };

  Kind kind;
  rsa_core::RsaCoreError rsa{};  // Signature: the encoder's error

  static DocumentError wrong_key_password() { return {Kind::WrongKeyPassword, {}}; }
  static DocumentError names_required() { return {Kind::NamesRequired, {}}; }
  static DocumentError role_required() { return {Kind::RoleRequired, {}}; }
  static DocumentError signature(rsa_core::RsaCoreError e) { return {Kind::Signature, e}; }

  bool operator==(const DocumentError&) const = default;
};

std::string format_document_error(const DocumentError& error);

// The first `count` Unicode scalar values of `text`, or all of it.
std::string first_chars(std::string_view text, std::size_t count);

// `text` without any "-" (U+002D); other dashes are kept.
std::string strip_dashes(std::string_view text);

using DocumentId = std::array<std::uint8_t, 16>;

// The 16 bytes as lowercase hexadecimal grouped 8-4-4-4-12.
std::string document_id_text(const DocumentId& id);

// 16 random bytes in the text form of document_id_text; no version bits.
std::string new_document_id();

// Removes every "-", then exactly 32 hexadecimal digits of either case.
std::optional<DocumentId> parse_document_id(std::string_view text);

}  // namespace reraderavi
