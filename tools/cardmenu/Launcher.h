// What the launcher does outside its window: the paths of the installed programs
// and documents, starting a program, a document or a web page, ending the
// process, and its log lines. The starting goes through one seam that tests
// replace with a recorder.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace cardmenu {

class Starter {
 public:
  virtual ~Starter() = default;
  // Starts the program with the arguments and returns at once. The child is
  // detached: it neither waits on the launcher nor ends with its window.
  virtual void startProgram(const QString& program, const QStringList& arguments);
  // Opens a web address in the desktop's browser (the result is not checked).
  virtual void openUrl(const QUrl& url);
  // Ends the process at once with the status, the window left as it is.
  virtual void endProcess(int status);
};
Starter& starter();
void setStarter(Starter* s);  // nullptr: the real one

// A program of the suite (or one the launcher only starts) in the programs' folder.
QString programPath(const QString& name, const QString& binDir);
// An installed document in the documentation folder.
QString documentPath(const QString& name, const QString& documentsDir);

// Starts program with argument as its one argument, or with none when the
// argument is null. Returns 0 in every case.
int ShellExecute(const QString& program, const QString& argument = QString());
// Opens a document with xdg-open.
void openDocument(const QString& path);

// Appends "<time> - <text>" to the card library's log file when that file
// exists; the launcher never creates it.
void PrintLog(const char* text);
QString logFilePath();
void setLogFilePath(const QString& path);  // empty: the installed one

}  // namespace cardmenu
