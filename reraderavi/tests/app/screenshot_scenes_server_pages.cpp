// The home page, the servers page and the server detail page: with servers
// and without, with the key locked and unlocked, with a synchronisation
// report and an error, with the key-password panel, the rename form and the
// deletion confirmation open.

#include "app/presentation.hpp"
#include "screenshot_scenes.hpp"

namespace reraderavi::app::screenshots {
namespace {

// Two servers: the first with a URL, the second with an empty url. The list therefore shows rows
// both with and without an address. Each call builds a fresh list.
QList<ServerItem> sample_servers() {
  return {
      {.url = QStringLiteral("https://messagerie.exemple.fr"),
       .label = QStringLiteral("Serveur de l'équipe"),
       .server_id = QStringLiteral("2f6c1a64-8b1e-4c0e-9a57-3d1f0b6e9a01"),
       .server_user_id = QStringLiteral("u1")},
      {.url = {},
       .label = QStringLiteral("Partage du service"),
       .server_id = QStringLiteral("7d0e55b2-13c4-4f7a-8e2d-6b9c4a1f0e02"),
       .server_user_id = QStringLiteral("u2")},
  };
}

// Fills the detail page from the first sample server. Most detail scenes call this first and then
// replace single fields.
void open_detail(AppWindow& window) {
  window.set_current_server_id(sample_servers()[0].server_id);
  window.set_current_server_label(sample_servers()[0].label);
  window.set_server_connection_text(
      QStringLiteral("HTTPS https://messagerie.exemple.fr — empreintes TLS : q3J9vX2a…, Lm0pR8sT…"));
  window.set_server_identity_text(QStringLiteral("Vous êtes : Camille MARTIN sur ce serveur"));
}

}  // namespace

std::vector<Scene> server_pages_scenes() {
  using P = PageNumber;
  // A scene with an empty setter shows the page untouched. The nameless detail scene gives a
  // picture with no scene suffix.
  return {
      {"sans-serveur", P::HomePage, [](AppWindow&) {}},
      {"serveurs-cle-verrouillee", P::HomePage, [](AppWindow& w) { w.set_servers_model(sample_servers()); }},
      {"serveurs-cle-deverrouillee", P::HomePage,
       [](AppWindow& w) {
         w.set_servers_model(sample_servers());
         // Identical to the previous scene except that the content key is unlocked.
         w.set_content_key_unlocked(true);
       }},
      {"rapport", P::HomePage,
       [](AppWindow& w) {
         w.set_servers_model(sample_servers());
         w.set_content_key_unlocked(true);
         // The report holds one line per sample server, separated by "\n", next to an error
         // status.
         w.set_home_sync_report(QStringLiteral("Serveur de l'équipe : 2 nouveau(x) message(s), 1 confirmation(s) en "
                                               "attente\nPartage du service : rien de nouveau"));
         w.set_home_status(QStringLiteral("serveur injoignable"));
       }},
      {"synchronisation", P::HomePage,
       [](AppWindow& w) {
         // The list is loading, with no report yet.
         w.set_servers_model(sample_servers());
         w.set_home_busy(true);
       }},
      {"panneau-cle", P::HomePage,
       [](AppWindow& w) {
         w.set_servers_model(sample_servers());
         // The unlock panel points at the first server by its id, with a rejected password.
         w.set_server_unlock_server_id(sample_servers()[0].server_id);
         w.set_server_unlock_password_input(QStringLiteral("motdepasse"));
         w.set_server_unlock_status(QStringLiteral("mot de passe incorrect"));
       }},
      {"sans-serveur", P::ServersPage, [](AppWindow&) {}},
      {"serveurs", P::ServersPage,
       [](AppWindow& w) {
         w.set_servers_model(sample_servers());
         w.set_admin_folder_path(QStringLiteral("/home/camille/Documents/serveur-equipe"));
       }},
      {"erreur-ajout", P::ServersPage,
       [](AppWindow& w) {
         w.set_servers_model(sample_servers());
         // Busy and an error at the same time, with a folder already chosen.
         w.set_servers_busy(true);
         w.set_admin_folder_path(QStringLiteral("/home/camille/Documents/serveur-equipe"));
         w.set_servers_status(QStringLiteral("Choisissez d'abord le dossier remis par l'admin."));
       }},
      {"", P::ServerDetailPage, open_detail},
      // The key was replaced after the server was added: its certificate names the former key.
      {"ancienne-cle", P::ServerDetailPage,
       [](AppWindow& w) {
         open_detail(w);
         // Runs after open_detail, so it replaces the identity line that open_detail set.
         w.set_server_identity_text(QString::fromUtf8(kStaleCertificateIdentityText));
       }},
      {"connexion-mise-a-jour", P::ServerDetailPage,
       [](AppWindow& w) {
         open_detail(w);
         w.set_server_info_update_status(QStringLiteral("Connexion mise à jour."));
       }},
      {"renommer", P::ServerDetailPage,
       [](AppWindow& w) {
         open_detail(w);
         // Reads back the id that open_detail set, so the rename form opens on the shown server.
         w.set_rename_server_id(w.current_server_id());
         // A blank label, paired with the "libellé requis" refusal below.
         w.set_rename_server_input(QStringLiteral("   "));
         w.set_servers_status(QStringLiteral("stockage : libellé requis"));
       }},
      // Renames that « Verrouiller » overtook, told after the unlock.
      {"renommage-non-effectue", P::ServerDetailPage,
       [](AppWindow& w) {
         open_detail(w);
         // The form reopened on the typed label, with the status saying the lock came first.
         w.set_rename_server_id(w.current_server_id());
         w.set_rename_server_input(QStringLiteral("Siège de Lyon — équipe réseau"));
         w.set_servers_status(QStringLiteral("Renommage non effectué : application verrouillée."));
       }},
      {"renomme-avant-verrouillage", P::ServerDetailPage,
       [](AppWindow& w) {
         open_detail(w);
         w.set_servers_status(QStringLiteral("Serveur renommé juste avant le verrouillage."));
       }},
      {"suppression", P::ServerDetailPage,
       [](AppWindow& w) {
         open_detail(w);
         // Same as for the rename: the deletion confirmation targets the shown server.
         w.set_server_deletion_id(w.current_server_id());
       }},
  };
}

}  // namespace reraderavi::app::screenshots
