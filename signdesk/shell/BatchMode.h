// The batch forms of the command line: which operation runs, the output folder,
// and the result file's lines.
#pragma once

#include <QString>
#include <QStringList>

namespace signdesk {

enum class BatchOperation { None, Sign, Mark };

struct BatchPlan {
  QString file;          // entry 1 without double quotes, native separators
  bool batch = false;    // four or five entries
  QString outDir;        // entry 2 with one trailing "/" (batch only)
  QString resultFile;    // entry 3 (batch only)
  BatchOperation operation = BatchOperation::None;
};

// args: program name first.
BatchPlan planBatch(const QStringList& args);

// The output folder with a trailing separator, unchanged when it has one.
QString batchOutDir(const QString& folder);

// Creates or empties the result file; false when it cannot be opened. A result
// file written in place (a FIFO, a device) is opened here once and kept open
// until the program ends; a FIFO that no process reads cannot be opened.
bool resetResultFile(const QString& path);

// Appends text and a line end to the result file (to the one kept open, when
// it is that one); nothing when it cannot be opened.
void writeLogTo(const QString& resultFile, const QString& text);

}  // namespace signdesk
