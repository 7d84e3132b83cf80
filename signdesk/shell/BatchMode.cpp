#include "BatchMode.h"

#include <QDir>
#include <QFile>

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

bool resetResultFile(const QString& path) {
  QFile f(path);
  if (path.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  f.close();
  return true;
}

void writeLogTo(const QString& resultFile, const QString& text) {
  QFile f(resultFile);
  if (resultFile.isEmpty() || !f.open(QIODevice::Append | QIODevice::Text)) return;
  f.write(text.toLocal8Bit() + '\n');
}

}  // namespace signdesk
