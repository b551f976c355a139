// Renders the real window in each of the four themes on each of the thirteen
// pages with the software renderer, and saves every picture as
// <folder>/<theme>-<page>.png; the folder is the first argument, by default
// the build folder's screenshots/.

#include "reraderavi/app/app_window.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <array>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace {

using reraderavi::app::AppWindow;
using reraderavi::app::PageNumber;

constexpr std::array kThemeNames{"clair", "sombre", "bleu", "vert"};
constexpr int kPageCount = 13;

// What a page shows before its controller fills it.
void set_sample_values(AppWindow& window) {
  window.set_app_version(QStringLiteral("0.1.0"));
  window.set_current_server_label(QStringLiteral("Serveur de l'équipe"));
  window.set_current_thread_title(QStringLiteral("Camille Martin"));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));

  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELNARI_SCREENSHOT_DIR);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "Error: cannot create %s\n", qUtf8Printable(folder));
    return 1;
  }
  auto created = AppWindow::create_window();
  if (!created) {
    std::fprintf(stderr, "Error: %s\n", qUtf8Printable(created.error()));
    return 1;
  }
  AppWindow& window = **created;
  set_sample_values(window);
  QQuickWindow* quick = window.quick_window();
  quick->resize(520, 700);
  quick->show();

  int saved = 0;
  for (int theme = 0; theme < int(kThemeNames.size()); ++theme) {
    window.apply_theme(theme);
    for (int page = 0; page < kPageCount; ++page) {
      window.set_current_page(static_cast<PageNumber>(page));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      const QImage picture = quick->grabWindow();
      const QString path = QStringLiteral("%1/%2-%3.png").arg(folder, QLatin1String(kThemeNames[theme])).arg(page);
      if (picture.isNull() || !picture.save(path)) {
        std::fprintf(stderr, "Error: cannot save %s\n", qUtf8Printable(path));
        return 1;
      }
      ++saved;
    }
  }
  std::printf("%d pictures in %s\n", saved, qUtf8Printable(folder));
  return 0;
}
