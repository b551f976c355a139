#pragma once

// A long plain text as a list of pieces for a virtualised view: each piece is
// laid out only while its delegate exists, so a text of a megabyte costs the
// interface no more than the pieces on screen. The pieces, put on lines of
// their own, show the text exactly.

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

namespace reraderavi::app {

// Start and length of each piece of `text`. A piece ends at the line feed
// after a paragraph's last line, or, inside a paragraph, at the first line
// feed once it holds `longest` characters; those line feeds belong to no
// piece, so joining the pieces with line feeds gives the text back. The blank
// lines between paragraphs open the next piece, and no piece but the last ends
// with a line feed. An empty text has no piece.
std::vector<std::pair<qsizetype, qsizetype>> paragraph_spans(QStringView text, qsizetype longest);

// Not final: QML instantiates a class derived from it.
class TextParagraphs : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)

 public:
  // A piece of this size wraps into a few hundred pixels at the page's fonts.
  static constexpr qsizetype kLongestPiece = 2000;
  enum Role { ParagraphRole = Qt::UserRole + 1 };

  using QAbstractListModel::QAbstractListModel;

  const QString& text() const { return text_; }
  void set_text(const QString& text);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void text_changed();

 private:
  QString text_;
  std::vector<std::pair<qsizetype, qsizetype>> spans_;
};

}  // namespace reraderavi::app
