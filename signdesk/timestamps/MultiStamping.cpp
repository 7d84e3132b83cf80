/*
 * Runs through the files of a multiple signing, giving each a signature and a time stamp and
 * sorting the outcome into a signed and a failed list. multiStampLoop reads the settings, makes
 * sure of the account and then hands the list or the folder to one MultiStamper. A file's failure
 * is recorded and the loop goes on; just an end signal stops it early. The files share one working
 * copy, so each must be stamped before the next is signed.
 */
#include "MultiStamping.h"
#include "EndSignals.h"

#include "Globals.h"
#include "SafeCopy.h"
#include "SettingsFile.h"
#include "Signdesk.h"
#include "TimeStampAccount.h"
#include "TimeStamping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <CadesAddSign.h>
#include <CadesSign.h>

namespace signdesk {

MultiStamper::MultiStamper(Signdesk& w, const QString& kind, const QString& extRidotta, const QString& workCopy,
                           std::function<bool(const QString&)> overwrite, std::function<void(int)> progress)
    : w_(w),
      kind_(kind),
      extRidotta_(extRidotta),
      work_(workCopy),
      overwrite_(std::move(overwrite)),
      progress_(std::move(progress)) {}

void MultiStamper::stampOne(const QString& input, const QString& base) {
  // With CADES-T nothing is signed here: domarkMult signs and stamps the input in one library
  // call. The other kinds need a signed file first, and that becomes domarkMult's input.
  const bool cadesT = kind_ == QLatin1String("CADES-T");
  const bool envelope = isP7m(input);
  if (!cadesT) {
    const QByteArray keyId = w_.certKeyId, work = QFile::encodeName(work_);
    int result;
    if (!envelope) {
      result = kvSignFileLite(keyId.constData(), QFile::encodeName(input).constData(), work.constData());
    } else {
      // The old working copy stays until the new one replaces it whole.
      if (!orvo::copyFileSafely(input, work_)) {
        failed_ << work_ + QStringLiteral(" : errore nella copia del file");
        return;
      }
      // This call adds the signature to the file it is given, which is why an envelope is copied
      // first: the user's own file stays as it was.
      result = kvAddSignLite(keyId.constData(), work.constData());
    }
    if (result != 0) {
      failed_ << work_ + QStringLiteral(" : ") + lastLibraryFailure();
      return;
    }
  }
  const QString target = multiStampTarget(base, envelope, kind_, extRidotta_);
  // A CADES-T envelope from a list is its own target: a.p7m gives a.p7m. No overwrite question is
  // asked then, since replacing it is the purpose. Another existing target needs a yes from
  // overwrite_, and an empty overwrite_ counts as no.
  const bool sameFile = QFileInfo(target).absoluteFilePath() == QFileInfo(input).absoluteFilePath();
  if (!sameFile && QFileInfo::exists(target) && !(overwrite_ && overwrite_(target))) {
    failed_ << input + QStringLiteral(" : sovrascrittura rifiutata");
    return;
  }
  QString reason;
  if (domarkMult(w_, cadesT ? input : work_, target, reason) == 0)
    signed_ << target;
  else
    failed_ << target + QStringLiteral(" : ") + reason;
}

void MultiStamper::stampList(const QStringList& files) {
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    // The percentage is given before the file is worked on: three files report 33, 66 and 100. An
    // empty list never reaches the division.
    if (progress_) progress_(100 * (i + 1) / n);
    if (orvo::endSignal() != 0) return;  // the program ends: the files not begun are left
    const QString input = QDir::toNativeSeparators(files.at(i));
    stampOne(input, input);
  }
}

void MultiStamper::stampFolder(const QString& sourceFolder, const QString& destFolder) {
  const QStringList listing = folderListing(sourceFolder);
  const int n = static_cast<int>(listing.size());
  for (int i = 0; i < n; ++i) {
    if (progress_) progress_(100 * (i + 1) / n);
    if (orvo::endSignal() != 0) return;  // the program ends: the files not begun are left
    const QFileInfo info(listing.at(i));
    if (!info.isFile() || info.isSymLink()) continue;  // changed since the listing
    // The input is read from the source folder, while the target name is built on the destination
    // path.
    stampOne(listing.at(i), destinationPath(destFolder, info.fileName()));
  }
}

bool multiStampLoop(Signdesk& w, const MultiSelection& selection, QStringList& signedList, QStringList& failedList,
                    const std::function<bool(const QString&)>& overwrite, const std::function<void(int)>& progress) {
  const orvo::SettingsFile ini(signdeskINI);
  const QString kind = signAndStampKind(ini.value(QStringLiteral("Settings/FirmaMarca"), QString()).toString());
  const QString extRidotta = ini.value(QStringLiteral("Settings/extRidottaTSD"), QString()).toString();
  // Asked once for the run, because domarkMult does not ask. On false both result lists are left
  // untouched.
  if (getUserNamePwdMark(w) != 0) return false;
  MultiStamper stamper(w, kind, extRidotta, userTmpDir + QStringLiteral("/tmpfiletosign.p7m"), overwrite, progress);
  if (selection.sourceFolder.isEmpty())
    stamper.stampList(selection.fileList);
  else
    stamper.stampFolder(selection.sourceFolder, selection.destFolder);
  // Reached after an end signal too; the lists then cover just the files that were begun.
  signedList = stamper.signedList();
  failedList = stamper.failedList();
  return true;
}

}  // namespace signdesk
