/*
 * Signs a batch of files within one card session. multiSignRun() collects the selection, the
 * certificate, the consent and the PIN, and any of these can end the run before the session opens.
 * The work then goes to a MultiSigner, or to stampLoop() when a time stamp was asked for. Both
 * loops of MultiSigner end each file in signed_ or failed_, and a failed file does not stop those
 * after it. The two lists are shown after the session has been closed.
 */
#include "MultiSigning.h"

#include "EndSignals.h"

#include "CadesSigning.h"
#include "CardSession.h"
#include "Consapevolezza.h"
#include "Globals.h"
#include "SafeCopy.h"
#include "Services.h"
#include "Signdesk.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>

#include <CadesAddSign.h>
#include <CadesSign.h>

#include <algorithm>

namespace signdesk {

// "Atto.P7M" counts, while a name shorter than four characters is compared whole and does not.
bool isP7m(const QString& path) { return path.right(4).toLower() == QLatin1String(".p7m"); }

QStringList folderListing(const QString& folder) {
  // QDir leaves the names unsorted because the order is set below, where "B.pdf" comes before
  // "a.pdf". A folder that cannot be read gives an empty list, so the run then signs nothing and
  // reports nothing.
  QStringList names =
      QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                             QDir::NoSort);
  std::sort(names.begin(), names.end());  // by code unit: case-sensitive
  QStringList paths;
  for (const QString& name : names) paths << QDir::toNativeSeparators(QDir(folder).absoluteFilePath(name));
  return paths;
}

// "/out" and "/out/" both give "/out/a.pdf" for "a.pdf". An empty destFolder would give "/a.pdf",
// so callers pass a real folder.
QString destinationPath(const QString& destFolder, const QString& fileName) {
  QString path = QDir::toNativeSeparators(destFolder);
  if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('/');
  return path + fileName;
}

MultiSigner::MultiSigner(const QByteArray& keyId, std::function<bool(const QString&)> overwrite,
                         std::function<void(int)> progress)
    : keyId_(keyId), overwrite_(std::move(overwrite)), progress_(std::move(progress)) {}

int MultiSigner::sign(const QString& input, const QString& output) {
  // The temporary byte arrays live until the call returns, so the pointers taken from them stay
  // valid during it.
  return kvSignFileLite(keyId_.constData(), input.toLocal8Bit().constData(),
                        QDir::toNativeSeparators(output).toLocal8Bit().constData());
}

int MultiSigner::addSign(const QString& envelope) {
  return kvAddSignLite(keyId_.constData(), envelope.toLocal8Bit().constData());
}

// Call this straight after the library call whose result it gets, because on failure it asks the
// library for its last error. Zero means success; a failed entry holds the path, " : " and the
// error text.
void MultiSigner::record(int result, const QString& output) {
  if (result == 0) {
    signed_ << output;
    return;
  }
  QByteArray text;
  long code = 0;
  cardLibrary().lastError(text, code);
  failed_ << output + QStringLiteral(" : ") + libraryFailureText(text, code);
}

// A plain file: the overwrite question for an existing output, then the new envelope.
void MultiSigner::signOne(const QString& input, const QString& output) {
  // The question comes before the library is called, so a refused output stays as it was and is
  // listed as failed. A missing overwrite_ counts as a refusal.
  if (QFileInfo::exists(output) && !(overwrite_ && overwrite_(output))) {
    failed_ << output + QStringLiteral(" : sovrascrittura rifiutata");
    return;
  }
  record(sign(input, output), output);
}

void MultiSigner::signList(const QStringList& files) {
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    // Counts the file about to start: four files give 25, 50, 75 and 100, so 100 is reported
    // before the last one is signed. With an empty list the loop is not entered and nothing is
    // divided by zero.
    if (progress_) progress_(100 * (i + 1) / n);
    // A signal that ends the program (seen while the progress was drawn)
    // abandons the files not yet begun.
    if (orvo::endSignal() != 0) return;
    // "a.pdf" gets a new "a.pdf.p7m" beside it, while "a.pdf.p7m" takes a further signature in
    // place and no overwrite question is asked.
    const QString input = QDir::toNativeSeparators(files.at(i));
    if (isP7m(input))
      record(addSign(input), input);
    else
      signOne(input, input + QStringLiteral(".p7m"));
  }
}

void MultiSigner::signFolder(const QString& sourceFolder, const QString& destFolder) {
  // Listed once: outputs written into the folder being signed are not signed again.
  const QStringList listing = folderListing(sourceFolder);
  const int n = static_cast<int>(listing.size());
  for (int i = 0; i < n; ++i) {
    if (progress_) progress_(100 * (i + 1) / n);
    // A signal that ends the program (seen while the progress was drawn)
    // abandons the files not yet begun.
    if (orvo::endSignal() != 0) return;
    const QString& input = listing.at(i);
    const QFileInfo info(input);
    if (!info.isFile() || info.isSymLink()) continue;  // changed since the listing
    // Still the unchanged name: an envelope keeps it, and a plain file has ".p7m" added below.
    QString output = destinationPath(destFolder, info.fileName());
    if (!isP7m(input)) {
      signOne(input, output + QStringLiteral(".p7m"));
      continue;
    }
    // When both folders are the same the envelope is already in place and must not be copied onto
    // itself. Absolute paths are compared because the destination may have been given as a
    // relative one.
    if (QFileInfo(output).absoluteFilePath() != info.absoluteFilePath()) {
      // The old copy stays until the new one replaces it.
      if (!orvo::copyFileSafely(input, output)) {
        // Entered directly and not through record(), since the library was not called and its last
        // error would belong to something else.
        failed_ << output + QStringLiteral(" : errore nella copia del file");
        continue;
      }
    }
    record(addSign(output), output);
  }
}

// Returns a reference to one static function object, so a loop assigned to it serves the later
// runs. The default returns false, which makes multiSignRun() close the session and skip the
// result dialog.
StampLoop& stampLoop() {
  static StampLoop loop = [](Signdesk& w, const MultiSelection&, QStringList&, QStringList&,
                             const std::function<bool(const QString&)>&, const std::function<void(int)>&) {
    // The normal cursor is shown while the message is up. The set below pairs with this restore,
    // so the caller finds the cursor stack as deep as it left it.
    QApplication::restoreOverrideCursor();
    prompts().message(&w, Prompts::Critical, QObject::tr("Firma e Marca Multipla"),
                      QObject::tr("Marcatura temporale non disponibile"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return false;
  };
  return loop;
}

void multiSignRun(Signdesk& w) {
  MultiSelection selection;
  selection.startDir = w.lastDir;
  if (!prompts().selectMultiple(selection)) return;
  w.repaint();
  if (!getCertificate(w)) return;
  if (!confirmAwareness(w, QString(), QString(),
                        QObject::tr("Si sta firmando con un certificato a validità legale.\nE' necessario esaminare "
                                    "i documenti prima di poter continuare"),
                        QObject::tr("Dichiaro di aver preso visione dei documenti,\n di sottoscriverne il contenuto "
                                    "e di essere consapevole \ndella validità ai sensi di legge della firma apposta")))
    return;
  QString pin;
  // The last way out before the session: 0 from askPin() ends the run silently.
  if (prompts().askPin(pin) == 0) return;

  QStringList signedList, failedList;
  {
    // This block ends before the result dialog opens, so neither the wait cursor object nor the
    // session is alive while the user reads the lists.
    WaitCursor wait;
    w.repaint();
    CardSession session(cardSettings(w.tokenUSB, w.reader, signdeskINI, ATRini), expiryNoticeWithoutWait);
    QString message;
    if (session.open(pin, w.certPem, message) != 0) {
      QApplication::restoreOverrideCursor();
      prompts().message(&w, Prompts::Critical, QObject::tr("Firma"), message);
      QApplication::setOverrideCursor(Qt::WaitCursor);
      return;
    }
    bool showResults = true;
    {
      // Closing its window does not stop the run.
      QProgressDialog progress(&w, Qt::Window | Qt::WindowSystemMenuHint);
      progress.setWindowModality(Qt::WindowModal);
      progress.setRange(0, 100);
      progress.setMinimumDuration(0);
      progress.setCancelButton(nullptr);
      // Reaching 100 would otherwise reset and hide the window, and 100 is reported while the last
      // file is still to be signed.
      progress.setAutoClose(false);
      progress.setAutoReset(false);
      progress.setLabelText(selection.addTimeStamp ? QObject::tr("Firma e Marca dei file in corso...")
                                                   : QObject::tr("Firma dei file in corso..."));
      progress.setWindowTitle(selection.addTimeStamp ? QObject::tr("Firma e Marca Multipla")
                                                     : QObject::tr("Firma Multipla"));
      progress.show();
      // On a modal progress dialog setValue() also processes pending events, which keeps the
      // window painted between files.
      const auto onProgress = [&progress](int value) { progress.setValue(value); };
      const auto overwrite = [](const QString& path) {
        QApplication::restoreOverrideCursor();
        const bool yes = prompts().confirmOverwrite(path);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return yes;
      };
      if (selection.addTimeStamp) {
        // Only this branch can clear showResults. With a MultiSigner the results appear even when
        // a signal cut the loop short, listing the files handled until then.
        showResults = stampLoop()(w, selection, signedList, failedList, overwrite, onProgress);
      } else {
        MultiSigner signer(w.certKeyId, overwrite, onProgress);
        if (selection.sourceFolder.isEmpty())
          signer.signList(selection.fileList);
        else
          signer.signFolder(selection.sourceFolder, selection.destFolder);
        // Copied out because signer ends with this branch, while the lists are shown much later.
        signedList = signer.signedList();
        failedList = signer.failedList();
      }
    }
    session.close();
    if (!showResults) return;
  }
  prompts().showSignResults(&w, signedList, failedList);
}

}  // namespace signdesk
