// The token information dialog: model, serial number, label and manufacturer of
// the token named for token mode in the settings, read without a PIN.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace cardmenu {

struct TokenFields {
  QString model, serial, label, manufacturer;  // as the token pads them, blanks kept
};

// Opens the module's slot, reads the fields and closes the library again. Empty
// fields when there is no module path, the path does not fit the library's
// buffer, or the token cannot be opened.
TokenFields readTokenFields(const QString& modulePath, unsigned long slot);

}  // namespace cardmenu

class InfoCarta : public QDialog {
  Q_OBJECT

 public:
  InfoCarta(QWidget* parent, const QString& settingsPath);

  QLabel* modelValue() const { return model_; }
  QLabel* serialValue() const { return serial_; }
  QLabel* labelValue() const { return label_; }
  QLabel* manufacturerValue() const { return manufacturer_; }

 public slots:
  void ok();

 private:
  QLabel* model_ = nullptr;
  QLabel* serial_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* manufacturer_ = nullptr;
};
