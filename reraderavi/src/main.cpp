#include "reraderavi/app/app_window.hpp"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  auto window = reraderavi::app::AppWindow::create_window();
  if (!window) {
    std::fprintf(stderr, "Error: %s\n", qUtf8Printable(window.error()));
    return 1;
  }
  (*window)->set_app_version(QStringLiteral("0.1.0"));
  if (auto ran = (*window)->run(); !ran) {
    std::fprintf(stderr, "Error: %s\n", qUtf8Printable(ran.error()));
    return 1;
  }
  return 0;
}
