/*
 * Shows the outcome of a signing run in two lists, one above the other. setupUi() makes the
 * widgets as descendants of the dialog, which therefore deletes them, and ends with
 * retranslateUi() for the plain texts. The constructor then fills the lists and replaces both
 * group titles with ones that carry a count, so a later retranslateUi() would bring the plain
 * titles back.
 */
#include "RisultatoFirme.h"

#include <QCoreApplication>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>

namespace {
// Gives the Ui class, which has no tr() of its own, the same translation context as the dialog
// class.
QString tr(const char* text) { return QCoreApplication::translate("RisultatoFirme", text); }
}  // namespace

void Ui_RisultatoFirme::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("RisultatoFirme"));
  dialog->resize(611, 540);
  QFont small;
  small.setPointSize(8);
  groupBox_ok = new QGroupBox(dialog);
  groupBox_ok->setObjectName(QStringLiteral("groupBox_ok"));
  groupBox_ok->setGeometry(QRect(10, 10, 601, 281));
  groupBox_ok->setFont(small);
  listWidget_firmati = new QListWidget(groupBox_ok);
  listWidget_firmati->setObjectName(QStringLiteral("listWidget_firmati"));
  listWidget_firmati->setGeometry(QRect(10, 20, 581, 251));
  groupBox_err = new QGroupBox(dialog);
  groupBox_err->setObjectName(QStringLiteral("groupBox_err"));
  groupBox_err->setGeometry(QRect(10, 300, 591, 191));
  groupBox_err->setFont(small);
  listWidget_errati = new QListWidget(groupBox_err);
  listWidget_errati->setObjectName(QStringLiteral("listWidget_errati"));
  listWidget_errati->setGeometry(QRect(10, 20, 581, 161));
  pushButton = new QPushButton(dialog);
  pushButton->setObjectName(QStringLiteral("pushButton"));
  pushButton->setGeometry(QRect(520, 500, 81, 31));
  pushButton->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  // The only button closes the window through reject().
  QObject::connect(pushButton, &QPushButton::clicked, dialog, &QDialog::reject);
  retranslateUi(dialog);
}

void Ui_RisultatoFirme::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(tr("Firma Multipla"));
  groupBox_ok->setTitle(tr("File Firmati Correttamente"));
  groupBox_err->setTitle(tr("File Errati"));
  pushButton->setText(tr("Annulla"));
}

RisultatoFirme::RisultatoFirme(QWidget* parent, const QStringList& signedList, const QStringList& failedList)
    : QDialog(parent) {
  ui.setupUi(this);
  // The widgets sit at fixed coordinates without a layout, so a resized window would not rearrange
  // them.
  setFixedSize(611, 540);
  ui.listWidget_firmati->addItems(signedList);
  ui.listWidget_errati->addItems(failedList);
  // Must come after setupUi(), which sets the plain titles. Two signed paths make this title end
  // in "2", and an empty list makes it end in "0".
  ui.groupBox_ok->setTitle(tr("Documenti firmati correttamente: %1").arg(signedList.size()));
  ui.groupBox_err->setTitle(tr("Documenti non firmati: %1").arg(failedList.size()));
}

RisultatoFirme::~RisultatoFirme() = default;
