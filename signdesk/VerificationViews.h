// What the main window uses of the verification views: set-up of the verification
// library, the verification run for a file, the result tables, the outline model
// and the slots of the result views. The verification views replace the stand-in
// (setVerificationViews); the stand-in sets nothing up, verifies nothing (result
// 0, empty text) and gives an empty outline.
#pragma once

#include <QString>

class QAbstractItemModel;
class QObject;
class Signdesk;

namespace signdesk {

class VerificationViews {
 public:
  virtual ~VerificationViews();
  virtual void initProVer(Signdesk&) {}
  // 0 on success, -1 on failure; output receives the report or the failure text.
  virtual int doverify(Signdesk&, const QString& file, QString& output, const QString& second) {
    (void)file;
    (void)second;
    output.clear();
    return 0;
  }
  virtual void showVerifyTab(Signdesk&) {}
  // The outline model (TreeModel) of an indented text; " " gives an empty outline.
  virtual QAbstractItemModel* outlineModel(const QString& text, QObject* parent);
  virtual void viewSint(Signdesk&) {}
  virtual void checkCRL(Signdesk&) {}
  virtual void doubleClickTab(Signdesk&, int, int) {}
  virtual void doubleClickTabTS(Signdesk&, int, int) {}
  virtual void esitopkcs7(Signdesk&, int, int) {}
  virtual void verificaAllaData(Signdesk&, int, int) {}
};

VerificationViews& verificationViews();
void setVerificationViews(VerificationViews* views);  // nullptr: the stand-in

}  // namespace signdesk
