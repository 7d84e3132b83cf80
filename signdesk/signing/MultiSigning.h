// The loop of multiple and folder signing inside one open card session: which
// files a folder contributes, where each output goes, and what was written and
// what was not.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class Signdesk;

namespace signdesk {

// What the selection dialog hands to a run: fileList in list mode, sourceFolder
// and destFolder in folder mode (an empty sourceFolder selects list mode).
struct MultiSelection {
  QString startDir;  // where the dialog's choosers open
  QStringList fileList;
  QString sourceFolder;
  QString destFolder;
  bool addTimeStamp = false;
};

// A name counts as an envelope when its last four characters, lower-cased, are ".p7m".
bool isP7m(const QString& path);

// The regular files directly inside folder, hidden ones included, symbolic links,
// subfolders and "." / ".." left out, sorted by name (case-sensitive); absolute paths.
QStringList folderListing(const QString& folder);

// destFolder in native form, "/" unless it already ends with one (or a
// backslash), then the file name.
QString destinationPath(const QString& destFolder, const QString& fileName);

class MultiSigner {
 public:
  // overwrite: asked with the path of an existing output; false refuses it.
  // progress: the percentage before each file.
  MultiSigner(const QByteArray& keyId, std::function<bool(const QString&)> overwrite,
              std::function<void(int)> progress = {});

  // List mode: each file signed next to itself (an envelope co-signed in place).
  void signList(const QStringList& files);
  // Folder mode: every file of the listing signed into destFolder; an envelope is
  // copied there (an existing copy replaced without a question) and co-signed, or
  // co-signed in place when both folders are the same.
  void signFolder(const QString& sourceFolder, const QString& destFolder);

  const QStringList& signedList() const { return signed_; }
  const QStringList& failedList() const { return failed_; }

 private:
  void signOne(const QString& input, const QString& output);
  int sign(const QString& input, const QString& output);
  int addSign(const QString& envelope);
  void record(int result, const QString& output);

  QByteArray keyId_;
  std::function<bool(const QString&)> overwrite_;
  std::function<void(int)> progress_;
  QStringList signed_, failed_;
};

// The sign-and-time-stamp loop of a run, inside the open session: fills the two
// lists; false ends the run without the result dialog (logged out, closed).
// overwrite and progress as for MultiSigner.
using StampLoop = std::function<bool(Signdesk& w, const MultiSelection& selection, QStringList& signedList,
                                     QStringList& failedList, const std::function<bool(const QString&)>& overwrite,
                                     const std::function<void(int)>& progress)>;
// The loop a sign-and-time-stamp run uses; the default refuses the run with a message.
StampLoop& stampLoop();

// The window's multiple signing: the selection dialog, the signer certificate,
// the awareness notice, the PIN, one card session for every file with the
// progress dialog, and the result dialog.
void multiSignRun(Signdesk& w);

}  // namespace signdesk
