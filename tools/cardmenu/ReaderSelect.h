// Choosing the card reader the suite's programs use: the reader list, the
// start-up rule and the chooser dialog with its one ticked item.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace cardmenu {

// The names of the PC/SC readers, in the service's order. Listed without the
// library's 255-byte joined text, so a long list is never refused whole.
QStringList systemReaders();
// Names as Latin-1 text, empty ones dropped.
QStringList readerNames(const std::vector<std::string>& names);

// What the start-up selection does with the stored reader and the names found.
enum class StartChoice { KeepStored, StoreSingle, Ask, Nothing };
StartChoice startupChoice(const QString& stored, const QStringList& names);

}  // namespace cardmenu

class DialogSelect : public QDialog {
  Q_OBJECT

 public:
  explicit DialogSelect(QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setReader(QString reader);  // the preset; before setList
  void setList(QStringList names);
  // The reader chosen when exec() gave 1.
  const QString& reader() const { return reader_; }

  QListWidget* list() const { return list_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  void on_itemClicked(QListWidgetItem* item);
  void acceptClicked();
  void rejectClicked();

 private:
  QPushButton* createButton(const QString& text, const char* slot);
  QListWidget* createListWidget();

  QString reader_;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QFont font_;
  QString preset_;
};
