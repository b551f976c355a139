// The key page and the directory page in their main states.

#include "app/directory_handlers.hpp"
#include "app/presentation.hpp"
#include "screenshot_scenes.hpp"

namespace reraderavi::app::screenshots {
namespace {

// Builds one directory row. Every contact gets the same fingerprint text, and the other strings
// are read as UTF-8 so that accented names and labels come through. `ok` goes straight into
// status_ok, which the status label is paired with. The designated initialisers must follow
// ContactItem's declaration order, so a new field has to be placed at its declared position.
ContactItem contact(const char* file_name, const char* firstname, const char* lastname, const char* kind,
                    const char* role, const char* organisation, const char* status, bool ok) {
  return ContactItem{.file_name = QString::fromUtf8(file_name),
                     .fingerprint_text = QStringLiteral(
                         "3F1C 2A9E 5B7D 4E2F 9A1B 0C6D 8E7F 5A4B 11C2 93D4 A5B6 C7D8 E9F0 0112 2334 4556"),
                     .firstname = QString::fromUtf8(firstname),
                     .kind_label = QString::fromUtf8(kind),
                     .lastname = QString::fromUtf8(lastname),
                     .organisation = QString::fromUtf8(organisation),
                     .role = QString::fromUtf8(role),
                     .status_label = QString::fromUtf8(status),
                     .status_ok = ok};
}

// Sets the state shared by the "deverrouillee" and "remplacement" scenes: a key that exists, the
// page unlocked, and a fingerprint to show.
void unlocked_key(AppWindow& window) {
  window.set_key_exists(true);
  window.set_key_page_unlocked(true);
  window.set_key_fingerprint_text(
      QStringLiteral("9A1B 0C6D 8E7F 5A4B 3F1C 2A9E 5B7D 4E2F 11C2 93D4 A5B6 C7D8 E9F0 0112 2334 4556"));
}

// Fills both directory lists. There is one admin row, plus two user rows: a verified member with
// status_ok true and an unverified contact added from a message with status_ok false. Together
// they show both status looks in one picture.
void filled_directory(AppWindow& window) {
  window.set_server_identity_text(QStringLiteral("Vous êtes : Alice LEFÈVRE sur ce serveur"));
  window.set_directory_admins_model(
      {contact("Martin_Alice.json", "Alice", "MARTIN", "Clé admin", "", "ACME Corp", "Fiable", true)});
  window.set_directory_users_model(
      {contact("Martin_Bob.json", "Bob", "MARTIN", "Membre d'organisation", "Comptable", "ACME Corp", "Fiable", true),
       contact("Leroy_Eve.json", "Eve", "LEROY", "Ajouté depuis un message", "", "",
               "Ajouté depuis un message (non vérifié)", false)});
}

}  // namespace

// Each scene is a name, a page and a setter that runs after the page is chosen. Several setters
// start from a shared helper and then override single fields, so the helper must run first.
std::vector<Scene> key_directory_scenes() {
  return {
      {"creation-erreur", PageNumber::KeyPage,
       [](AppWindow& window) {
         // A refused creation, with the error text and a chosen key path showing together.
         window.set_key_creation_status(
             QStringLiteral("mot de passe ne respectant pas la politique minimale : mot de passe trop court"));
         window.set_private_key_path(QStringLiteral("/home/alice/Téléchargements/cle_alice.pem"));
       }},
      {"verrouillee", PageNumber::KeyPage,
       [](AppWindow& window) {
         // The key exists but the page is not set unlocked, so this shows the locked form with a
         // failed unlock.
         window.set_key_exists(true);
         window.set_key_unlock_status(QStringLiteral("mot de passe incorrect"));
       }},
      {"deverrouillee", PageNumber::KeyPage,
       [](AppWindow& window) {
         unlocked_key(window);
         window.set_key_password_change_status(QStringLiteral("Mot de passe de la clé changé."));
         // A busy signature request together with two status lines, so that one picture covers the
         // unlocked page's messages.
         window.set_signature_request_busy(true);
         window.set_private_key_export_status(QStringLiteral("Exporté -> /home/alice/ma_cle_privee.pem"));
       }},
      {"remplacement", PageNumber::KeyPage,
       [](AppWindow& window) {
         unlocked_key(window);
         // The creation form opened over an unlocked key, which is how a replacement looks.
         window.set_key_creation_form_shown(true);
       }},
      {"vide", PageNumber::DirectoryPage,
       [](AppWindow& window) {
         // Only the identity line is set. Both directory models stay empty, which gives the empty
         // directory.
         window.set_server_identity_text(QStringLiteral("Aucun certificat d'organisation pour ce serveur"));
       }},
      {"contacts", PageNumber::DirectoryPage,
       [](AppWindow& window) {
         filled_directory(window);
         window.set_directory_status(QStringLiteral("Export annulé."));
         window.set_key_document_path(QStringLiteral("/home/alice/Documents/Durand_Carol.json"));
       }},
      // The own certificate's export after a key change.
      {"export-refuse", PageNumber::DirectoryPage,
       [](AppWindow& window) {
         filled_directory(window);
         // Runs after filled_directory so that it replaces the identity line that filled_directory
         // set.
         window.set_server_identity_text(QString::fromUtf8(kStaleCertificateIdentityText));
         window.set_directory_status(QString::fromUtf8(kFormerKeyExportText));
       }},
      {"retrait", PageNumber::DirectoryPage,
       [](AppWindow& window) {
         filled_directory(window);
         // Uses the file name of Bob's row from filled_directory, so the removal prompt refers to
         // a contact that is listed.
         window.set_contact_removal_id(QStringLiteral("Martin_Bob.json"));
         window.set_contact_removal_label(QStringLiteral("Bob MARTIN"));
         window.set_directory_busy(true);
       }},
  };
}

}  // namespace reraderavi::app::screenshots
