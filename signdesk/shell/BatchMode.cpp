#include "BatchMode.h"

#include <QDir>
#include <QFile>

#include "SafeCopy.h"

namespace signdesk {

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

bool resetResultFile(const QString& path) { return orvo::writeFileSafely(path, QByteArray()); }

void writeLogTo(const QString& resultFile, const QString& text) {
  // UTF-8, encoded once: the texts are Unicode already.
  orvo::appendFileSafely(resultFile, text.toUtf8() + '\n');
}

}  // namespace signdesk
