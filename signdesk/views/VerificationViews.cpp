#include "VerificationViews.h"

#include "CardSession.h"
#include "CertificateDetails.h"
#include "DialogRunner.h"
#include "Exception.h"
#include "Globals.h"
#include "OutlineView.h"
#include "Pkcs7Note.h"
#include "ReportReader.h"
#include "ResultTables.h"
#include "RevocationCheck.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"
#include "TreeModel.h"
#include "VerifyAtDate.h"

#include <orvo/InstallPaths.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeView>
#include <QXmlStreamReader>

namespace signdesk {

VerificationViews::~VerificationViews() = default;

QAbstractItemModel* VerificationViews::outlineModel(const QString& text, QObject* parent) {
  return new TreeModel(text, parent);
}

namespace {

const char* const kVerifyFailed = "Errore nella verifica del file";

// The critical box of a failed run, without parent; the wait cursor the caller
// set is lifted while it is open and set again afterwards.
void errorBox(const QString& text) {
  const bool waiting = QApplication::overrideCursor() != nullptr;
  if (waiting) QApplication::restoreOverrideCursor();
  prompts().message(nullptr, Prompts::Critical, QStringLiteral("Errore"), text);
  if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
}

// A decimal port; 0 (the default port) for anything else.
int portNumber(const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok, 10);
  return ok && port >= 0 && port <= 65535 ? port : 0;
}

}  // namespace

QString firstErrorMessage(const QString& report) {
  static const QString open = QStringLiteral("<errorMessage");
  static const QString close = QStringLiteral("</errorMessage>");
  int at = 0;
  for (;;) {
    at = report.indexOf(open, at);
    if (at < 0) return QString();
    const int after = at + open.size();
    if (after < report.size() && (report.at(after) == QLatin1Char('>') || report.at(after) == QLatin1Char('/') ||
                                  report.at(after).isSpace()))
      break;
    at = after;  // a longer tag name
  }
  const int tagEnd = report.indexOf(QLatin1Char('>'), at);
  if (tagEnd < 0) return QString();
  if (report.at(tagEnd - 1) == QLatin1Char('/')) return QStringLiteral("");  // <errorMessage/>
  const int end = report.indexOf(close, tagEnd);
  const QString raw = report.mid(tagEnd + 1, end < 0 ? -1 : end - tagEnd - 1);
  // The element's text with its entities and character references resolved; a
  // text that does not read as XML is taken as it stands.
  QXmlStreamReader xml(QStringLiteral("<m>") + raw + QStringLiteral("</m>"));
  if (xml.readNextStartElement()) {
    const QString text = xml.readElementText();
    if (!xml.hasError()) return text;
  }
  return raw;
}

void LibraryViews::initProVer(Signdesk& w) {
  CryptoServices& lib = crypto();
  // The user's CA list (with the system's added by the library), CRL cache and log.
  const QByteArray caFolder = QByteArray::fromStdString(orvo::userFolder(orvo::UserDir::Data));
  const QByteArray log = QByteArray::fromStdString(orvo::userLogFile("LOGproVer.log"));
  // Mode 2: a CRL is downloaded when the cached copy has expired.
  if (lib.initVerifier(caFolder, caFolder, log, 2) == 0) throw Exception(Exception::VerifierInit);
  lib.setUseOCSP(true);
  lib.setCheckCRL(false);
  lib.setCheckCRLTS(false);
  lib.setCheckCACRL(false);
  lib.setOutput(QFile::encodeName(w.reportFile));
  lib.setFlatOutput(false);  // one element per line: the run and the outline read it so
  if (!w.portProxy.isEmpty()) {
    bool ok = false;
    const long port = w.portProxy.toLong(&ok, 10);
    lib.setHTTPProxy(w.nameProxy.toLatin1(), ok ? port : 0, w.userProxy.toLatin1(), w.pwdProxy.toLatin1());
  }
}

int LibraryViews::doverify(Signdesk& w, const QString& file, QString& output, const QString& second) {
  w.verifiedFile = file;
  CryptoServices& lib = crypto();
  const QByteArray input = QFile::encodeName(file);
  QString server, port;
  {
    orvo::SettingsFile ini(signdeskINI);
    server = ini.value(QStringLiteral("Settings/remoteServer")).toString();
    port = ini.value(QStringLiteral("Settings/portServer")).toString();
  }
  // Every run states where it verifies: a cleared server key means local
  // verification with the validity periods checked again.
  if (!server.isEmpty()) {
    lib.setServer(server.toLatin1(), portNumber(port));
    lib.skipCertificateValidityCheck(true);
  } else {
    lib.setServer(QByteArray(), 0);
    lib.skipCertificateValidityCheck(false);
  }
  lib.setVerificationTime(nullptr);
  const QByteArray secondPath = QFile::encodeName(second.isEmpty() ? userTmpDir : second);
  const int r = lib.verifyDocument(input, secondPath, false);

  w.crlButton->setIcon(QIcon(QStringLiteral(":/Resources/warning_yellow.png")));
  w.crlToolBar->setVisible(true);

  QFile report(w.reportFile);
  const bool opened = report.open(QIODevice::ReadOnly | QIODevice::Text);
  const QString text = opened ? QString::fromUtf8(report.readAll()) : QString();
  if (r != 0) {
    if (opened) {
      output = text;
      w.viewSintButton->setText(Signdesk::tr("Visualizzazione tabellare"));
      w.viewSint();
    } else {
      QByteArray error;
      long code = 0;
      cardLibrary().lastError(error, code);
      output = libraryFailureText(error, code);
      // No view of an earlier file stays under this one.
      w.setEmptyOutline();
      errorBox(output);
    }
    return 0;
  }

  w.setEmptyOutline();
  if (!opened) {
    output = QString::fromLatin1(kVerifyFailed);
    errorBox(output);
    return -1;
  }
  const QString message = firstErrorMessage(text);
  if (!message.isNull())
    output = QString::fromLatin1(kVerifyFailed) + QLatin1Char('\n') + message;
  else if (output.isEmpty())
    output = QString::fromLatin1(kVerifyFailed);
  if (!output.toLower().contains(QLatin1String("il file non contiene nessuna xml signature"))) errorBox(output);
  return -1;
}

void LibraryViews::viewSint(Signdesk& w) {
  QPushButton* b = w.viewSintButton;
  if (b->text() == Signdesk::tr("Visualizzazione tabellare")) {
    b->setText(Signdesk::tr("Visualizzazione ad albero"));
    b->setToolTip(Signdesk::tr("Visualizza in formato ad albero"));
    b->setIcon(QIcon(QStringLiteral(":/Resources/dett.png")));
    showVerifyTab(w);
  } else {
    b->setText(Signdesk::tr("Visualizzazione tabellare"));
    b->setToolTip(Signdesk::tr("Visualizza in formato tabellare"));
    b->setIcon(QIcon(QStringLiteral(":/Resources/sint.png")));
    showVerify(w);
  }
}

void LibraryViews::showVerifyTab(Signdesk& w) {
  {
    QFile report(w.reportFile);
    if (!report.open(QIODevice::ReadOnly)) throw Exception(Exception::VerifyResultRead);
  }
  w.signatureRows.clear();
  w.timeStampRows.clear();
  ReportReader(w.signatureRows, w.timeStampRows).parseXmlProVer(w.reportFile);

  QTableWidget* signatures = makeSignatureTable(w.signatureRows, documentKind(curFile, w.verifiedFile));
  QTableWidget* timeStamps = makeTimeStampTable(w.timeStampRows);
  QObject::connect(signatures, &QTableWidget::cellDoubleClicked, &w, &Signdesk::doubleClickTab);
  QObject::connect(signatures, &QTableWidget::cellClicked, &w, &Signdesk::esitopkcs7);
  QObject::connect(signatures, &QTableWidget::cellClicked, &w, &Signdesk::verificaAllaData);
  QObject::connect(timeStamps, &QTableWidget::cellDoubleClicked, &w, &Signdesk::doubleClickTabTS);
  tableWidget = signatures;
  tableWidgetTS = timeStamps;
  // The tables go with the central view that holds them; the pointers do not
  // outlive them.
  QObject::connect(signatures, &QObject::destroyed, [signatures] {
    if (tableWidget == signatures) tableWidget = nullptr;
  });
  QObject::connect(timeStamps, &QObject::destroyed, [timeStamps] {
    if (tableWidgetTS == timeStamps) tableWidgetTS = nullptr;
  });
  QWidget* area = makeResultArea(signatures, timeStamps, !w.timeStampRows.empty(), tqfont());
  // The outline, when it was the central view, goes with it.
  if (w.outlineView && w.centralWidget() == w.outlineView) w.outlineView = nullptr;
  w.setCentralWidget(area);
}

namespace {

// The details of the certificate in the hidden column of a row.
void showCertificate(Signdesk& w, QTableWidget* table, int row, int certificateColumn, int timeStamp) {
  const QTableWidgetItem* item = table ? table->item(row, certificateColumn) : nullptr;
  const QString certificate = item ? item->text() : QString();
  if (certificate.isEmpty()) {
    prompts().message(&w, Prompts::Critical, QStringLiteral("SignDesk"), QStringLiteral("Certificato non presente"));
    return;
  }
  ShowCerts dialog(&w, certificate, row, timeStamp);
  runDialog(dialog);
}

}  // namespace

void LibraryViews::doubleClickTab(Signdesk& w, int row, int column) {
  if (column == 16) showCertificate(w, tableWidget, row, 17, 0);
}

void LibraryViews::doubleClickTabTS(Signdesk& w, int row, int column) {
  if (column == 7) showCertificate(w, tableWidgetTS, row, 8, 1);
}

void LibraryViews::esitopkcs7(Signdesk& w, int row, int column) { esitoPkcs7(w, row, column); }

void LibraryViews::verificaAllaData(Signdesk& w, int row, int column) {
  signdesk::verificaAllaData(w, row, column);
}

void LibraryViews::checkCRL(Signdesk& w) { signdesk::checkCRL(w); }

namespace {
LibraryViews libraryViews;
VerificationViews* current = nullptr;
}  // namespace

VerificationViews& verificationViews() { return current ? *current : libraryViews; }
void setVerificationViews(VerificationViews* views) { current = views; }

}  // namespace signdesk
