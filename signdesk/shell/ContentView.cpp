/*
 * Shows or saves the document behind a file. For an envelope, viewDoc and extract look for the
 * content file in the temporary folder and call verifyForContent only when it is missing; that
 * file on disk is what passes from the verification to the viewer or the copy. Other files are
 * used directly, without a verification.
 */
#include "ContentView.h"

#include "FileRules.h"
#include "SafeCopy.h"
#include "Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace signdesk {
namespace {
QString tr(const char* text) { return QCoreApplication::translate("Signdesk", text); }
}  // namespace

int ShellExecute(char* path) {
  QProcess::execute(QStringLiteral("xdg-open"), {QFile::decodeName(path)});
  return 0;
}

// Built from the file name without its folder, so a/x.pdf.p7m and b/x.pdf.p7m share one content
// path, x.pdf in the temporary folder.
QString ContentView::contentPath(const QString& file) const {
  return tmpDir_ + QLatin1Char('/') + contentName(file);
}

bool ContentView::verifyForContent(const QString& file, bool extract) {
  QFile::remove(contentPath(file));
  try {
    if (resetTime_) crypto().setVerificationTime(nullptr);
    crypto().verifyDocument(QFile::encodeName(file), QFile::encodeName(tmpDir_), extract);
  } catch (...) {
    // Any exception ends here as a box and false, so the callers just return without a second
    // message.
    prompts().message(parent_, Prompts::Critical, QCoreApplication::translate("Signdesk", "Orvo"),
                      QString::fromUtf8("Si è verificato un errore durante la verifica del file"));
    return false;
  }
  return true;
}

void ContentView::viewDoc(const QString& file) {
  if (isEnvelopeKind(file)) {
    const QString content = contentPath(file);
    if (!QFileInfo::exists(content) && !verifyForContent(file, false)) return;
    // Tested again because a verification that did not throw may still have left no content file.
    if (QFileInfo::exists(content)) {
      QByteArray path = QFile::encodeName(content);
      ShellExecute(path.data());
    } else {
      prompts().message(parent_, Prompts::Warning, tr("Visualizza Documenti"),
                        tr("Attenzione: non è stato possibile estrarre il file \"%1\" dalla busta selezionata.")
                            .arg(contentName(file)));
    }
    return;
  }
  if (viewsNothing(file)) return;
  const QString native = QDir::toNativeSeparators(file);
  if (QFileInfo::exists(native)) {
    QByteArray path = QFile::encodeName(native);
    ShellExecute(path.data());
  } else {
    prompts().message(parent_, Prompts::Warning, tr("Visualizza Documenti"),
                      tr("Attenzione: il file \"%1\" non è stato trovato.").arg(native));
  }
}

void ContentView::extract(const QString& file) {
  QString source, proposed, filter;
  if (isEnvelopeKind(file)) {
    source = contentPath(file);
    if (!QFileInfo::exists(source) && !verifyForContent(file, true)) return;
    proposed = contentName(file);
    filter = QStringLiteral("All Files (*);;Text Files (*.txt)");
  } else {
    source = file;
    proposed = QFileInfo(file).fileName();
  }
  QString chosen = prompts().saveFileName(parent_, tr("Salva con nome"), proposed, filter);
  if (chosen.isEmpty()) return;
  // With "a.PDF" proposed, "b" becomes "b.pdf" while "b.PDF" stays as chosen; a proposal without a
  // dot adds nothing.
  const QString extension = getExtension(proposed);
  if (!chosen.toLower().endsWith(extension)) chosen += extension;
  // For an envelope the source is the copy in the temporary folder, not the envelope itself. Case
  // is ignored, so an existing A.txt is refused as the target for a.txt in the same folder even
  // where the two are different files.
  if (QFileInfo::exists(chosen) &&
      QFileInfo(chosen).absoluteFilePath().compare(QFileInfo(source).absoluteFilePath(), Qt::CaseInsensitive) == 0) {
    prompts().message(parent_, Prompts::Warning, tr("Estrai Documento da File Firmato"),
                      tr("Impossibile sovrascrivere lo stesso documento selezionato"));
    return;
  }
  // An existing target is replaced only when the copy worked (the output writer).
  if (orvo::copyFileSafely(source, chosen)) {
    prompts().message(parent_, Prompts::Information, tr("Estrai Documento da File Firmato"),
                      tr(" File \"%1\" salvato correttamente").arg(chosen));
  } else {
    prompts().message(parent_, Prompts::Critical, tr("Estrai Documento da File Firmato"),
                      tr("Impossibile scrivere il file %1").arg(chosen));
  }
}

}  // namespace signdesk
