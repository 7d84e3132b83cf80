// Joining a detached time stamp (.tsr/.tst) and the CAdES envelope it covers
// into one .m7m or .tsd (AssociaMarca), and splitting an .m7m or .tsd back into
// its envelope and stamp (SeparaMarca). The rules are plain functions; the
// dialogs only read their fields and show the outcome.
#pragma once

#include "Services.h"

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLineEdit;
class QPushButton;
class Signdesk;

namespace signdesk {

// What a check or a write ended with: the box to show, and whether the dialog ends.
struct Outcome {
  Prompts::Kind kind = Prompts::Information;
  QString title, text;
  bool done = false;
};

// The output proposed from the chosen stamp or envelope (Settings/Associa,
// Settings/extRidottaTSD).
QString associationProposal(const QString& chosen, const QString& associa, const QString& extRidotta);
// Checks the three paths (blanks trimmed), has the verifier confirm that the stamp
// covers exactly that envelope, then writes the container the output's ending names.
Outcome associate(const QString& stamp, const QString& envelope, const QString& output);

// The names proposed for the envelope and stamp of the current file.
struct SeparationNames {
  QString envelope, stamp;
};
SeparationNames separationProposal(const QString& current, const QString& extRidotta);
// The base the verifier extracts a container's parts under: the file name cut at
// its last "." and then before the first ".p7m", ".m7m" or ".tsd" (any case).
QString extractionBase(const QString& fileName);
// Checks the two outputs, extracts the container's parts into a fresh private
// folder under tmpDir and copies them to the outputs (each replaced only whole).
Outcome separate(const QString& current, const QString& envelopeOut, const QString& stampOut, const QString& tmpDir);

class AssociaMarca : public QDialog {
  Q_OBJECT

 public:
  explicit AssociaMarca(QWidget* parent = nullptr);
  QLineEdit *stampEdit, *envelopeEdit, *outputEdit;
  QPushButton *okButton, *cancelButton;

 public slots:
  void browseTSR();
  void browseP7M();
  void browseMIME();
  void okClicked();
  void rejectClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* createButton(const QString& text, const char* member);
  void chosen(QLineEdit* field, const QString& name);
};

class SeparaMarca : public QDialog {
  Q_OBJECT

 public:
  explicit SeparaMarca(QWidget* parent = nullptr);
  QLineEdit *envelopeEdit, *stampEdit;
  QPushButton *okButton, *cancelButton;

 public slots:
  void browseP7M();
  void browseTSR();
  void okClicked();
  void rejectClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* createButton(const QString& text, const char* member);
};

void associaMarca();
void separaMarca(Signdesk& w);

}  // namespace signdesk
