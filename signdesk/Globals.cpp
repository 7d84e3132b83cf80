/*
 * Defines the program's shared values; the date and time are read once, during static
 * initialisation, and not refreshed here.
 */
#include "Globals.h"

QString signdeskINI;
QString ATRini;
QString userTmpDir;
QString curFile;
QColor lightgray(236, 236, 236, 255);
QDate dataVerifica = QDate::currentDate();
QTime oraVerifica = QTime::currentTime();
QTableWidget* tableWidget = nullptr;
QTableWidget* tableWidgetTS = nullptr;

QFont& tqfont() {
  static QFont font;
  return font;
}
