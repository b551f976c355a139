#pragma once

// What turns the core's values into what the window shows: UTF-8 and the
// interface's texts, session errors as their French texts, display paths, the
// server identity line, synchronisation reports, and the list rows with every
// name, date, fingerprint and label formatted in French once, here. Each row
// builder keeps the order of the list it receives unless it says otherwise.

#include "reraderavi/app/list_rows.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/documents/documents.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"
#include "reraderavi/store/conversations/conversation_records.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/servers/server.hpp"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi::app {

// The interface's text of a UTF-8 text from the core.
QString to_qstring(std::string_view utf8);
// The core's UTF-8 text of an interface text.
std::string to_utf8(const QString& text);

// The French text of a session error.
QString session_error_text(const SessionError& error);
// The text of a failed session operation; none on success.
template <class T>
std::optional<QString> failure_text(const SessionResult<T>& result) {
  if (result) return std::nullopt;
  return session_error_text(result.error());
}

// The path's bytes as UTF-8, ill-formed sequences replaced.
QString display_path(const std::filesystem::path& path);

// The identity line when the server's certificate was made for a key the user
// has replaced since: messages no longer carry it.
inline const char* const kStaleCertificateIdentityText =
    "Certificat d'organisation établi pour une ancienne clé : faites une nouvelle demande de signature";

// The detail and directory pages' identity line for the stored identity.json
// of a server (none when it cannot be read), checked against the fingerprint
// of the user's current key when it is known.
QString server_identity_line(const std::optional<std::vector<std::uint8_t>>& identity_document,
                             const std::optional<rsa_core::Fingerprint>& own_key);

// The server page's connection line, on one line (the local folder's path
// comes from the administrator's file).
QString server_connection_line(const Server& server);

// One synchronisation's report line, kept on one line whatever its label
// or the server's answers hold.
QString sync_report_line(const SyncReport& report);

// The home page's report of its synchronise button: one line per server, or
// the text of an empty list.
QString home_sync_report_text(std::span<const SyncReport> reports);

// A synchronisation's outcome as the conversation pages show it: the error's
// text, or the report's line and the label of the status at which it stopped.
struct SyncOutcome {
  std::optional<QString> error;
  QString report_text;
  std::optional<QString> stop_label;
};
SyncOutcome sync_outcome(const SessionResult<SyncReport>& report);

// A name, role, organisation, server label or preview that a peer, a server or
// a document supplied, made safe to show on one line: every C0 or C1 control
// character (line breaks included), line and paragraph separator,
// bidirectional mark, embedding, override or isolate, invisible format
// character (general category Cf: zero-width spaces, the word joiner, the
// soft hyphen, the byte-order mark) and tag character (U+E0000 to U+E007F)
// becomes one U+FFFD, so that the text can neither wrap, reorder nor hide part
// of itself and its tampering stays visible. Kept as written are the joiners
// and tags that shape their neighbours (velnari_commun::
// joining_format_characters): a non-joiner or joiner after a virama, a
// non-joiner between two letters of a joining script, a joiner between two
// emoji, a subdivision flag's tags; anywhere else they are replaced like the
// rest. Ill-formed UTF-8 becomes U+FFFD too. One character gives one, and
// the result comes back unchanged through it. Every name, label and preview
// shown on one line goes through it; message bodies keep their lines.
std::string one_line_text(std::string_view text);
// one_line_text of an interface text (a label handed back by a page).
QString one_line_label(const QString& text);
// A stored text that a form showed as one_line_text(stored), then handed back
// edited: what the person left untouched at either end comes back as stored,
// so that a character shown replaced is not stored as U+FFFD; the part in
// between is taken as typed.
std::string restore_untouched(std::string_view stored, std::string_view edited);

// The first character's upper-case mapping (possibly several characters), then
// the rest lower-cased; both with full Unicode case mapping, on one_line_text.
// Empty stays empty.
QString capitalize_first(std::string_view text);
// capitalize_first(first name), one space, the last name upper-cased.
QString display_contact_name(std::string_view firstname, std::string_view lastname);

// "à l'instant" under a minute (and for a time in the future), otherwise
// "il y a N min", "il y a N h" or "il y a N j", truncated. `now` and
// `timestamp` are whole seconds since the Unix epoch.
QString relative_age_text(std::int64_t timestamp, std::int64_t now);
QString relative_age_text(std::int64_t timestamp);

// Number of Unicode scalar values of a held message that its preview shows.
inline constexpr std::size_t kPendingPreviewLength = 80;

QList<ServerItem> server_rows(std::span<const Server> servers);
QList<ThreadItem> thread_rows(std::span<const ThreadSummary> threads, std::int64_t now = now_unix_seconds());
QList<PendingContactItem> pending_contact_rows(std::span<const PendingConfirmationSummary> pending);
// A received message never shows a delivery label, whatever its outbox holds.
QList<MessageItem> message_rows(std::span<const ThreadMessage> messages, std::int64_t now = now_unix_seconds());
// The Failed entries of the thread, from the outbox in its display order.
QList<FailedSendItem> failed_send_rows(std::span<const OutboxEntry> sorted_outbox, std::string_view thread_id);

// The directory sorted once, stably, on the lower-cased last name (UTF-8 byte
// order), then split into the administrator keys and every other kind.
struct DirectoryRows {
  QList<ContactItem> admins;
  QList<ContactItem> users;
};
DirectoryRows directory_rows(std::vector<ContactEntry> entries);

}  // namespace reraderavi::app
