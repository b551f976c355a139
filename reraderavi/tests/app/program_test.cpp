// The real start-up, as main runs it: run_program makes the application and
// the window on a temporary data folder, the start screen hands over to the
// first page, the test closes the window and the program ends with status 0.
// Each case makes its own application: ctest runs each in its own process.

#include "folder_in_use.hpp"
#include "reraderavi/app/startup.hpp"
#include "reraderavi/store/folder_lock.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "reraderavi/store/preferences.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QObject>
#include <QProcess>
#include <QQuickWindow>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::TempDir;

struct ProgramRun {
  int status = -1;
  std::optional<PageNumber> first_page;
  QString title;
  QString version;
  int theme = -1;
  bool permanent_connection = false;
  bool licences_shown = false;
  QString desktop_file_name;
  int dumpable = -1;
  std::optional<rlimit> core_limit;
};

// Runs the program; the observer closes the window as soon as the start
// screen has handed over. The start screen's own call (its timer, its click)
// is made here through the window's QML engine, as the page makes it, so that
// the page reached does not wait for the timer.
ProgramRun run_until_first_page() {
  ProgramRun run;
  StartupObserver observer{[&run](AppWindow& window) {
    run.title = window.window_title();
    run.version = window.app_version();
    run.theme = window.theme().index();
    run.permanent_connection = window.permanent_connection_checked();
    run.licences_shown = !window.third_party_licences_text().isEmpty();
    run.desktop_file_name = QGuiApplication::desktopFileName();
    run.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (rlimit limit{}; ::getrlimit(RLIMIT_CORE, &limit) == 0) run.core_limit = limit;
    QObject::connect(&window, &AppWindow::current_page_changed, &window, [&run, &window] {
      if (window.current_page() == PageNumber::BrandBlock || run.first_page) return;
      run.first_page = window.current_page();
      QTimer::singleShot(0, window.quick_window(), &QWindow::close);
    });
    QTimer::singleShot(0, &window, [&window] {
      QQmlComponent start_screen(window.engine());
      start_screen.setData("import QtQml\nimport Velnari.Reraderavi\n"
                           "QtObject { Component.onCompleted: AppWindow.choose_start_page() }\n",
                           QUrl());
      std::unique_ptr<QObject> made(start_screen.create());
      if (!made) ADD_FAILURE() << start_screen.errorString().toStdString();
    });
  }};
  char name[] = "velnari-messagerie";
  char* argv[] = {name, nullptr};
  run.status = run_program(1, argv, &observer);
  return run;
}

class Program : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELNARI_RERADERAVI_DATA_DIR", (data / "donnees").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELNARI_RERADERAVI_DATA_DIR");
    unsetenv("XDG_CONFIG_HOME");
  }

  TempDir data;
  TempDir config;
};

TEST_F(Program, FirstStartShowsTheFirstRunPageAndEndsWithStatusZeroOnceClosed) {
  fs::create_directories(config / "velnari-reraderavi");
  velnari_test_support::write_file(config / "velnari-reraderavi" / "preferences.json",
                                   serialize_preferences({.theme = 3, .permanent_connection = true}));

  const ProgramRun run = run_until_first_page();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.first_page, PageNumber::FirstRunPage);
  EXPECT_EQ(run.title, QStringLiteral("velnari-messagerie — ") + QString::fromStdString((data / "donnees").string()));
  EXPECT_EQ(run.version, QStringLiteral("0.1.0"));
  EXPECT_EQ(run.theme, 3);
  EXPECT_TRUE(run.permanent_connection);
  EXPECT_TRUE(run.licences_shown);
  // The installed desktop entry is velnari-messagerie.desktop.
  EXPECT_EQ(run.desktop_file_name, QStringLiteral("velnari-messagerie"));
  EXPECT_TRUE(fs::is_directory(data / "donnees"));
}

TEST_F(Program, WithAnApplicationLockTheStartScreenLeadsToTheUnlockPage) {
  fs::create_directories(data / "donnees");
  velnari_test_support::write_file(data / "donnees" / kAppLockFileName, "x");

  const ProgramRun run = run_until_first_page();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.first_page, PageNumber::UnlockPage);
}

// From the start the memory that will hold the passwords, the key and the
// messages goes to no core file and no other process of the user.
TEST_F(Program, ItsMemoryGoesToNoCoreFileAndNoOtherProcess) {
  const ProgramRun run = run_until_first_page();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.dumpable, 0);
  ASSERT_TRUE(run.core_limit.has_value());
  EXPECT_EQ(run.core_limit->rlim_cur, 0u);
  EXPECT_EQ(run.core_limit->rlim_max, 0u);
}

// The real program started a second time on the folder of a running one: it
// ends with status 1 and one line, and the first one's files, its staging and
// incoming files among them, are as they were; the first goes on.
TEST_F(Program, ASecondProgramOnTheSameFolderIsRefusedAndTheFirstGoesOn) {
  namespace support = reraderavi::testing_support;
  const fs::path folder = data / "donnees";
  std::map<std::string, std::string> in_use;
  std::map<std::string, std::string> after_second;
  std::optional<int> second_status;
  QByteArray second_error;
  bool first_shown_after_second = false;
  bool first_holds_the_folder = false;
  StartupObserver observer{[&](AppWindow& window) {
    support::write_files_in_use(folder);
    in_use = support::folder_contents(folder);
    auto* second = new QProcess(&window);
    QObject::connect(second, &QProcess::finished, &window, [&, second](int code, QProcess::ExitStatus how) {
      if (how == QProcess::NormalExit) second_status = code;
      second_error = second->readAllStandardError();
      after_second = support::folder_contents(folder);
      first_shown_after_second = window.quick_window()->isVisible();
      first_holds_the_folder = !DataFolderLock::take(folder).has_value();
      QTimer::singleShot(0, window.quick_window(), &QWindow::close);
    });
    // Only when the second one is not refused: it would run a window of its own.
    QTimer::singleShot(120'000, second, [second] { second->kill(); });
    second->start(QStringLiteral(VELNARI_PROGRAM_PATH), {});
  }};
  char name[] = "velnari-messagerie";
  char* argv[] = {name, nullptr};
  const int first_status = run_program(1, argv, &observer);

  EXPECT_EQ(second_status, 1);
  EXPECT_NE(second_error.toStdString().find("dossier de données déjà ouvert dans une autre fenêtre : « " +
                                            folder.string() + " »\n"),
            std::string::npos)
      << second_error.toStdString();
  EXPECT_EQ(after_second, in_use);
  EXPECT_TRUE(fs::exists(folder / "servers" / support::kServerInUse / "incoming"));
  EXPECT_TRUE(first_shown_after_second);
  EXPECT_TRUE(first_holds_the_folder);
  EXPECT_EQ(first_status, 0);
}

TEST_F(Program, UnsafeTemporaryFallbackEndsWithStatusOneAndOneLine) {
  unsetenv("VELNARI_RERADERAVI_DATA_DIR");
  const std::optional<std::string> home =
      std::getenv("HOME") ? std::optional(std::string(std::getenv("HOME"))) : std::nullopt;
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  setenv("TMPDIR", data.path().c_str(), 1);
  fs::create_directories(data / "ailleurs");
  fs::create_directory_symlink(data / "ailleurs", data / "velnari-messagerie-donnees");

  testing::internal::CaptureStderr();
  const ProgramRun run = run_until_first_page();
  const std::string error = testing::internal::GetCapturedStderr();
  unsetenv("TMPDIR");
  if (home) setenv("HOME", home->c_str(), 1);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.first_page, std::nullopt);
  EXPECT_NE(error.find("dossier de données refusé : « " + (data / "velnari-messagerie-donnees").string() +
                       " » (c'est un lien symbolique)"),
            std::string::npos)
      << error;
  EXPECT_TRUE(fs::is_empty(data / "ailleurs"));
}

}  // namespace
}  // namespace reraderavi::app
