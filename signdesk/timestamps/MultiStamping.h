// The sign-and-time-stamp loop of multiple signing, inside the run's open card
// session: each file is signed (into the working copy, unless the kind is
// CAdES-T) and then stamped through domarkMult, into the target its kind names.
#pragma once

#include "MultiSigning.h"

#include <QString>
#include <QStringList>

#include <functional>

class Signdesk;

namespace signdesk {

class MultiStamper {
 public:
  // kind: Settings/FirmaMarca as applied (signAndStampKind); workCopy: the one
  // working copy of the run's signatures.
  MultiStamper(Signdesk& w, const QString& kind, const QString& extRidotta, const QString& workCopy,
               std::function<bool(const QString&)> overwrite, std::function<void(int)> progress = {});
  void stampList(const QStringList& files);
  void stampFolder(const QString& sourceFolder, const QString& destFolder);
  const QStringList& signedList() const { return signed_; }
  const QStringList& failedList() const { return failed_; }

 private:
  void stampOne(const QString& input, const QString& base);

  Signdesk& w_;
  QString kind_, extRidotta_, work_;
  std::function<bool(const QString&)> overwrite_;
  std::function<void(int)> progress_;
  QStringList signed_, failed_;
};

// The loop multiSignRun runs when the time-stamp box is ticked: the account is
// ensured once (false when its prompt was cancelled or it could not be stored).
bool multiStampLoop(Signdesk& w, const MultiSelection& selection, QStringList& signedList, QStringList& failedList,
                    const std::function<bool(const QString&)>& overwrite, const std::function<void(int)>& progress);

}  // namespace signdesk
