// The terms of use, asked for once: the dialog that shows them with its
// acceptance box, and the start-up step that remembers the answer.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;
class QTextEdit;

namespace cardmenu {

// The installed terms document.
QString termsPath(const QString& documentsDir);

// The start-up step: nothing when "Settings/fexe" is "1"; otherwise the dialog,
// and on acceptance fexe=1 stored. False when the terms were not accepted.
bool askConsent(const QString& settingsPath, const QString& termsFile);

}  // namespace cardmenu

class Avvertenza : public QDialog {
  Q_OBJECT

 public:
  Avvertenza(QWidget* parent, const QString& termsFile);

  QTextEdit* view() const { return view_; }
  QCheckBox* acceptBox() const { return box_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  void stateChanged(int state);

 private:
  void loadTerms(const QString& termsFile);

  QTextEdit* view_ = nullptr;
  QCheckBox* box_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};
