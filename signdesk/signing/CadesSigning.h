// The card workflows of the main window: the signer certificate choice and the
// CAdES signing of the current file (a new attached .p7m, or a parallel signature
// added to a .p7m in place), interactive or in batch mode.
#pragma once

#include "Services.h"

#include <QString>

class Signdesk;

namespace signdesk {

// 209,715,200 bytes: the largest file that is signed.
constexpr qint64 kMaxSignSize = 209715200;

// Reads the token's certificate list and chooses the signer into certPem and
// certKeyId; 1, or 0 after the failure was shown (batch: also written as
// "-1" and the text).
int getCertificate(Signdesk& w);

// The wait cursor, restored on every path out of a scope.
struct WaitCursor {
  WaitCursor();
  ~WaitCursor();
};

// The expiry notice, shown with the wait cursor taken off meanwhile.
void expiryNoticeWithoutWait();

// Started with a file and "CLOSE": closes the window and ends the program.
void finishBatch(Signdesk& w);

// "Operazione annullata": a batch run whose user cancelled a dialog.
extern const char* const kCancelledText;

// A batch run ends at every refusal, or the program calling it waits for ever:
// the result lines "-1" and text, then the program ends as after any failure.
// Nothing outside batch mode.
void endBatchRefused(Signdesk& w, const QString& text);

// Verifies a signing workflow's own output (the result views show it). A failed
// verification is a failed signing: doverify has shown its box, and a batch run
// gets "-1" and the verification's text. true when the output verified.
bool verifySignedOutput(Signdesk& w, const QString& file);

// Why an output cannot be written, the first cause that applies (name length,
// path length, size, anything else); shown names the file in the length texts.
QString unwritableText(const QString& output, const QString& shown, bool pathFits);

class CardWorkflows : public Workflows {
 public:
  void sign(Signdesk& w) override;
  void counterSign(Signdesk& w) override;
  void multiSign(Signdesk& w) override;
  // PdfSigning.cpp.
  void signPDF(Signdesk& w) override;
  void signAndMarkPDF(Signdesk& w) override;
};

}  // namespace signdesk
