// The notice that a signature takes its date and time from the PC clock: the
// current local time and UTC, refreshed every second, with "&Conferma Firma"
// (accept) and "&Annulla" (reject, the default). No workflow opens it.
#pragma once

#include <QDialog>

class QCloseEvent;
class QPushButton;
class QTextEdit;
class QTimer;

namespace signdesk {

class MsgSTime : public QDialog {
  Q_OBJECT

 public:
  explicit MsgSTime(QWidget* parent);
  ~MsgSTime() override;

  QTextEdit* text() const { return text_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  // Rewrites the text with the times of now.
  void update();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QTextEdit* text_;
  QPushButton* confirm_;
  QPushButton* cancel_;
  QTimer* timer_;
};

}  // namespace signdesk
