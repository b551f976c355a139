/*
 * Turns a MessageError into the French text shown to the user. A fixed table supplies the base
 * text for each kind, and some kinds append more detail after it.
 */
#include "reraderavi/store/conversations/message_error.hpp"

#include "reraderavi/store/paths.hpp"

#include <array>
#include <string_view>

namespace reraderavi {

std::string format_message_error(const MessageError& error) {
  // The table is indexed by the numeric value of Kind, so its 17 entries must stay in the same
  // order as the enumerators.
  static constexpr std::array<std::string_view, 17> kTexts = {
      "mot de passe de la clé de chiffrement incorrect",
      "fil de conversation introuvable",
      "message vide",
      "contact introuvable dans le répertoire : ",
      "fichier illisible ou mot de passe incorrect",
      "message mal formé",
      "signature invalide — l'expéditeur déclaré ne correspond pas à la clé qui a réellement signé ce message",
      "expéditeur inconnu du répertoire, et aucun certificat d'organisation joint — impossible de vérifier "
      "l'appartenance",
      "certificat d'organisation joint non signé par un admin connu de ce serveur, ou invalide/expiré",
      "répertoire : ",
      "",
      "erreur système : ",
      "erreur de sérialisation : ",
      "contact non valide car son document est modifié (signature incohérente), envoi refusé : ",
      "un autre contact du répertoire porte déjà ce nom avec une autre clé, rien n'a été remplacé : ",
      kInvalidServerIdText,
      "message trop long : 256 Kio au plus, signature et certificat compris",
  };
  using Kind = MessageError::Kind;
  std::string text(kTexts[static_cast<std::size_t>(error.kind)]);
  // Directory and Envelope errors append their nested error's own text. The five kinds listed
  // below them append the free-form detail string. Every other kind uses the table text alone.
  switch (error.kind) {
    case Kind::Directory: text += format_directory_error(error.directory); break;
    case Kind::Envelope: text += rsa_enveloppe::format_envelope_error(error.envelope); break;
    case Kind::ContactNotFound:
    case Kind::ContactModified:
    case Kind::ContactNameTaken:
    case Kind::Io:
    case Kind::Serialization: text += error.detail; break;
    default: break;
  }
  return text;
}

}  // namespace reraderavi
