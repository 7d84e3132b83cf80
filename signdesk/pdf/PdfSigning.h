// The PAdES workflow of the main window: the open PDF is signed with a visible
// signature placed on a page preview. Everything happens on a working copy in a
// private folder made for the run (mode 0700, removed whatever the outcome):
// the PDF library writes the signature revision beside the copy, the card
// signs the bytes to be signed by path, the library inserts the CMS, and the
// signed file replaces the destination only once it is complete.
//
// PdfSigning runs the steps; what it asks of the user and of the window goes
// through PdfSigningHost, and the library calls through PdfSigningCalls, so
// tests drive the whole workflow without dialogs.
#pragma once

#include "CardSession.h"
#include "Services.h"

#include <QByteArray>
#include <QString>

#include <optional>

class Signdesk;

namespace signdesk {

// What the placement dialog hands on: page from 1, the point in PDF user space
// (-1, -1: the library's automatic position).
struct PdfPlacement {
  bool accepted = false;
  bool unreadable = false;  // the preview could not load the file: no dialog was shown
  QString image, reason, location;
  double x = -1, y = -1;
  int page = 1;
};

// The time-stamping account and proxy of the stamped variant.
struct StampAccount {
  QString url, user, password;
  QString proxyHost, proxyUser, proxyPassword, proxyPort;
};

class PdfSigningHost {
 public:
  virtual ~PdfSigningHost();
  // The signer certificate choice: 1 chosen (certPem, certKeyId filled), 0 none
  // (the failure was shown).
  virtual int chooseCertificate(QByteArray& certPem, QByteArray& certKeyId) = 0;
  // The time-stamping account: 0 known (account filled), -1 cancelled.
  virtual int stampAccount(StampAccount& account) = 0;
  // The save dialog; empty: cancelled.
  virtual QString saveFileName(const QString& proposed) = 0;
  // The awareness notice when it is on: false when it was rejected.
  virtual bool awareness() = 0;
  virtual PdfPlacement place(const QString& workingCopy) = 0;
  // The PIN pad: 1 and the PIN, or 0.
  virtual int askPin(QString& pin) = 0;
  virtual void message(Prompts::Kind kind, const QString& text) = 0;
  virtual void writeLog(const QString& text) = 0;
  // The verification of the delivered file, shown in the window.
  virtual void verify(const QString& file) = 0;
  virtual void setWaitCursor(bool on) = 0;
};

// The library calls after login, and the delivering copy.
class PdfSigningCalls {
 public:
  virtual ~PdfSigningCalls();
  // The detached CMS over tosign into cms: 0 on success.
  virtual int signDetached(const QByteArray& keyId, const QString& tosign, const QString& cms);
  virtual int signDetachedStamped(const QByteArray& keyId, const QString& tosign, const QString& cms,
                                  const StampAccount& account);
  // source to destination, the destination replaced only by a complete copy: 0 on success.
  virtual int copy(const QString& source, const QString& destination);
};
PdfSigningCalls& pdfSigningCalls();

struct PdfSigningInput {
  QString file;           // the open PDF
  QString outDir;         // batch output folder (ends in "/"), empty interactively
  CardSettings card;
  bool withTimeStamp = false;
};

class PdfSigning {
 public:
  enum class End { Closing, Staying };
  PdfSigning(PdfSigningHost& host, PdfSigningCalls& calls = pdfSigningCalls(),
             CardLibrary& library = cardLibrary());
  End run(const PdfSigningInput& input);

  // The destination of the last run (empty before step 5).
  QString destination() const { return destination_; }

 private:
  // The signer certificate (PEM text and key identifier) and, for the stamped
  // variant, the time-stamping account.
  struct Signer {
    QByteArray certPem, certKeyId;
    StampAccount account;
  };
  // The steps of run, in order; each gives the run's end when it stops it.
  std::optional<End> chooseSigner(const PdfSigningInput& in, Signer& signer);
  std::optional<End> chooseDestination(const PdfSigningInput& in);
  std::optional<End> placeOnWorkingCopy(const PdfSigningInput& in, bool folderMade, const QString& working,
                                        PdfPlacement& placed);
  std::optional<End> signWorkingCopy(const PdfSigningInput& in, const Signer& signer, const QString& working,
                                     const PdfPlacement& placed, CardSession& session);
  End deliver(const PdfSigningInput& in, const QString& working);
  End fail(const QString& text, bool batchLine);
  // A refusal or a cancelled step: interactively the given end, in batch mode the
  // result lines and Closing.
  End refused(const QString& text, End interactive);
  PdfSigningHost& host_;
  PdfSigningCalls& calls_;
  CardLibrary& lib_;
  bool batch_ = false;
  QString destination_;
};

// The message for a destination isWritable refused.
QString notWritableText(const QString& destination, const QString& input);

// True when the DER CMS file's signer carries a signature time stamp.
bool cmsHasTimeStampToken(const QString& cmsPath);

// The window's run of the workflow (the two PDF actions).
void runPdfSigning(Signdesk& w, bool withTimeStamp);

}  // namespace signdesk
