// The conversation list and the thread page in their main states.

#include "app/conversation_handlers.hpp"
#include "app/presentation.hpp"
#include "screenshot_scenes.hpp"

namespace reraderavi::app::screenshots {
namespace {

// Three threads with ids "1" to "3", the first two unread. Scenes that take mid(2) keep only the
// third, the read one from Camille BERNARD.
QList<ThreadItem> sample_threads() {
  return {
      ThreadItem{.contact_name = QStringLiteral("Jean DUPONT"),
                 .thread_id = QStringLiteral("1"),
                 .age_text = QStringLiteral("à l'instant"),
                 .unread = true},
      ThreadItem{.contact_name = QStringLiteral("Élodie MARTIN"),
                 .thread_id = QStringLiteral("2"),
                 .age_text = QStringLiteral("il y a 12 min"),
                 .unread = true},
      ThreadItem{.contact_name = QStringLiteral("Camille BERNARD"),
                 .thread_id = QStringLiteral("3"),
                 .age_text = QStringLiteral("il y a 3 j"),
                 .unread = false},
  };
}

// Six messages in time order, each with a fixed age text. Only messages with from_me set carry a
// delivery label, and not all of them: the last one has none. The third spans a newline to show
// wrapping, and mid(0, 2) keeps the first two, one from each side.
QList<MessageItem> sample_messages() {
  return {
      MessageItem{.content = QStringLiteral("Bonjour Camille, as-tu reçu le compte rendu de la réunion ?"),
                  .delivery_label = QStringLiteral("Reçu"),
                  .age_text = QStringLiteral("il y a 2 h"),
                  .from_me = true},
      MessageItem{.content = QStringLiteral("Oui, merci ! Je le relis ce soir."),
                  .delivery_label = {},
                  .age_text = QStringLiteral("il y a 1 h"),
                  .from_me = false},
      MessageItem{
          .content = QStringLiteral("Parfait. Les chiffres du deuxième trimestre sont en annexe, avec les "
                                    "remarques de l'équipe sur le budget, les délais de livraison et les "
                                    "points à trancher avant la fin du mois.\nDis-moi si quelque chose manque."),
          .delivery_label = QStringLiteral("Envoyé"),
          .age_text = QStringLiteral("il y a 40 min"),
          .from_me = true},
      MessageItem{.content = QStringLiteral("Je regarde ça."),
                  .delivery_label = {},
                  .age_text = QStringLiteral("il y a 12 min"),
                  .from_me = false},
      MessageItem{.content = QStringLiteral("Et le planning ?"),
                  .delivery_label = QStringLiteral("Non délivrable"),
                  .age_text = QStringLiteral("il y a 5 min"),
                  .from_me = true},
      MessageItem{.content = QStringLiteral("À demain."),
                  .delivery_label = {},
                  .age_text = QStringLiteral("à l'instant"),
                  .from_me = true},
  };
}

// Names that need their joiners, an emoji sequence and a flag, through the
// controller's own row mapping.
void set_names_with_joiners(AppWindow& window) {
  // A fixed clock, so the ages that thread_rows derives from last_message_at are the same on every
  // run: the threads sit 0, 600, 7200, 90000 and 200000 seconds before it.
  constexpr std::int64_t now = 1'700'000'000;
  // Each summary sets only its id, names and time, so every other field keeps its default.
  const std::vector<ThreadSummary> threads = {
      {.id = "1", .contact_firstname = "مهرداد", .contact_lastname = "مهرداد\u200Cزاده", .last_message_at = now},
      {.id = "2", .contact_firstname = "अक्\u200Dषय", .contact_lastname = "शर्मा", .last_message_at = now - 600},
      {.id = "3",
       .contact_firstname = "കാര്\u200Dത്തിക",
       .contact_lastname = "നായര്\u200D",
       .last_message_at = now - 7200},
      {.id = "4",
       .contact_firstname = "zoé 👩\u200D💻",
       .contact_lastname = "lefèvre 👨\u200D👩\u200D👧",
       .last_message_at = now - 90000},
      {.id = "5",
       .contact_firstname = "ailsa",
       .contact_lastname = "macleod 🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
       .last_message_at = now - 200000},
  };
  // The same now is passed here, so no thread's age depends on when the picture is taken.
  window.set_threads_model(thread_rows(threads, now));
  // One held confirmation, whose content has a line break, given a role and an organisation.
  const std::vector<PendingConfirmationSummary> held = {
      {.message_id = "m1",
       .sender_firstname = "نامه\u200Cها",
       .sender_lastname = "علی\u200Cاکبری",
       .content = "Bonjour,\nÀ demain pour la réunion.",
       .sender_role = "Comptable",
       .sender_organisation = "Coopérative du Val"},
  };
  // pending_contact_rows builds the card row from the summary, as it would for a held message.
  window.set_pending_contacts_model(pending_contact_rows(held));
}

// Two senders whose names no card shows whole, each cut at its end, and a
// preview that is one link without a space.
void set_long_held_senders(AppWindow& window) {
  // The trailing space separates the copies that repeated makes. left(90) keeps the first 90
  // UTF-16 units, so the name can end in the middle of a word.
  const QString malayalam = QStringLiteral("ശ്രീലക്ഷ്മി ഉണ്ണികൃഷ്ണൻ കാര്\u200Dത്തികേയൻ ");
  // This text is 46 characters, so repeated(6) makes 276 and left(250) cuts it to 250. repeated(2)
  // makes 92, and left(80) cuts that to the preview's 80.
  const QString latin = QStringLiteral("Marie-Françoise DE LA ROCHEFOUCAULD-MONTBAZON ");
  const QString fingerprint =
      QStringLiteral("3F2A 9C41 07DE B5E8 61F0 2C7D 94AB 0E13 58C6 D2F9 7A40 E1B3 6C05 9D8E 2F71 A4C9");
  // Only the third sample thread stays, so the list under the cards is a single row.
  window.set_threads_model(sample_threads().mid(2));
  // Two cards, keyed m1 and m2, share one fingerprint. The first card's preview is a single link
  // with no space at which a line could break.
  window.set_pending_contacts_model({
      PendingContactItem{.preview = QStringLiteral("https://partage.exemple.fr/dossiers/compte-rendu-du-conseil-"
                                                   "d-administration.pdf"),
                         .key = QStringLiteral("m1"),
                         .sender_name = malayalam.repeated(3).left(90),
                         .kind_label = QStringLiteral("Membre d'organisation"),
                         .role = QStringLiteral("Comptable"),
                         .organisation = QStringLiteral("Coopérative du Val"),
                         .fingerprint_text = fingerprint},
      PendingContactItem{.preview = latin.repeated(2).left(80),
                         .key = QStringLiteral("m2"),
                         .sender_name = latin.repeated(6).left(250),
                         .kind_label = QStringLiteral("Membre d'organisation"),
                         .role = QStringLiteral("Responsable des achats"),
                         .organisation = QStringLiteral("Coopérative du Val"),
                         .fingerprint_text = fingerprint},
  });
}

}  // namespace

// Each scene starts on a fresh window, so it sets only what differs from the untouched page. The
// French name becomes the picture's suffix, and every scene here shows either the conversation
// list or the thread page.
std::vector<Scene> conversations_scenes() {
  return {
      {"noms", PageNumber::ConversationsPage, set_names_with_joiners},
      {"fils", PageNumber::ConversationsPage,
       [](AppWindow& window) {
         window.set_threads_model(sample_threads());
         // A sync report with no status line, the state after a successful synchronisation.
         window.set_conversations_sync_report(QStringLiteral("Serveur de l'équipe : 2 nouveau(x) message(s)"));
       }},
      {"expediteurs-longs", PageNumber::ConversationsPage, set_long_held_senders},
      {"en-attente", PageNumber::ConversationsPage,
       [](AppWindow& window) {
         // One read thread under one held sender's card.
         window.set_threads_model(sample_threads().mid(2));
         // The preview ends in the middle of a word, like a cut message start.
         window.set_pending_contacts_model({PendingContactItem{
             .preview = QStringLiteral("Bonjour, je suis la nouvelle responsable des achats ; pourriez-vous me "
                                       "transmettre les derniers bons de comm"),
             .key = QStringLiteral("m1"),
             .sender_name = QStringLiteral("Sophie LAURENT"),
             .kind_label = QStringLiteral("Membre d'organisation"),
             .role = QStringLiteral("Responsable des achats"),
             .organisation = QStringLiteral("Coopérative du Val"),
             .fingerprint_text =
                 QStringLiteral("3F2A 9C41 07DE B5E8 61F0 2C7D 94AB 0E13 58C6 D2F9 7A40 E1B3 6C05 9D8E 2F71 A4C9")}});
         // The report and the status both name the same unreachable server, so the picture shows
         // the two lines together.
         window.set_conversations_sync_report(
             QStringLiteral("Serveur de l'équipe : 1 confirmation(s) en attente — arrêt : Serveur injoignable"));
         window.set_conversations_status(QStringLiteral("Serveur injoignable"));
       }},
      {"messages", PageNumber::ThreadPage,
       [](AppWindow& window) {
         window.set_messages_model(sample_messages());
         // The failed send's local_id, "e", is its key in the model.
         window.set_failed_sends_model(
             {FailedSendItem{.error_text = QStringLiteral("Serveur injoignable : la connexion a expiré"),
                             .local_id = QStringLiteral("e")}});
         // A status line on top of a failed send, so both are shown on the page at once.
         window.set_thread_status(QStringLiteral("Serveur non prêt"));
       }},
      // A first message sent without the certificate of a former key.
      {"sans-certificat", PageNumber::ThreadPage,
       [](AppWindow& window) {
         window.set_messages_model(sample_messages());
         // The wording comes from the same constants the app includes, which are UTF-8 byte
         // strings, hence fromUtf8. This scene sets no failed send.
         window.set_thread_status(QString::fromUtf8(kCertificateLeftOutText));
       }},
      // A first message whose deposit the server refused after a key change.
      {"non-envoye", PageNumber::ThreadPage,
       [](AppWindow& window) {
         window.set_messages_model(sample_messages());
         // The error text is the server's refusal, shown as a failed send that can be retried.
         window.set_failed_sends_model({FailedSendItem{.error_text = QStringLiteral("accès refusé par le serveur"),
                                                       .local_id = QStringLiteral("e")}});
         // The French prefix ends with a space, so it joins the shared constant as a second
         // sentence of one status line.
         window.set_thread_status(QStringLiteral("Message non envoyé : accès refusé par le serveur. Il reste sous "
                                                 "« Envois échoués », d'où vous pouvez le réessayer. ") +
                                  QString::fromUtf8(kFormerKeyNotSentText));
       }},
      // A send that « Verrouiller » overtook while it waited, after the unlock.
      {"verrouille-avant-envoi", PageNumber::ThreadPage,
       [](AppWindow& window) {
         window.set_messages_model(sample_messages());
         // The row's error text is the shared constant, not a server message, and no status line
         // is set.
         window.set_failed_sends_model(
             {FailedSendItem{.error_text = QString::fromUtf8(kLockedBeforeSendText), .local_id = QStringLiteral("e")}});
       }},
      // Sends the program's end and the lock cut, as the next start lists them.
      {"envois-interrompus", PageNumber::ThreadPage,
       [](AppWindow& window) {
         window.set_messages_model(sample_messages());
         // Two failed sends with different local_ids, "e" and "f", so the model holds two distinct
         // rows.
         window.set_failed_sends_model(
             {FailedSendItem{.error_text = QString::fromUtf8(kStoppedBeforeSendText), .local_id = QStringLiteral("e")},
              FailedSendItem{.error_text = QString::fromUtf8(kLockInterruptedSendText),
                             .local_id = QStringLiteral("f")}});
       }},
      // Names longer than the bar: at a narrow width the other cells give way first.
      {"nom-long", PageNumber::ThreadPage,
       [](AppWindow& window) {
         // The title is set directly, not through a thread row, so it is exactly this long name.
         window.set_current_thread_title(QStringLiteral("ശ്രീലക്ഷ്മി ഉണ്ണികൃഷ്ണൻ കാര്\u200Dത്തികേയൻ"));
         // Two short messages leave the bar's title as the thing being checked.
         window.set_messages_model(sample_messages().mid(0, 2));
       }},
      {"nom-long-persan", PageNumber::ThreadPage,
       [](AppWindow& window) {
         // The same narrow-bar case in a right-to-left script with a zero-width non-joiner.
         window.set_current_thread_title(QStringLiteral("مهرداد\u200Cزاده فرهمند اصفهانی نژاد"));
         window.set_messages_model(sample_messages().mid(0, 2));
       }},
      // A long message between two short ones: it wraps at the bubble's width and grows downwards.
      {"long", PageNumber::ThreadPage,
       [](AppWindow& window) {
         QString text;
         // Nine numbered paragraphs, each ending in a newline, so the bubble holds nine wrapped
         // blocks.
         for (int paragraph = 1; paragraph <= 9; ++paragraph)
           text += QStringLiteral("%1. Point de l'ordre du jour : les livraisons du trimestre, les retards constatés "
                                  "chez deux fournisseurs et la suite à donner avant la réunion de jeudi.\n")
                       .arg(paragraph);
         // trimmed drops the last newline, so the long bubble has no empty last line between the
         // two short ones.
         window.set_messages_model({MessageItem{.content = QStringLiteral("Tu peux m'envoyer le détail ?"),
                                                .delivery_label = {},
                                                .age_text = QStringLiteral("il y a 3 h"),
                                                .from_me = false},
                                    MessageItem{.content = text.trimmed(),
                                                .delivery_label = QStringLiteral("Reçu"),
                                                .age_text = QStringLiteral("il y a 2 h"),
                                                .from_me = true},
                                    MessageItem{.content = QStringLiteral("Merci, c'est très complet."),
                                                .delivery_label = {},
                                                .age_text = QStringLiteral("il y a 1 h"),
                                                .from_me = false}});
       }},
      {"brouillon", PageNumber::ThreadPage,
       [](AppWindow& window) {
         window.set_messages_model(sample_messages().mid(0, 2));
         // A three-line draft, so the input field grows past one line.
         window.set_message_draft(QStringLiteral("Première ligne\nDeuxième ligne\nTroisième ligne"));
         // Marks a send as under way while the draft is still in the field.
         window.set_send_busy(true);
       }},
  };
}

}  // namespace reraderavi::app::screenshots
