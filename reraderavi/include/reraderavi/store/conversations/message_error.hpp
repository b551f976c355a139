#pragma once

// The error of the conversation store and of the exchanged messages.

#include "reraderavi/documents/directory.hpp"
#include "rsa_enveloppe/envelope.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace reraderavi {

struct MessageError {
  enum class Kind : std::uint8_t {
    WrongKeyPassword = 0,
    ThreadNotFound = 1,
    EmptyMessage = 2,
    ContactNotFound = 3,
    Unreadable = 4,
    Malformed = 5,
    BadSignature = 6,
    UnknownSender = 7,
    UntrustedCertificate = 8,
    Directory = 9,
    Envelope = 10,
    Io = 11,
    Serialization = 12,
    // The contact's own document no longer verifies: nothing is sent to it.
    ContactModified = 13,
    // Accepting a sender would overwrite another key's document of the same name.
    ContactNameTaken = 14,
    // The server identifier names no server folder (server_dir refuses it).
    InvalidServerId = 15,
    // The message's text, signed and with its certificate, is beyond kMaxExchangedMessageBytes.
    MessageTooLong = 16,
  };

  Kind kind;
  // ContactNotFound, ContactModified, ContactNameTaken: the directory file name;
  // Io: the system's text; Serialization: the JSON reader's or writer's text.
  std::string detail;
  DirectoryError directory{};
  rsa_enveloppe::EnvelopeError envelope{};

  static MessageError of(Kind kind) { return {kind, {}, {}, {}}; }
  static MessageError contact_not_found(std::string file_name) {
    return {Kind::ContactNotFound, std::move(file_name), {}, {}};
  }
  static MessageError contact_modified(std::string file_name) {
    return {Kind::ContactModified, std::move(file_name), {}, {}};
  }
  static MessageError contact_name_taken(std::string file_name) {
    return {Kind::ContactNameTaken, std::move(file_name), {}, {}};
  }
  // A name taken by another key's document is told as accepting a sender tells
  // it, a refused server identifier as every store tells it.
  static MessageError from_directory(DirectoryError e) {
    if (e.kind == DirectoryError::Kind::NameTaken) return contact_name_taken(std::move(e.detail));
    if (e.kind == DirectoryError::Kind::InvalidServerId) return of(Kind::InvalidServerId);
    return {Kind::Directory, {}, std::move(e), {}};
  }
  static MessageError from_envelope(rsa_enveloppe::EnvelopeError e) { return {Kind::Envelope, {}, {}, std::move(e)}; }
  static MessageError invalid_server_id() { return of(Kind::InvalidServerId); }
  static MessageError io(std::string message) { return {Kind::Io, std::move(message), {}, {}}; }
  static MessageError serialization(std::string message) { return {Kind::Serialization, std::move(message), {}, {}}; }

  bool operator==(const MessageError&) const = default;
};

std::string format_message_error(const MessageError& error);

template <class T>
using MessageResult = std::expected<T, MessageError>;

}  // namespace reraderavi
