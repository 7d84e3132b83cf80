// The PIN pad of the suite's programs: a masked field, ten digit keys,
// "Indietro", "Cancella", "Ok" and "Annulla". It only collects the PIN; the
// caller hands pinText to the card.
//
// With minDigits == maxDigits (signdesk: 8) the pad accepts exactly that many
// digits, "Ok" is the default button and Escape cancels. With minDigits <
// maxDigits it is the utility programs' variable-length pad: it accepts
// minDigits..maxDigits digits, Enter and Return accept, and Escape and every
// other key reaching the pad are ignored.
//
// The field takes the characters 0-9 only (no sign, no group separators), never
// more than maxDigits of them.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

class Button;
class QLabel;

// Overwrites the characters of text where they are stored, so that every copy
// sharing them (Qt's strings share their storage) reads zeros, then empties it.
// Static text (a literal) is only emptied.
void wipeText(const QString& text);
class QLineEdit;
class QPushButton;
class QValidator;

class Pin : public QDialog {
  Q_OBJECT

 public:
  // font: the program font given to the keys, the label and (4 points larger) to
  // the field and the larger keys; null: the application font, not set on the
  // digit keys.
  explicit Pin(QWidget* parent = nullptr, int minDigits = 8, int maxDigits = 8, const QFont* font = nullptr);

  QString pinText;  // null until "Ok" accepts; empty after "Annulla"
  ~Pin() override;

  // For callers and tests that drive the pad.
  QLineEdit* field() const { return pinEdit; }
  Button* digitKey(int digit) const { return digits[digit]; }
  Button* backspaceKey() const { return backspaceButton; }
  Button* clearKey() const { return clearButton; }
  QPushButton* okButton() const { return okBtn; }
  QPushButton* cancelButton() const { return cancelBtn; }
  bool variableLength() const { return minDigits_ != maxDigits_; }

 public slots:
  void digitClicked();
  void clear();
  void backspaceClicked();
  void okClicked();
  void rejectClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  Button* createButton(const QString& text, const QColor& color, const char* member);

  int minDigits_;
  int maxDigits_;
  bool ownFont_;
  QFont font_;
  QValidator* validator = nullptr;
  QLineEdit* pinEdit = nullptr;
  QLabel* pinLabel = nullptr;
  Button* digits[10] = {};
  Button* backspaceButton = nullptr;
  Button* clearButton = nullptr;
  QPushButton* okBtn = nullptr;
  QPushButton* cancelBtn = nullptr;
  // Shares the field's text, so that each version the field drops is wiped
  // before it is freed; pinText shares the last one.
  QString shown_;
  void fieldChanged();
};
