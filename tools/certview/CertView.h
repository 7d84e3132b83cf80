// certView's dialog: one row per signing certificate (rosette when its authority
// is trusted); a press on a row's icon opens the certificate in the desktop viewer.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <vector>

#include "CertRows.h"
#include "ToolSettings.h"

class QDialogButtonBox;
class QLabel;
class QVBoxLayout;

namespace tools {

class CertView : public QDialog {
  Q_OBJECT

 public:
  CertView(const QString& settingsFile, const QString& atrTable, QWidget* parent = nullptr, bool delayedStart = true);

  const std::vector<QLabel*>& iconLabels() const { return iconLabels_; }
  const std::vector<QLabel*>& nameLabels() const { return nameLabels_; }
  const std::vector<CertRow>& rows() const { return rows_; }
  // The viewer launcher; tests name a recording one.
  QString viewer = QStringLiteral("xdg-open");

 public slots:
  void doit();
  void cancel();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void readSettings();
  void writeSettings();

  ToolSettings settings_;
  QString atrTable_;
  Look look_;
  QIcon plain_, trustedIcon_;
  QVBoxLayout* rowsLayout_ = nullptr;
  QDialogButtonBox* buttonBox_ = nullptr;
  std::vector<QLabel*> iconLabels_, nameLabels_;
  std::vector<CertRow> rows_;
};

}  // namespace tools
