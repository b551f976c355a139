#include "reraderavi/app/text_paragraphs.hpp"

namespace reraderavi::app {

std::vector<std::pair<qsizetype, qsizetype>> paragraph_spans(QStringView text, qsizetype longest) {
  std::vector<std::pair<qsizetype, qsizetype>> spans;
  if (text.isEmpty()) return spans;
  qsizetype start = 0;
  for (qsizetype feed = text.indexOf(u'\n'); feed >= 0; feed = text.indexOf(u'\n', feed + 1)) {
    // Only after a line that holds text, so that no piece is empty and blank
    // lines open the piece after them; the text's last line feed stays in it.
    if (feed == start || text[feed - 1] == u'\n' || feed + 1 == text.size()) continue;
    const bool paragraph_ends = text[feed + 1] == u'\n';
    if (!paragraph_ends && feed - start < longest) continue;
    spans.emplace_back(start, feed - start);
    start = feed + 1;
  }
  spans.emplace_back(start, text.size() - start);
  return spans;
}

void TextParagraphs::set_text(const QString& text) {
  if (text.isSharedWith(text_) || text == text_) return;
  beginResetModel();
  text_ = text;
  spans_ = paragraph_spans(text_, kLongestPiece);
  endResetModel();
  Q_EMIT text_changed();
}

int TextParagraphs::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(spans_.size());
}

QVariant TextParagraphs::data(const QModelIndex& index, int role) const {
  if (role != ParagraphRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const auto [start, length] = spans_[static_cast<std::size_t>(index.row())];
  return text_.mid(start, length);
}

QHash<int, QByteArray> TextParagraphs::roleNames() const { return {{ParagraphRole, "paragraph"}}; }

}  // namespace reraderavi::app
