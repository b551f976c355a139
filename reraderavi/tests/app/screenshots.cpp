// Renders the real window with the software renderer in each scene of
// screenshot_scenes.hpp and each of the four themes, and saves every picture
// as <folder>/<theme>-<page>[-<scene>].png; the folder is the first argument,
// by default the build folder's screenshots/.

#include "screenshot_scenes.hpp"
#include "window_grab.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <array>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace reraderavi::app::screenshots {

std::vector<Scene> base_scenes() {
  std::vector<Scene> scenes;
  for (int page = 0; page < 13; ++page) scenes.push_back({"", static_cast<PageNumber>(page), {}});
  return scenes;
}

namespace {

constexpr std::array kThemeNames{"clair", "sombre", "bleu", "vert"};

std::vector<Scene> all_scenes() {
  std::vector<Scene> scenes;
  for (auto group : {base_scenes, password_pages_scenes, server_pages_scenes, key_directory_scenes,
                     conversations_scenes, settings_scenes}) {
    auto more = group();
    scenes.insert(scenes.end(), more.begin(), more.end());
  }
  return scenes;
}

// What every page shows before its controller fills it.
void set_sample_values(AppWindow& window) {
  window.set_app_version(QStringLiteral("0.1.0"));
  window.set_current_server_label(QStringLiteral("Serveur de l'équipe"));
  window.set_current_thread_title(QStringLiteral("Camille Martin"));
}

bool render(const Scene& scene, const QString& folder, int width, int& saved) {
  auto created = app_window_new();
  if (!created) {
    std::fprintf(stderr, "Error: %s\n", qUtf8Printable(created.error()));
    return false;
  }
  AppWindow& window = **created;
  set_sample_values(window);
  QQuickWindow* quick = window.quick_window();
  quick->resize(width, 700);
  quick->show();
  window.set_current_page(scene.page);
  if (scene.set) scene.set(window);
  for (int theme = 0; theme < int(kThemeNames.size()); ++theme) {
    window.apply_theme(theme);
    QString path = QStringLiteral("%1/%2-%3").arg(folder, QLatin1String(kThemeNames[theme])).arg(int(scene.page));
    if (!scene.name.empty()) path += QLatin1Char('-') + QString::fromStdString(scene.name);
    path += QStringLiteral(".png");
    if (!testing_support::save_window_picture(*quick, path)) {
      std::fprintf(stderr, "Error: cannot save %s\n", qUtf8Printable(path));
      return false;
    }
    ++saved;
  }
  return true;
}

}  // namespace
}  // namespace reraderavi::app::screenshots

int main(int argc, char** argv) {
  using namespace reraderavi::app::screenshots;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));

  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELNARI_SCREENSHOT_DIR);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "Error: cannot create %s\n", qUtf8Printable(folder));
    return 1;
  }
  // A second argument narrows the window, to look at the pages at that width.
  const int width = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 520;
  int saved = 0;
  for (const Scene& scene : all_scenes())
    if (!render(scene, folder, width > 0 ? width : 520, saved)) return 1;
  std::printf("%d pictures in %s\n", saved, qUtf8Printable(folder));
  return 0;
}
