/*
 * Turns stored data into the text and rows the interface shows. Names, servers, reports and errors
 * pass through one_line_text, which swaps each character that could break, reorder or hide part of
 * a line for one U+FFFD, code point for code point, while sparing the joiners that shape their
 * neighbours. restore_untouched relies on that equal count to map an edited field back onto its
 * stored form. The row builders combine these helpers with labels, relative ages and fingerprints.
 * directory_rows sorts contacts by lowercased last name before it splits admins from users.
 */
#include "app/presentation.hpp"

#include "rsa_keystore/fingerprint.hpp"
#include "velnari_commun/unicode.hpp"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace reraderavi::app {
namespace {

QString delivery_label(const ThreadMessage& message) {
  // Only the user's own messages with a known delivery state get a label; NotTracked and Unknown
  // show nothing.
  if (!message.message.from_me || !message.delivery) return {};
  switch (*message.delivery) {
    case DeliveryState::Distributed: return QStringLiteral("Envoyé");
    case DeliveryState::Received: return QStringLiteral("Reçu");
    case DeliveryState::Undeliverable: return QStringLiteral("Non délivrable");
    case DeliveryState::NotTracked:
    case DeliveryState::Unknown: return {};
  }
  return {};
}

// Trusted (0) and outside the organisation (2): neither bit 0 nor bit 2.
bool status_ok(ContactStatus status) { return (static_cast<unsigned>(status) & 0b101U) == 0; }

// The first `count` Unicode scalar values; an ill-formed sequence counts as
// the one replacement character it is shown as.
QString first_code_points(std::string_view text, std::size_t count) {
  // The text is cut by code point, so a multi-byte character is never split; a failed decoding
  // gives an empty string.
  auto points = velnari_commun::utf8_code_points(velnari_commun::utf8_lossy(text));
  if (!points) return {};
  return to_qstring(velnari_commun::utf8_encode(std::u32string_view(*points).substr(0, count)));
}

// Line breaks, bidirectional controls and invisible characters: each would
// let a name end its line, reorder what follows or hide a difference. The
// joiners and tags that shape their neighbours are told apart in one_line_text.
bool breaks_the_line(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         // The whole tag block, its unassigned points included.
         (c >= 0xE0000 && c <= 0xE007F) || velnari_commun::is_format_character(c);
}

// NEL (U+0085) and the line and paragraph separators count as breaks besides LF and CR;
// lines_joined turns each of them into one space.
bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// A held message's lines read as one: each line break, CR LF included, is one space.
std::string lines_joined(std::string_view text) {
  auto points = velnari_commun::utf8_code_points(velnari_commun::utf8_lossy(text));
  if (!points) return {};
  std::u32string joined;
  joined.reserve(points->size());
  for (std::size_t i = 0; i < points->size(); ++i) {
    const char32_t c = (*points)[i];
    // For CR LF the LF is skipped and the CR alone becomes the space, so "a\r\nb" gives "a b"
    // rather than two spaces.
    if (c == U'\r' && i + 1 < points->size() && (*points)[i + 1] == U'\n') ++i;
    joined.push_back(is_line_break(c) ? U' ' : c);
  }
  return velnari_commun::utf8_encode(joined);
}

QString shown_text(std::string_view text) { return to_qstring(one_line_text(text)); }
QString shown_upper(std::string_view text) { return to_qstring(velnari_commun::to_upper(one_line_text(text))); }

// Last names are uppercased and first names capitalised, both kept on one line; the file name and
// fingerprint are converted without that filtering.
ContactItem contact_row(const ContactEntry& entry) {
  return ContactItem{
      .file_name = to_qstring(entry.file_name),
      .fingerprint_text = to_qstring(rsa_keystore::format_fingerprint(entry.fingerprint)),
      .firstname = capitalize_first(entry.firstname),
      .kind_label = to_qstring(contact_kind_label(entry.kind)),
      .lastname = shown_upper(entry.lastname),
      .organisation = shown_text(entry.organisation),
      .role = shown_text(entry.role),
      .status_label = to_qstring(contact_status_label(entry.status)),
      .status_ok = status_ok(entry.status),
  };
}

}  // namespace

// The size is passed explicitly, so the view needs no terminating null and an embedded null byte
// is kept.
QString to_qstring(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string to_utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString session_error_text(const SessionError& error) { return to_qstring(fmt_session_error(error)); }

// A path fills a one-line field: a name holding a line break or a direction
// mark does not reshape it.
QString display_path(const std::filesystem::path& path) {
  return shown_text(velnari_commun::utf8_lossy(path.native()));
}

QString server_identity_line(const std::optional<std::vector<std::uint8_t>>& identity_document,
                             const std::optional<rsa_core::Fingerprint>& own_key) {
  const QString none = QStringLiteral("Aucun certificat d'organisation pour ce serveur");
  // There are three cases. A missing document, or one whose identity cannot be read, gives the
  // same "none" line. A certificate for a key other than the user's own gives the stale text.
  // Otherwise the line shows the holder's name.
  if (!identity_document) return none;
  auto identity = org_certificate_identity(*identity_document);
  if (!identity) return none;
  if (own_key && org_certificate_for_other_key(*identity_document, *own_key))
    return QString::fromUtf8(kStaleCertificateIdentityText);
  return QStringLiteral("Vous êtes : ") + display_contact_name(identity->firstname, identity->lastname) +
         QStringLiteral(" sur ce serveur");
}

QString server_connection_line(const Server& server) { return shown_text(describe_server_connection(server)); }

QString sync_report_line(const SyncReport& report) {
  // The whole line, not the label alone: a stop's text can carry what a
  // server answered, and the home report joins one line per server.
  return shown_text(format_sync_report(report));
}

QString home_sync_report_text(std::span<const SyncReport> reports) {
  QStringList lines;
  for (const SyncReport& report : reports) lines.push_back(sync_report_line(report));
  // An empty span means no server and gets its own sentence; otherwise there is one line per
  // report, in the given order.
  return lines.isEmpty() ? QStringLiteral("Aucun serveur configuré.") : lines.join(QLatin1Char('\n'));
}

SyncOutcome sync_outcome(const SessionResult<SyncReport>& report) {
  // A failed synchronisation fills only error. A successful one fills report_text, and also
  // stop_label when the report says where it stopped.
  if (!report) return {.error = session_error_text(report.error()), .report_text = {}, .stop_label = {}};
  SyncOutcome outcome{.error = {}, .report_text = sync_report_line(*report), .stop_label = {}};
  if (report->stopped_at) outcome.stop_label = shown_text(connection_status_label(*report->stopped_at));
  return outcome;
}

std::string one_line_text(std::string_view text) {
  auto points = velnari_commun::utf8_code_points(velnari_commun::utf8_lossy(text));
  if (!points) return {};
  const std::vector<bool> joining = velnari_commun::joining_format_characters(*points);
  // Characters flagged as joining keep their place even where breaks_the_line would catch them,
  // since they are format characters that shape their neighbours.
  for (std::size_t i = 0; i < points->size(); ++i)
    if (!joining[i] && breaks_the_line((*points)[i])) (*points)[i] = U'\uFFFD';
  return velnari_commun::utf8_encode(*points);
}

QString one_line_label(const QString& text) { return to_qstring(one_line_text(to_utf8(text))); }

std::string restore_untouched(std::string_view stored, std::string_view edited) {
  auto original = velnari_commun::utf8_code_points(velnari_commun::utf8_lossy(stored));
  auto shown = velnari_commun::utf8_code_points(one_line_text(stored));
  auto typed = velnari_commun::utf8_code_points(velnari_commun::utf8_lossy(edited));
  // A decoding failure or a count mismatch between the stored and shown text returns the edit
  // unchanged, because there is then no one-to-one map of positions.
  if (!original || !shown || !typed || original->size() != shown->size()) return std::string(edited);
  const std::size_t common = std::min(shown->size(), typed->size());
  std::size_t head = 0;
  while (head < common && (*shown)[head] == (*typed)[head]) ++head;
  std::size_t tail = 0;
  while (tail < common - head && (*shown)[shown->size() - 1 - tail] == (*typed)[typed->size() - 1 - tail]) ++tail;
  std::u32string restored(std::u32string_view(*original).substr(0, head));
  restored += std::u32string_view(*typed).substr(head, typed->size() - head - tail);
  restored += std::u32string_view(*original).substr(original->size() - tail);
  return velnari_commun::utf8_encode(restored);
}

QString capitalize_first(std::string_view text) {
  const std::string line = one_line_text(text);
  auto points = velnari_commun::utf8_code_points(line);
  if (!points || points->empty()) return {};
  // The first code point is uppercased and the rest lowercased, after line-breaking characters are
  // replaced, so "jEAN" gives "Jean". The cut uses the byte length of the first code point, so a
  // multi-byte first letter is split at its boundary.
  const std::string first = velnari_commun::utf8_encode(std::u32string_view(*points).substr(0, 1));
  return to_qstring(velnari_commun::to_upper(first) +
                    velnari_commun::to_lower(std::string_view(line).substr(first.size())));
}

QString display_contact_name(std::string_view firstname, std::string_view lastname) {
  return capitalize_first(firstname) + QLatin1Char(' ') + shown_upper(lastname);
}

QString relative_age_text(std::int64_t timestamp, std::int64_t now) {
  // A time at or after now reads as just now, so a negative age is never shown.
  if (timestamp >= now) return QStringLiteral("à l'instant");
  // Exact even for the widest gap between two 64-bit times.
  const auto age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timestamp);
  if (age < 60) return QStringLiteral("à l'instant");
  if (age < 3600) return QStringLiteral("il y a %1 min").arg(age / 60);
  if (age < 86400) return QStringLiteral("il y a %1 h").arg(age / 3600);
  return QStringLiteral("il y a %1 j").arg(age / 86400);
}

QString relative_age_text(std::int64_t timestamp) { return relative_age_text(timestamp, now_unix_seconds()); }

QList<ServerItem> server_rows(std::span<const Server> servers) {
  QList<ServerItem> rows;
  rows.reserve(qsizetype(servers.size()));
  for (const auto& server : servers)
    rows.append(ServerItem{
        .url = shown_text(server.url.value_or(std::string())),
        .label = shown_text(server.label),
        .server_id = to_qstring(server.server_id),
        .server_user_id = to_qstring(server.server_user_id),
    });
  return rows;
}

QList<ThreadItem> thread_rows(std::span<const ThreadSummary> threads, std::int64_t now) {
  QList<ThreadItem> rows;
  rows.reserve(qsizetype(threads.size()));
  for (const auto& thread : threads)
    rows.append(ThreadItem{
        .contact_name = display_contact_name(thread.contact_firstname, thread.contact_lastname),
        .thread_id = to_qstring(thread.id),
        .age_text = relative_age_text(thread.last_message_at, now),
        .unread = thread.unread,
    });
  return rows;
}

QList<PendingContactItem> pending_contact_rows(std::span<const PendingConfirmationSummary> pending) {
  QList<PendingContactItem> rows;
  rows.reserve(qsizetype(pending.size()));
  // Each preview is built in three steps: line breaks become spaces, the remaining controls become
  // U+FFFD, and the text is cut to kPendingPreviewLength code points.
  for (const auto& summary : pending)
    rows.append(PendingContactItem{
        // On one line: a line break would let it imitate the lines below it.
        .preview = first_code_points(one_line_text(lines_joined(summary.content)), kPendingPreviewLength),
        .key = to_qstring(summary.message_id),
        .sender_name = display_contact_name(summary.sender_firstname, summary.sender_lastname),
        // Held senders always come with a member certificate; the row shows what
        // the directory card will once the sender is accepted.
        .kind_label = to_qstring(contact_kind_label(ContactKind::OrganisationMember)),
        .role = shown_text(summary.sender_role),
        .organisation = shown_text(summary.sender_organisation),
        .fingerprint_text = to_qstring(rsa_keystore::format_fingerprint(summary.sender_fingerprint)),
    });
  return rows;
}

QList<MessageItem> message_rows(std::span<const ThreadMessage> messages, std::int64_t now) {
  QList<MessageItem> rows;
  rows.reserve(qsizetype(messages.size()));
  for (const auto& message : messages)
    rows.append(MessageItem{
        .content = to_qstring(message.message.content),
        .delivery_label = delivery_label(message),
        .age_text = relative_age_text(message.message.timestamp, now),
        .from_me = message.message.from_me,
    });
  return rows;
}

QList<FailedSendItem> failed_send_rows(std::span<const OutboxEntry> sorted_outbox, std::string_view thread_id) {
  QList<FailedSendItem> rows;
  // Only the failed entries of this thread are kept, in the order of the given outbox.
  for (const auto& entry : sorted_outbox)
    if (entry.status == OutboxStatus::Failed && entry.thread_id == thread_id)
      rows.append(FailedSendItem{
          // It may quote what the server answered.
          .error_text = shown_text(entry.last_error.value_or(std::string())),
          .local_id = to_qstring(entry.local_id),
      });
  return rows;
}

DirectoryRows directory_rows(std::vector<ContactEntry> entries) {
  std::vector<std::pair<std::string, ContactEntry>> keyed;
  keyed.reserve(entries.size());
  // Each entry is paired with its lowercased last name, computed once before sorting rather than
  // at every comparison.
  for (auto& entry : entries) keyed.emplace_back(velnari_commun::to_lower(entry.lastname), std::move(entry));
  // std::string compares unsigned bytes: UTF-8 byte order, a prefix first.
  std::ranges::stable_sort(keyed, {}, [](const auto& pair) -> const std::string& { return pair.first; });
  DirectoryRows rows;
  for (const auto& [key, entry] : keyed)
    (entry.kind == ContactKind::Admin ? rows.admins : rows.users).append(contact_row(entry));
  return rows;
}

}  // namespace reraderavi::app
