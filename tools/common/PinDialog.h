// The dialog of the three PIN programs: three masked fields, the button box, the
// checks and the device sequence of PinOperation on OK.
#pragma once

#include <QDialog>
#include <QString>

#include "PinOperation.h"
#include "ToolSettings.h"

class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace tools {

class PinDialog : public QDialog {
  Q_OBJECT

 public:
  // Throws Exception 2 when the settings file does not exist. device: the library
  // calls (nullptr: the compiled-in library).
  PinDialog(PinKind kind, const QString& settingsFile, const QString& atrTable, QWidget* parent = nullptr,
            CardDevice* device = nullptr);
  ~PinDialog() override;

  QLineEdit* field(int row) const { return fields_[row]; }
  QDialogButtonBox* buttonBox() const { return buttonBox_; }

 public slots:
  void ok();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void readSettings();

  PinKind kind_;
  ToolSettings settings_;
  QString atrTable_;
  Look look_;
  CardDevice* device_;
  KvDevice ownDevice_;
  QGroupBox* group_ = nullptr;
  QLabel* labels_[3] = {};
  QLineEdit* fields_[3] = {};
  QDialogButtonBox* buttonBox_ = nullptr;
  QString current_, fresh_, repeated_;
};

}  // namespace tools
