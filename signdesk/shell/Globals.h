// Process-wide values of signdesk, as they are before the main window exists.
#pragma once

#include <QColor>
#include <QDate>
#include <QFont>
#include <QString>
#include <QTime>

class QTableWidget;

extern QString signdeskINI;  // settings file path, set by the main window
extern QString ATRini;       // ATR table path, set by the main window
extern QString userTmpDir;   // the program's temporary folder, set by the main window
extern QString curFile;      // full path of the current file (setCurrentFile only)
extern QColor lightgray;     // (236, 236, 236): row colour of the verification views
extern QDate dataVerifica;   // date at program start
extern QTime oraVerifica;    // time at program start
extern QTableWidget* tableWidget;
extern QTableWidget* tableWidgetTS;

// Fixes the process's time zone before anything reads a local time, by the
// verification library's own rule (TZ set to CET when it is unset), which the
// library would otherwise apply only when it starts: every time the program
// shows or reads (the date dialog's proposal and reading, the card library's
// log, the PDF signature's time) is then in one zone for the whole run. Then
// takes dataVerifica and oraVerifica in that zone.
void startProgramClock();
// The zone of the program's times, as shown beside them: its abbreviation and
// offset from UTC now, "CET (UTC+01:00)".
QString programTimeZoneText();

// The application font (Windows/signdesk_font); the default font until the main
// window reads it. A function so that no QFont is made before the application.
QFont& tqfont();
