/*
 * Turns an image id of a name and an optional colour into a rendered SVG icon, cached by name,
 * colour and size. requestImage splits the id and looks in the cache under the mutex. On a miss it
 * draws the SVG from svg_path, fitted into the box, then tints it.
 */
#include "app/icon_provider.hpp"

#include <QColor>
#include <QFile>
#include <QMutexLocker>
#include <QPainter>
#include <QSvgRenderer>

namespace reraderavi::app {

QString IconProvider::svg_path(const QString& name) {
  if (name == QLatin1String("logo")) return QStringLiteral(":/qt/qml/Velnari/Reraderavi/ui/logo.svg");
  return QStringLiteral(":/qt/qml/Velnari/Reraderavi/ui/icons/%1.svg").arg(name);
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  // An id without a slash is a bare name with no colour: "logo" gives the name "logo" and an empty
  // colour.
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? id : id.left(slash);
  const QString colour_text = slash < 0 ? QString() : id.mid(slash + 1);
  const QSize wanted(requested_size.width() > 0 ? requested_size.width() : 24,
                     requested_size.height() > 0 ? requested_size.height() : 24);
  const QString key = name + QLatin1Char('/') + colour_text + QLatin1Char('/') + QString::number(wanted.width()) +
                      QLatin1Char('x') + QString::number(wanted.height());

  QMutexLocker lock(&mutex_);
  if (auto found = cache_.constFind(key); found != cache_.constEnd()) {
    if (size) *size = found->size();
    return *found;
  }

  QImage image(wanted, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(svg_path(name));
  if (renderer.isValid()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fit the picture into the box, aspect ratio kept, centred.
    const QSizeF view = renderer.defaultSize().isEmpty() ? QSizeF(24, 24) : QSizeF(renderer.defaultSize());
    // A 48x24 picture in a 24x24 box scales by 0.5 to 24x12 and is drawn at y 6.
    const qreal scale = std::min(wanted.width() / view.width(), wanted.height() / view.height());
    const QSizeF drawn = view * scale;
    renderer.render(
        &painter, QRectF(QPointF((wanted.width() - drawn.width()) / 2, (wanted.height() - drawn.height()) / 2), drawn));
    // "rrggbb" or "aarrggbb": a "#" would end the image URL.
    const QColor tint(QLatin1Char('#') + colour_text);
    if (!colour_text.isEmpty() && tint.isValid()) {
      // SourceIn keeps each drawn pixel's alpha but takes its colour from the tint, and
      // transparent pixels stay empty.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(image.rect(), tint);
    }
  }
  // A missing or invalid SVG is cached too, as a transparent image.
  cache_.insert(key, image);
  if (size) *size = image.size();
  return image;
}

}  // namespace reraderavi::app
