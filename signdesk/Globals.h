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

// The application font (Windows/signdesk_font); the default font until the main
// window reads it. A function so that no QFont is made before the application.
QFont& tqfont();
