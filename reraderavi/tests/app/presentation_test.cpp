// Stored records to list rows: the display functions, each builder's fields,
// orders and filters.

#include "app/presentation.hpp"

#include "app/permanent_connection.hpp"
#include "app/qt_print.hpp"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

// A fixed current time that the builders taking an explicit now are given, so that every expected
// age below is exact and does not depend on when the test runs.
constexpr std::int64_t kNow = 1'700'000'000;

// Concatenates count copies of piece; a count of zero or less gives an empty string. It builds
// long previews whose length is counted in characters, not bytes.
std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Ages under 60 seconds read "à l'instant". After that the age is truncated to whole minutes, then
// hours, then days. For example, 119 s is 1 min, 3599 s is 59 min and 86399 s is 23 h. A negative
// age is a timestamp in the future and also reads "à l'instant".
TEST(RelativeAgeText, EachBoundary) {
  struct Case {
    std::int64_t age;
    const char* expected;
  };
  // Each case is passed as the timestamp kNow - age, so a negative age gives a timestamp later
  // than kNow.
  const Case cases[] = {
      {0, "à l'instant"},      {59, "à l'instant"},
      {60, "il y a 1 min"},    {119, "il y a 1 min"},
      {3599, "il y a 59 min"}, {3600, "il y a 1 h"},
      {7199, "il y a 1 h"},    {86399, "il y a 23 h"},
      {86400, "il y a 1 j"},   {86400 * 400 + 5, "il y a 400 j"},
      {-1, "à l'instant"},     {-3600, "à l'instant"},
  };
  // The age is streamed into the failure message so that a failing boundary names itself.
  for (const auto& c : cases)
    EXPECT_EQ(relative_age_text(kNow - c.age, kNow), QString::fromUtf8(c.expected)) << "age " << c.age;
}

// The difference between the two timestamps can exceed the int64 range: 0 - min is 2^63 and max -
// min is 2^64 - 1. The expected day counts are those differences divided by 86400 and truncated,
// so they are right only if the subtraction does not wrap.
TEST(RelativeAgeText, ExtremeTimestampsDoNotOverflow) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // 2^63 seconds, in days.
  EXPECT_EQ(relative_age_text(min, 0), QStringLiteral("il y a 106751991167300 j"));
  // 2^64 - 1 seconds divided by 86400 and truncated gives 213503982334601 days.
  EXPECT_EQ(relative_age_text(min, max), QStringLiteral("il y a 213503982334601 j"));
  // max against now = 0 is a timestamp in the future, so the result is the "à l'instant" text
  // rather than a negative or wrapped age.
  EXPECT_EQ(relative_age_text(max, 0), QStringLiteral("à l'instant"));
}

// The one-argument overload measures against now_unix_seconds(). The extra hour keeps the expected
// "2 j" stable even if a second passes between the two clock reads.
TEST(RelativeAgeText, MeasuresAgainstTheWallClock) {
  const std::int64_t now = now_unix_seconds();
  // 2 days and 1 hour truncates to 2 days.
  EXPECT_EQ(relative_age_text(now - 2 * 86400 - 3600), QStringLiteral("il y a 2 j"));
  // An hour in the future still reads "à l'instant".
  EXPECT_EQ(relative_age_text(now + 3600), QStringLiteral("à l'instant"));
}

// capitalize_first upper-cases the first character with full case mapping, which may give two
// characters. It then fully lower-cases the rest. A first character without case, such as a digit
// or an emoji, stays as it is, but the rest is still lower-cased.
TEST(CapitalizeFirst, FullCaseMapping) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "A"},
      {"ab-cd", "Ab-cd"},
      {"JEAN-PIERRE", "Jean-pierre"},
      {"éLODIE", "Élodie"},
      {"éCOLE", "École"},
      // A first character whose upper case is two characters.
      {"ßAND", "SSand"},
      {"ŉAB", "ʼNab"},
      // Full lower-casing of the rest: U+0130 becomes i and a combining dot.
      {"aİ", "Ai\u0307"},
      {"1ABC", "1abc"},
      {"😀ABC", "😀abc"},
      // An ill-formed byte is shown as the replacement character.
      {"\xFF"
       "ABC",
       "\uFFFD"
       "abc"},
  };
  // Expected values are decoded from UTF-8 so that the accented literals compare as QString.
  for (const auto& c : cases) EXPECT_EQ(capitalize_first(c.text), QString::fromUtf8(c.expected)) << c.text;
}

// display_contact_name joins the capitalised first name and the fully upper-cased last name with
// one space. The space is always there, so empty parts give " DUPONT", "Jean " or a lone " ". Full
// upper-casing turns ß into SS, so "strauß" becomes "STRAUSS".
TEST(DisplayContactName, FirstNameCapitalisedLastNameUpperCased) {
  struct Case {
    const char* firstname;
    const char* lastname;
    const char* expected;
  };
  const Case cases[] = {
      {"ab-cd", "ef", "Ab-cd EF"},
      {"", "dupont", " DUPONT"},
      {"", "", " "},
      {"jean", "", "Jean "},
      {"éLODIE", "strauß", "Élodie STRAUSS"},
      {"ßA", "ŉ", "SSa ʼN"},
      {"zoé", "de la fontaine", "Zoé DE LA FONTAINE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_contact_name(c.firstname, c.lastname), QString::fromUtf8(c.expected))
        << c.firstname << " / " << c.lastname;
}

// one_line_text replaces each control, bidirectional or invisible format code point with exactly
// one U+FFFD, never merging a run. CR LF therefore becomes two replacements. An ill-formed UTF-8
// byte also becomes a single replacement. Visible letters, emoji and combining marks pass through
// untouched.
TEST(OneLineText, ControlAndBidirectionalCharactersBecomeOneReplacementEach) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // U+FFFD encoded in UTF-8, since one_line_text is checked here on std::string input and output.
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"plain", "Élodie Martin-Strauß", "Élodie Martin-Strauß"},
      // A joiner that joins nothing is invisible: shown replaced.
      {"a joiner after an emoji, before a letter", "👩\u200DZoé", "👩" + r + "Zoé"},
      {"emoji without a joiner stay", "👩💻 Zoé", "👩💻 Zoé"},
      {"line feed", "Alice\nFiable", "Alice" + r + "Fiable"},
      {"carriage return and line feed", "Alice\r\n", "Alice" + r + r},
      {"tab, NUL, escape and DEL",
       std::string("a\tb\0c\x1B"
                   "d\x7F",
                   8),
       "a" + r + "b" + r + "c" + r + "d" + r},
      {"C1: next line and control sequence",
       "a\u0085b\u009B"
       "c",
       "a" + r + "b" + r + "c"},
      {"right-to-left override", "Bob \u202Enitram", "Bob " + r + "nitram"},
      {"embeddings, pop and left-to-right override", "\u202A\u202B\u202C\u202D", r + r + r + r},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", r + "a" + r + "b" + r + "c" + r},
      {"marks", "a\u200Eb\u200Fc\u061C", "a" + r + "b" + r + "c" + r},
      {"line and paragraph separators", "a\u2028b\u2029", "a" + r + "b" + r},
      {"ill-formed UTF-8", "a\xFF", "a" + r},
      {"zero-width space, non-joiner and joiner", "a\u200Bb\u200Cc\u200Dd", "a" + r + "b" + r + "c" + r + "d"},
      {"word joiner and invisible operators", "a\u2060b\u2062c\u2064", "a" + r + "b" + r + "c" + r},
      {"byte-order mark", "\uFEFFAlice", r + "Alice"},
      {"soft hyphen", "Ali\u00ADce", "Ali" + r + "ce"},
      {"Mongolian vowel separator and Arabic number sign", "a\u180Eb\u0600", "a" + r + "b" + r},
      {"interlinear annotation", "\uFFF9a\uFFFAb\uFFFB", r + "a" + r + "b" + r},
      {"tag characters, assigned and not", "a\U000E0001\U000E0041\U000E007F\U000E0002", "a" + r + r + r + r},
      {"letters and marks around them stay", "Zoë e\u0301 Ω", "Zoë e\u0301 Ω"},
      {"empty", "", ""},
  };
  // The case's description is streamed so that a failing row names the character class it covers.
  for (const auto& c : cases) EXPECT_EQ(one_line_text(c.text), c.expected) << c.what;
}

// A label, name or preview holding a line break, a bidirectional control or an
// invisible character, through every builder that shows it on one line: the
// home report's lines, the conversation page's report, the refused-thread
// line, the server rows and page, the conversation rows, the held senders
// (name, and preview: there a line break is a space) and the directory. A
// message body keeps its lines.
TEST(OneLineText, HostileLabelsNamesAndPreviewsStayOnOneLineWhereverTheyShow) {
  // line_break marks the characters that the held-message preview turns into a space instead of
  // U+FFFD. All other builders replace them like any other hostile character.
  struct Case {
    const char* what;
    std::string middle;
    bool line_break = false;  // a space in a held message's preview
  };
  const Case cases[] = {
      {"line feed", "\n", true},           {"carriage return", "\r", true},
      {"line separator", "\u2028", true},  {"paragraph separator", "\u2029", true},
      {"next line", "\u0085", true},       {"right-to-left override", "\u202E"},
      {"left-to-right isolate", "\u2066"}, {"zero-width space", "\u200B"},
      {"word joiner", "\u2060"},           {"byte-order mark", "\uFEFF"},
      {"soft hyphen", "\u00AD"},           {"tag letter A", "\U000E0041"},
  };
  // Expected forms of "a", hostile character, "b": kept as is, capitalised, and fully upper-cased.
  // U+FFFD has no case, so case mapping leaves it in place.
  const QString as_is = QString::fromUtf8("a\uFFFDb");
  const QString capitalised = QString::fromUtf8("A\uFFFDb");
  const QString upper = QString::fromUtf8("A\uFFFDB");
  // SCOPED_TRACE tags every expectation inside the loop with the character being tested.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "a" + c.middle + "b";

    // The second report, with no new messages, checks the "rien de nouveau" wording. Splitting on
    // line feeds yields exactly two lines only if the first label's break was replaced.
    const std::vector<SyncReport> reports = {{.label = text, .new_messages = 1}, {.label = "Bureau"}};
    const QStringList home_lines = home_sync_report_text(reports).split(QLatin1Char('\n'));
    EXPECT_EQ(home_lines, (QStringList{as_is + " : 1 nouveau(x) message(s)", "Bureau : rien de nouveau"}));
    // The outcome's report text and the single report line must be identical to the home report's
    // first line, so the three builders cannot diverge.
    EXPECT_EQ(sync_outcome(reports[0]).report_text, home_lines[0]);
    EXPECT_EQ(sync_report_line(reports[0]), home_lines[0]);
    // Only the beginning is checked: the label, followed by " : ".
    EXPECT_TRUE(QString::fromStdString(server_thread_refused_text(text)).startsWith(as_is + " : "));

    // The URL is cleaned as well as the label, keeping its plain prefix.
    const std::vector<Server> servers = {
        {.server_id = "s", .label = text, .connection_type = "http", .url = "https://exemple.fr/" + text}};
    EXPECT_EQ(server_rows(servers)[0].label, as_is);
    EXPECT_EQ(server_rows(servers)[0].url, "https://exemple.fr/" + as_is);
    // For a local-directory server the connection line names the type and shows the path. The path
    // goes through the same replacement.
    const Server shared{
        .server_id = "s", .label = "Partage", .connection_type = "repertoire_local", .connection_path = "/srv/" + text};
    EXPECT_EQ(server_connection_line(shared), QStringLiteral("Connexion : répertoire local — /srv/") + as_is);
    // one_line_label is the QString entry point to the same replacement.
    EXPECT_EQ(one_line_label(QString::fromStdString(text)), as_is);

    const std::vector<ThreadSummary> threads = {{.id = "t", .contact_firstname = text, .contact_lastname = text}};
    // Thread rows clean both name parts first and then apply the case mapping.
    EXPECT_EQ(thread_rows(threads, kNow)[0].contact_name, capitalised + " " + upper);

    // The content carries a fingerprint suffix after the hostile text, so the preview check also
    // shows that the text after the replaced character is kept.
    const std::vector<PendingConfirmationSummary> pending = {{.message_id = "m",
                                                              .sender_firstname = text,
                                                              .sender_lastname = text,
                                                              .content = text + " Empreinte : 00:11",
                                                              .sender_role = text,
                                                              .sender_organisation = text}};
    const PendingContactItem held = pending_contact_rows(pending)[0];
    // In the preview a line-breaking character becomes a space. Any other hostile character
    // becomes U+FFFD.
    EXPECT_EQ(held.preview, (c.line_break ? QStringLiteral("a b") : as_is) + " Empreinte : 00:11");
    EXPECT_EQ(held.sender_name, capitalised + " " + upper);
    EXPECT_EQ(held.role, as_is);
    EXPECT_EQ(held.organisation, as_is);

    // An organisation member goes to the users part, which is why users[0] is read below.
    const auto directory = directory_rows({ContactEntry{.file_name = "f",
                                                        .lastname = text,
                                                        .firstname = text,
                                                        .role = text,
                                                        .organisation = text,
                                                        .kind = ContactKind::OrganisationMember}});
    EXPECT_EQ(directory.users[0].firstname, capitalised);
    EXPECT_EQ(directory.users[0].lastname, upper);
    EXPECT_EQ(directory.users[0].role, as_is);
    EXPECT_EQ(directory.users[0].organisation, as_is);

    // The conversation page shows a message whole, on as many lines as it has.
    const std::vector<ThreadMessage> messages = {{.message = {.message_id = "x", .content = text}}};
    // Message bodies skip one_line_text: the content comes back byte for byte, line breaks and
    // controls included.
    EXPECT_EQ(message_rows(messages, kNow)[0].content, QString::fromStdString(text));
  }
}

// A mix of a line feed, an override and an isolate. Each becomes its own U+FFFD, which gives two
// adjacent replacements after the first a.
TEST(OneLineText, EveryNameTheRowsShowGoesThroughIt) {
  const std::string hostile = "a\n\u202Eb\u2066";
  const QString first = QString::fromUtf8("A\uFFFD\uFFFDb\uFFFD");
  const QString upper = QString::fromUtf8("A\uFFFD\uFFFDB\uFFFD");
  const QString as_is = QString::fromUtf8("a\uFFFD\uFFFDb\uFFFD");

  const std::vector<ThreadSummary> threads = {{.id = "t", .contact_firstname = hostile, .contact_lastname = hostile}};
  EXPECT_EQ(thread_rows(threads, kNow)[0].contact_name, first + " " + upper);

  const std::vector<PendingConfirmationSummary> pending = {{.sender_firstname = hostile,
                                                            .sender_lastname = hostile,
                                                            .sender_role = hostile,
                                                            .sender_organisation = hostile}};
  const PendingContactItem held = pending_contact_rows(pending)[0];
  EXPECT_EQ(held.sender_name, first + " " + upper);
  EXPECT_EQ(held.role, as_is);
  EXPECT_EQ(held.organisation, as_is);

  // Both the admin and the users part of the directory must clean every name field.
  for (ContactKind kind : {ContactKind::OrganisationMember, ContactKind::Admin}) {
    const auto rows = directory_rows({ContactEntry{.file_name = "f",
                                                   .lastname = hostile,
                                                   .firstname = hostile,
                                                   .role = hostile,
                                                   .organisation = hostile,
                                                   .kind = kind}});
    // Admin entries land in admins and everything else in users, so the row is read from the
    // matching part.
    const ContactItem& row = kind == ContactKind::Admin ? rows.admins[0] : rows.users[0];
    EXPECT_EQ(row.firstname, first) << int(kind);
    EXPECT_EQ(row.lastname, upper) << int(kind);
    EXPECT_EQ(row.role, as_is) << int(kind);
    EXPECT_EQ(row.organisation, as_is) << int(kind);
  }

  // Names already shown come back unchanged (a thread title is built again from a row).
  EXPECT_EQ(display_contact_name(first.toStdString(), upper.toStdString()), first + " " + upper);
}

// Rows keep the input order (id-b stays before id-a). A local-directory server, which has no URL,
// gets an empty url. The connection path appears in no row field.
TEST(ServerRows, FieldsInOrderAndNoUrlIsEmpty) {
  const std::vector<Server> servers = {
      {.server_id = "id-b",
       .label = "Bureau",
       .server_user_id = "user-b",
       .connection_type = "repertoire_local",
       .connection_path = "/srv/partage"},
      {.server_id = "id-a",
       .label = "Maison é",
       .server_user_id = "user-a",
       .connection_type = "http",
       .url = "https://exemple.fr/api"},
  };
  // Every field a ServerItem holds, in the order the designated initialisers require.
  const QList<ServerItem> expected = {
      {.url = "", .label = "Bureau", .server_id = "id-b", .server_user_id = "user-b"},
      {.url = "https://exemple.fr/api",
       .label = QStringLiteral("Maison é"),
       .server_id = "id-a",
       .server_user_id = "user-a"},
  };
  EXPECT_EQ(server_rows(servers), expected);
  // An empty server list gives an empty row list.
  EXPECT_TRUE(server_rows({}).isEmpty());
}

// Rows keep the input order, not the recency order. With kNow as now, 30 s reads "à l'instant",
// 7200 s reads "il y a 2 h" and three days read "il y a 3 j". t3 sets no unread flag and is
// expected with false.
TEST(ThreadRows, NameIdAgeAndUnreadInOrder) {
  const std::vector<ThreadSummary> threads = {
      {.id = "t2",
       .contact_firstname = "éLODIE",
       .contact_lastname = "martin",
       .last_message_at = kNow - 30,
       .unread = true},
      {.id = "t1",
       .contact_firstname = "",
       .contact_lastname = "durand",
       .last_message_at = kNow - 7200,
       .unread = false},
      {.id = "t3", .contact_firstname = "", .contact_lastname = "", .last_message_at = kNow - 86400 * 3},
  };
  const QList<ThreadItem> expected = {
      {.contact_name = QStringLiteral("Élodie MARTIN"),
       .thread_id = "t2",
       .age_text = QStringLiteral("à l'instant"),
       .unread = true},
      {.contact_name = " DURAND", .thread_id = "t1", .age_text = "il y a 2 h", .unread = false},
      {.contact_name = " ", .thread_id = "t3", .age_text = "il y a 3 j", .unread = false},
  };
  EXPECT_EQ(thread_rows(threads, kNow), expected);
}

// The preview is cut at 80 Unicode scalar values, not bytes or UTF-16 units. For example, "a€😀" is
// three scalars, so 90 of them are cut after 26 repeats plus "a€". Each emoji takes two UTF-16
// units, yet 80 emoji are still kept.
TEST(PendingContactRows, PreviewIsTheFirst80ScalarValues) {
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "Bonjour, c'est Zoé.", "Bonjour, c'est Zoé."},
      {"empty", "", ""},
      {"79 accented", repeated("é", 79), repeated("é", 79)},
      {"80 accented", repeated("é", 80), repeated("é", 80)},
      {"81 accented", repeated("é", 81), repeated("é", 80)},
      {"ascii then accented", "a" + repeated("è", 100), "a" + repeated("è", 79)},
      {"emoji", repeated("😀", 90), repeated("😀", 80)},
      {"mixed widths", repeated("a€😀", 30), repeated("a€😀", 26) + "a€"},
  };
  for (const auto& c : cases) {
    const std::vector<PendingConfirmationSummary> pending = {
        {.server_id = "s", .message_id = "m", .content = c.content}};
    const auto rows = pending_contact_rows(pending);
    // ASSERT stops this case if no row is built, rather than reading rows[0].
    ASSERT_EQ(rows.size(), 1) << c.what;
    EXPECT_EQ(rows[0].preview, QString::fromStdString(c.expected)) << c.what;
  }
}

// Rows keep the input order: m-2 stays before m-1. The fingerprint is shown as 16 groups of four
// upper-case hex digits, two bytes per group, separated by spaces. A default fingerprint shows as
// all zeros. Both rows are expected with the same kind label. Empty names give " ".
TEST(PendingContactRows, KeyNameOrganisationLineAndFingerprintInOrder) {
  rsa_core::Fingerprint fingerprint{};
  // The bytes cycle through F0 to FF, so every group's two bytes are distinct and the hex output
  // shows the byte order.
  for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
  const std::vector<PendingConfirmationSummary> pending = {
      {.server_id = "s",
       .message_id = "m-2",
       .sender_firstname = "paul",
       .sender_lastname = "émile",
       .content = "salut",
       .timestamp = kNow,
       .sender_role = "Comptable",
       .sender_organisation = "Mairie de Lyon",
       .sender_fingerprint = fingerprint},
      {.server_id = "s", .message_id = "m-1", .sender_firstname = "", .sender_lastname = "", .content = "x"},
  };
  // The second row leaves role and organisation at their empty defaults, because its sender gave
  // none.
  const QList<PendingContactItem> expected = {
      {.preview = "salut",
       .key = "m-2",
       .sender_name = QStringLiteral("Paul ÉMILE"),
       .kind_label = "Membre d'organisation",
       .role = "Comptable",
       .organisation = "Mairie de Lyon",
       .fingerprint_text = "F0F1 F2F3 F4F5 F6F7 F8F9 FAFB FCFD FEFF F0F1 F2F3 F4F5 F6F7 F8F9 FAFB FCFD FEFF"},
      {.preview = "x",
       .key = "m-1",
       .sender_name = " ",
       .kind_label = "Membre d'organisation",
       .fingerprint_text = "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000"},
  };
  EXPECT_EQ(pending_contact_rows(pending), expected);
}

// A delivery label appears only on the user's own messages, and only for Distributed, Received or
// Undeliverable. NotTracked, Unknown and a missing state give an empty label, as does any state on
// a received message.
TEST(MessageRows, DeliveryLabelOnlyForTheUsersMessages) {
  struct Case {
    bool from_me;
    std::optional<DeliveryState> delivery;
    const char* expected;
  };
  const Case cases[] = {
      {true, DeliveryState::Distributed, "Envoyé"},
      {true, DeliveryState::Received, "Reçu"},
      {true, DeliveryState::Undeliverable, "Non délivrable"},
      {true, DeliveryState::NotTracked, ""},
      {true, DeliveryState::Unknown, ""},
      {true, std::nullopt, ""},
      {false, DeliveryState::Distributed, ""},
      {false, DeliveryState::Received, ""},
      {false, DeliveryState::Undeliverable, ""},
      {false, DeliveryState::NotTracked, ""},
      {false, DeliveryState::Unknown, ""},
      {false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::vector<ThreadMessage> messages = {
        {.message = {.message_id = "m", .from_me = c.from_me, .content = "c", .timestamp = kNow},
         .delivery = c.delivery}};
    const auto rows = message_rows(messages, kNow);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].delivery_label, QString::fromUtf8(c.expected))
        << "from_me " << c.from_me << " delivery " << (c.delivery ? int(*c.delivery) : -1);
    EXPECT_EQ(rows[0].from_me, c.from_me);
  }
}

// 600 s reads "il y a 10 min". A timestamp 5 s in the future reads "à l'instant". Content is kept
// as is, emoji included.
TEST(MessageRows, ContentAgeAndFlagInOrder) {
  const std::vector<ThreadMessage> messages = {
      {.message = {.message_id = "a", .from_me = false, .content = "Ça va ? 😀", .timestamp = kNow - 600}},
      {.message = {.message_id = "b", .from_me = true, .content = "Oui", .timestamp = kNow + 5},
       .delivery = DeliveryState::Received},
  };
  const QList<MessageItem> expected = {
      {.content = QStringLiteral("Ça va ? 😀"), .delivery_label = "", .age_text = "il y a 10 min", .from_me = false},
      {.content = "Oui",
       .delivery_label = QStringLiteral("Reçu"),
       .age_text = QStringLiteral("à l'instant"),
       .from_me = true},
  };
  EXPECT_EQ(message_rows(messages, kNow), expected);
}

// Only entries of the given thread whose status is Failed become rows, in the outbox's order. A
// Pending entry with an old error and a Sent entry are left out. A failure without last_error
// shows an empty error text. A thread with no entries gives an empty list.
TEST(FailedSendRows, TheThreadsFailedEntriesInOutboxOrder) {
  // Builds an outbox entry from just the four fields the filter reads.
  auto entry = [](const char* local_id, const char* thread_id, OutboxStatus status,
                  std::optional<std::string> last_error) {
    return OutboxEntry{.local_id = local_id, .thread_id = thread_id, .status = status, .last_error = last_error};
  };
  const std::vector<OutboxEntry> sorted_outbox = {
      entry("l5", "t1", OutboxStatus::Failed, "serveur injoignable"),
      entry("l4", "t2", OutboxStatus::Failed, "autre fil"),
      entry("l3", "t1", OutboxStatus::Sent, std::nullopt),
      entry("l2", "t1", OutboxStatus::Pending, "ancienne erreur"),
      entry("l1", "t1", OutboxStatus::Failed, std::nullopt),
      entry("l0", "t1", OutboxStatus::Failed, "délai dépassé"),
  };
  const QList<FailedSendItem> expected = {
      {.error_text = "serveur injoignable", .local_id = "l5"},
      {.error_text = "", .local_id = "l1"},
      {.error_text = QStringLiteral("délai dépassé"), .local_id = "l0"},
  };
  EXPECT_EQ(failed_send_rows(sorted_outbox, "t1"), expected);
  EXPECT_TRUE(failed_send_rows(sorted_outbox, "t9").isEmpty());
}

// The defaults, an independent user with Trusted status, put the entry in the users part, so sort
// tests read rows.users.
ContactEntry contact(std::string file_name, std::string lastname, ContactKind kind = ContactKind::IndependentUser,
                     ContactStatus status = ContactStatus::Trusted) {
  return ContactEntry{
      .file_name = std::move(file_name), .lastname = std::move(lastname), .kind = kind, .status = status};
}

// Reduces rows to their file names so that order checks compare one short list.
QStringList file_names(const QList<ContactItem>& rows) {
  QStringList names;
  for (const auto& row : rows) names.append(row.file_name);
  return names;
}

// martin-strauß upper-cases to MARTIN-STRAUSS, and éLODIE is capitalised to Élodie. An
// organisation member goes to users, whatever its UnknownAdmin status.
TEST(DirectoryRows, EveryField) {
  ContactEntry entry{.file_name = "élodie_martin.pub",
                     .lastname = "martin-strauß",
                     .firstname = "éLODIE",
                     .role = "Comptable",
                     .organisation = "Mairie de Lyon",
                     .kind = ContactKind::OrganisationMember,
                     .status = ContactStatus::UnknownAdmin};
  // Bytes 0 to 31 make the fingerprint text run from 0001 to 1E1F.
  for (std::size_t i = 0; i < entry.fingerprint.size(); ++i) entry.fingerprint[i] = static_cast<std::uint8_t>(i);
  const auto rows = directory_rows({entry});
  ASSERT_TRUE(rows.admins.isEmpty());
  ASSERT_EQ(rows.users.size(), 1);
  const ContactItem expected{
      .file_name = QStringLiteral("élodie_martin.pub"),
      .fingerprint_text = "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 1A1B 1C1D 1E1F",
      .firstname = QStringLiteral("Élodie"),
      .kind_label = "Membre d'organisation",
      .lastname = "MARTIN-STRAUSS",
      .organisation = "Mairie de Lyon",
      .role = "Comptable",
      .status_label = QStringLiteral("Signé par un admin inconnu"),
      .status_ok = false,
  };
  EXPECT_EQ(rows.users[0], expected);
}

// status_ok is true only for Trusted and OutsideOrganisation. Every other status is shown as not
// correct.
TEST(DirectoryRows, StatusLabelsAndStatusOk) {
  struct Case {
    ContactStatus status;
    const char* label;
    bool ok;
  };
  const Case cases[] = {
      {ContactStatus::Trusted, "Fiable", true},
      {ContactStatus::UnknownAdmin, "Signé par un admin inconnu", false},
      {ContactStatus::OutsideOrganisation, "Hors organisation", true},
      {ContactStatus::InvalidModified, "Non valide (modifiée)", false},
      {ContactStatus::InvalidOutOfDate, "Non valide (hors date)", false},
      {ContactStatus::FromMessageUnverified, "Ajouté depuis un message (non vérifié)", false},
  };
  for (const auto& c : cases) {
    const auto rows = directory_rows({contact("f", "n", ContactKind::IndependentUser, c.status)});
    ASSERT_EQ(rows.users.size(), 1);
    EXPECT_EQ(rows.users[0].status_label, QString::fromUtf8(c.label)) << int(c.status);
    EXPECT_EQ(rows.users[0].status_ok, c.ok) << int(c.status);
  }
}

// Only ContactKind::Admin goes to admins. The other three kinds, FromMessage included, go to
// users.
TEST(DirectoryRows, KindLabelsAndTheAdminSplit) {
  struct Case {
    ContactKind kind;
    const char* label;
    bool admin;
  };
  const Case cases[] = {
      {ContactKind::IndependentUser, "Utilisateur indépendant", false},
      {ContactKind::OrganisationMember, "Membre d'organisation", false},
      {ContactKind::Admin, "Clé admin", true},
      {ContactKind::FromMessage, "Ajouté depuis un message", false},
  };
  for (const auto& c : cases) {
    const auto rows = directory_rows({contact("f", "n", c.kind)});
    const auto& part = c.admin ? rows.admins : rows.users;
    // The part the entry does not belong to must stay empty.
    EXPECT_EQ((c.admin ? rows.users : rows.admins).size(), 0) << int(c.kind);
    ASSERT_EQ(part.size(), 1) << int(c.kind);
    EXPECT_EQ(part[0].kind_label, QString::fromUtf8(c.label)) << int(c.kind);
  }
}

// The sort key is the fully lower-cased last name, compared byte by byte in UTF-8, and the sort is
// stable. "abc" and "ABC" tie and keep their input order 1 then 3. A prefix comes before a longer
// text. é's lead byte 0xC3 is above z, so "Éric" sorts after "zola". ẞ lower-cases to ß, which
// ties with "strauß", and ß's lead byte 0xC3 sorts after the z of "strausz". First names never
// break ties.
TEST(DirectoryRows, StableSortOnLowerCasedLastNameInByteOrder) {
  struct Case {
    const char* what;
    std::vector<ContactEntry> entries;
    QStringList expected;
  };
  const Case cases[] = {
      {"equal after lower-casing keep their order",
       {contact("1", "abc"), contact("2", "Abd"), contact("3", "ABC")},
       {"1", "3", "2"}},
      {"a shorter text first",
       {contact("1", "Martins"), contact("2", "martin"), contact("3", "Mart")},
       {"3", "2", "1"}},
      // é (0xC3 0xA9) is above every ASCII byte; no locale collation.
      {"byte order, not collation", {contact("1", "Éric"), contact("2", "zola"), contact("3", "Eve")}, {"3", "2", "1"}},
      {"full lower-casing: ẞ sorts as ß",
       {contact("1", "STRAUẞ"), contact("2", "strauß"), contact("3", "strausz")},
       {"3", "1", "2"}},
      {"first names play no part",
       {ContactEntry{.file_name = "1", .lastname = "roux", .firstname = "zoé"},
        ContactEntry{.file_name = "2", .lastname = "Roux", .firstname = "anne"}},
       {"1", "2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_names(directory_rows(c.entries).users), c.expected) << c.what;
}

// Sorting happens before the split, so each part is in last-name order. "arnaud" and "Arnaud" tie
// and keep their input order. Rows show the last name upper-cased.
TEST(DirectoryRows, EachPartKeepsTheSortedOrder) {
  const auto rows = directory_rows({
      contact("u-dupont", "dupont"),
      contact("a-zidane", "Zidane", ContactKind::Admin),
      contact("u-bernard", "Bernard", ContactKind::FromMessage),
      contact("a-arnaud", "arnaud", ContactKind::Admin),
      contact("u-carre", "CARRE", ContactKind::OrganisationMember),
      contact("a-arnaud-2", "Arnaud", ContactKind::Admin),
  });
  EXPECT_EQ(file_names(rows.admins), QStringList({"a-arnaud", "a-arnaud-2", "a-zidane"}));
  EXPECT_EQ(file_names(rows.users), QStringList({"u-bernard", "u-carre", "u-dupont"}));
  EXPECT_EQ(rows.admins[0].lastname, "ARNAUD");
}

// Roles begin at Qt::UserRole + 1 and are named after the item's fields: role UserRole + 1 is
// "label", and UserRole + 2 returns the server_id value. The url field, although it comes first in
// the initialiser, is not the first role.
TEST(RowListModel, RoleNamesAreTheFieldNames) {
  RowListModel<ServerItem> model({ServerItem{.url = "u", .label = "l", .server_id = "s", .server_user_id = "i"}});
  EXPECT_EQ(model.roleNames().value(Qt::UserRole + 1), "label");
  EXPECT_EQ(model.data(model.index(0), Qt::UserRole + 2).toString(), "s");
}

}  // namespace
}  // namespace reraderavi::app
