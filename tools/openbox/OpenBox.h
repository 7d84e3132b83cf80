// openBox's window: the backups to open and the destination folder, over
// BoxWindow.
#pragma once

#include "BoxWindow.h"

namespace tools {

class OpenBox : public BoxWindow {
  Q_OBJECT

 public:
  OpenBox(const QString& settingsFile, const QStringList& files, QWidget* parent = nullptr, bool delayedStart = true);
  ~OpenBox() override;

  const QStringList& outputs() const { return outputs_; }

 public slots:
  void browseDec_1();
  void browseDec_1_1();
  void okClicked();
  void parametriDecifraturaScelti();
  void DeCifra();

 private:
  QStringList runFiles_, runOutputs_;
};

}  // namespace tools
