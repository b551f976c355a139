/*
 * Checks how session errors become text and how client errors are sorted into transport errors,
 * connection statuses and status labels. Each test is table-driven: it builds error values, runs
 * them through the mapping or formatting function, and compares the result with an exact expected
 * value. Wrapped variants of SessionError are compared with the output of their own error type's
 * formatter, so those cases check that the formatting is passed on rather than fixing the wording
 * twice.
 */
#include "reraderavi/session/errors.hpp"

#include <gtest/gtest.h>

namespace reraderavi {
namespace {

namespace client = reraderavi_protocole::client;
using TK = MessageTransportError::Kind;
using SK = ConnectionStatus::Kind;

// One case per SessionError variant. The five variants without a payload, plus transport and io,
// have fixed French texts; the io case shows that the system message is appended after the "erreur
// système : " prefix.
TEST(SessionErrors, TextsOfEveryVariant) {
  struct Case {
    SessionError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SessionError::app_lock_locked(), "verrou applicatif non déverrouillé"},
      {SessionError::content_key_locked(), "clé de chiffrement non déverrouillée — voir « Clé de chiffrement »"},
      {SessionError::server_not_found(), "serveur introuvable"},
      {SessionError::no_open_thread(), "aucun fil ouvert"},
      {SessionError::confirmation_already_handled(), "confirmation déjà traitée"},
      {SessionError::app_lock(AppLockError::wrong_password()), format_app_lock_error(AppLockError::wrong_password())},
      {SessionError::content_key(ContentKeyError::no_key()), format_content_key_error(ContentKeyError::no_key())},
      {SessionError::servers(ServersError::invalid_document("type de connexion inconnu : ftp")),
       format_servers_error(ServersError::invalid_document("type de connexion inconnu : ftp"))},
      {SessionError::messages(MessageError::of(MessageError::Kind::ThreadNotFound)),
       format_message_error(MessageError::of(MessageError::Kind::ThreadNotFound))},
      {SessionError::outbox(OutboxError::entry_not_found()), format_outbox_error(OutboxError::entry_not_found())},
      {SessionError::directory(DirectoryError::modified()), format_directory_error(DirectoryError::modified())},
      {SessionError::transport(MessageTransportError::of(TK::MessageTooLarge)), "message trop gros pour ce serveur"},
      {SessionError::io("Permission denied"), "erreur système : Permission denied"},
  };
  // EXPECT rather than ASSERT, so that one run reports every variant whose text changed, not only
  // the first one.
  for (const auto& c : cases) EXPECT_EQ(fmt_session_error(c.error), c.text);
}

TEST(SessionErrors, ClientErrorsBecomeTransportErrors) {
  // Builds an API refusal with HTTP status 400, the given code, a message and a short extra field.
  // No expected text for a recognised code contains the default "détail", which shows that those
  // codes drop the server's message.
  auto api = [](std::uint8_t code, std::string message = "détail") {
    return client::ClientError(client::ApiError{400, code, std::move(message), std::string("ab")});
  };
  struct Case {
    client::ClientError error;
    std::string text;
  };
  // Several client failures share one text. PinMismatch and Tls both read as a changed TLS
  // identity, and Timeout, Connect and Other all read as unreachable, whatever detail string they
  // carry. Among API codes, 255 keeps only its message, while 12 and 13 give a code word followed
  // by the message in parentheses.
  const std::vector<Case> cases = {
      {client::TransportError{client::TransportErrorKind::PinMismatch, {}},
       "identité TLS modifiée : l'identité TLS du serveur ne correspond plus à celle attendue"},
      {client::TransportError{client::TransportErrorKind::Tls, "handshake"},
       "identité TLS modifiée : l'identité TLS du serveur ne correspond plus à celle attendue"},
      {client::TransportError{client::TransportErrorKind::Timeout, {}}, "serveur injoignable"},
      {client::TransportError{client::TransportErrorKind::Connect, "refused"}, "serveur injoignable"},
      {client::TransportError{client::TransportErrorKind::Other, "x"}, "serveur injoignable"},
      {client::ProtocolError{"clé inconnue : extra"}, "réponse du serveur non conforme : clé inconnue : extra"},
      {api(3), "accès refusé par le serveur"},
      {api(4), "accès refusé par le serveur"},
      {api(5), "accès refusé par le serveur"},
      {api(9), "accès refusé par le serveur"},
      {api(7), "certificat expiré : contactez l'administrateur"},
      {api(8), "certificat expiré : contactez l'administrateur"},
      {api(10), "destinataire inconnu du serveur"},
      {api(19), "destinataire inconnu du serveur"},
      {api(11), "fichier introuvable sur le serveur"},
      {api(17), "message trop gros pour ce serveur"},
      {api(21), "trop de requêtes : réessayez plus tard"},
      {api(22), "boîte du destinataire pleine : réessayez plus tard"},
      {api(23), "serveur non prêt (horloge non synchronisée)"},
      {api(255, "x"), "réponse du serveur non conforme : x"},
      {api(13, "hors service"), "réponse du serveur non conforme : not_served (hors service)"},
      {api(12, "déjà vu"), "réponse du serveur non conforme : refused_already_seen (déjà vu)"},
  };
  // Goes through map_client_error and then fmt_transport_error, so a case fails if either the
  // mapping or the wording changes.
  for (const auto& c : cases) EXPECT_EQ(fmt_transport_error(map_client_error(c.error)), c.text);

  // Codes without a dedicated kind. Each must map to a non-conforming-response error built from
  // its word plus the message in parentheses; for example, code 2 with "m" gives "batch_too_large
  // (m)".
  const std::vector<std::pair<std::uint8_t, std::string>> others = {{0, "bad_request"},
                                                                    {1, "bad_multipart"},
                                                                    {2, "batch_too_large"},
                                                                    {6, "signature_invalid"},
                                                                    {14, "fingerprint_already_active"},
                                                                    {15, "server_id_already_bound"},
                                                                    {16, "certificate_older"},
                                                                    {18, "file_hash_mismatch"},
                                                                    {20, "certificate_invalid"},
                                                                    {24, "internal"}};
  // Compared as error values rather than texts, so the kind and the stored detail must both match.
  for (const auto& [code, word] : others)
    EXPECT_EQ(map_client_error(api(code, "m")), MessageTransportError::non_conforming_response(word + " (m)"));
}

// Five transport kinds have a status kind of their own. Any other error becomes
// ConnectionStatus::other carrying the full formatted transport text; for example, io("Disk full")
// becomes other("erreur système : Disk full").
TEST(SessionErrors, ConnectionStatusOfTransportErrors) {
  const std::vector<std::pair<MessageTransportError, ConnectionStatus>> cases = {
      {MessageTransportError::of(TK::Unreachable), ConnectionStatus::of(SK::Unreachable)},
      {MessageTransportError::of(TK::TlsIdentityChanged), ConnectionStatus::of(SK::TlsIdentityChanged)},
      {MessageTransportError::of(TK::ServerNotReady), ConnectionStatus::of(SK::NotReady)},
      {MessageTransportError::of(TK::CertificateExpired), ConnectionStatus::of(SK::CertificateExpired)},
      {MessageTransportError::of(TK::AccessDenied), ConnectionStatus::of(SK::AccessDenied)},
      {MessageTransportError::of(TK::Sha256Mismatch),
       ConnectionStatus::other("SHA-256 reçu différent du SHA-256 annoncé (erreur de transfert)")},
      {MessageTransportError::io("Disk full"), ConnectionStatus::other("erreur système : Disk full")},
      {MessageTransportError::non_conforming_response("transport_id"),
       ConnectionStatus::other("réponse du serveur non conforme : transport_id")},
  };
  for (const auto& [error, status] : cases) EXPECT_EQ(connection_status_of(error), status);
  // Follows the whole chain from a client pin mismatch to the label shown to the user: client
  // error, then transport error, then status, then label.
  EXPECT_EQ(connection_status_label(connection_status_of(
                map_client_error(client::TransportError{client::TransportErrorKind::PinMismatch, {}}))),
            "Identité TLS modifiée");
}

// Each status kind has a capitalised label, and an other status returns its free text unchanged.
TEST(SessionErrors, StatusLabels) {
  const std::vector<std::pair<ConnectionStatus, std::string>> cases = {
      {ConnectionStatus::of(SK::KeyLocked), "Clé de chiffrement verrouillée"},
      {ConnectionStatus::of(SK::NotReady), "Serveur non prêt"},
      {ConnectionStatus::of(SK::CertificateExpired), "Certificat expiré : contactez l'administrateur"},
      {ConnectionStatus::of(SK::AccessDenied), "Accès refusé par le serveur"},
      {ConnectionStatus::of(SK::TlsIdentityChanged), "Identité TLS modifiée"},
      {ConnectionStatus::of(SK::Unreachable), "Serveur injoignable"},
      {ConnectionStatus::of(SK::UnsupportedProtocol),
       "Version du protocole non prise en charge : mettez à jour l'application"},
      {ConnectionStatus::other("texte libre"), "texte libre"},
  };
  for (const auto& [status, label] : cases) EXPECT_EQ(connection_status_label(status), label);
}

}  // namespace
}  // namespace reraderavi
