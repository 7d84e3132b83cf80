/*
 * Carries out time stamping of the current file, alone or after signing it, and gives the
 * multiple-signing loop and the hash stamping their requests. The attached kinds come together in
 * request(), which picks the library call from the mode and the settings, while detached stamps go
 * through markFile and domarkHash. The workflows choose and check the output name first, then call
 * the service, and then verify and report. Result 255 is kept for an account prompt that gave no
 * account, and it is not reported as an error. For signing, the card session must stay open until
 * the stamp request is over, because the CADES-T kind signs within that request.
 */
#include "TimeStamping.h"

#include "Association.h"
#include "CadesSigning.h"
#include "CardSession.h"
#include "Consapevolezza.h"
#include "FileRules.h"
#include "Globals.h"
#include "MultiSigning.h"
#include "MultiStamping.h"
#include "OperationGuard.h"
#include "SafeCopy.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"
#include "StartSettings.h"
#include "TimeStampAccount.h"
#include "TimeStampCredit.h"
#include "VerificationViews.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <CadesAddSign.h>
#include <CadesSign.h>
#include <CadesT.h>
#include <TimeStampClient.h>
#include <TsContainers.h>
#include <kvcrypto.h>

#include <vector>

namespace signdesk {

namespace {

const char kServiceTitle[] = "Servizio di Marcatura Temporale";
const char kSignStampTitle[] = "Servizio di Firma e Marca Temporale";
const char kEightBlanks[] = "        ";
// The service's refusal of the account: 3000 plus its ERRNO 1300.
constexpr long kAccountRefused = 4300;

// A missing key gives an empty string, which the comparisons in these workflows treat as M7M.
QString setting(const char* key) {
  return orvo::SettingsFile(signdeskINI).value(QLatin1String(key), QString()).toString();
}

bool batch(const Signdesk& w) { return !w.outDir.isEmpty(); }

void closingRule(Signdesk& w) { finishBatch(w); }

// The library takes plain char pointers, so callers keep the returned array in a variable for the
// length of the call.
QByteArray path8(const QString& path) { return QFile::encodeName(QDir::toNativeSeparators(path)); }

// The values every request carries, as the library takes them.
struct Carried {
  // Owns the bytes behind the pointers handed to the library, so a Carried has to outlive the call
  // it is used for.
  QByteArray url, user, pwd, proxyHost, proxyUser, proxyPwd, proxyPort;
  explicit Carried(const Signdesk& w)
      : url(stampServiceUrl(w).toLatin1()),
        user(w.user.toLatin1()),
        pwd(w.pwd.toLatin1()),
        proxyHost(w.nameProxy.toLatin1()),
        proxyUser(w.userProxy.toLatin1()),
        proxyPwd(w.pwdProxy.toLatin1()),
        proxyPort(w.portProxy.toLatin1()) {}
};

// The message of an output that isWritable refused; the size refusal is titled "Firma".
QString refusalText(const QString& output, bool& sizeRefusal) {
  const QFileInfo info(output);
  // The size is named as the cause just when the length rules are met: an existing file over the
  // limit with a 300-character name is not titled as a size refusal.
  sizeRefusal = info.fileName().size() < 256 && info.absoluteFilePath().size() < 256 && info.exists() &&
                info.size() > kMaxSignSize;
  return unwritableText(output, curFile, true);
}

// Compares absolute paths as text, so a relative and a full spelling of one file are equal, and
// neither file has to exist.
bool samePath(const QString& a, const QString& b) {
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The part of the request shared by domark and domarkMult (no account prompt).
int request(Signdesk& w, const QString& input, const QString& output, QString& message, StampMode mode) {
  const QString firmaMarca = setting("Settings/FirmaMarca");
  const QString marca = setting("Settings/Marca");
  // An output over its own input would destroy the input: refused.
  if (samePath(input, output) && !(mode == StampMode::SignAndStamp && firmaMarca == QLatin1String("CADES-T"))) {
    message = QStringLiteral("Impossibile scrivere il file ") + output;
    return -1;
  }
  // Held in variables because their pointers go into the library call below.
  const QByteArray in = path8(input), out = path8(output);
  const Carried c(w);
  std::vector<char> reply(kStampReplySize, 0);
  int result;
  {
    OperationGuard guard(w);
    // The one case in which signing and stamping are a single call. It needs an open card session
    // and may write over its own input; the attached call further down wraps a file that is
    // already finished.
    if (mode == StampMode::SignAndStamp && firmaMarca == QLatin1String("CADES-T")) {
      result = doSignFileT(in, out, w.certKeyId, "SHA256", w, reply.data(), kStampReplySize, isP7m(input));
    } else {
      // TimeStamp mode follows Settings/Marca and SignAndStamp follows Settings/FirmaMarca.
      // Anything other than TSD becomes M7M, the same fallback that the naming functions use, so
      // the container fits the proposed name.
      const QString kind = mode == StampMode::TimeStamp ? (marca == QLatin1String("TSD") ? "TSD" : "M7M")
                                                        : (firmaMarca == QLatin1String("TSD") ? "TSD" : "M7M");
      const char* label = mode == StampMode::TimeStamp ? "SigndeskCades" : "OrvoCades";
      result = kvMarkAttached(in.constData(), out.constData(), kind.toLatin1().constData(), "SHA256",
                              c.url.constData(), c.user.constData(), c.pwd.constData(), c.proxyHost.constData(),
                              c.proxyUser.constData(), c.proxyPwd.constData(), c.proxyPort.constData(),
                              reply.data(), kStampReplySize, label, false);
    }
  }
  // Ends the reply inside the buffer even if the service filled it, so that it can be read as
  // text.
  reply.back() = 0;
  if (result != 0) {
    const QString description = serviceDescription(QByteArray(reply.data()));
    // The service's own description comes first, then a text the caller left in message, then the
    // library's error. A message variable that is used again must therefore be cleared before the
    // call, as signAndMark does.
    if (!description.isEmpty()) message = description;
    // A failure the service did not describe (transfer, library, any .m7m
    // request): the library's own text.
    else if (message.isEmpty()) message = lastLibraryFailure();
  }
  return result;
}

}  // namespace

// Returns what follows the 6 characters of the key up to the end: "ERRNO=7 DESCR=abc" gives "abc".
// Without the key the result is empty, which request() takes as no description.
QString serviceDescription(const QByteArray& reply) {
  const int at = reply.indexOf("DESCR=");
  return at < 0 ? QString() : QString::fromLatin1(reply.mid(at + 6));
}

// A URL set in the main window wins over the default.
QString stampServiceUrl(const Signdesk& w) {
  return w.marcaturaURL.isEmpty() ? defaultMarcaturaUrl() : w.marcaturaURL;
}

// Fetches the error the library holds last, so it belongs directly after the failed call.
QString lastLibraryFailure() {
  QByteArray text;
  long code = 0;
  cardLibrary().lastError(text, code);
  return libraryFailureText(text, code);
}

// An empty or unknown setting counts as M7M, in step with the choice made in request().
QString signAndStampKind(const QString& firmaMarca) {
  if (firmaMarca == QLatin1String("CADES-T") || firmaMarca == QLatin1String("TSD")) return firmaMarca;
  return QStringLiteral("M7M");
}

// Cuts four characters without looking at them, so the name must end in a dot and three letters:
// contract.p7m with ".tsd" gives contract.tsd.
QString replaceLastFour(const QString& name, const QString& ending) { return name.left(name.size() - 4) + ending; }

// For a name ending in .p7m or .m7m, which mark() has checked. With a.p7m, TSD gives a.p7m.tsd, or
// a.tsd when extRidotta is "1", and M7M gives a.m7m. An input a.m7m with M7M gets its own name
// proposed, and mark() refuses that if it is kept.
QString markOutputName(const QString& name, const QString& marca, const QString& extRidotta) {
  if (marca != QLatin1String("TSD")) return replaceLastFour(name, QStringLiteral(".m7m"));
  return extRidotta == QLatin1String("1") ? replaceLastFour(name, QStringLiteral(".tsd")) : name + ".tsd";
}

// The folder is put before the name as it stands, so it has to end in a separator: "/out/" and
// a.p7m give /out/a.m7m.
QString markBatchOutput(const QString& outDir, const QString& file) {
  const QString name = outDir + QFileInfo(file).fileName();
  return isP7m(name) ? replaceLastFour(name, QStringLiteral(".m7m")) : name + QStringLiteral(".m7m");
}

// A plain a.txt becomes a.txt.p7m for CADES-T, a.txt.p7m.tsd or the short a.txt.tsd for TSD, and
// a.txt.m7m for M7M. An envelope a.p7m stays a.p7m for CADES-T, becomes a.p7m.tsd or a.tsd for
// TSD, and a.m7m for M7M.
QString signAndMarkOutputName(const QString& file, const QString& kind, const QString& extRidotta) {
  const bool shortTsd = extRidotta == QLatin1String("1");
  if (!isP7m(file)) {
    if (kind == QLatin1String("CADES-T")) return file + QStringLiteral(".p7m");
    if (kind == QLatin1String("TSD")) return file + (shortTsd ? ".tsd" : ".p7m.tsd");
    return file + QStringLiteral(".m7m");
  }
  if (kind == QLatin1String("CADES-T")) return file;
  if (kind == QLatin1String("TSD")) return shortTsd ? replaceLastFour(file, QStringLiteral(".tsd")) : file + ".tsd";
  return replaceLastFour(file, QStringLiteral(".m7m"));
}

// Follows the same table as signAndMarkOutputName, so a change to one belongs in both. Here the
// base may lie in the destination folder, and whether it is an envelope was found out from the
// input file.
QString multiStampTarget(const QString& base, bool inputIsP7m, const QString& kind, const QString& extRidotta) {
  const bool shortTsd = extRidotta == QLatin1String("1");
  if (!inputIsP7m) {
    if (kind == QLatin1String("CADES-T")) return base + QStringLiteral(".p7m");
    if (kind == QLatin1String("TSD")) return base + (shortTsd ? ".tsd" : ".p7m.tsd");
    return base + QStringLiteral(".m7m");
  }
  if (kind == QLatin1String("CADES-T")) return base;
  if (kind == QLatin1String("TSD")) return shortTsd ? replaceLastFour(base, QStringLiteral(".tsd")) : base + ".tsd";
  return replaceLastFour(base, QStringLiteral(".m7m"));
}

int doSignFileT(const QByteArray& input, const QByteArray& output, const QByteArray& keyId, const char* digest,
                const Signdesk& w, char* reply, long replySize, bool inputIsEnvelope) {
  const Carried c(w);
  // An envelope gets one more signature, while another file gets its first. Both functions take
  // the same arguments, so one call serves them.
  auto call = inputIsEnvelope ? kvAddSignFile_T : kvSignFile_T;
  return call(input.constData(), output.constData(), keyId.constData(), digest, c.url.constData(),
              c.user.constData(), c.pwd.constData(), c.proxyHost.constData(), c.proxyUser.constData(),
              c.proxyPwd.constData(), c.proxyPort.constData(), reply, replySize);
}

int domark(Signdesk& w, const QString& input, const QString& output, QString& message, StampMode mode) {
  // Asked before anything is written. 255 tells the caller that no account was obtained and that a
  // failure has already been shown.
  if (getUserNamePwdMark(w) != 0) return 255;
  return request(w, input, output, message, mode);
}

// Runs once for each file of a multiple run and so leaves out the account prompt; multiStampLoop
// has dealt with it.
int domarkMult(Signdesk& w, const QString& input, const QString& output, QString& message) {
  return request(w, input, output, message, StampMode::SignAndStamp);
}

int domarkHash(Signdesk& w, const QByteArray& data, QByteArray& reply, QString& message) {
  if (getUserNamePwdMark(w) != 0) return 255;
  const Carried c(w);
  std::vector<char> buffer(kStampReplySize, 0);
  // Passes the capacity in and comes back as the length of the reply.
  long length = kStampReplySize;
  int result;
  {
    OperationGuard guard(w);
    result = kvMarkHash(c.url.constData(), data.constData(), data.size(), c.user.constData(), c.pwd.constData(),
                        c.proxyHost.constData(), c.proxyUser.constData(), c.proxyPwd.constData(),
                        c.proxyPort.constData(), buffer.data(), &length);
  }
  if (result == 0) {
    // The length decides here, not a zero byte, so a binary reply is kept whole. It is held
    // between 0 and one less than the buffer size, so a reported length beyond the buffer cannot
    // lead to reading past it.
    reply = QByteArray(buffer.data(), static_cast<int>(qBound(0L, length, kStampReplySize - 1)));
  } else {
    // A refused account gets a fixed text that names the cause; other failures get the library's
    // own. The reply is not changed in either case.
    message = static_cast<unsigned long>(kvLastErrno()) == kAccountRefused
                  ? QStringLiteral("Identificativo e/o Password errati")
                  : lastLibraryFailure();
  }
  return result;
}

// Stamps a file by its name and returns the service's text. It does not ask for the account, so
// mark() does that first.
int markFile(Signdesk& w, const QString& file, QByteArray& reply, QString& message) {
  const Carried c(w);
  const QByteArray name = path8(file);
  std::vector<char> buffer(kStampReplySize, 0);
  long length = kStampReplySize;
  int result;
  {
    OperationGuard guard(w);
    result = kvMarkFile(c.url.constData(), name.constData(), c.user.constData(), c.pwd.constData(),
                        c.proxyHost.constData(), c.proxyUser.constData(), c.proxyPwd.constData(),
                        c.proxyPort.constData(), buffer.data(), &length);
  }
  if (result != 0) {
    message = static_cast<unsigned long>(kvLastErrno()) == kAccountRefused
                  ? QStringLiteral("Identificativo e/o Password errati")
                  : lastLibraryFailure();
    return result;
  }
  // The returned length is not used here: the reply is text, and the forced zero byte bounds it.
  buffer.back() = 0;
  reply = QByteArray(buffer.data());  // the zero-terminated reply text
  return 0;
}

void mark(Signdesk& w) {
  const QString title = QObject::tr(kServiceTitle);
  const QString marca = setting("Settings/Marca");
  const QString name = curFile.trimmed();
  // The last four characters choose the path: .p7m and .m7m files are wrapped together with their
  // stamp, and other files get a separate stamp file.
  const QString kind = name.right(4).toLower();

  if (kind != QLatin1String(".p7m") && kind != QLatin1String(".m7m")) {
    // Detached: the service's reply text, stored as received.
    QString chosen;
    // Asks again until the name ends in .tsr or .tst in either case of letters; an empty answer is
    // a cancel and ends the workflow.
    for (;;) {
      chosen = prompts().saveFileName(&w, QObject::tr("Salva Marca Temporale"), name + QStringLiteral(".tsr"),
                                      QObject::tr("Time Stamping Response Files (*.tsr; *.tst)"));
      if (chosen.isEmpty()) return;
      chosen = QDir::toNativeSeparators(chosen);
      const QString end = chosen.trimmed().right(4).toLower();
      if (end == QLatin1String(".tsr") || end == QLatin1String(".tst")) break;
      prompts().message(&w, Prompts::Critical, title,
                        QObject::tr("Il file contenente la Marcatura Temporale deve avere l'estensione .tsr oppure "
                                    ".tst"));
    }
    {
      // The prompt takes the wait cursor down and puts it up again: balanced here.
      WaitCursor wait;
      if (getUserNamePwdMark(w) != 0) return;
    }
    QByteArray reply;
    QString message;
    int result;
    {
      // This scope ends before the result is looked at, so the messages below appear with the
      // normal cursor.
      WaitCursor wait;
      result = markFile(w, name, reply, message);
    }
    if (result != 0) {
      prompts().message(&w, Prompts::Critical, title, message + QLatin1String(kEightBlanks));
      return;
    }
    // The old file stays until the whole stamp is written.
    if (!orvo::writeFileSafely(chosen, reply)) {
      prompts().message(&w, Prompts::Critical, title, QStringLiteral("Errore nella scrittura della Marcatura Temporale"));
      return;
    }
    QString verification;
    {
      WaitCursor wait;
      // The stamp is checked against the document it was made for. The outcome is read from the
      // text: a report that contains "error code" counts as a failure, and the stamp file stays on
      // disk.
      w.doverify(chosen, verification, name);
      verificationViews().showVerifyTab(w);
    }
    if (verification.contains(QLatin1String("error code")))
      prompts().message(&w, Prompts::Critical, title, QStringLiteral("Errore nella Marcatura Temporale"));
    else
      prompts().message(&w, Prompts::Information, title, QStringLiteral("File marcato correttamente"));
    return;
  }

  QString output;
  if (!batch(w)) {
    const QString proposal = markOutputName(name, marca, setting("Settings/extRidottaTSD"));
    const QString extension = getExtension(proposal);
    output = prompts().saveFileName(&w, QObject::tr("Salva file marcato con nome"), proposal,
                                    QStringLiteral("*") + extension);
    if (output.isEmpty()) return;
    // A typed name without the proposed extension gets it added, so "report" with an .m7m proposal
    // is saved as report.m7m.
    if (!output.toLower().endsWith(extension)) output += extension;
    // An existing file stays until the library's complete output replaces it.
  } else {
    output = markBatchOutput(w.outDir, curFile);
  }
  // request() refuses equal paths as well; testing here comes before the account prompt and lets a
  // batch run log the refusal.
  if (!isWritable(output) || samePath(output, curFile)) {
    bool sizeRefusal = false;
    const QString text = samePath(output, curFile) ? QStringLiteral("Impossibile scrivere il file ") + output
                                                   : refusalText(output, sizeRefusal);
    // A log entry has the result on its first line, 0 or -1, and the text after it; the entries
    // further down have the same form.
    if (batch(w)) w.writeLog(QStringLiteral("-1\n") + text);
    prompts().message(&w, Prompts::Critical, sizeRefusal ? QObject::tr("Firma") : title, text);
    closingRule(w);
    return;
  }
  QString message;
  int result;
  {
    WaitCursor wait;
    result = domark(w, curFile, output, message, StampMode::TimeStamp);
    if (result == 0) {
      QString report;
      w.doverify(output, report, QString());
    }
  }
  if (result == 0) {
    if (batch(w)) w.writeLog(QStringLiteral("0\nMarcatura completata con successo."));
    prompts().message(&w, Prompts::Information, title, QObject::tr("Marcatura eseguita correttamente     "));
  } else if (result != 255) {
    if (batch(w)) w.writeLog(QStringLiteral("-1\n") + message);
    prompts().message(&w, Prompts::Critical, title, message + QLatin1String(kEightBlanks));
  } else if (batch(w)) {
    // The account prompt was cancelled: a batch run still gets its result lines.
    w.writeLog(QStringLiteral("-1\n") + QString::fromLatin1(kCancelledText));
  }
  // Success, failure and a missing account all pass here, so a batch run is closed after its log
  // entry is written.
  closingRule(w);
}

void signAndMark(Signdesk& w) {
  const QString kind = signAndStampKind(setting("Settings/FirmaMarca"));
  const QString signTitle = QObject::tr("Firma");
  if (batch(w)) {
    prompts().message(&w, Prompts::Critical, signTitle,
                      QStringLiteral("Funzione non prevista in caso di applicazione attivata con riga comando"));
    return;
  }
  // Checked before the certificate, the PIN and the card are asked for.
  if (QFileInfo(curFile).size() > kMaxSignSize) {
    prompts().message(&w, Prompts::Critical, signTitle,
                      QObject::tr("La dimensione del file che si vuole firmare è superiore al massimo consentito (200 "
                                  "Mega Byte)\nImpossibile procedere con l'operazione di firma!"));
    return;
  }
  if (!getCertificate(w)) {
    closingRule(w);
    return;
  }
  // A refusal here or at the PIN prompt ends the workflow quietly; nothing has been signed or
  // opened yet.
  if (!confirmAwareness(w, curFile, userTmpDir)) return;
  QString pin;
  if (prompts().askPin(pin) == 0) return;
  w.repaint();

  const bool envelope = isP7m(curFile);
  // Holds the signature of a plain file until the stamp request has wrapped it into the chosen
  // output.
  const QString workFile = userTmpDir + QStringLiteral("/tmpfiletosign.p7m");
  // The signing target: the envelope itself (co-signed in place), or the work file.
  const QString target = envelope ? curFile : workFile;
  // For an envelope this tests the user's own file, because the new signature is added to it in
  // place.
  if (!isWritable(target)) {
    bool sizeRefusal = false;
    prompts().message(&w, Prompts::Critical, signTitle, refusalText(target, sizeRefusal));
    closingRule(w);
    return;
  }

  // Lives until the function returns, while request() sets up a second guard on the same window,
  // so OperationGuard has to bear nesting.
  OperationGuard guard(w);
  CardSession session(cardSettings(w.tokenUSB, w.reader, signdeskINI, ATRini),
                      [] { prompts().expiryNotice(signdeskINI); });
  QString message;
  if (kind != QLatin1String("CADES-T")) {
    int result;
    {
      WaitCursor wait;
      const QByteArray keyId = w.certKeyId, in = path8(curFile), out = path8(workFile);
      // Opens the card with the PIN and runs the signature in that session. The lambda borrows
      // keyId, in and out, which live until run() returns.
      result = session.run(pin, w.certPem, [&] {
        return envelope ? kvAddSignLite(keyId.constData(), in.constData())
                        : kvSignFileLite(keyId.constData(), in.constData(), out.constData());
      }, message);
    }
    if (result != 0) {
      prompts().message(&w, Prompts::Critical, signTitle, message);
      closingRule(w);
      return;
    }
  } else {
    int opened;
    {
      WaitCursor wait;
      // Just the session is opened for CADES-T, since the key is used later, inside domark().
      opened = session.open(pin, w.certPem, message);
    }
    if (opened != 0) {
      prompts().message(&w, Prompts::Critical, signTitle, message);
      closingRule(w);
      return;
    }
  }

  QString output = signAndMarkOutputName(curFile, kind, setting("Settings/extRidottaTSD"));
  // Only a plain file asks for a name. An envelope's output goes beside it under the derived name,
  // or over it for CADES-T.
  if (!envelope) {
    const QString extension = getExtension(output);
    output = prompts().saveFileName(&w, QObject::tr("Salva file marcato con nome"), output,
                                    QStringLiteral("*") + extension);
    if (output.isEmpty()) {
      // An early return has to close the session itself. The user's file is unchanged here, as a
      // plain file's signature goes to the work file.
      session.close();
      return;
    }
    if (!output.toLower().endsWith(extension)) output += extension;
  }
  // Text left from the signing step would otherwise keep request() from filling in the library's
  // error.
  message.clear();
  int result;
  {
    WaitCursor wait;
    // CADES-T passes the unsigned file, as signing is still to come. The other kinds pass the
    // signed one: with TSD, a.txt was signed into the work file, which is stamped into
    // a.txt.p7m.tsd.
    result = domark(w, kind == QLatin1String("CADES-T") ? curFile : target, output, message,
                    StampMode::SignAndStamp);
    // Closed on success and failure alike, before the verification and the messages.
    session.close();
  }
  const QString title = QObject::tr(kSignStampTitle);
  // A signed and stamped output that does not verify is no success.
  if (result == 0) {
    if (verifySignedOutput(w, output))
      prompts().message(&w, Prompts::Information, title, QObject::tr("Firma e Marca eseguita correttamente     "));
  } else if (result != 255)
    prompts().message(&w, Prompts::Critical, title, message + QLatin1String(kEightBlanks));
  closingRule(w);
}

// Puts the stamping loop into the hook that multiple signing calls, so an object of this class
// must exist before such a run stamps.
StampWorkflows::StampWorkflows() { stampLoop() = multiStampLoop; }
// The namespace prefix is needed in these forwards: a plain mark(w) would find the member itself
// and recurse without end.
void StampWorkflows::mark(Signdesk& w) { signdesk::mark(w); }
void StampWorkflows::signAndMark(Signdesk& w) { signdesk::signAndMark(w); }
void StampWorkflows::impTS(Signdesk& w) { signdesk::impTS(w); }
void StampWorkflows::dispTS(Signdesk& w) { signdesk::dispTS(w); }
void StampWorkflows::associaMarca(Signdesk&) { signdesk::associaMarca(); }
void StampWorkflows::separaMarca(Signdesk& w) { signdesk::separaMarca(w); }

}  // namespace signdesk
