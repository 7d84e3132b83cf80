// Time stamps of the main window: the request layer over libkvcrypto's
// time-stamp calls (domark, domarkMult, doSignFileT, domarkHash), the output
// names, the time stamp of a file (mark) and sign and time-stamp (signAndMark).
// Requests run under the shell's operation guard, so no other operation enters
// the library while its event loop waits for the service.
#pragma once

#include "CadesSigning.h"

#include <QByteArray>
#include <QString>

class Signdesk;

namespace signdesk {

// The reply buffer of every request: big enough for a reply whose token carries
// the TSA's certificates (the library takes the capacity from the size passed).
constexpr long kStampReplySize = 16384;

enum class StampMode { TimeStamp, SignAndStamp };

// The text after the first "DESCR=" of a reply; empty without one.
QString serviceDescription(const QByteArray& reply);
// The window's service URL, or the default endpoint when it is empty.
QString stampServiceUrl(const Signdesk& w);
// The library failure text of the last library error.
QString lastLibraryFailure();

// Settings/FirmaMarca as it is applied: "CADES-T", "TSD", and "M7M" for every
// other value (the kind an unknown value requests).
QString signAndStampKind(const QString& firmaMarca);
// The name replaced in its last four characters.
QString replaceLastFour(const QString& name, const QString& ending);
// mark() on an envelope: the proposed output (Settings/Marca, Settings/extRidottaTSD).
QString markOutputName(const QString& name, const QString& marca, const QString& extRidotta);
// mark() in batch mode: outDir + file name, ".p7m" replaced by (or ".m7m" appended).
QString markBatchOutput(const QString& outDir, const QString& file);
// signAndMark(): the output of the current file for a kind (signAndStampKind).
QString signAndMarkOutputName(const QString& file, const QString& kind, const QString& extRidotta);
// Multiple signing with time stamps: the target from the base name.
QString multiStampTarget(const QString& base, bool inputIsP7m, const QString& kind, const QString& extRidotta);

// The request layer. Results: 0 success; 255 the account prompt was cancelled
// (nothing requested); otherwise the library's result, and message holds the
// service's description when the reply carried one.
int domark(Signdesk& w, const QString& input, const QString& output, QString& message, StampMode mode);
// domark in the sign-and-stamp mode without the account prompt (asked once per
// run by multiple signing): never 255.
int domarkMult(Signdesk& w, const QString& input, const QString& output, QString& message);
int doSignFileT(const QByteArray& input, const QByteArray& output, const QByteArray& keyId, const char* digest,
                const Signdesk& w, char* reply, long replySize, bool inputIsEnvelope);
int domarkHash(Signdesk& w, const QByteArray& data, QByteArray& reply, QString& message);

// The detached stamp of a file: 0 and the reply text, or the library's result
// and the text to show ("Identificativo e/o Password errati" for code 4300).
int markFile(Signdesk& w, const QString& file, QByteArray& reply, QString& message);

void mark(Signdesk& w);
void signAndMark(Signdesk& w);

// The workflows of the window: card signing and the time-stamp operations.
class StampWorkflows : public CardWorkflows {
 public:
  // Installs the sign-and-time-stamp loop of multiple signing.
  StampWorkflows();
  void mark(Signdesk& w) override;
  void signAndMark(Signdesk& w) override;
  void impTS(Signdesk& w) override;
  void dispTS(Signdesk& w) override;
  void associaMarca(Signdesk& w) override;
  void separaMarca(Signdesk& w) override;
};

}  // namespace signdesk
