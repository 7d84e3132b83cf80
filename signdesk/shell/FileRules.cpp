/*
 * Answers questions about a path from its text, above all its ending; only isWritable asks the
 * file system. openKind feeds actionStatesFor and openVerifyFor with just the last four
 * characters, so a ".mime" file reaches them as "mime" and takes their fallback, while
 * isEnvelopeKind and contentName compare whole endings and do recognise it.
 */
#include "FileRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AtomicFile.h"

namespace signdesk {

// "Doc.PDF" gives ".pdf", and "/a.b/c" gives ".b/c".
QString getExtension(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return QString(QLatin1String(""));
  return name.mid(dot).toLower();
}

bool isWritable(const QString& path) {
  if (path.isEmpty()) return false;
  QFileInfo info(path);
  // The output writer's own test: nothing is created or opened at the name.
  const bool writable = AtomicFile::probe(QFile::encodeName(path).toStdString()) == 0;
  // A new path depends on the probe alone; the limits below apply to something that already
  // exists.
  if (!info.exists()) return writable;
  if (info.fileName().size() >= 256 || info.absoluteFilePath().size() >= 256) return false;
  // The limit is 200 * 1024 * 1024 bytes; a file of exactly that size still passes.
  if (info.size() > 209715200LL) return false;
  if (info.isDir()) return false;
  return writable;
}

QString strippedName(const QString& path) { return QFileInfo(path).fileName(); }

QString openKind(const QString& path) { return path.right(4).toLower(); }

bool isEnvelopeKind(const QString& path) {
  const QString p = path.toLower();
  for (const char* end : {".p7m", ".m7m", ".mim", ".mime", ".eml", ".tsd"})
    if (p.endsWith(QLatin1String(end))) return true;
  return false;
}

QString contentName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".mime"))) return name.left(name.size() - 5);
  // Every ".p7m" in the name goes, not just the last: "a.pdf.p7m.p7m" gives "a.pdf".
  if (lower.endsWith(QLatin1String(".p7m"))) return name.remove(QLatin1String(".p7m"), Qt::CaseInsensitive);
  if (lower.endsWith(QLatin1String(".tsd"))) {
    // A signed file inside a ".tsd" loses both endings: "a.pdf.p7m.tsd" becomes "a.pdf.p7m", then
    // "a.pdf".
    name.chop(4);
    if (name.toLower().endsWith(QLatin1String(".p7m"))) name.remove(QLatin1String(".p7m"), Qt::CaseInsensitive);
    return name;
  }
  if (lower.endsWith(QLatin1String(".m7m")) || lower.endsWith(QLatin1String(".mim")) ||
      lower.endsWith(QLatin1String(".eml")))
    return name.left(name.size() - 4);
  return name;
}

bool viewsNothing(const QString& path) {
  const QString p = path.toLower();
  return p.endsWith(QLatin1String(".tsr")) || p.endsWith(QLatin1String(".tst")) ||
         p.endsWith(QLatin1String(".p7s")) || p.endsWith(QLatin1String(".p7e"));
}

QString stampDocumentProposal(const QString& stampPath) {
  QString p = stampPath;
  p.remove(QLatin1String(".tsr"));
  p.remove(QLatin1String(".tst"));
  return p;
}

ActionStates actionStatesFor(const QString& path) {
  const QString kind = openKind(path);
  ActionStates s;
  s.view = true;
  if (kind == QLatin1String(".p7m")) {
    s.extract = s.sign = s.mark = s.signAndMark = s.counterSign = true;
  } else if (kind == QLatin1String(".m7m") || kind == QLatin1String(".tsd")) {
    s.extract = s.separa = true;
  } else {
    // Every other name can be signed or marked, one without an ending included; extraction stays
    // off.
    s.sign = s.mark = s.signAndMark = true;
    s.pdfVisible = kind == QLatin1String(".pdf");
  }
  return s;
}

OpenVerify openVerifyFor(const QString& path) {
  const QString kind = openKind(path);
  if (kind == QLatin1String(".p7m") || kind == QLatin1String(".m7m") || kind == QLatin1String(".tsd"))
    return OpenVerify::Envelope;
  if (kind == QLatin1String(".tsr") || kind == QLatin1String(".tst")) return OpenVerify::DetachedStamp;
  if (kind == QLatin1String(".pdf")) return OpenVerify::Pdf;
  if (kind == QLatin1String(".xml")) return OpenVerify::Xml;
  // Reached also by ".eml" and ".mim", which isEnvelopeKind counts as envelopes: opening picks no
  // verification for them.
  return OpenVerify::None;
}

}  // namespace signdesk
