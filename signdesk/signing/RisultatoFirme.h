// The result dialog of multiple signing: the paths written and the entries of
// what was not done, each list under a title with its count.
#pragma once

#include <QDialog>
#include <QStringList>

class QGroupBox;
class QListWidget;
class QPushButton;

class Ui_RisultatoFirme {
 public:
  QGroupBox* groupBox_ok = nullptr;
  QListWidget* listWidget_firmati = nullptr;
  QGroupBox* groupBox_err = nullptr;
  QListWidget* listWidget_errati = nullptr;
  QPushButton* pushButton = nullptr;

  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

class RisultatoFirme : public QDialog {
  Q_OBJECT

 public:
  RisultatoFirme(QWidget* parent, const QStringList& signedList, const QStringList& failedList);
  ~RisultatoFirme() override;

  Ui_RisultatoFirme ui;
};
