#pragma once

// The error of every session operation, the conversion of the protocol
// client's failures into transport errors, and where contact with a server
// stopped.

#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/conversations/message_error.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/store/outbox/transport.hpp"
#include "reraderavi_protocole/client/errors.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace reraderavi {

struct SessionError {
  enum class Kind : std::uint8_t {
    AppLockLocked = 0,
    ContentKeyLocked = 1,
    ServerNotFound = 2,
    NoOpenThread = 3,
    ConfirmationAlreadyHandled = 4,
    AppLock = 5,
    ContentKey = 6,
    Servers = 7,
    Messages = 8,
    Outbox = 9,
    Directory = 10,
    Transport = 11,
    Io = 12,
  };

  Kind kind;
  // The wrapped error; Io: the system's text.
  std::variant<std::monostate, AppLockError, ContentKeyError, ServersError, MessageError, OutboxError, DirectoryError,
               MessageTransportError, std::string>
      inner;

  static SessionError of(Kind kind) { return {kind, {}}; }
  static SessionError app_lock_locked() { return of(Kind::AppLockLocked); }
  static SessionError content_key_locked() { return of(Kind::ContentKeyLocked); }
  static SessionError server_not_found() { return of(Kind::ServerNotFound); }
  static SessionError no_open_thread() { return of(Kind::NoOpenThread); }
  static SessionError confirmation_already_handled() { return of(Kind::ConfirmationAlreadyHandled); }
  static SessionError app_lock(AppLockError e) { return {Kind::AppLock, std::move(e)}; }
  static SessionError content_key(ContentKeyError e) { return {Kind::ContentKey, std::move(e)}; }
  static SessionError servers(ServersError e) { return {Kind::Servers, std::move(e)}; }
  static SessionError messages(MessageError e) { return {Kind::Messages, std::move(e)}; }
  static SessionError outbox(OutboxError e) { return {Kind::Outbox, std::move(e)}; }
  static SessionError directory(DirectoryError e) { return {Kind::Directory, std::move(e)}; }
  static SessionError transport(MessageTransportError e) { return {Kind::Transport, std::move(e)}; }
  static SessionError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

std::string fmt_session_error(const SessionError& error);

template <class T>
using SessionResult = std::expected<T, SessionError>;

// A failed protocol-client call as a transport error. The HTTP status, the
// transport identifier of a refusal and the network layer's own text are dropped.
MessageTransportError map_client_error(const reraderavi_protocole::client::ClientError& error);

// Where the last contact with a server stopped.
struct ConnectionStatus {
  enum class Kind : std::uint8_t {
    KeyLocked = 0,
    NotReady = 1,
    CertificateExpired = 2,
    AccessDenied = 3,
    TlsIdentityChanged = 4,
    Unreachable = 5,
    UnsupportedProtocol = 6,
    Other = 7,
  };

  Kind kind;
  std::string text;  // Other only

  static ConnectionStatus of(Kind kind) { return {kind, {}}; }
  static ConnectionStatus other(std::string text) { return {Kind::Other, std::move(text)}; }

  bool operator==(const ConnectionStatus&) const = default;
};

// The capitalised label shown next to a server; Other shows its own text.
std::string connection_status_label(const ConnectionStatus& status);

ConnectionStatus connection_status_of(const MessageTransportError& error);

}  // namespace reraderavi
