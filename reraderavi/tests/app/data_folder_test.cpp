// The data folder chosen from the environment, its creation with the
// safety of the temporary-folder fallback, the window title, and the
// controller's start-up on a window: one controller per data folder.

#include "app/controller.hpp"
#include "app/data_folder.hpp"
#include "controller_test_support.hpp"
#include "folder_in_use.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/preferences.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using testing_support::table_environment;
using velnari_test_support::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777u;
}

TEST(DataFolder, FirstRuleThatAppliesWithEmptyValuesUnset) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string expected;
    bool shared_temporary;
  };
  // Rows show the order of choice: VELNARI_RERADERAVI_DATA_DIR as given, then XDG_DATA_HOME plus
  // velnari-reraderavi/donnees, then HOME plus .local/share/velnari-reraderavi/donnees, then
  // TMPDIR (or /tmp) plus velnari-messagerie-donnees. An empty value counts as unset for the first
  // three, while an empty TMPDIR is taken as is. Only the last step sets
  // in_shared_temporary_folder.
  const Case cases[] = {
      {{{"VELNARI_RERADERAVI_DATA_DIR", "/x"}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/x", false},
      {{{"VELNARI_RERADERAVI_DATA_DIR", ""}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}},
       "/d/velnari-reraderavi/donnees",
       false},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/velnari-reraderavi/donnees", false},
      {{{"HOME", "/h"}, {"TMPDIR", "/t"}}, "/h/.local/share/velnari-reraderavi/donnees", false},
      {{}, "/tmp/velnari-messagerie-donnees", true},
      {{{"VELNARI_RERADERAVI_DATA_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}},
       "/tmp/velnari-messagerie-donnees",
       true},
      {{{"HOME", ""}, {"TMPDIR", "/t"}}, "/t/velnari-messagerie-donnees", true},
      // An empty TMPDIR is still set: the folder is relative to the current one.
      {{{"TMPDIR", ""}}, "velnari-messagerie-donnees", true},
      // Used unchanged, bytes that are not UTF-8 included.
      {{{"VELNARI_RERADERAVI_DATA_DIR", "/données/\xff\xfe"}}, "/données/\xff\xfe", false},
      {{{"VELNARI_RERADERAVI_DATA_DIR", "relatif/dossier/"}}, "relatif/dossier/", false},
  };
  for (const Case& c : cases) {
    const DataFolderChoice chosen = choose_data_folder(table_environment(c.environment));
    // native() compares the raw bytes, so the non-UTF-8 row is checked without any conversion of
    // the path.
    EXPECT_EQ(chosen.path.native(), c.expected);
    // The loop has no SCOPED_TRACE, so the expected path is streamed to tell which row failed.
    EXPECT_EQ(chosen.in_shared_temporary_folder, c.shared_temporary) << c.expected;
  }
}

TEST(DataFolder, WindowTitleNamesTheVariableWhenItIsSetAndUtf8) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<QString> expected;
  };
  // A title is produced only when the variable is set and valid UTF-8: set but empty still gives
  // the prefix with an empty suffix, invalid bytes give nullopt, and XDG_DATA_HOME or HOME alone
  // give nullopt.
  const Case cases[] = {
      {{{"VELNARI_RERADERAVI_DATA_DIR", "/x"}}, QStringLiteral("velnari-messagerie — /x")},
      {{{"VELNARI_RERADERAVI_DATA_DIR", ""}, {"XDG_DATA_HOME", "/d"}}, QStringLiteral("velnari-messagerie — ")},
      {{{"VELNARI_RERADERAVI_DATA_DIR", "/données"}}, QStringLiteral("velnari-messagerie — /données")},
      {{{"VELNARI_RERADERAVI_DATA_DIR", "/x\xff"}}, std::nullopt},
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_for(table_environment(c.environment)), c.expected);
}

// Forces umask 022 for each test so modes of created parents are predictable (0777 & ~022 = 0755),
// and restores the previous mask so later tests run with their usual umask.
class FolderCreation : public testing::Test {
 protected:
  // umask returns the mask it replaces, which is kept for TearDown.
  void SetUp() override { old_umask = ::umask(022); }
  void TearDown() override { ::umask(old_umask); }

  TempDir root;
  mode_t old_umask = 0;
};

// Missing parents are created with the umask-filtered default 0755, while the data folder itself
// ends at 0700 whatever the umask.
TEST_F(FolderCreation, DataFolderIsPrivateAndItsParentsFollowTheUmask) {
  const fs::path folder = root / "a" / "b" / "donnees";
  ASSERT_TRUE(prepare_data_folder({folder, false}).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(root / "a" / "b"), 0755u);
  EXPECT_EQ(mode_of(root / "a"), 0755u);

  // Failures are left to the file operations that follow.
  velnari_test_support::write_file(root / "fichier", "x");
  // The parent here is a regular file, so nothing can be created, yet a choice that is not the
  // shared temporary one is still reported as prepared.
  EXPECT_TRUE(prepare_data_folder({root / "fichier" / "donnees", false}).has_value());
  EXPECT_TRUE(prepare_data_folder({root / "fichier", false}).has_value());
}

// An existing folder must be the user's, and the group and the others lose
// their access to it; a link the user made to one is followed.
TEST_F(FolderCreation, ExistingFolderIsClosedToOthersAndMustBeTheUsers) {
  struct Case {
    const char* name;
    unsigned mode;
    bool through_link;
    unsigned expected;
  };
  // Group and other bits are cleared and owner bits kept, so 0750 and 0705 become 0700 while 0500
  // stays 0500 and is never widened.
  const Case cases[] = {
      {"open to the group", 0750, false, 0700},     {"open to all", 0777, false, 0700},
      {"open to others only", 0705, false, 0700},   {"already private", 0700, false, 0700},
      {"private and read-only", 0500, false, 0500}, {"through a link", 0755, true, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path existing = tmp / "existant";
    // mkdir then chmod because mkdir alone would pass the mode through the fixture's umask 022,
    // turning 0777 into 0755.
    ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(existing.c_str(), c.mode), 0);
    fs::path chosen = existing;
    if (c.through_link) {
      chosen = tmp / "lien";
      fs::create_directory_symlink(existing, chosen);
    }
    auto prepared = prepare_data_folder({chosen, false});
    EXPECT_TRUE(prepared.has_value()) << prepared.error();
    // mode_of uses lstat, so the target is checked here rather than the link, which would report
    // the link's own mode.
    EXPECT_EQ(mode_of(existing), c.expected);
    ::chmod(existing.c_str(), 0700);
  }

  // Another user's folder: as root, one given away; else the root folder.
  TempDir tmp;
  // Without root, "/" serves as a folder owned by another user; as root a folder is made and given
  // to uid and gid 65534.
  fs::path foreign = "/";
  if (::geteuid() == 0) {
    foreign = tmp / "autrui";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  const unsigned foreign_mode = mode_of(foreign);
  auto refused = prepare_data_folder({foreign, false});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "dossier de données refusé : « " + foreign.string() + " » (il appartient à un autre utilisateur)");
  // The refusal must come before any chmod: the foreign folder keeps the mode it had.
  EXPECT_EQ(mode_of(foreign), foreign_mode);
}

// In the shared temporary fallback the rules are stricter: open permissions are refused instead of
// closed, and symlinks, non-folders, foreign owners and creation failures all give an error that
// also names the variables to set.
TEST_F(FolderCreation, TemporaryFallbackIsUsedOnlyAsAPrivateFolderOfTheUser) {
  enum class Setup { Absent, Private, OpenToGroup, OpenToOthers, Symlink, PlainFile, OtherOwner, ParentIsAFile };
  struct Case {
    Setup setup;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {Setup::Absent, ""},
      {Setup::Private, ""},
      {Setup::OpenToGroup, "il est ouvert au groupe ou aux autres utilisateurs (droits 0750)"},
      {Setup::OpenToOthers, "il est ouvert au groupe ou aux autres utilisateurs (droits 0701)"},
      {Setup::Symlink, "c'est un lien symbolique"},
      {Setup::PlainFile, "ce n'est pas un dossier"},
      {Setup::OtherOwner, "il appartient à un autre utilisateur"},
      {Setup::ParentIsAFile, "création impossible : Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.setup));
    TempDir tmp;
    // Reset for each case because ParentIsAFile points it elsewhere.
    fs::path folder = tmp / "velnari-messagerie-donnees";
    // Target of the Symlink case; it must stay empty after every case, showing nothing is written
    // through a refused link.
    const fs::path elsewhere = tmp / "ailleurs";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    switch (c.setup) {
      case Setup::Absent: break;
      case Setup::Private: ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0); break;
      case Setup::OpenToGroup:
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
        break;
      case Setup::OpenToOthers:
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0701), 0);
        break;
      // Argument order is target first, link second, so folder becomes the link.
      case Setup::Symlink: fs::create_directory_symlink(elsewhere, folder); break;
      case Setup::PlainFile: velnari_test_support::write_file(folder, "x"); break;
      case Setup::OtherOwner:
        if (::geteuid() != 0) {
          std::cout << "[ SKIPPED  ] another owner: only root can give a folder away\n";
          // continue skips the rest of this iteration, including the emptiness check; the test
          // still passes.
          continue;
        }
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        break;
      case Setup::ParentIsAFile:
        velnari_test_support::write_file(tmp / "tmpdir", "x");
        folder = tmp / "tmpdir" / "velnari-messagerie-donnees";
        break;
    }

    auto prepared = prepare_data_folder({folder, true});

    // An empty reason string marks a case that must be accepted.
    if (*c.reason == '\0') {
      EXPECT_TRUE(prepared.has_value()) << prepared.error();
      // The Absent case shows the fallback is created at 0700 despite umask 022.
      EXPECT_EQ(mode_of(folder), 0700u);
    } else {
      ASSERT_FALSE(prepared.has_value());
      // The message puts the path in guillemets and the reason in parentheses, followed by the
      // hint about VELNARI_RERADERAVI_DATA_DIR or HOME.
      EXPECT_EQ(prepared.error(), "dossier de données refusé : « " + folder.string() + " » (" + c.reason +
                                      ") ; définissez VELNARI_RERADERAVI_DATA_DIR ou HOME");
      // The error must stay on one line.
      EXPECT_EQ(prepared.error().find('\n'), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// With only TMPDIR set, the choice is tmp/velnari-messagerie-donnees, which is a symlink to a
// folder holding a lock file and a servers/…/incoming tree; start-up must stop before touching any
// of them.
TEST(ControllerStart, UnsafeTemporaryFallbackStopsBeforeAnyFileOfItIsTouched) {
  TempDir tmp;
  const fs::path elsewhere = tmp / "ailleurs";
  fs::create_directories(elsewhere / "servers" / "3f1c2a9e-5b7d-4e2f-9a1b-0c6d8e7f5a4b" / "incoming");
  velnari_test_support::write_file(elsewhere / kAppLockFileName, "x");
  fs::create_directory_symlink(elsewhere, tmp / "velnari-messagerie-donnees");
  AppWindow window;

  auto controller = start_controller(window, table_environment({{"TMPDIR", tmp.path().string()}}));

  ASSERT_FALSE(controller.has_value());
  EXPECT_NE(controller.error().find("c'est un lien symbolique"), std::string::npos);
  // new_app_state would have deleted the incoming folder.
  EXPECT_TRUE(fs::exists(elsewhere / "servers" / "3f1c2a9e-5b7d-4e2f-9a1b-0c6d8e7f5a4b" / "incoming"));
  // An empty app_version shows the window was never filled in.
  EXPECT_EQ(window.app_version(), QString());
}

// Two controllers in one process on different folders must share nothing.
TEST(ControllerStart, TwoWindowsOnTwoDataFoldersInOneProcess) {
  TempDir first_data;
  TempDir second_data;
  // Only the first folder gets a lock file; the start pages below differ on that alone (UnlockPage
  // against FirstRunPage).
  velnari_test_support::write_file(first_data / kAppLockFileName, "x");
  AppWindow first;
  AppWindow second;
  auto first_controller =
      start_controller(first, table_environment({{"VELNARI_RERADERAVI_DATA_DIR", first_data.path().string()}}));
  auto second_controller =
      start_controller(second, table_environment({{"VELNARI_RERADERAVI_DATA_DIR", second_data.path().string()}}));
  ASSERT_TRUE(first_controller.has_value());
  ASSERT_TRUE(second_controller.has_value());

  // The title carries the value of VELNARI_RERADERAVI_DATA_DIR for each window.
  EXPECT_EQ(first.window_title(), QStringLiteral("velnari-messagerie — ") + QString::fromStdString(first_data.path()));
  EXPECT_EQ(second.window_title(),
            QStringLiteral("velnari-messagerie — ") + QString::fromStdString(second_data.path()));
  EXPECT_EQ(first_controller->app->data_dir, first_data.path());
  EXPECT_EQ(second_controller->app->data_dir, second_data.path());

  first.choose_start_page();
  second.choose_start_page();
  EXPECT_EQ(first.current_page(), PageNumber::UnlockPage);
  EXPECT_EQ(second.current_page(), PageNumber::FirstRunPage);

  // Each has its session, return page and generation.
  second_controller->app->with_session(
      [](SessionState& session) { session.app_password = velnari_commun::SecretText("second"); });
  // The second window gets a password in its session and its unlock field; locking the first
  // window must then leave both, and the second's generation and return page, unchanged.
  second.set_unlock_password_input(QStringLiteral("second"));
  first.open_information_page();
  first.lock_application();
  EXPECT_TRUE(require_app_password(*second_controller->app).has_value());
  EXPECT_EQ(second.unlock_password_input(), QStringLiteral("second"));
  EXPECT_EQ(second_controller->link.generation->current(), 0u);
  EXPECT_EQ(second_controller->return_page->load(), PageNumber::HomePage);
  // Only the first controller's return page moved, to UnlockPage, after its lock.
  EXPECT_EQ(first_controller->return_page->load(), PageNumber::UnlockPage);
}

// Two windows of one process on one folder: the second is refused before it
// touches the folder or its window, and the first goes on as before.
TEST(ControllerStart, ASecondWindowOnTheSameFolderIsRefused) {
  TempDir data;
  const auto environment = table_environment({{"VELNARI_RERADERAVI_DATA_DIR", data.path().string()}});
  AppWindow first;
  auto first_controller = start_controller(first, environment);
  ASSERT_TRUE(first_controller.has_value()) << first_controller.error();
  // Files are written after the first start and the folder is snapshotted so the refused second
  // start can be shown to change nothing in it.
  reraderavi::testing_support::write_files_in_use(data.path());
  velnari_test_support::write_file(data / kAppLockFileName, "x");
  const auto in_use = reraderavi::testing_support::folder_contents(data.path());

  AppWindow second;
  auto second_controller = start_controller(second, environment);
  ASSERT_FALSE(second_controller.has_value());
  EXPECT_EQ(second_controller.error(),
            "dossier de données déjà ouvert dans une autre fenêtre : « " + data.path().string() + " »");
  EXPECT_EQ(reraderavi::testing_support::folder_contents(data.path()), in_use);
  EXPECT_EQ(second.app_version(), QString());
  // The title stays the bare name: the refused window was not updated.
  EXPECT_EQ(second.window_title(), QStringLiteral("velnari-messagerie"));

  first.choose_start_page();
  EXPECT_EQ(first.current_page(), PageNumber::UnlockPage);

  // Once the first window's controller is gone, the folder opens again.
  { const Controller gone = std::move(*first_controller); }
  EXPECT_TRUE(start_controller(second, environment).has_value());
}

TEST(ControllerStart, FixedTextsKeepTheirLayout) {
  TempDir data;
  AppWindow window;
  ASSERT_TRUE(start_controller(window, table_environment({{"VELNARI_RERADERAVI_DATA_DIR", data.path().string()}})));
  EXPECT_EQ(window.app_version(), QStringLiteral("0.1.0"));
  EXPECT_EQ(window.current_page(), PageNumber::BrandBlock);

  // Each licence block is framed by two lines of 48 '=' characters.
  const QString rule(48, QLatin1Char('='));
  const QStringList licences = window.third_party_licences_text().split(QLatin1Char('\n'));
  ASSERT_GT(licences.size(), 4);
  EXPECT_EQ(licences[0], QStringLiteral("LICENCES DES COMPOSANTS TIERS"));
  EXPECT_TRUE(window.third_party_licences_text().endsWith(QLatin1Char('\n')));
  int blocks = 0;
  // A block is rule, component name, "Utilisée par : " line, rule, then non-empty text; i += 3
  // plus ++i lands past the closing rule, so it is not read as the start of the next block.
  for (qsizetype i = 0; i + 3 < licences.size(); ++i) {
    if (licences[i] != rule) continue;
    SCOPED_TRACE(licences[i + 1].toStdString());
    EXPECT_FALSE(licences[i + 1].isEmpty());
    EXPECT_TRUE(licences[i + 2].startsWith(QStringLiteral("Utilisée par : ")));
    EXPECT_EQ(licences[i + 3], rule);
    EXPECT_FALSE(licences[i + 4].isEmpty());
    ++blocks;
    i += 3;
  }
  // At least eight blocks, one per component name checked next.
  EXPECT_GE(blocks, 8);
  for (const char* component :
       {"Qt ", "OpenSSL ", "ICU ", "libcurl ", "libargon2 ", "zxcvbn", "nlohmann/json ", "icônes Lucide "})
    EXPECT_TRUE(window.third_party_licences_text().contains(QString::fromUtf8(component))) << component;

  const QString agreement = window.end_user_agreement_text();
  EXPECT_TRUE(agreement.endsWith(QLatin1Char('\n')));
  const QStringList lines = agreement.split(QLatin1Char('\n'));
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("CONTRAT DE LICENCE")));
  // Each line of the agreement is at most 73 UTF-16 units long.
  for (const QString& line : lines) EXPECT_LE(line.size(), 73) << line.toStdString();
  // Each heading "N. " followed by a non-space, for N from 1 to 10, must appear exactly once at a
  // line start.
  for (int section = 1; section <= 10; ++section)
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^%1\\. \\S").arg(section))).size(), 1) << section;
}

// Preferences come from XDG_CONFIG_HOME/velnari-reraderavi/preferences.json in the real process
// environment, not from the table. A theme of 7 falls back to 0 with the switch off, as does text
// that is not JSON or a missing file.
TEST(ControllerStart, ThemeAndPermanentConnectionComeFromThePreferences) {
  struct Case {
    std::optional<std::string> preferences;  // none: no file
    int theme;
    bool permanent;
  };
  const Case cases[] = {
      {std::nullopt, 0, false},
      {serialize_preferences({.theme = 2, .permanent_connection = true}), 2, true},
      {serialize_preferences({.theme = 7, .permanent_connection = false}), 0, false},
      {"pas du json", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferences.value_or("(absent)"));
    TempDir config;
    TempDir data;
    if (c.preferences) {
      fs::create_directories(config / "velnari-reraderavi");
      velnari_test_support::write_file(config / "velnari-reraderavi" / "preferences.json", *c.preferences);
    }
    // XDG_CONFIG_HOME is set only around start_controller and restored before any ASSERT, so a
    // failure cannot leave it pointing at a deleted folder.
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    AppWindow window;
    auto controller =
        start_controller(window, table_environment({{"VELNARI_RERADERAVI_DATA_DIR", data.path().string()}}));
    qputenv("XDG_CONFIG_HOME", old_config);
    ASSERT_TRUE(controller.has_value());
    EXPECT_EQ(window.theme().index(), c.theme);
    EXPECT_EQ(window.permanent_connection_checked(), c.permanent);
    // The window's checkbox and the controller's shared switch must agree.
    EXPECT_EQ(controller->permanent_connection_switch->load(), c.permanent);
  }
}

}  // namespace
}  // namespace reraderavi::app
