// A read-only item model of an indented text: one item per non-blank line, its
// depth from the line's leading blanks, its columns the tab-separated pieces of
// the line. Built once, at construction; the header is "Esito verifica".
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace signdesk {

class TreeItem {
 public:
  TreeItem(const QList<QVariant>& data, TreeItem* parent);
  ~TreeItem();
  TreeItem(const TreeItem&) = delete;
  TreeItem& operator=(const TreeItem&) = delete;

  void appendChild(TreeItem* child);  // takes it over
  TreeItem* child(int row) const;     // null outside 0..childCount()-1
  int childCount() const;
  int columnCount() const;
  QVariant data(int column) const;  // invalid outside the item's columns
  TreeItem* parent() const;
  int row() const;  // position among the parent's children; 0 for the root

 private:
  QList<TreeItem*> childList;
  QList<QVariant> columnValues;
  TreeItem* parentNode;
};

class TreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TreeModel(const QString& text, QObject* parent = nullptr);
  ~TreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void setupModelData(const QStringList& lines, TreeItem* parent);
  TreeItem* itemOf(const QModelIndex& index) const;

  TreeItem* rootNode;
};

}  // namespace signdesk
