/*
 * Runs a second verification of w.verifiedFile as of a moment the user picks. verificaAllaData is
 * the entry point for a click on a table cell: it takes the certificate from the row, shows
 * DataOra for a date and time, converts the choice to UTC and lets dateCheck refuse it before
 * crypto() is touched. The verification time, the CRL switches and the July 2011 level set for the
 * run are put back on both ways out, the normal one and the exception one. The outcome goes to the
 * main window's CRL controls and verify tab.
 */
#include "VerifyAtDate.h"

#include <kvcrypto.h>

#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "CardSession.h"
#include "DialogRunner.h"
#include "Globals.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"
#include "VerificationViews.h"

namespace signdesk {

namespace {

const char* const kTitle = "Verifica alla data";

// Reads the first 14 characters, so a trailing Z is dropped: 20110630120000Z becomes 30 June 2011,
// 12:00:00. fromString yields local time, and setTimeSpec relabels it as UTC without moving the
// hour. Text that does not parse gives an invalid QDateTime, which dateCheck refuses.
QDateTime fromCertText(const QString& text) {
  QDateTime t = QDateTime::fromString(text.left(14), QStringLiteral("yyyyMMddhhmmss"));
  t.setTimeSpec(Qt::UTC);
  return t;
}

void warning(Signdesk& w, const QString& text) {
  prompts().message(&w, Prompts::Warning, QString::fromLatin1(kTitle), text);
}

}  // namespace

DataOra::DataOra(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DataOra"));
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* group = new QGroupBox(QStringLiteral("Impostazione Data e Ora"));
  group->setObjectName(QStringLiteral("groupBox"));
  QFont bold = group->font();
  bold.setWeight(QFont::Bold);
  group->setFont(bold);
  auto* label = new QLabel(QStringLiteral("Data:"));
  label->setObjectName(QStringLiteral("label"));
  dateEdit = new QDateEdit;
  dateEdit->setObjectName(QStringLiteral("dateEdit"));
  auto* label2 = new QLabel(QStringLiteral("Ora:"));
  label2->setObjectName(QStringLiteral("label_2"));
  timeEdit = new QTimeEdit;
  timeEdit->setObjectName(QStringLiteral("timeEdit"));
  // The zone of the proposal and of the reading, said beside them.
  zoneLabel = new QLabel(QStringLiteral("Fuso orario: %1").arg(programTimeZoneText()));
  zoneLabel->setObjectName(QStringLiteral("label_zone"));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(label);
  groupLayout->addWidget(dateEdit);
  groupLayout->addWidget(label2);
  groupLayout->addWidget(timeEdit);
  groupLayout->addWidget(zoneLabel);
  pushButton_OK = new QPushButton(QStringLiteral("OK"));
  pushButton_OK->setObjectName(QStringLiteral("pushButton_OK"));
  pushButton = new QPushButton(QStringLiteral("Annulla"));
  pushButton->setObjectName(QStringLiteral("pushButton"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(group, 0, 0, 2, 1);
  layout->addWidget(pushButton_OK, 0, 1);
  layout->addWidget(pushButton, 1, 1);
  connect(pushButton_OK, &QPushButton::clicked, this, &DataOra::okClicked);
  // This connects the slot declared in DataOra, which hides the QDialog signal of the same name.
  connect(pushButton, &QPushButton::clicked, this, &DataOra::rejected);
  // The range is set before the value, so the proposed date is held within it.
  dateEdit->setDateRange(QDate(1970, 1, 1), QDate(2100, 12, 31));
  dateEdit->setDate(dataVerifica);
  timeEdit->setTime(oraVerifica);
  setWindowFlags(Qt::Dialog);
  // Opened at 320 by 180, and never smaller than the layout needs: the zone line
  // stays as wide as its text in any font and zone (a minimum size of the
  // dialog's own would take the place of the layout's and let it cut the line).
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  resize(320, 180);
}

// The values are stored before done closes the dialog, because the caller reads chosenDate and
// chosenTime afterwards.
void DataOra::okClicked() {
  date_ = dateEdit->date();
  time_ = timeEdit->time();
  done(1);
}

// Leaves date_ and time_ null; verificaAllaData stops on the result 0 and does not read them.
void DataOra::rejected() { done(0); }

// The first check that fails picks the message. The start is compared to the second, the end by
// day: with an end of 30 June 2011, 12:00, a choice at 18:00 UTC that day still passes and 1 July
// is refused. An end that did not parse is a null QDate, which sorts before every valid date, so
// the moment is refused too.
QString dateCheck(const QDateTime& chosenUtc, const QDate& chosenLocalDate, const QDateTime& certStartUtc,
                  const QDate& certEndUtc, const QDate& startDate) {
  if (!chosenUtc.isValid() || !certStartUtc.isValid() || chosenUtc < certStartUtc)
    return QStringLiteral(
        "Impossibile effettuare la verifica richiesta.\nLa data/ora inserite "
        "sono precedenti a quelle di emissione del "
        "Certificato.");
  if (chosenLocalDate > startDate)
    return QStringLiteral(
        "Impossibile effettuare la verifica richiesta.\nLa "
        "data inserita è posteriore alla data corrente");
  if (chosenUtc.date() > certEndUtc)
    return QStringLiteral(
        "Impossibile effettuare la verifica richiesta.\nLa data inserita è "
        "posteriore alla data di scadenza del "
        "Certificato");
  return QString();
}

// For example, 14:00 on 30 June 2011 in a zone two hours ahead of UTC arrives here as 12:00 and
// gives 110630120000.
QByteArray verificationTimeText(const QDateTime& chosenUtc) {
  return chosenUtc.toString(QStringLiteral("yyMMddhhmmss")).toLatin1();
}

void verificaAllaData(Signdesk& w, int row, int column) {
  {
    // This runs before the checks on row and column, so the proxy fields are cleared by a click
    // that starts no verification as well.
    orvo::SettingsFile ini(signdeskINI);
    if (ini.value(QStringLiteral("Settings/AuthNTLM")).toString() == QLatin1String("1")) {
      w.nameProxy.clear();
      w.portProxy.clear();
      w.userProxy.clear();
      w.pwdProxy.clear();
    }
  }
  if (column != 1 || !tableWidget) return;
  const QTableWidgetItem* verdict = tableWidget->item(row, 0);
  if (!verdict || verdict->text().contains(QLatin1String("Marca"))) return;
  const QTableWidgetItem* certItem = tableWidget->item(row, 17);
  QByteArray cert = certItem ? certItem->text().toLatin1() : QByteArray();
  char start[256] = {0}, end[256] = {0}, issuer[256] = {0};
  // Emptiness is tested before kvGetIssuerCN, so that call does not get an empty buffer. The limit
  // of 255 leaves the last byte of the zeroed 256-byte buffer as terminator.
  if (cardLibrary().certDate(cert, start, end) == -1 || cert.isEmpty() ||
      kvGetIssuerCN(reinterpret_cast<unsigned char*>(cert.data()), static_cast<long>(cert.size()), issuer, 255) == -1) {
    warning(w, QStringLiteral("\nImpossibile completare l'operazione richiesta.\n"));
    return;
  }
  DataOra dialog(&w);
  if (runDialog(dialog) == 0) return;
  // The moment is entered in the program's zone (startProgramClock); the
  // certificate's validity and the library's verification time are UTC.
  const QDateTime chosenLocal(dialog.chosenDate(), dialog.chosenTime(), Qt::LocalTime);
  const QDateTime chosenUtc = chosenLocal.toUTC();
  const QString refusal = dateCheck(chosenUtc, dialog.chosenDate(), fromCertText(QString::fromLatin1(start)),
                                    fromCertText(QString::fromLatin1(end)).date(), dataVerifica);
  if (!refusal.isEmpty()) {
    warning(w, refusal);
    return;
  }
  CryptoServices& lib = crypto();
  // The 1 July 2011 rule reads the date as the user entered it.
  const bool relaxed = dialog.chosenDate() < QDate(2011, 7, 1);
  if (relaxed) lib.setCheckJuly2011Constraint(1);
  const QByteArray path = QFile::encodeName(w.verifiedFile);  // whole, whatever its length
  // Declared outside the try block, so the pointer given to setVerificationTime stays valid until
  // it is reset to nullptr.
  const QByteArray when = verificationTimeText(chosenUtc);
  int r = 0;
  try {
    lib.setVerificationTime(when.constData());
    lib.setCheckCRL(true);
    lib.setCheckCRLTS(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    r = lib.verifyDocument(path, QFile::encodeName(userTmpDir), true);
  } catch (...) {
    lib.setCheckCRL(false);
    lib.setCheckCRLTS(false);
    lib.setVerificationTime(nullptr);
    // The exception may have come from a setter, before the wait cursor was set; hence the test.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (relaxed) lib.setCheckJuly2011Constraint(2);
    prompts().message(&w, Prompts::Critical, QStringLiteral("OrVo"),
                      QStringLiteral("Si è verificato un errore durante la verifica del file"));
    return;
  }
  lib.setCheckCRL(false);
  lib.setCheckCRLTS(false);
  // The status and the ok icon only for a run the library completed.
  if (r == 1) {
    w.crlStatusLabel->show();
    w.crlButton->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  }
  QApplication::restoreOverrideCursor();
  lib.setVerificationTime(nullptr);
  if (relaxed) lib.setCheckJuly2011Constraint(2);
  w.crlToolBar->show();
  verificationViews().showVerifyTab(w);
  // The date is rebuilt from the yyMMdd part of the text: 110630120000 reads as 30/06/2011.
  if (r == 1)
    prompts().message(&w, Prompts::Information, QString::fromLatin1(kTitle),
                      QStringLiteral("Verifica in data %1 completata.")
                          .arg(QStringLiteral("%1/%2/20%3")
                                   .arg(QString::fromLatin1(when.mid(4, 2)), QString::fromLatin1(when.mid(2, 2)),
                                        QString::fromLatin1(when.left(2)))));
}

}  // namespace signdesk
