// selfCheck's dialog: an explanation, the read-only report, "Salva su file..."
// and OK / "Annulla".
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace tools {

// The form, as the designer would make it.
struct Ui_SelfCheckClass {
  QLabel* label = nullptr;
  QTextEdit* textEdit = nullptr;
  QPushButton* pushButton_save = nullptr;
  QDialogButtonBox* buttonBox = nullptr;
  void setupUi(QDialog* dialog);
};

class SelfCheck : public QDialog {
  Q_OBJECT

 public:
  SelfCheck(const QString& settingsFile, const QString& atrTable, QWidget* parent = nullptr,
            Qt::WindowFlags flags = Qt::WindowFlags());

  Ui_SelfCheckClass ui;
  // The save-file question; tests answer it themselves.
  std::function<QString(QWidget*)> askFileName;

 public slots:
  void onOk();
  void save();

 private:
  QString settingsFile_;
  QString atrTable_;
};

}  // namespace tools
