/*
 * Parses a text into a tree of TreeItem nodes and serves it to item views. The constructor makes a
 * root item that holds the header, and setupModelData hangs the lines below it. Indexes carry a
 * pointer to their item, which itemOf reads back, the invalid index standing for the root.
 * Deleting the root deletes the whole tree, so no index may be used after the model is gone.
 */
#include "TreeModel.h"

namespace signdesk {

TreeItem::TreeItem(const QList<QVariant>& data, TreeItem* parent) : columnValues(data), parentNode(parent) {}

TreeItem::~TreeItem() { qDeleteAll(childList); }

// Does not set the child's parentNode: the child must be constructed with this item as parent, or
// its row() comes out wrong.
void TreeItem::appendChild(TreeItem* child) { childList.append(child); }

TreeItem* TreeItem::child(int row) const { return row < 0 || row >= childList.size() ? nullptr : childList.at(row); }

int TreeItem::childCount() const { return static_cast<int>(childList.size()); }

int TreeItem::columnCount() const { return static_cast<int>(columnValues.size()); }

QVariant TreeItem::data(int column) const {
  return column < 0 || column >= columnValues.size() ? QVariant() : columnValues.at(column);
}

TreeItem* TreeItem::parent() const { return parentNode; }

int TreeItem::row() const {
  return parentNode ? static_cast<int>(parentNode->childList.indexOf(const_cast<TreeItem*>(this))) : 0;
}

TreeModel::TreeModel(const QString& text, QObject* parent) : QAbstractItemModel(parent) {
  rootNode = new TreeItem({QStringLiteral("Esito verifica")}, nullptr);
  setupModelData(text.split(QLatin1Char('\n')), rootNode);
}

TreeModel::~TreeModel() { delete rootNode; }

TreeItem* TreeModel::itemOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TreeItem*>(index.internalPointer()) : rootNode;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Children hang under column 0 only, and an index stays inside the item's
  // columns, as item views and proxy models expect.
  if (!hasIndex(row, column, parent)) return QModelIndex();
  TreeItem* child = itemOf(parent)->child(row);
  return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return QModelIndex();
  TreeItem* parentItem = static_cast<TreeItem*>(index.internalPointer())->parent();
  // Top-level items give the invalid index, as the root has no index of its own.
  if (!parentItem || parentItem == rootNode) return QModelIndex();
  return createIndex(parentItem->row(), 0, parentItem);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return itemOf(parent)->childCount();
}

int TreeModel::columnCount(const QModelIndex& parent) const { return itemOf(parent)->columnCount(); }

QVariant TreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
  // The parent item sets the column count, so a child with fewer pieces gives empty cells.
  return itemOf(index)->data(index.column());
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return rootNode->data(section);
  return QVariant();
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
  // The invalid index (the root) carries no flags: item views and Qt's model
  // checks take any other value there for a drop target.
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void TreeModel::setupModelData(const QStringList& lines, TreeItem* parent) {
  // Open ancestors and the indentation of their children, kept in step. For lines A, B, C, D
  // indented 0, 2, 4, 2, C pushes B with 4 and D pops it, so D joins B under A.
  QList<TreeItem*> parents{parent};
  QList<int> indentations{0};
  for (const QString& line : lines) {
    int position = 0;
    while (position < line.size() && line.at(position) == QLatin1Char(' ')) ++position;
    const QString content = line.mid(position).trimmed();
    if (content.isEmpty()) continue;
    QList<QVariant> columns;
    for (const QString& piece : content.split(QLatin1Char('\t'), Qt::SkipEmptyParts)) columns << piece;
    if (position > indentations.last()) {
      // Fails only for the first non-blank line, which goes under the root however far it is
      // indented.
      if (parents.last()->childCount() > 0) {
        parents << parents.last()->child(parents.last()->childCount() - 1);
        indentations << position;
      }
    } else {
      // An indent between two levels falls to the shallower: 3 after 0, 2, 4 drops the 4 and lands
      // beside the items at 2.
      while (position < indentations.last() && parents.size() > 1) {
        parents.pop_back();
        indentations.pop_back();
      }
    }
    parents.last()->appendChild(new TreeItem(columns, parents.last()));
  }
}

}  // namespace signdesk
