// The two long texts of the information page: the licence list's layout, its
// coverage of every library the built program loads, and the agreement's form.

#include "app/fixed_texts.hpp"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace reraderavi::app {
namespace {

const QString kRule = QString(48, QLatin1Char('='));

struct LicenceBlock {
  QString name;
  QString used_by;
  QString text;
};

// Blocks as the list writes them: rule, name, "Utilisée par : " line, rule, text.
std::vector<LicenceBlock> licence_blocks(const QStringList& lines, QString* failure) {
  std::vector<LicenceBlock> blocks;
  qsizetype at = 0;
  while (at < lines.size() && lines[at] != kRule) ++at;
  while (at < lines.size()) {
    if (at + 3 >= lines.size() || lines[at + 3] != kRule) {
      *failure = QStringLiteral("block at line %1 has no second rule").arg(at + 1);
      return blocks;
    }
    LicenceBlock block{lines[at + 1], lines[at + 2], {}};
    at += 4;
    QStringList text;
    while (at < lines.size() && lines[at] != kRule) text.append(lines[at++]);
    block.text = text.join(QLatin1Char('\n'));
    blocks.push_back(block);
  }
  return blocks;
}

TEST(LicenceList, FollowsTheBlockLayout) {
  const QString list = third_party_licences_text();
  ASSERT_FALSE(list.isEmpty());
  EXPECT_TRUE(list.endsWith(QLatin1Char('\n')));
  const QStringList lines = list.split(QLatin1Char('\n'));
  EXPECT_EQ(lines[0], QStringLiteral("LICENCES DES COMPOSANTS TIERS"));
  // The introduction stands between the heading and the first block.
  const qsizetype first_rule = lines.indexOf(kRule);
  ASSERT_GT(first_rule, 1);
  EXPECT_FALSE(lines.mid(1, first_rule - 1).join(QString()).trimmed().isEmpty());

  QString failure;
  const auto blocks = licence_blocks(lines, &failure);
  EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
  ASSERT_GE(blocks.size(), 10u);
  for (const LicenceBlock& block : blocks) {
    SCOPED_TRACE(block.name.toStdString());
    EXPECT_FALSE(block.name.trimmed().isEmpty());
    EXPECT_FALSE(block.name.startsWith(QLatin1Char('=')));
    EXPECT_TRUE(block.used_by.startsWith(QStringLiteral("Utilisée par : ")));
    EXPECT_GT(block.used_by.size(), QStringLiteral("Utilisée par : ").size());
    // The full text, not a reference to it.
    EXPECT_GT(block.text.trimmed().size(), 100);
  }
}

TEST(LicenceList, NamesTheComponentsTheProgramIsBuiltOn) {
  const QString list = third_party_licences_text();
  for (const char* component :
       {"Qt ", "OpenSSL ", "libargon2 ", "zxcvbn-c ", "nlohmann/json ", "ICU ", "libcurl ", "icônes Lucide "}) {
    EXPECT_TRUE(list.contains(QStringLiteral("Utilisée par : ") + QString::fromUtf8(component)) ||
                list.contains(QStringLiteral(" ; ") + QString::fromUtf8(component)))
        << component;
  }
  EXPECT_TRUE(list.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
  EXPECT_TRUE(list.contains(QStringLiteral("Apache License")));
}

// Each library of the program, as the dynamic loader resolves it, must be named
// in a block's "Utilisée par" line: a library linked without its licence in the
// list fails here until scripts/licence-texts.py is run again.
TEST(LicenceList, CoversEveryLibraryTheProgramLoads) {
  QProcess ldd;
  ldd.start(QStringLiteral("ldd"), {QStringLiteral(VELNARI_PROGRAM_PATH)});
  ASSERT_TRUE(ldd.waitForFinished(60000));
  ASSERT_EQ(ldd.exitCode(), 0) << ldd.readAllStandardError().toStdString();
  const QString output = QString::fromLocal8Bit(ldd.readAllStandardOutput());

  QStringList used_by_lines;
  for (const QString& line : third_party_licences_text().split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("Utilisée par : "))) used_by_lines.append(line);
  const QString named = used_by_lines.join(QLatin1Char('\n'));

  const QRegularExpression resolved(QStringLiteral(R"(=>\s+(/\S+))"));
  const QRegularExpression sanitizer_runtime(QStringLiteral(R"(^lib(asan|ubsan|lsan|tsan)\.so)"));
  int libraries = 0;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    const auto match = resolved.match(line);
    if (!match.hasMatch()) continue;
    ++libraries;
    const QString file = match.captured(1).section(QLatin1Char('/'), -1);
    // The sanitizer runtimes of a checking build are not shipped.
    if (sanitizer_runtime.match(file).hasMatch()) continue;
    const QRegularExpression listed(
        QStringLiteral("(^|[ ,(])") + QRegularExpression::escape(file) + QStringLiteral("($|[ ,;)])"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(listed.match(named).hasMatch()) << file.toStdString() << " is not in the licence list";
  }
  EXPECT_GT(libraries, 0) << output.toStdString();
}

TEST(EndUserAgreement, HasItsHeadingPreambleTenArticlesAndClosingLine) {
  const QString agreement = end_user_agreement_text();
  ASSERT_TRUE(agreement.endsWith(QLatin1Char('\n')));
  const QStringList lines = agreement.chopped(1).split(QLatin1Char('\n'));
  EXPECT_EQ(lines.first(), QStringLiteral("CONTRAT DE LICENCE UTILISATEUR FINAL — VELNARI-MESSAGERIE"));
  EXPECT_EQ(lines.last(), QStringLiteral("En utilisant le logiciel, vous acceptez les termes du présent contrat."));
  // The preamble between the heading and the first article names the parties.
  EXPECT_TRUE(lines[1].isEmpty());
  const qsizetype first_article = lines.indexOf(QStringLiteral("1. Objet"));
  ASSERT_GT(first_article, 3);
  EXPECT_TRUE(lines.mid(2, first_article - 3).join(QLatin1Char(' ')).contains(QStringLiteral("velnari-messagerie")));

  int article = 0;
  const QRegularExpression heading(QStringLiteral(R"(^(\d+)\. \S)"));
  for (qsizetype at = 0; at < lines.size(); ++at) {
    EXPECT_LE(lines[at].size(), 73) << lines[at].toStdString();
    const auto match = heading.match(lines[at]);
    if (!match.hasMatch()) continue;
    EXPECT_EQ(match.captured(1).toInt(), ++article) << lines[at].toStdString();
    // Each heading comes after a blank line and before its paragraph.
    EXPECT_TRUE(lines[at - 1].isEmpty()) << lines[at].toStdString();
    ASSERT_LT(at + 1, lines.size());
    EXPECT_FALSE(lines[at + 1].trimmed().isEmpty()) << lines[at].toStdString();
  }
  EXPECT_EQ(article, 10);
}

// The agreement is the project's own, complete: nothing is left for another
// party to fill in or adapt.
TEST(EndUserAgreement, LeavesNothingToFillIn) {
  const QString agreement = end_user_agreement_text();
  for (const char* left_open : {"[", "]", "distributeur", "modèle", "à compléter", "à adapter", "XXX", "..."}) {
    EXPECT_FALSE(agreement.contains(QString::fromUtf8(left_open), Qt::CaseInsensitive)) << left_open;
  }
  // The party that grants the licence is the project itself.
  EXPECT_TRUE(agreement.contains(QStringLiteral("le projet velnari-messagerie")));
  EXPECT_TRUE(agreement.contains(QStringLiteral("Le projet vous accorde une licence")));
}

}  // namespace
}  // namespace reraderavi::app
