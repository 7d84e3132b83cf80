// sealBox and openBox without their windows: the command-line files, the output
// names, the device rule of the start-up check, the choice of the token's
// encryption certificate from the list file, and the two runs over the files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "ToolSettings.h"

class QIODevice;

namespace tools {

// The PIN accepted at start-up, kept for the process. sealBox clears it after its
// start-up login; openBox needs it for the run's login and wipes it at exit.
extern QString pin;
void wipePin();

// ---- names ----

// The files of the command line (arguments after the program name), every
// double-quote character removed.
QStringList boxFiles(const QStringList& arguments);
// The files of a path typed into the file field: none when it is blank, else the
// one path, trimmed and without double-quote characters (as a shell's copy gives it).
QStringList typedFiles(const QString& text);
// The file field: the single path, "Selezionati %1 file" for two or more, empty
// for none.
QString fileFieldText(const QStringList& files);
// The absolute folder of the first file (no trailing separator); empty for none.
QString firstFolder(const QStringList& files);
// The destination folder with a "/" unless it ends with "/" or a backslash, in
// native separators.
QString folderPrefix(const QString& folder);
// folder + file name + ".p7e", one for each file.
QStringList sealOutputNames(const QString& folder, const QStringList& files);
// folder + file name with every ".p7e" removed from the file name (the folder
// keeps its own spelling), one for each file.
QStringList openOutputNames(const QString& folder, const QStringList& files);
// output names an existing file of files (also through a link).
bool namesAnInput(const QString& output, const QStringList& files);

// ---- device ----

// The checks before the PIN is asked: the temporary folder (Exception 17), the
// verification library with its CA folder shareDir (10), some device setting (3).
void prepareStartup(const ToolSettings& settings, const QString& shareDir);
// Opens the device by the start-up rule and logs in with pinText; every failure
// finalizes the library where it had opened it and throws Exception 3.
void openAndLogin(const ToolSettings& settings, const QString& atrTable, const QString& pinText);
// The start-up test: openAndLogin, then logout and finalize.
void checkLogin(const ToolSettings& settings, const QString& atrTable, const QString& pinText);

// ---- certificate choice ----

struct BoxCertificate {
  QByteArray pem;
  QByteArray keyId;
};

// The list file's path in the per-user temporary folder.
QString certificateListPath();
// The first record of the list that is not marked non-repudiation and whose key
// usage has keyEncipherment or dataEncipherment. Throws Exception 20 when none
// qualifies or a certificate cannot be read, 3 when the list ends inside a record.
BoxCertificate pickCertificate(QIODevice& list);
// Has the library write the list (token mode when the reader is empty and a
// module is set, else the module for the card's ATR) and picks from it. Throws 3
// (no module for the card, a path too long, list not readable), 9 (the library
// could not read the certificates) or 20.
BoxCertificate chooseCertificate(const ToolSettings& settings, const QString& atrTable, const QString& listPath);

// ---- runs ----

// Asked before an existing output is replaced (its path in native separators);
// true: replace it.
using ReplaceQuestion = std::function<bool(const QString& output)>;

enum class RunEnd {
  Finished,  // every file done; the program ends
  Stopped,   // the user kept an existing output (or an output named an input); the window stays
  Failed     // a file failed; the program ends
};

// The encryption run: each file for the certificate, in order. Its end boxes go
// through tools::boxes().
RunEnd sealFiles(const QStringList& files, const QStringList& outputs, const QByteArray& pem,
                 const ReplaceQuestion& ask);
// The decryption run: the certificate choice, the device opened and logged in
// with pin, each file in order, logout and finalize before the last box.
RunEnd openFiles(const ToolSettings& settings, const QString& atrTable, const QString& listPath,
                 const QStringList& files, const QStringList& outputs, const ReplaceQuestion& ask);

}  // namespace tools
