// sealBox's window: the files to encrypt, the destination folder and the
// certificate's location (the token only), over BoxWindow.
#pragma once

#include "BoxWindow.h"

class QComboBox;

namespace tools {

class SealBox : public BoxWindow {
  Q_OBJECT

 public:
  SealBox(const QString& settingsFile, const QStringList& files, QWidget* parent = nullptr, bool delayedStart = true);

  // The run's lists, handed over by parametriScelti().
  QStringList runFiles, runOutputs;

 public slots:
  void browse_1();
  void browse_1_1();
  void okClicked();
  void parametriScelti();
  void Cifra();
  void updateLocationsTable();

 private:
  QComboBox* location_ = nullptr;
};

}  // namespace tools
