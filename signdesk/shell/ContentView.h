// Viewing and saving the content of the current file: for an envelope the
// document inside it (which verification writes into the temporary folder), for
// any other file the file itself.
#pragma once

#include <QString>

class QWidget;

namespace signdesk {

// Starts xdg-open with the path as its one argument (no shell) and waits for it.
// Its outcome is not reported; returns 0.
int ShellExecute(char* path);

class ContentView {
 public:
  // tmpDir: the program's temporary folder; parent: the boxes' parent;
  // resetTime: verify at the present time (false: keep a verification time the
  // user chose, as the awareness notice does).
  ContentView(const QString& tmpDir, QWidget* parent, bool resetTime = true)
      : tmpDir_(tmpDir), parent_(parent), resetTime_(resetTime) {}

  QString contentPath(const QString& file) const;

  // Verifies an envelope into the temporary folder for its content. A content
  // file of that name left by an earlier envelope is removed first, so a failed
  // extraction never shows someone else's document. False after the critical box
  // when the verification threw.
  bool verifyForContent(const QString& file, bool extract);

  void viewDoc(const QString& file);
  void extract(const QString& file);

 private:
  QString tmpDir_;
  QWidget* parent_;
  bool resetTime_;
};

}  // namespace signdesk
