/*
 * Signs the current file with the card's key, either into a new .p7m or by adding a signature to
 * an existing one. The main path reads the signer certificate into the window, settles the output
 * path, copies both paths into fixed buffers, asks for the user's consent and PIN, runs the
 * library call inside a CardSession, then verifies the result. A non-empty outDir means batch
 * mode, where outcomes also go to the result file. The certificate must be read before the session
 * starts, because its PEM and key identifier are passed to it.
 */
#include "CadesSigning.h"

#include "CardSession.h"
#include "CertificateChoice.h"
#include "Consapevolezza.h"
#include "CounterSigning.h"
#include "Exception.h"
#include "FileRules.h"
#include "Globals.h"
#include "MultiSigning.h"
#include "SafeCopy.h"
#include "Signdesk.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>

#include <CadesAddSign.h>
#include <CadesSign.h>
#include <kvcrypto.h>

#include <cstring>

namespace signdesk {

namespace {

// Copies value into a zero-filled buffer; false when it does not fit with its zero.
template <size_t N>
bool toBuffer(const QByteArray& value, char (&buffer)[N]) {
  std::memset(buffer, 0, N);
  // One byte is kept for the zero: with N = 64, 63 bytes fit and 64 are refused. An embedded zero
  // is refused because the library would read the text only up to it.
  if (value.size() >= static_cast<int>(N) || value.contains('\0')) return false;
  std::memcpy(buffer, value.constData(), value.size());
  return true;
}

bool batch(const Signdesk& w) { return !w.outDir.isEmpty(); }

void readTokenList(Signdesk& w, const QString& listPath) {
  const CardSettings s = cardSettings(w.tokenUSB, w.reader, signdeskINI, ATRini);
  char list[128];
  if (!toBuffer(QDir::toNativeSeparators(listPath).toLocal8Bit(), list))
    throw Exception(Exception::TokenCertificates);
  char module[64];
  // With a reader, the module name is looked up from the card's ATR; in token mode, module and
  // slot come straight from the settings.
  if (!s.tokenMode) {
    char reader[128], atr[128];
    char found[255] = {};
    if (!toBuffer(w.reader.toLatin1(), reader) || !toBuffer(ATRini.toLatin1(), atr))
      throw Exception(Exception::TokenConnection);
    if (kvGetPKCS11FromATRLite(reader, found, atr) != 0) throw Exception(Exception::TokenConnection);
    // Guarantees an end to the text however much the library wrote, before it is measured against
    // the smaller module buffer.
    found[254] = 0;
    if (!toBuffer(QByteArray(found), module)) throw Exception(Exception::TokenConnection);
    if (ReadCertLiteNew(module, reader, list) != 0) throw Exception(Exception::TokenCertificates);
  } else {
    if (!toBuffer(s.module.toLatin1(), module)) throw Exception(Exception::TokenCertificates);
    if (ReadCertLiteHIDNew(module, static_cast<int>(s.slot), list) != 0)
      throw Exception(Exception::TokenCertificates);
  }
}

}  // namespace

void expiryNoticeWithoutWait() {
  // Must run while a WaitCursor is alive: one cursor is popped and one pushed, so the destructor
  // still finds its own entry.
  QApplication::restoreOverrideCursor();
  prompts().expiryNotice(signdeskINI);
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

void finishBatch(Signdesk& w) {
  if (!w.closeAfter) return;
  w.close();
  // Queued, so quit runs only when control is back in the event loop and the calling workflow has
  // returned first.
  QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
}

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be local to its source.
const char* const kCancelledText = "Operazione annullata";

void endBatchRefused(Signdesk& w, const QString& text) {
  if (!batch(w)) return;
  w.writeLog(QStringLiteral("-1\n") + text);
  finishBatch(w);
}

bool verifySignedOutput(Signdesk& w, const QString& file) {
  QString verification;
  int result;
  {
    WaitCursor wait;
    result = w.doverify(file, verification, QString());
  }
  // Success writes nothing here; the caller logs its own success text.
  if (result == 0) return true;
  if (batch(w)) w.writeLog(QStringLiteral("-1\n") + verification);
  return false;
}

// Sizes here count UTF-16 units, while pathFits reports the byte limit of the caller's buffer. In
// UTF-8, 130 accented letters take 260 bytes, so a path can pass the count of 256 and still not
// fit.
QString unwritableText(const QString& output, const QString& shown, bool pathFits) {
  const QFileInfo info(output);
  if (info.fileName().size() >= 256)
    return QObject::tr("Impossibile scrivere il file: \"%1\"\n\nLa lunghezza del nome del file è superiore alla "
                       "massima consentita \n\nSi consiglia di rinominare il file con un nome più breve")
        .arg(shown);
  if (info.absoluteFilePath().size() >= 256 || !pathFits)
    return QObject::tr("Impossibile scrivere il file: \"%1\"\n\nLa lunghezza del percorso del file è superiore "
                       "alla massima consentita \n\nSi consiglia di spostare il file su un percorso più breve")
        .arg(shown);
  if (info.exists() && info.size() > kMaxSignSize)
    return QObject::tr("La dimensione del file che si vuole firmare è superiore al massimo consentito (200 Mega "
                       "Byte)\nImpossibile procedere con l'operazione di firma!");
  return QStringLiteral("Impossibile scrivere il file ") + output;
}

int getCertificate(Signdesk& w) {
  // With a reader, the list is read again for each signature, so a changed card is noticed.
  if (w.tokenUSB && !w.certPem.isEmpty()) return 1;  // token mode: read once per run
  const QString listPath = userTmpDir + QStringLiteral("/certificatiFromToken.txt");
  w.certPem.clear();
  w.certKeyId.clear();
  QString failure;
  try {
    struct_cert chosen;
    {
      // The scope ends before the catch blocks run, so the error box appears with the normal
      // cursor.
      WaitCursor wait;
      readTokenList(w, listPath);
      const QVector<struct_cert> records = readCertificateList(listPath, userTmpDir);
      chosen = chooseCertificate(records, [](const QStringList& labels) {
        // The choice dialog opens in the middle of the wait, so the cursor is lifted for it and
        // put back for the enclosing WaitCursor.
        QApplication::restoreOverrideCursor();
        const int pick = prompts().chooseCertificate(labels);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return pick;
      });
    }
    w.certPem = chosen.pem;
    w.certKeyId = chosen.keyId;
    return 1;
  } catch (const Exception& e) {
    failure = e.getMessage();
  } catch (...) {
    failure = QStringLiteral("Errore generico nell'esecuzione dell'applicazione");
  }
  w.certPem.clear();
  w.certKeyId.clear();
  // A batch run learns of the failure from its result file, too.
  if (batch(w)) w.writeLog(QStringLiteral("-1\n") + failure);
  prompts().message(nullptr, Prompts::Critical, QStringLiteral("Errore"), failure);
  return 0;
}

void CardWorkflows::sign(Signdesk& w) {
  const QString title = QObject::tr("Firma");
  if (!getCertificate(w)) {
    // The failure has already been shown and logged by getCertificate; only the end of the run
    // remains.
    finishBatch(w);
    return;
  }
  if (QFileInfo(curFile).size() > kMaxSignSize) {
    const QString text = QObject::tr("La dimensione del file che si vuole firmare è superiore al massimo consentito "
                                     "(200 Mega Byte)\nImpossibile procedere con l'operazione di firma!");
    prompts().message(&w, Prompts::Critical, title, text);
    endBatchRefused(w, text);
    return;
  }
  // Decides everything below: an envelope gets its signature in place, any other file yields a new
  // one. The test ignores case, so "a.P7M" counts.
  const bool envelope = curFile.toLower().endsWith(QLatin1String(".p7m"));
  QString output;
  if (!batch(w)) {
    if (envelope) {
      output = curFile;
    } else {
      output = prompts().saveFileName(&w, QObject::tr("Salva con nome"), curFile + QStringLiteral(".p7m"),
                                      QStringLiteral("*.p7m"));
      if (output.isEmpty()) return;
      if (!output.toLower().endsWith(QLatin1String(".p7m"))) output += QStringLiteral(".p7m");
      // An existing file stays until the new envelope replaces it.
    }
  } else if (envelope) {
    // The two parts are joined as they are, so outDir has to carry its own trailing separator.
    output = w.outDir + QFileInfo(curFile).fileName();
    // When source and output are the same file there is nothing to copy, and the signature goes
    // into it directly.
    if (QFileInfo(output).absoluteFilePath() != QFileInfo(curFile).absoluteFilePath()) {
      if (!orvo::copyFileSafely(curFile, output)) {
        // A name or path too long is said so; otherwise the output cannot be written.
        const QString text = unwritableText(output, output, true);
        w.writeLog(QStringLiteral("-1\n") + text);
        prompts().message(&w, Prompts::Critical, title, text);
        finishBatch(w);
        return;
      }
      // From here the copy is the current file, so the added signature leaves the source
      // untouched. The buffers below must be filled after this switch.
      curFile = output;
    }
  } else {
    output = w.outDir + QFileInfo(curFile).fileName() + QStringLiteral(".p7m");
  }

  char inBuf[255], outBuf[255];
  // At most 254 bytes fit in each. If the first path fails, outBuf stays unfilled, and the check
  // below returns before it could be used.
  const bool pathsFit = toBuffer(curFile.toLocal8Bit(), inBuf) &&
                        toBuffer(QDir::toNativeSeparators(output).toLocal8Bit(), outBuf);
  if (!pathsFit || !isWritable(output)) {
    // The result file gets the box's reason: a path past the limit is refused as too long.
    const QString text = unwritableText(output, curFile, pathsFit);
    if (batch(w)) w.writeLog(QStringLiteral("-1\n") + text);
    prompts().message(&w, Prompts::Critical, title, text);
    finishBatch(w);
    return;
  }

  // Outside batch mode endBatchRefused does nothing, so a cancelled dialog simply returns to the
  // window.
  if (!confirmAwareness(w, curFile, userTmpDir)) return endBatchRefused(w, QString::fromLatin1(kCancelledText));
  QString pin;
  if (prompts().askPin(pin) == 0) return endBatchRefused(w, QString::fromLatin1(kCancelledText));

  QString message;
  int result;
  {
    WaitCursor wait;
    w.repaint();
    // The local copy keeps the bytes behind keyId.constData() alive for the whole session,
    // whatever happens to the window's field.
    const QByteArray keyId = w.certKeyId;
    CardSession session(cardSettings(w.tokenUSB, w.reader, signdeskINI, ATRini), expiryNoticeWithoutWait);
    result = session.run(pin, w.certPem, [&] {
      // Adding a signature takes one path because the file is changed in place; a new envelope
      // needs both.
      return envelope ? kvAddSignLite(keyId.constData(), inBuf) : kvSignFileLite(keyId.constData(), inBuf, outBuf);
    }, message);
  }
  if (result != 0) {
    if (batch(w)) w.writeLog(QStringLiteral("-1\n") + message);
    prompts().message(&w, Prompts::Critical, title, message);
  } else if (verifySignedOutput(w, envelope ? curFile : output)) {
    if (batch(w)) w.writeLog(QObject::tr("0\nFirma completata con successo."));
    prompts().message(&w, Prompts::Information, title, QObject::tr("Firma eseguita correttamente"));
  }
  finishBatch(w);
}

void CardWorkflows::counterSign(Signdesk& w) { counterSignOpenFile(w); }
void CardWorkflows::multiSign(Signdesk& w) { multiSignRun(w); }

}  // namespace signdesk
