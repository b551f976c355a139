/*
 * Reads the program's built-in licence and agreement texts from its resources as UTF-8. A resource
 * that cannot be opened gives an empty text.
 */
#include "app/fixed_texts.hpp"

#include <QFile>

namespace reraderavi::app {
namespace {

QString resource_text(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

QString third_party_licences_text() {
  return resource_text(QStringLiteral(":/velnari/texts/third_party_licences.txt"));
}

QString end_user_agreement_text() { return resource_text(QStringLiteral(":/velnari/texts/end_user_agreement.txt")); }

}  // namespace reraderavi::app
