#pragma once

// Draws the interface's line icons in one colour: "image://icon/<name>/<rrggbb>"
// renders ui/icons/<name>.svg (and "logo" the application logo, untinted when
// no colour is given) at the requested size, every drawn pixel in the colour
// with its own coverage as alpha. Rendered images are kept per name, colour and size.

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

namespace reraderavi::app {

class IconProvider final : public QQuickImageProvider {
 public:
  IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

  // The SVG file behind an icon name, in the program's resources.
  static QString svg_path(const QString& name);

 private:
  QMutex mutex_;
  QHash<QString, QImage> cache_;
};

}  // namespace reraderavi::app
