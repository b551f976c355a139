/*
 * Turns transport errors into French user-facing text and supplies two helpers used around message
 * listing. fmt_transport_error picks a fixed sentence by error kind and adds the free-text detail
 * for some kinds. The base list_for_sync ignores its filters and returns the full waiting list,
 * and waiting_message_key gives each waiting message a single string key.
 */
#include "reraderavi/store/outbox/transport.hpp"

#include <array>
#include <string_view>

namespace reraderavi {

std::string fmt_transport_error(const MessageTransportError& error) {
  static constexpr std::array<std::string_view, 17> kTexts = {
      "erreur système : ",
      "serveur injoignable",
      "identité TLS modifiée : l'identité TLS du serveur ne correspond plus à celle attendue",
      "serveur non prêt (horloge non synchronisée)",
      "certificat expiré : contactez l'administrateur",
      "accès refusé par le serveur",
      "destinataire inconnu du serveur",
      "message trop gros pour ce serveur",
      "boîte du destinataire pleine : réessayez plus tard",
      "trop de requêtes : réessayez plus tard",
      "SHA-256 reçu différent du SHA-256 annoncé (erreur de transfert)",
      "fichier introuvable sur le serveur",
      "réponse du serveur non conforme : ",
      "fichier illisible dans le dossier partagé : ",
      "Durée maximale atteinte (2 min)",
      "fichier du dossier partagé non lu cette fois : ",
      "dossier du partage remplacé par un lien, qui n'est pas suivi : ",
  };
  // The kind's numeric value indexes kTexts, so the 17 texts must follow the Kind enumerators in
  // order.
  std::string text(kTexts[static_cast<std::size_t>(error.kind)]);
  using Kind = MessageTransportError::Kind;
  // Only these five kinds carry a detail to append. Other kinds return their sentence unchanged
  // even if detail is set.
  if (error.kind == Kind::Io || error.kind == Kind::NonConformingResponse || error.kind == Kind::Unreadable ||
      error.kind == Kind::NotReadNow || error.kind == Kind::LinkedFolder)
    text += error.detail;
  return text;
}

// The default ignores kept_aside and bounds and wraps the full list; a listing error passes
// through unchanged.
TransportResult<WaitingListing> MessageTransport::list_for_sync(const std::unordered_set<std::string>& /*kept_aside*/,
                                                                const ListingBounds& /*bounds*/) {
  auto listed = list_waiting_messages();
  if (!listed) return std::unexpected(listed.error());
  return WaitingListing{std::move(*listed)};
}

// Remote messages are keyed by transport_id and file messages by their path, so the two kinds
// share one key space.
std::string waiting_message_key(const WaitingMessage& message) {
  if (const auto* remote = std::get_if<WaitingRemote>(&message)) return remote->transport_id;
  return std::get<WaitingFile>(message).path.string();
}

}  // namespace reraderavi
