#include "BatchMode.h"

#include <QDir>
#include <QFile>

#include <memory>

#include "AtomicFile.h"
#include "SafeCopy.h"

namespace signdesk {

namespace {

// A result file written in place (a FIFO another program reads, a device):
// opened once when the batch starts and kept open until the program ends, so
// that a reader sees one writer, every line, and the end only when the program
// ends (an open and close per line would show it an end after the first).
struct HeldResult {
  QString path;
  std::unique_ptr<AtomicFile> out;
};

HeldResult& held() {
  static HeldResult result;
  return result;
}

}  // namespace

QString batchOutDir(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

BatchPlan planBatch(const QStringList& args) {
  BatchPlan plan;
  if (args.size() < 2) return plan;
  QString file = args.at(1);
  file.remove(QLatin1Char('"'));
  plan.file = QDir::toNativeSeparators(file);
  if (args.size() == 4 || args.size() == 5) {
    plan.batch = true;
    plan.outDir = batchOutDir(args.at(2));
    plan.resultFile = args.at(3);
    if (args.size() == 4) plan.operation = BatchOperation::Sign;
    else if (args.at(4).toUpper() == QLatin1String("MARCA")) plan.operation = BatchOperation::Mark;
  }
  return plan;
}

bool resetResultFile(const QString& path) {
  HeldResult& h = held();
  if (h.out && h.path == path) return true;
  const std::string name = QFile::encodeName(path).toStdString();
  if (path.isEmpty() || !AtomicFile::writesInPlace(name)) return orvo::writeFileSafely(path, QByteArray());
  // A FIFO that no process reads cannot be opened: the batch then runs nothing.
  auto out = std::make_unique<AtomicFile>(name);
  if (!out->open()) return false;
  h.path = path;
  h.out = std::move(out);
  return true;
}

void writeLogTo(const QString& resultFile, const QString& text) {
  // UTF-8, encoded once: the texts are Unicode already.
  const QByteArray line = text.toUtf8() + '\n';
  HeldResult& h = held();
  if (h.out && h.path == resultFile) {
    h.out->write(line.constData(), static_cast<size_t>(line.size()));
    return;
  }
  orvo::appendFileSafely(resultFile, line);
}

}  // namespace signdesk
