#pragma once

// The picture of a shown window as the screenshots and the tour save it: the
// pages deleted by a page switch gone, no pointer over the window (nothing
// drawn in its hover state), then the window grabbed and written as PNG.

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QQuickWindow>
#include <QString>

namespace reraderavi::app::testing_support {

inline bool save_window_picture(QQuickWindow& window, const QString& path) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&window, &leave);
  QCoreApplication::processEvents();
  const QImage picture = window.grabWindow();
  return !picture.isNull() && picture.save(path);
}

}  // namespace reraderavi::app::testing_support
