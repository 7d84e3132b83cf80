/*
 * Gives the program one access point each for cryptography, user prompts and workflows. crypto(),
 * prompts() and workflows() return the object installed by the matching setter, or a built-in
 * default while none is installed. The default cryptography forwards to libkvcrypto, and the
 * default prompts show Qt's dialogs.
 */
#include "Services.h"

#include <QFileDialog>
#include <QMessageBox>

#include <kvcrypto.h>

namespace signdesk {

CryptoServices::~CryptoServices() = default;
Prompts::~Prompts() = default;
Workflows::~Workflows() = default;

namespace {

// libkvcrypto's functions, where the library has them (the build looks for them
// in kvcrypto.h); a missing one fails as the library would on bad input.
class KvCryptoServices : public CryptoServices {
 public:
  int cryptPwd(const QString& password, QString& output) override {
#if SIGNDESK_KV_HAS_PWD
    return kvCryptPwd(password, output);
#else
    (void)password;
    (void)output;
    return -1;
#endif
  }
  int decryptPwd(const QString& stored, QString& output) override {
#if SIGNDESK_KV_HAS_PWD
    return kvDecryptPwd(stored, output);
#else
    (void)stored;
    (void)output;
    return -1;
#endif
  }
  void setVerificationTime(const char* utcTime) override {
#if SIGNDESK_KV_HAS_PV
    pvSetVerificationTime(const_cast<char*>(utcTime));
#else
    (void)utcTime;
#endif
  }
  int verifyDocument(const QByteArray& file, const QByteArray& second, bool extract) override {
#if SIGNDESK_KV_HAS_PV
    // The copies are local so that the caller's arrays stay untouched if the library writes to its
    // arguments; they live until the call has returned.
    QByteArray f = file, s = second;  // the library takes writable, zero-terminated texts
    return pvVerifyDocument_1(f.data(), s.data(), extract);
#else
    (void)file;
    (void)second;
    (void)extract;
    // Failure is 0 here, unlike the -1 of the password functions.
    return 0;
#endif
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
    // Qt returns a null string when the user cancels, and it is passed on unchanged; the same
    // holds for saveFileName.
    return QFileDialog::getOpenFileName(parent, title, start);
  }
  QString saveFileName(QWidget* parent, const QString& title, const QString& proposed,
                       const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
  }
};

KvCryptoServices defaultCrypto;
Workflows defaultWorkflows;
// A null pointer here selects the default object.
CryptoServices* currentCrypto = nullptr;
Prompts* currentPrompts = nullptr;
Workflows* currentWorkflows = nullptr;
QtPrompts defaultPrompts;

}  // namespace

// The pointer is looked up at each call, so a replacement takes effect from the next call, but a
// reference obtained earlier still names the former object.
CryptoServices& crypto() { return currentCrypto ? *currentCrypto : defaultCrypto; }
Prompts& prompts() { return currentPrompts ? *currentPrompts : defaultPrompts; }
Workflows& workflows() { return currentWorkflows ? *currentWorkflows : defaultWorkflows; }
// Only the pointer is kept: the caller still owns the object and must keep it alive while it is
// installed. Passing nullptr restores the default. The two setters below work alike.
void setCrypto(CryptoServices* services) { currentCrypto = services; }
void setPrompts(Prompts* p) { currentPrompts = p; }
void setWorkflows(Workflows* w) { currentWorkflows = w; }

}  // namespace signdesk
