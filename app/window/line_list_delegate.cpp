/*
 * Sizes and draws list items by their text lines; both methods pass the text through DisplayText,
 * so height and drawing agree on the breaks.
 */
#include "app/window/line_list_delegate.h"

#include "app/window/display_text.h"

namespace ruv::window {

QSize LineListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  QString shown = DisplayText(index.data(Qt::DisplayRole).toString());
  // Two breaks make three lines: 51 pixels at a line height of 17.
  size.setHeight(lineHeight_ * (1 + static_cast<int>(shown.count(QLatin1Char('\n')))));
  return size;
}

void LineListDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->text = DisplayText(option->text);
}

}  // namespace ruv::window
