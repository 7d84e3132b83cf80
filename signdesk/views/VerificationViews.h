// What the main window uses of the verification views: set-up of the verification
// library, the verification run for a file, the result tables, the outline model
// and the slots of the result views.
//
// VerificationViews itself is the stand-in that tests derive their doubles from:
// it sets nothing up, verifies nothing (result 0, empty text) and gives an empty
// outline. LibraryViews, the one the program uses, sets the library up, runs
// the verifications through the pv pass-through (CryptoServices) and shows the
// result tables, the outline and the actions on them.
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
  // The view that shows it owns it (parent).
  virtual QAbstractItemModel* outlineModel(const QString& text, QObject* parent);
  virtual void viewSint(Signdesk&) {}
  virtual void checkCRL(Signdesk&) {}
  virtual void doubleClickTab(Signdesk&, int, int) {}
  virtual void doubleClickTabTS(Signdesk&, int, int) {}
  virtual void esitopkcs7(Signdesk&, int, int) {}
  virtual void verificaAllaData(Signdesk&, int, int) {}
};

class LibraryViews : public VerificationViews {
 public:
  // Once, from the main window's constructor: CA list, CRL cache and log in the
  // install folder, OCSP on, CRL checks off, the indented report at the window's
  // report path, the proxy when a proxy port is set. Throws Exception 10 when the
  // library cannot be set up.
  void initProVer(Signdesk& w) override;
  // One run for file; second: the folder for extracted content or the document a
  // detached signature or stamp covers (empty: the temporary folder). Returns 0
  // when the library verified the file (output: the report, or the library's
  // error text when the report cannot be read) and -1 otherwise (output: the
  // failure text). Failures are shown in the error box, except the library's
  // note that an XML file holds no XML signature.
  int doverify(Signdesk& w, const QString& file, QString& output, const QString& second) override;
  // Toggles between the result table and the outline; the button names the
  // other view.
  void viewSint(Signdesk& w) override;
  // Reads the report anew into the window's rows and shows the two result tables
  // (tableWidget, tableWidgetTS) as the central view. Throws Exception 11 when the
  // report cannot be read.
  void showVerifyTab(Signdesk& w) override;
  // A double click on the certificate icon of a row opens its details dialog.
  void doubleClickTab(Signdesk& w, int row, int column) override;
  void doubleClickTabTS(Signdesk& w, int row, int column) override;
  // The PKCS#7 note (column 0), the verification at a date (column 1) and the
  // revocation re-check.
  void esitopkcs7(Signdesk& w, int row, int column) override;
  void verificaAllaData(Signdesk& w, int row, int column) override;
  void checkCRL(Signdesk& w) override;
};

// The text of the report's first errorMessage element, entities resolved; a null
// string when the report has none.
QString firstErrorMessage(const QString& report);

VerificationViews& verificationViews();
void setVerificationViews(VerificationViews* views);  // nullptr: LibraryViews

}  // namespace signdesk
