/*
 * Answers a click on a signature verdict that names PKCS7 without an OK, by deciding whether the
 * signature can be shown to date from before July 2011. The slot gathers evidence from the two
 * global result tables and the card library, pkcs7Answer weighs it without touching a widget, and
 * the slot turns the answer into a message. Only the Ok answer also changes the table: the
 * rewritten cell then contains OK, so clicking it again does nothing.
 */
#include "Pkcs7Note.h"

#include <QDateTime>
#include <QTableWidget>

#include "CardSession.h"
#include "Globals.h"
#include "ResultTables.h"
#include "Services.h"
#include "Signdesk.h"

namespace signdesk {

namespace {

const char* const kTitle = "Verifica Firma PKCS7";
const char* const kUndecided =
    "La firma di questo documento è valida solo se è stata apposta prima del 1 "
    "luglio 2011.\n"
    "Gli elementi a disposizione non permettono di verificare questa "
    "informazione in maniera automatica.";

QDate cutoff() { return QDate::fromString(QStringLiteral("30/06/2011"), QStringLiteral("dd/MM/yyyy")); }

QString text(const QTableWidget* t, int row, int column) {
  const QTableWidgetItem* i = t ? t->item(row, column) : nullptr;
  return i ? i->text() : QString();
}

}  // namespace

QString stampDay(const QString& stampCell) {
  QString day = stampCell;
  day.remove(QStringLiteral(" (UTC Time)"));
  return day.left(10);
}

Pkcs7Answer pkcs7Answer(const QString& verdict, int column, const Pkcs7Evidence& e) {
  if (column != 0 || !verdict.contains(QLatin1String("PKCS7")) || verdict.contains(QLatin1String("OK")))
    return Pkcs7Answer::None;
  // Once there is a stamp, the certificate's start is not consulted: a bad or late stamp gives
  // Undecided, not Ko.
  if (e.hasStamp) {
    // Only a stamp that verified, with a date that reads, proves the day.
    const QDate day = QDate::fromString(stampDay(e.stampDate), QStringLiteral("dd/MM/yyyy"));
    if (e.stampVerdict == QLatin1String("Verifica Marca OK") && day.isValid() && day <= cutoff())
      return Pkcs7Answer::Ok;
    return Pkcs7Answer::Undecided;
  }
  // A certificate that starts on 01/07/2011 cannot have signed before that day, hence Ko; a start
  // of 30/06/2011 or earlier leaves the day open.
  if (e.certificateStart.isValid() && e.certificateStart > cutoff()) return Pkcs7Answer::Ko;
  return Pkcs7Answer::Undecided;
}

void esitoPkcs7(Signdesk& w, int row, int column) {
  if (!tableWidget) return;
  QTableWidgetItem* cell = tableWidget->item(row, 0);
  if (!cell) return;
  Pkcs7Evidence e;
  if (tableWidgetTS && tableWidgetTS->rowCount() > 0) {
    e.hasStamp = true;
    e.stampVerdict = text(tableWidgetTS, 0, 0);
    e.stampDate = text(tableWidgetTS, 0, 3);
  }
  if (column == 0 && !e.hasStamp) {
    char start[256] = {0}, end[256] = {0};
    // Column 17 is hidden and holds the certificate text; the first eight characters of the start,
    // such as 20110701, are the day. On a nonzero result the date stays invalid and leads to
    // Undecided.
    if (cardLibrary().certDate(text(tableWidget, row, 17).toLatin1(), start, end) == 0)
      e.certificateStart = QDate::fromString(QString::fromLatin1(start).left(8), QStringLiteral("yyyyMMdd"));
  }
  switch (pkcs7Answer(cell->text(), column, e)) {
    case Pkcs7Answer::None:
      return;
    case Pkcs7Answer::Ok: {
      const QDateTime now = QDateTime::currentDateTime();
      cell->setIcon(QIcon());
      // The stored path goes together with the icon, as setIcon in ResultTables writes both.
      cell->setData(kIconPathRole, QVariant());
      cell->setText(QStringLiteral("Firma PKCS7 OK\nData di verifica: %1")
                        .arg(now.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))));
      prompts().message(
          &w, Prompts::Information, QString::fromLatin1(kTitle),
          QStringLiteral("FIRMA PKCS#7 OK.\nDocumento marcato temporalmente in data %1").arg(stampDay(e.stampDate)));
      return;
    }
    case Pkcs7Answer::Ko:
      prompts().message(&w, Prompts::Warning, QString::fromLatin1(kTitle),
                        QStringLiteral("FIRMA PKCS#7 KO.\nFirma non valida in "
                                       "quanto apposta dopo il 30 giugno 2011"));
      return;
    case Pkcs7Answer::Undecided:
      prompts().message(&w, Prompts::Warning, QString::fromLatin1(kTitle), QString::fromUtf8(kUndecided));
      return;
  }
}

}  // namespace signdesk
