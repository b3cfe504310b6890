// Draws the items of the monospaced lists: a fixed height per text line, and a line break
// inside an item (a report value copied from the database) shown as such in the one item.
#pragma once

#include <QStyledItemDelegate>

namespace ruv::window {

class LineListDelegate : public QStyledItemDelegate {
 public:
  LineListDelegate(int lineHeight, QObject* parent)
      : QStyledItemDelegate(parent), lineHeight_(lineHeight) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  int lineHeight_;
};

}  // namespace ruv::window
