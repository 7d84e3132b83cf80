// The seams of signdesk towards code that is not part of this window:
//  - CryptoServices: the settings-password cipher and the verification
//    pass-through of libkvcrypto (kvCryptPwd, kvDecryptPwd and the pv functions
//    of the verification set-up and run);
//  - Prompts: every message box and file dialog;
//  - Workflows: the signing and time-stamping operations the actions start.
// Each has a process-wide current implementation; tests install doubles.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;
class Signdesk;

namespace signdesk {

struct MultiSelection;

class CryptoServices {
 public:
  virtual ~CryptoServices();
  // 0 on success (output filled), non-zero on failure.
  virtual int cryptPwd(const QString& password, QString& output) = 0;
  virtual int decryptPwd(const QString& stored, QString& output) = 0;
  // Sets the verification library up (pvInit_1): CA list and CRL cache folders,
  // log file, CRL download mode; non-zero on success.
  virtual int initVerifier(const QByteArray& caFolder, const QByteArray& crlFolder, const QByteArray& logFile,
                           unsigned char crlDownloadMode) = 0;
  virtual void setUseOCSP(bool on) = 0;
  virtual void setCheckCRL(bool on) = 0;
  virtual void setCheckCRLTS(bool on) = 0;
  virtual void setCheckCACRL(bool on) = 0;
  // The report file, in the local 8-bit encoding.
  virtual void setOutput(const QByteArray& path) = 0;
  virtual void setFlatOutput(bool on) = 0;
  virtual void setHTTPProxy(const QByteArray& host, long port, const QByteArray& user,
                            const QByteArray& password) = 0;
  // A null host returns to local verification; port 0: the server's default.
  virtual void setServer(const QByteArray& host, int port) = 0;
  virtual void skipCertificateValidityCheck(bool skip) = 0;
  // utcTime: null clears the verification time.
  virtual void setVerificationTime(const char* utcTime) = 0;
  // Level of the rule on plain PKCS#7 signatures made after 30 June 2011 (0 off,
  // 1, 2 the library's default).
  virtual void setCheckJuly2011Constraint(unsigned char level) = 0;
  // Non-zero when the verification succeeded; paths in the local 8-bit encoding.
  virtual int verifyDocument(const QByteArray& file, const QByteArray& second, bool extract) = 0;
};

class Prompts {
 public:
  enum Kind { Information, Warning, Critical };
  virtual ~Prompts();
  virtual void message(QWidget* parent, Kind kind, const QString& title, const QString& text) = 0;
  // Empty text: cancelled.
  virtual QString openFileName(QWidget* parent, const QString& title, const QString& start) = 0;
  // The same with a name filter ("Marca Temporale (*.tsr *.tst)"); the default
  // leaves the filter out.
  virtual QString openFilteredFileName(QWidget* parent, const QString& title, const QString& start,
                                       const QString& filter);
  virtual QString saveFileName(QWidget* parent, const QString& title, const QString& proposed,
                               const QString& filter) = 0;
  // The PIN pad: 1 and the PIN, or 0 when cancelled.
  virtual int askPin(QString& pin);
  // The signer certificate chooser: the index of the label clicked, -1 for none.
  virtual int chooseCertificate(const QStringList& labels);
  // The notice of a signer certificate near its end, waited for.
  virtual void expiryNotice(const QString& settingsPath);
  // The awareness notice (Consapevolezza): 1 confirmed, 0 cancelled.
  virtual int awareness(QWidget* parent, const QString& document, const QString& tmpDir, const QString& labelText,
                        const QString& declarationText, const QString& settingsPath);
  // The countersigning chooser over the signers' names: the row chosen, -1 cancelled.
  virtual int chooseSigner(const QStringList& names);
  // "Il file %1 è già presente: vuoi sovrascriverlo?": true for Yes.
  virtual bool confirmOverwrite(const QString& path);
  // Multiple signing: the selection dialog (false: cancelled) and the result dialog.
  virtual bool selectMultiple(MultiSelection& selection);
  virtual void showSignResults(QWidget* parent, const QStringList& signedList, const QStringList& failedList);
};

// Operations of the later workflows; the default does nothing.
class Workflows {
 public:
  virtual ~Workflows();
  virtual void sign(Signdesk&) {}
  virtual void mark(Signdesk&) {}
  virtual void signAndMark(Signdesk&) {}
  virtual void signPDF(Signdesk&) {}
  virtual void signAndMarkPDF(Signdesk&) {}
  virtual void counterSign(Signdesk&) {}
  virtual void multiSign(Signdesk&) {}
  virtual void impTS(Signdesk&) {}
  virtual void dispTS(Signdesk&) {}
  virtual void associaMarca(Signdesk&) {}
  virtual void separaMarca(Signdesk&) {}
};

CryptoServices& crypto();
Prompts& prompts();
Workflows& workflows();
// nullptr restores the default. The caller keeps ownership.
void setCrypto(CryptoServices* services);
void setPrompts(Prompts* prompts);
void setWorkflows(Workflows* workflows);

}  // namespace signdesk
