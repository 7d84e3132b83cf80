/*
 * Defines the process-wide values and fixes the clock they start from. The date and time set
 * during static initialisation are provisional: startProgramClock takes them again once
 * X500Time::init has run, so that order must stay.
 */
#include "Globals.h"

#include <X500Time.h>

#include <QDateTime>
#include <QTimeZone>

QString signdeskINI;
QString ATRini;
QString userTmpDir;
QString curFile;
QColor lightgray(236, 236, 236, 255);
QDate dataVerifica = QDate::currentDate();
QTime oraVerifica = QTime::currentTime();
QTableWidget* tableWidget = nullptr;
QTableWidget* tableWidgetTS = nullptr;

void startProgramClock() {
  X500Time::init();
  dataVerifica = QDate::currentDate();
  oraVerifica = QTime::currentTime();
}

QString programTimeZoneText() {
  const QDateTime now = QDateTime::currentDateTime();
  const int offset = now.offsetFromUtc();
  // Split from the magnitude so that the sign is printed once: -12600 seconds give 210 minutes,
  // shown as -03:30.
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return QStringLiteral("%1 (UTC%2%3:%4)")
      .arg(now.timeZoneAbbreviation(), offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QFont& tqfont() {
  static QFont font;
  return font;
}
