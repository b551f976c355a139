/*
 * Renders session errors as French user text and maps HTTPS client errors onto transport error
 * kinds. It also maps transport errors onto connection statuses and their labels. A session
 * error's text is a fixed prefix chosen by its kind, followed by the text of the error it wraps.
 * Client errors take three routes: network faults become Unreachable or TlsIdentityChanged,
 * protocol faults keep their text, and API errors are mapped by numeric code.
 */
#include "reraderavi/session/errors.hpp"

#include <array>
#include <string_view>
#include <type_traits>

namespace reraderavi {
namespace {

namespace client = reraderavi_protocole::client;
using TransportKind = MessageTransportError::Kind;

// Picks the formatter from the type the variant holds. A type not listed here gives an empty
// string.
std::string inner_text(const SessionError& error) {
  return std::visit(
      [](const auto& inner) -> std::string {
        using T = std::decay_t<decltype(inner)>;
        if constexpr (std::is_same_v<T, AppLockError>)
          return format_app_lock_error(inner);
        else if constexpr (std::is_same_v<T, ContentKeyError>)
          return format_content_key_error(inner);
        else if constexpr (std::is_same_v<T, ServersError>)
          return format_servers_error(inner);
        else if constexpr (std::is_same_v<T, MessageError>)
          return format_message_error(inner);
        else if constexpr (std::is_same_v<T, OutboxError>)
          return format_outbox_error(inner);
        else if constexpr (std::is_same_v<T, DirectoryError>)
          return format_directory_error(inner);
        else if constexpr (std::is_same_v<T, MessageTransportError>)
          return fmt_transport_error(inner);
        else if constexpr (std::is_same_v<T, std::string>)
          return inner;
        else
          return {};
      },
      error.inner);
}

// Listed codes map to fixed kinds. Any other code becomes a non-conforming response carrying the
// server's message, prefixed by the code's word when api_error_word knows one: word W and message
// M give "W (M)".
MessageTransportError map_api_error(const client::ApiError& error) {
  switch (error.code) {
    case 3:
    case 4:
    case 5:
    case 9: return MessageTransportError::of(TransportKind::AccessDenied);
    case 7:
    case 8: return MessageTransportError::of(TransportKind::CertificateExpired);
    case 10:
    case 19: return MessageTransportError::of(TransportKind::RecipientUnknown);
    case 11: return MessageTransportError::of(TransportKind::FileNotFound);
    case 17: return MessageTransportError::of(TransportKind::MessageTooLarge);
    case 21: return MessageTransportError::of(TransportKind::TooManyRequests);
    case 22: return MessageTransportError::of(TransportKind::RecipientMailboxFull);
    case 23: return MessageTransportError::of(TransportKind::ServerNotReady);
    default: break;
  }
  std::string_view word = client::api_error_word(error.code);
  if (word.empty()) return MessageTransportError::non_conforming_response(error.message);
  return MessageTransportError::non_conforming_response(std::string(word) + " (" + error.message + ")");
}

}  // namespace

std::string fmt_session_error(const SessionError& error) {
  // Indexed by the kind's numeric value, so the 13 entries must follow SessionError::Kind's order
  // exactly. Wrapping kinds have an empty prefix, and only the system kind adds text before its
  // inner string.
  static constexpr std::array<std::string_view, 13> kTexts = {
      "verrou applicatif non déverrouillé",
      "clé de chiffrement non déverrouillée — voir « Clé de chiffrement »",
      "serveur introuvable",
      "aucun fil ouvert",
      "confirmation déjà traitée",
      "",  // AppLock: the inner text alone
      "",  // ContentKey
      "",  // Servers
      "",  // Messages
      "",  // Outbox
      "",  // Directory
      "",  // Transport
      "erreur système : ",
  };
  return std::string(kTexts[static_cast<std::size_t>(error.kind)]) + inner_text(error);
}

MessageTransportError map_client_error(const client::ClientError& error) {
  // A pin mismatch and a TLS failure both read as a changed TLS identity. Every other network
  // fault reads as unreachable.
  if (const auto* network = std::get_if<client::TransportError>(&error)) {
    if (network->kind == client::TransportErrorKind::PinMismatch || network->kind == client::TransportErrorKind::Tls)
      return MessageTransportError::of(TransportKind::TlsIdentityChanged);
    return MessageTransportError::of(TransportKind::Unreachable);
  }
  if (const auto* protocol = std::get_if<client::ProtocolError>(&error))
    return MessageTransportError::non_conforming_response(protocol->text);
  // Reached only when the variant holds neither a transport nor a protocol error. std::get throws
  // if it holds anything else.
  return map_api_error(std::get<client::ApiError>(error));
}

std::string connection_status_label(const ConnectionStatus& status) {
  // Indexed by ConnectionStatus::Kind, so its first seven kinds must follow this order. Other
  // carries its own text and is handled before any indexing.
  static constexpr std::array<std::string_view, 7> kLabels = {
      "Clé de chiffrement verrouillée",
      "Serveur non prêt",
      "Certificat expiré : contactez l'administrateur",
      "Accès refusé par le serveur",
      "Identité TLS modifiée",
      "Serveur injoignable",
      "Version du protocole non prise en charge : mettez à jour l'application",
  };
  if (status.kind == ConnectionStatus::Kind::Other) return status.text;
  return std::string(kLabels[static_cast<std::size_t>(status.kind)]);
}

// Only these five transport kinds get a fixed status. Any other keeps the transport error's text
// as Other.
ConnectionStatus connection_status_of(const MessageTransportError& error) {
  using Kind = ConnectionStatus::Kind;
  switch (error.kind) {
    case TransportKind::Unreachable: return ConnectionStatus::of(Kind::Unreachable);
    case TransportKind::TlsIdentityChanged: return ConnectionStatus::of(Kind::TlsIdentityChanged);
    case TransportKind::ServerNotReady: return ConnectionStatus::of(Kind::NotReady);
    case TransportKind::CertificateExpired: return ConnectionStatus::of(Kind::CertificateExpired);
    case TransportKind::AccessDenied: return ConnectionStatus::of(Kind::AccessDenied);
    default: return ConnectionStatus::other(fmt_transport_error(error));
  }
}

}  // namespace reraderavi
