// The certificate details dialog ("Configurazioni") of a row of the result
// tables: whom the certificate was issued to and by, its validity, key usage,
// serial number and limits, read from the row's cells (and the certificate
// itself for key usage and a time stamp's serial); it saves the certificate
// text.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCloseEvent;
class QDialogButtonBox;
class QLabel;
class QTableWidget;
class QTabWidget;

namespace signdesk {

// The names of the key-usage bits of the first key-usage byte, in the dialog's
// order, joined by ", ".
QString keyUsageText(unsigned char usage);
// The key-usage text of a certificate (PEM or DER); empty when it cannot be
// read.
QString certificateKeyUsage(const QByteArray& certificate);
// A time-stamping certificate's serial in lower-case hexadecimal; empty when it
// cannot be read, is 0 or is longer than four bytes.
QString certificateSerial(const QByteArray& certificate);

// The thirteen data lines of the page, in order, as rich text (values escaped).
QStringList detailLines(const QTableWidget& table, int row, bool timeStamp, const QString& certificate);

class ShowCertsTab : public QWidget {
 public:
  ShowCertsTab(QWidget* parent, const QString& certificate, int row, int timeStamp);
  QList<QLabel*> labels;  // the thirteen data lines, then the note
};

class ShowCerts : public QDialog {
  Q_OBJECT

 public:
  ShowCerts(QWidget* parent, const QString& certificate, int row, int timeStamp);
  ShowCertsTab* page() const { return page_; }

 protected slots:
  void closeEvent(QCloseEvent* event) override;
  void okClicked();
  void rejectClicked();

 private:
  void writeSettings();

  QString certificate_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  ShowCertsTab* page_;
};

}  // namespace signdesk
