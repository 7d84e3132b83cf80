/*
 * Connects the window to the cipher, the verification library, the dialogs and the operations
 * through three replaceable interfaces. Callers ask crypto(), prompts() or workflows() at the
 * moment of use and get the installed object, or a built-in one when none is installed. The
 * built-in crypto object passes its calls on to libkvcrypto and adapts the argument types. The
 * built-in prompts add plain Qt boxes and file dialogs to the richer dialogs that the base class
 * supplies.
 */
#include "Services.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "CadesSigning.h"
#include "Consapevolezza.h"
#include "CounterSigning.h"
#include "ExpiryCertDialog.h"
#include "Globals.h"
#include "MultiSigning.h"
#include "Pin.h"
#include "RisultatoFirme.h"
#include "SelezioneMult.h"
#include "TimeStamping.h"

#include <kvcrypto.h>

namespace signdesk {

// Out-of-line destructors give each interface's vtable a single home under the Itanium C++ ABI.
CryptoServices::~CryptoServices() = default;
Prompts::~Prompts() = default;

// Thanks to this fallback, an implementation that overrides openFileName alone can still answer
// filtered requests.
QString Prompts::openFilteredFileName(QWidget* parent, const QString& title, const QString& start,
                                     const QString&) {
  return openFileName(parent, title, start);
}

// The typed text reaches pin even after a cancel, so callers must go by the return value, where
// anything but 1 becomes 0.
int Prompts::askPin(QString& pin) {
  Pin pad(nullptr, 8, 8, &tqfont());
  const int result = pad.exec();
  pin = pad.pinText;
  return result == 1 ? 1 : 0;
}

// Positions in buttons match positions in labels: with three labels, a click on the second gives
// 1. For an empty list Qt adds its own OK button, which is not in buttons, so indexOf gives -1.
int Prompts::chooseCertificate(const QStringList& labels) {
  QMessageBox box;
  box.setWindowTitle(QObject::tr("Certificati di Firma"));
  box.setWindowIcon(QIcon(QStringLiteral(":/Resources/listacert.png")));
  box.setText(QObject::tr("<font color='darkgreen'><b>Scegliere il Certificato da utilizzare nel processo di "
                          "Firma</b></font>"));
  QList<QAbstractButton*> buttons;
  for (const QString& label : labels) {
    QPushButton* b = box.addButton(label, QMessageBox::ActionRole);
    b->setIcon(QIcon(QStringLiteral(":/Resources/coccarda.png")));
    buttons << b;
  }
  box.exec();
  return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

void Prompts::expiryNotice(const QString& settingsPath) {
  ExpiryCertDialog notice(nullptr, settingsPath);
  notice.exec();
}

int Prompts::awareness(QWidget* parent, const QString& document, const QString& tmpDir, const QString& labelText,
                       const QString& declarationText, const QString& settingsPath) {
  Consapevolezza notice(parent, document, tmpDir, labelText, declarationText, settingsPath);
  return notice.exec() == 1 ? 1 : 0;
}

int Prompts::chooseSigner(const QStringList& names) {
  Cs chooser(nullptr);
  chooser.cn(names);
  return chooser.exec() == 1 ? chooser.chosenRow() : -1;
}

// Closing the box or pressing Escape counts as No, the escape button Qt picks here. Changing the
// text of the Yes button leaves its standard identity intact, and the comparison relies on that.
bool Prompts::confirmOverwrite(const QString& path) {
  QMessageBox box(QMessageBox::Question, QObject::tr("Firma"),
                  QObject::tr("Il file %1 è già presente: vuoi sovrascriverlo?").arg(path),
                  QMessageBox::Yes | QMessageBox::No);
  box.button(QMessageBox::Yes)->setText(QObject::tr("Sì"));
  return box.exec() == QMessageBox::Yes;
}

// startDir goes in and four other fields come out. After a cancel the selection is left as it was.
bool Prompts::selectMultiple(MultiSelection& selection) {
  SelezioneMult dialog(nullptr);
  dialog.startDir = selection.startDir;
  if (dialog.exec() != 1) return false;
  selection.fileList = dialog.fileList;
  selection.sourceFolder = dialog.sourceFolder;
  selection.destFolder = dialog.destFolder;
  selection.addTimeStamp = dialog.addTimeStamp;
  return true;
}

void Prompts::showSignResults(QWidget* parent, const QStringList& signedList, const QStringList& failedList) {
  RisultatoFirme results(parent, signedList, failedList);
  results.exec();
}

Workflows::~Workflows() = default;

namespace {

// libkvcrypto's password cipher and verification pass-through.
class KvCryptoServices : public CryptoServices {
 public:
  int cryptPwd(const QString& password, QString& output) override { return kvCryptPwd(password, output); }
  int decryptPwd(const QString& stored, QString& output) override { return kvDecryptPwd(stored, output); }
  int initVerifier(const QByteArray& caFolder, const QByteArray& crlFolder, const QByteArray& logFile,
                   unsigned char crlDownloadMode) override {
    // The copies share their bytes with the arguments until data() detaches them, so the library
    // gets writable memory and cannot alter the caller's arrays.
    QByteArray ca = caFolder, crl = crlFolder, log = logFile;
    return pvInit_1(ca.data(), crl.data(), log.data(), crlDownloadMode);
  }
  void setUseOCSP(bool on) override { pvSetUseOCSP(on); }
  void setCheckCRL(bool on) override { pvSetCheckCRL(on); }
  void setCheckCRLTS(bool on) override { pvSetCheckCRLTS(on); }
  void setCheckCACRL(bool on) override { pvSetCheckCACRL(on); }
  void setOutput(const QByteArray& path) override {
    QByteArray p = path;
    pvSetOutput(p.data());
  }
  void setFlatOutput(bool on) override { pvSetFlatOutput(on); }
  void setHTTPProxy(const QByteArray& host, long port, const QByteArray& user, const QByteArray& password) override {
    QByteArray h = host, u = user, p = password;
    pvSetHTTPProxy(h.data(), port, u.data(), p.data());
  }
  void setServer(const QByteArray& host, int port) override {
    QByteArray h = host;
    // data() of a null array still points to an empty text, so null is tested on the argument
    // itself. Without the test, the library could not tell a missing host from an empty one.
    pvSetServer(host.isNull() ? nullptr : h.data(), port);
  }
  void skipCertificateValidityCheck(bool skip) override { pvSkipCertificateValidityCheck(skip); }
  void setVerificationTime(const char* utcTime) override {
    // The cast only drops const to fit the library's signature; a null pointer goes through as
    // null.
    pvSetVerificationTime(const_cast<char*>(utcTime));
  }
  void setCheckJuly2011Constraint(unsigned char level) override { pvSetCheckJuly2011Constraint(level); }
  int verifyDocument(const QByteArray& file, const QByteArray& second, bool extract) override {
    QByteArray f = file, s = second;  // the library takes writable, zero-terminated texts
    return pvVerifyDocument_1(f.data(), s.data(), extract);
  }
};

class QtPrompts : public Prompts {
 public:
  void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override {
    switch (kind) {
      case Information: QMessageBox::information(parent, title, text, QMessageBox::Ok); break;
      case Warning: QMessageBox::warning(parent, title, text, QMessageBox::Ok); break;
      case Critical: QMessageBox::critical(parent, title, text, QMessageBox::Ok); break;
    }
  }
  QString openFileName(QWidget* parent, const QString& title, const QString& start) override {
    return QFileDialog::getOpenFileName(parent, title, start);
  }
  QString openFilteredFileName(QWidget* parent, const QString& title, const QString& start,
                               const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, title, start, filter);
  }
  QString saveFileName(QWidget* parent, const QString& title, const QString& proposed,
                       const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
  }
};

KvCryptoServices defaultCrypto;
// This object is in force until setWorkflows installs another, not the base class with its empty
// operations.
StampWorkflows defaultWorkflows;
CryptoServices* currentCrypto = nullptr;
Prompts* currentPrompts = nullptr;
Workflows* currentWorkflows = nullptr;
QtPrompts defaultPrompts;

}  // namespace

// The pointer is read on each call, so a replacement acts from the next call on, while a reference
// taken earlier still names the old object. An installed object must be withdrawn with nullptr
// before it is destroyed.
CryptoServices& crypto() { return currentCrypto ? *currentCrypto : defaultCrypto; }
Prompts& prompts() { return currentPrompts ? *currentPrompts : defaultPrompts; }
Workflows& workflows() { return currentWorkflows ? *currentWorkflows : defaultWorkflows; }
void setCrypto(CryptoServices* services) { currentCrypto = services; }
void setPrompts(Prompts* p) { currentPrompts = p; }
void setWorkflows(Workflows* w) { currentWorkflows = w; }

}  // namespace signdesk
