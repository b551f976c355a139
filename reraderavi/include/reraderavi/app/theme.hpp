#pragma once

// The window's colours: a theme index and the fifteen roles derived from it.
// Pages read them as Theme.<role>; every role changes with the index.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace reraderavi::app {

#define RERADERAVI_THEME_ROLES(X)                                           \
  /* role, Clair (0 and any other index), Sombre (1), Bleu (2), Vert (3) */ \
  X(accent, 0x2563EB, 0x60A5FA, 0x1D4ED8, 0x15803D)                         \
  X(background, 0xF4F6FA, 0x111827, 0xEEF4FF, 0xEEF8F2)                     \
  X(rail_background, 0x334155, 0x0B1220, 0x1E40AF, 0x166534)                \
  X(border, 0xD9DEE7, 0x374151, 0xC7D7F5, 0xBFE3CD)                         \
  X(accent_alt, 0x2563EB, 0x3B82F6, 0x1D4ED8, 0x15803D)                     \
  X(subtle_fill, 0xE5E7EB, 0x374151, 0xDCE8FF, 0xD9F2E3)                    \
  X(title_text, 0x111827, 0xF3F4F6, 0x0F1E3D, 0x0F2A1C)                     \
  X(danger, 0xB91C1C, 0xF87171, 0xB91C1C, 0xB91C1C)                         \
  X(on_accent, 0xFFFFFF, 0x0B1220, 0xFFFFFF, 0xFFFFFF)                      \
  X(success, 0x15803D, 0x34D399, 0x15803D, 0x15803D)                        \
  X(surface, 0xFFFFFF, 0x1F2937, 0xFFFFFF, 0xFFFFFF)                        \
  X(surface_hover, 0xE8EEF8, 0x2B3A52, 0xDCE8FF, 0xD9F2E3)                  \
  X(text, 0x1F2937, 0xF3F4F6, 0x0F1E3D, 0x0F2A1C)                           \
  X(muted_text, 0x6B7280, 0x9CA3AF, 0x4B5E80, 0x4A6B58)                     \
  X(warning, 0xB45309, 0xFBBF24, 0xB45309, 0xB45309)

#define RERADERAVI_THEME_QPROPERTY(role, clair, sombre, bleu, vert) \
  Q_PROPERTY(QColor role READ role NOTIFY index_changed)
#define RERADERAVI_THEME_GETTER(role, clair, sombre, bleu, vert) \
  QColor role() const { return pick(clair, sombre, bleu, vert); }

class Theme final : public QObject {
  Q_OBJECT
  // Registered for QML by qml_singletons.hpp.
  Q_PROPERTY(int index READ index NOTIFY index_changed)
  Q_PROPERTY(bool dark READ dark NOTIFY index_changed)
  RERADERAVI_THEME_ROLES(RERADERAVI_THEME_QPROPERTY)

 public:
  explicit Theme(QObject* parent = nullptr) : QObject(parent) {}

  // The one Theme of the window that owns `engine`.
  static Theme* create(QQmlEngine* engine, QJSEngine* script_engine);

  int index() const { return index_; }
  bool dark() const { return index_ == 1; }
  RERADERAVI_THEME_ROLES(RERADERAVI_THEME_GETTER)

  // Stores the index as given: an index outside 0..3 shows the "Clair" colours.
  void set_index(int index);

 Q_SIGNALS:
  void index_changed();

 private:
  QColor pick(QRgb clair, QRgb sombre, QRgb bleu, QRgb vert) const {
    switch (index_) {
      case 1: return QColor::fromRgb(sombre);
      case 2: return QColor::fromRgb(bleu);
      case 3: return QColor::fromRgb(vert);
      default: return QColor::fromRgb(clair);
    }
  }
  int index_ = 0;
};

}  // namespace reraderavi::app
