// The long texts cut into pieces for the information page's views: where the
// cuts fall, that the pieces give the text back, and the model QML reads.

#include "app/fixed_texts.hpp"
#include "reraderavi/app/text_paragraphs.hpp"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

namespace reraderavi::app {
namespace {

// Turns each span into its text with mid(start, length), so the cases below compare strings rather
// than offset pairs.
QStringList pieces(const QString& text, qsizetype longest) {
  QStringList result;
  for (const auto& [start, length] : paragraph_spans(text, longest)) result.append(text.mid(start, length));
  return result;
}

TEST(ParagraphSpans, CutsAfterEachParagraphAndInsideLongOnes) {
  struct Case {
    const char* name;
    QString text;
    qsizetype longest;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", 100, {}},
      {"one line without a line feed", "abc", 100, {"abc"}},
      {"one line", "abc\n", 100, {"abc\n"}},
      {"lines of one paragraph stay together", "a\nb\nc\n", 100, {"a\nb\nc\n"}},
      {"the blank line opens the next paragraph", "a\nb\n\nc\n", 100, {"a\nb", "\nc\n"}},
      {"several blank lines", "a\n\n\n\nb", 100, {"a", "\n\n\nb"}},
      {"blank lines first", "\n\na\n\nb", 100, {"\n\na", "\nb"}},
      {"blank lines last", "a\n\n\n", 100, {"a", "\n\n"}},
      {"a long paragraph cut at the first line end past the limit",
       "aaaa\nbb\ncc\ndddd\n",
       6,
       {"aaaa\nbb", "cc\ndddd\n"}},
      {"a line longer than the limit is never cut", "aaaaaaaaaa\nb\n\nc", 4, {"aaaaaaaaaa", "b", "\nc"}},
      {"only line feeds", "\n\n\n", 100, {"\n\n\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList got = pieces(c.text, c.longest);
    // Joining with '|' makes the cut points visible in the failure message.
    EXPECT_EQ(got, c.expected) << got.join(QStringLiteral("|")).toStdString();
    if (!c.text.isEmpty()) {
      // Each cut drops exactly one line feed, so putting one back between the pieces must rebuild
      // the text: {"a\nb", "\nc\n"} joined gives "a\nb\n\nc\n".
      EXPECT_EQ(got.join(QLatin1Char('\n')), c.text);
    }
  }
}

// The program's licence list: whole again once joined, and no piece much
// longer than the limit unless one line is.
TEST(ParagraphSpans, GiveTheLicenceListBackInPiecesOfBoundedSize) {
  const QString list = third_party_licences_text();
  // The list must be long enough that the bounds below are checked against many cuts, not one.
  ASSERT_GT(list.size(), 100000);
  const QStringList got = pieces(list, TextParagraphs::kLongestPiece);
  EXPECT_EQ(got.join(QLatin1Char('\n')), list);
  EXPECT_GT(got.size(), 1000);
  for (const QString& piece : got) {
    qsizetype longest_line = 0;
    for (const auto line : QStringView(piece).split(u'\n')) longest_line = std::max(longest_line, line.size());
    // A piece may pass the limit only by the line that crosses it plus that line's feed: with the
    // limit 6, "aaaa\nbb" is 7 long, within 6 + 2 + 1.
    EXPECT_LE(piece.size(), TextParagraphs::kLongestPiece + longest_line + 1);
    EXPECT_FALSE(piece.isEmpty());
  }
}

TEST(TextParagraphs, ListsThePiecesUnderTheParagraphRole) {
  TextParagraphs model;
  // The spies count emissions from here on, so set_text's reset and change signal can be counted
  // exactly.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &TextParagraphs::text_changed);
  model.set_text(QStringLiteral("Titre\n\nPremier.\nSuite.\n\nFin.\n"));
  ASSERT_EQ(model.rowCount(), 3);
  // The role number is looked up by its name, as QML does, rather than assumed.
  const int role = model.roleNames().key("paragraph");
  EXPECT_EQ(model.data(model.index(0), role).toString(), QStringLiteral("Titre"));
  EXPECT_EQ(model.data(model.index(1), role).toString(), QStringLiteral("\nPremier.\nSuite."));
  EXPECT_EQ(model.data(model.index(2), role).toString(), QStringLiteral("\nFin.\n"));
  EXPECT_FALSE(model.data(model.index(3), role).isValid());
  // Only the paragraph role answers; display gives an invalid value.
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
  EXPECT_EQ(resets.size(), 1);
  EXPECT_EQ(changes.size(), 1);

  // The same text again changes nothing; another one replaces every piece.
  model.set_text(model.text());
  // An unchanged text gives neither a reset nor a change signal.
  EXPECT_EQ(resets.size(), 1);
  model.set_text(QString());
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(resets.size(), 2);
  EXPECT_EQ(changes.size(), 2);
}

}  // namespace
}  // namespace reraderavi::app
