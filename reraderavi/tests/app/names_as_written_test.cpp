// Names, labels and previews from peers, servers and documents as the rows
// show them: the joiners and tags that a script or an emoji needs stay as
// written, while every other character that would break, reorder or hide the
// line is replaced; a held message's line breaks read as spaces; a server's
// refusal stays on one line; and what a form showed replaced comes back as it
// was stored.

#include "app/presentation.hpp"

#include "app/qt_print.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
// U+FFFD, the Unicode replacement character; each expected text below holds one of it for every
// character that is replaced, so "CR LF" becomes two.
const std::string r = "\uFFFD";

// Decodes UTF-8 with an explicit length, so expected QStrings come from the same bytes as the
// std::string inputs.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A text that every function must give back exactly; `what` names the case in each failure
// message.
struct Written {
  const char* what;
  std::string text;
};

// None has letter case, so every row shows them exactly.
const Written kNamesAsWritten[] = {
    {"Persian, non-joiner after a right-joining letter", "مهرداد\u200Cزاده"},
    {"Persian, non-joiner after a dual-joining letter", "علی\u200Cاکبر"},
    {"Persian, non-joiner before a suffix", "نامه\u200Cها"},
    {"Hindi conjunct, virama then joiner", "क्\u200Dष"},
    {"Hindi, virama then non-joiner", "क्\u200Cष"},
    {"Malayalam chillu, virama then joiner", "അവന്\u200D"},
    {"Malayalam, virama then non-joiner", "കാര്\u200Cത്തിക"},
    {"emoji: technologist", "👩\u200D💻"},
    {"emoji: family", "👨\u200D👩\u200D👧"},
    {"emoji with a skin tone", "👩🏽\u200D💻"},
    {"emoji with U+FE0F", "❤\uFE0F\u200D🔥"},
    {"Scotland's flag", "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
    {"a flag between names", "مهرداد 🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F क्\u200Dष"},
};

// An input and what it must show: `shown` has one r in place of each replaced character and keeps
// every other character as written.
struct Replaced {
  const char* what;
  std::string text;
  std::string shown;
};

// Each joiner or tag here lacks the neighbours that would let it stay: between Latin letters, at
// either end, or a flag's tags without the cancel tag. In "a control between the letter and its
// non-joiner", the override is replaced, and the non-joiner, which then follows the override and
// not a letter, is replaced too, giving two r.
const Replaced kStillReplaced[] = {
    {"line feed", "Alice\nFiable", "Alice" + r + "Fiable"},
    {"CR LF", "Alice\r\n", "Alice" + r + r},
    {"line separator", "a\u2028b", "a" + r + "b"},
    {"right-to-left override", "Bob \u202Enitram", "Bob " + r + "nitram"},
    {"zero-width space", "a\u200Bb", "a" + r + "b"},
    {"word joiner", "a\u2060b", "a" + r + "b"},
    {"a lone tag character", "a\U000E0041b", "a" + r + "b"},
    {"joiner between two Latin letters", "a\u200Db", "a" + r + "b"},
    {"non-joiner between two Latin letters", "a\u200Cb", "a" + r + "b"},
    {"non-joiner first", "\u200Cعلی", r + "علی"},
    {"non-joiner last", "علی\u200C", "علی" + r},
    {"joiner between Arabic letters", "ب\u200Dب", "ب" + r + "ب"},
    {"a control between the letter and its non-joiner", "ب\u202E\u200Cب", "ب" + r + r + "ب"},
    {"joiner between an emoji and a letter", "👩\u200DZoé", "👩" + r + "Zoé"},
    {"joiner first", "\u200D💻", r + "💻"},
    {"flag tags without the cancel tag", "🏴\U000E0067\U000E0062 x", "🏴" + r + r + " x"},
    {"cancel tag without a flag", "a\U000E0067\U000E007F", "a" + r + r},
    {"a tag outside the flag's range", "🏴\U000E0067\U000E0001\U000E007F", "🏴" + r + r + r},
};

TEST(NamesAsWritten, JoinersAndFlagTagsStayAsWrittenAndEverythingElseIsReplaced) {
  for (const Written& name : kNamesAsWritten) {
    EXPECT_EQ(one_line_text(name.text), name.text) << name.what;
    // A second pass over kept text must change nothing, so a joiner kept once is never turned into
    // r later.
    EXPECT_EQ(one_line_text(one_line_text(name.text)), name.text) << name.what;
  }
  for (const Replaced& c : kStillReplaced) {
    EXPECT_EQ(one_line_text(c.text), c.shown) << c.what;
    // What the pages hold goes through it again unchanged (a label handed back).
    EXPECT_EQ(one_line_text(c.shown), c.shown) << c.what;
  }
}

// The same name fills every field, and a full name is its two parts joined by one space, so each
// full-name field must equal written, a space, then written.
TEST(NamesAsWritten, EveryRowShowsThemAsWritten) {
  for (const Written& name : kNamesAsWritten) {
    SCOPED_TRACE(name.what);
    const QString written = q(name.text);
    const QString full = written + " " + written;
    EXPECT_EQ(display_contact_name(name.text, name.text), full);

    // The label is checked both through server_rows and through one_line_label on the QString that
    // was already shown.
    const std::vector<Server> servers = {{.server_id = "s", .label = name.text, .connection_type = "http"}};
    EXPECT_EQ(server_rows(servers)[0].label, written);
    EXPECT_EQ(one_line_label(written), written);

    const std::vector<ThreadSummary> threads = {
        {.id = "t", .contact_firstname = name.text, .contact_lastname = name.text}};
    // kNow only fixes the clock thread_rows is given; these checks look at the name alone.
    EXPECT_EQ(thread_rows(threads, kNow)[0].contact_name, full);

    const std::vector<PendingConfirmationSummary> pending = {{.message_id = "m",
                                                              .sender_firstname = name.text,
                                                              .sender_lastname = name.text,
                                                              .content = name.text,
                                                              .sender_role = name.text,
                                                              .sender_organisation = name.text}};
    // One pending row carries four fields from one entry; each must keep the name, the joined
    // sender name included.
    const PendingContactItem held = pending_contact_rows(pending)[0];
    EXPECT_EQ(held.sender_name, full);
    EXPECT_EQ(held.preview, written);
    EXPECT_EQ(held.role, written);
    EXPECT_EQ(held.organisation, written);

    // Directory fields are kept apart rather than joined, so each must equal the single written
    // name.
    const auto directory = directory_rows({ContactEntry{.file_name = "f",
                                                        .lastname = name.text,
                                                        .firstname = name.text,
                                                        .role = name.text,
                                                        .organisation = name.text,
                                                        .kind = ContactKind::OrganisationMember}});
    EXPECT_EQ(directory.users[0].firstname, written);
    EXPECT_EQ(directory.users[0].lastname, written);
    EXPECT_EQ(directory.users[0].role, written);
    EXPECT_EQ(directory.users[0].organisation, written);
  }
}

// In a held message's preview, each line break becomes one space, not r. CR LF counts as one
// break, but LF then CR is two, so "a\n\rb" shows "a  b". In the last case, 79 letters plus the
// space from CR LF reach the 80-character cut, so "bc" is dropped.
TEST(PendingContactRows, ALineBreakInThePreviewIsOneSpace) {
  const Replaced cases[] = {
      {"line feed", "Bonjour,\nÀ demain", "Bonjour, À demain"},
      {"CR LF", "Bonjour,\r\nÀ demain", "Bonjour, À demain"},
      {"carriage return", "Bonjour,\rÀ demain", "Bonjour, À demain"},
      {"line separator", "Bonjour,\u2028À demain", "Bonjour, À demain"},
      {"paragraph separator", "Bonjour,\u2029À demain", "Bonjour, À demain"},
      {"next line", "Bonjour,\u0085À demain", "Bonjour, À demain"},
      {"an empty line between", "Bonjour,\n\nÀ demain", "Bonjour,  À demain"},
      {"LF CR is two breaks", "a\n\rb", "a  b"},
      {"a tab and a bidirectional control stay replaced", "a\tb\u202Ec", "a" + r + "b" + r + "c"},
      {"the joiners of a name stay", "مهرداد\u200Cزاده\n👩\u200D💻", "مهرداد\u200Cزاده 👩\u200D💻"},
      {"the space counts among the 80", std::string(79, 'a') + "\r\nbc", std::string(79, 'a') + " "},
  };
  for (const Replaced& c : cases) {
    const std::vector<PendingConfirmationSummary> pending = {{.message_id = "m", .content = c.text}};
    EXPECT_EQ(pending_contact_rows(pending)[0].preview, q(c.shown)) << c.what;
  }
}

// The CR LF, the override and the zero-width space each become r, so the refusal shows on one line
// with nothing hidden or reordered.
TEST(FailedSendRows, AServersRefusalShowsOnOneLine) {
  const std::vector<OutboxEntry> outbox = {
      {.local_id = "l1",
       .thread_id = "t",
       .status = OutboxStatus::Failed,
       .last_error = "refusé par le serveur : quota\r\ndépassé \u202Efdp.exe\u200B"},
  };
  const QList<FailedSendItem> rows = failed_send_rows(outbox, "t");
  ASSERT_EQ(rows.size(), 1);
  // Five r in all: two for CR LF, then one each for the override and the zero-width space.
  EXPECT_EQ(rows[0].error_text, q("refusé par le serveur : quota" + r + r + "dépassé " + r + "fdp.exe" + r));
}

// The form showed `shown`; each case checks what restore_untouched makes of the person's edit.
// Where a replaced character is still present as r in the same place, the stored character comes
// back; typed or deleted text is taken as edited.
TEST(RestoreUntouched, WhatTheFormShowedReplacedComesBackAsStored) {
  const std::string stored = "Siège\u202Enord\nB";
  const std::string shown = "Siège" + r + "nord" + r + "B";
  struct Case {
    const char* what;
    std::string stored;
    std::string edited;
    std::string expected;
  };
  // "one of two replaced characters kept": the edit keeps the r from the line feed but deletes the
  // one from the override, so only "\n" returns, giving "a\nbc". An r the person typed where none
  // was stored stays r.
  const Case cases[] = {
      {"saved as shown", stored, shown, stored},
      {"something added at the end", stored, shown + " bis", stored + " bis"},
      {"something added at the start", stored, "Le " + shown, "Le " + stored},
      {"the middle typed again", stored, "Siège sud B", "Siège sud B"},
      {"a new label", stored, "Bureau", "Bureau"},
      {"emptied", stored, "", ""},
      {"a name with its joiner, extended", "مهرداد\u200Cزاده", "مهرداد\u200Cزاده 👩\u200D💻",
       "مهرداد\u200Cزاده 👩\u200D💻"},
      {"a replacement character the person typed", "Bureau", "Bureau " + r, "Bureau " + r},
      {"a replaced character deleted", "a\nb", "ab", "ab"},
      {"one of two replaced characters kept", "a\nb\u202Ec", "a" + r + "bc", "a\nbc"},
  };
  // `what` names the failing case.
  for (const Case& c : cases) EXPECT_EQ(restore_untouched(c.stored, c.edited), c.expected) << c.what;
}

}  // namespace
}  // namespace reraderavi::app
