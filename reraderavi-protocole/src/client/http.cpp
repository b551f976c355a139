#include "reraderavi_protocole/client/http.hpp"

namespace reraderavi_protocole::client {

std::string format_transport_error(const TransportError& error) {
  switch (error.kind) {
    case TransportErrorKind::Timeout: return "délai dépassé";
    case TransportErrorKind::Connect: return "serveur injoignable : " + error.text;
    case TransportErrorKind::PinMismatch: return "l'identité TLS du serveur ne correspond plus à celle attendue";
    case TransportErrorKind::Tls: return "échec TLS : " + error.text;
    case TransportErrorKind::Other: return "erreur réseau : " + error.text;
  }
  return "erreur réseau : " + error.text;
}

TransportError classify_send_error(const SendFailure& failure) {
  std::string text = failure.message;
  for (const auto& cause : failure.causes) text += " : " + cause;
  if (text.find(kPinMismatchMarker) != std::string::npos) return {TransportErrorKind::PinMismatch, {}};
  if (failure.timed_out) return {TransportErrorKind::Timeout, {}};
  bool tls_words = text.find("certificate") != std::string::npos ||
                   text.find("InvalidCertificate") != std::string::npos || text.find("tls") != std::string::npos;
  if (tls_words || failure.tls_layer) return {TransportErrorKind::Tls, std::move(text)};
  if (failure.stage == FailureStage::Connecting) return {TransportErrorKind::Connect, std::move(text)};
  return {TransportErrorKind::Other, std::move(text)};
}

}  // namespace reraderavi_protocole::client
