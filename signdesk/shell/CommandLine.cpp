/*
 * Checks the arguments after the program name and returns either acceptance or a refusal with its
 * text. The file in entry 1 is tested before the number of arguments, so a bad file is reported
 * even when the count is wrong too. The count then picks the form, and the first test that fails
 * ends the check.
 */
#include "CommandLine.h"

#include <QFileInfo>

namespace signdesk {
namespace {

CommandLineCheck refuse(const QString& text) {
  CommandLineCheck c;
  c.ok = false;
  c.message = text;
  return c;
}

// An empty folder entry must fail here: batchOutDir would turn it into "/".
bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

CommandLineCheck checkCommandLine(const QStringList& args) {
  const int count = args.size() - 1;
  if (count < 1) return {};
  QString file = args.at(1);
  // planBatch drops the quotes too, so both work on the same name; the message shows the entry as
  // typed.
  file.remove(QLatin1Char('"'));
  const QFileInfo info(file);
  // A folder is not a file; "" names nothing; a file that cannot be read is
  // refused as one that is not there.
  if (file.isEmpty() || !info.exists() || !info.isFile() || !info.isReadable())
    return refuse(QStringLiteral("File ") + args.at(1) + QStringLiteral(" inesistente"));
  switch (count) {
    case 1:
      return {};
    case 2:
      if (args.at(2).toUpper() != QLatin1String("CLOSE"))
        return refuse(QStringLiteral("Errore nella lista dei parametri"));
      return {};
    case 3:
      if (!isFolder(args.at(2)))
        return refuse(QStringLiteral("Directory ") + args.at(2) + QStringLiteral(" inesistente"));
      return {};
    case 4: {
      if (!isFolder(args.at(2)))
        return refuse(QStringLiteral("Directory ") + args.at(2) + QStringLiteral(" inesistente"));
      const QString keyword = args.at(4).toUpper();
      if (keyword != QLatin1String("MARCA") && keyword != QLatin1String("NOPIN"))
        return refuse(QStringLiteral("Errore nella lista dei parametri"));
      if (keyword == QLatin1String("MARCA") && args.at(1).right(4).toLower() != QLatin1String(".p7m"))
        return refuse(QStringLiteral(
            "Errore nella lista dei parametri, il file da marcare deve essere un file firmato"));
      return {};
    }
    default:
      return refuse(QStringLiteral("Numero di parametri errato"));
  }
}

// The size counts the program name: FILE alone gives 2 and false, FILE CLOSE gives 3 and true.
bool closeAfterFor(const QStringList& args) { return args.size() > 2; }

}  // namespace signdesk
