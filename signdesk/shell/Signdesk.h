// The main window of signdesk: owner of the settings read at start, the account
// and proxy in clear, the temporary folder, the batch state and the actions. The
// rules it applies (command line, settings, file kinds, action states, batch,
// content) are plain functions beside it; the window only wires them.
//
// Member names, where the verification views' description uses others:
//   reportFile      = reportPath
//   crlToolBar      = verifyToolBar
//   crlButton       = revocationButton
//   viewSintButton  = viewToggleButton
//   crlStatusLabel  = revocationStatusLabel
//   nameProxy, portProxy, userProxy, pwdProxy = proxyHost, proxyPort, proxyUser, proxyPassword
#pragma once

#include "FileRules.h"
#include "ReportReader.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QToolBar;
class QTreeView;

class Signdesk : public QMainWindow {
  Q_OBJECT

 public:
  // Throws Exception 17 (temporary folder) or 5 (stored password).
  Signdesk();
  ~Signdesk() override;

  void openFile(const QString& path);
  void setCurrentFile(const QString& path);
  void openParametric(const QStringList& args);
  void writeLog(const QString& text);
  // What a drop does: opens the first URL of the data when it is a local file.
  void openDropped(const QMimeData* data);
  // The action states as shown now (for the views and the tests).
  signdesk::ActionStates actionStates() const;
  // The verification library's one-time set-up (Exception 10 when it fails) and
  // one verification run: 0 verified, -1 not; out receives the report or the
  // failure text; an empty outdir stands for the temporary folder.
  void initProVer();
  int doverify(const QString& file, QString& out, const QString& outdir);
  // An empty outline as the result area.
  void setEmptyOutline();
  // The awareness notice is wanted (Settings/ShowAwareness, any letter case,
  // "true"); the menu entry's tick set from the setting (exactly "true").
  bool showAwareness();
  void awarenessMenuUpdate();

  // State shared with the workflows and the verification views.
  bool tokenUSB = false;
  bool closeAfter = false;
  QString outDir;
  QString reader, user, pwd;
  QString nameProxy, portProxy, userProxy, pwdProxy;
  QString reportFile;
  QString marcaturaURL;
  QString lastDir;
  QByteArray certPem, certKeyId;
  QString verifiedFile, verifyDate, verifyTime;
  // The last report read, in report order (signature rows, outside time stamps).
  std::vector<signdesk::verifyRow> signatureRows;
  std::vector<signdesk::verifyRowTS> timeStampRows;

  QAction *openAct, *multiSignAct, *viewAct, *estraiDocOrigAct, *signAct, *signAndMarkAct, *signPDFAct,
      *signAndMarkPDFAct, *counterSignAct, *markAct, *impTSAct, *dispTSAct, *associaMarcaAct,
      *separaMarcaAct, *exitAct, *awarenessAct;
  QMenu *fileMenu, *toolsMenu;
  QToolBar *fileToolBar, *fileLabelToolBar, *crlToolBar;
  QPushButton *crlButton, *viewSintButton;
  QLabel *currentFileLabel, *crlStatusLabel;
  QTreeView* outlineView = nullptr;
  // The operation guard's state (OperationGuard): operations running, and a close
  // held until they end.
  int operationsRunning = 0;
  bool closePending = false;

 public slots:
  void open();
  void multiSign();
  void view();
  void sign();
  void signAndMark();
  void signPDF();
  void signAndMarkPDF();
  void counterSign();
  void mark();
  void impTS();
  void dispTS();
  void associaMarca();
  void separaMarca();
  void viewSint();
  void doubleClickTab(int row, int column);
  void doubleClickTabTS(int row, int column);
  void estraiDocOrig();
  void awarenessSlot();
  void esitopkcs7(int row, int column);
  void checkCRL();
  void verificaAllaData(int row, int column);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createActions(bool showAwareness);
  void createMenus();
  void createToolBars(int iconSize);
  void createStatusBar();
  // Steps 5 to 8 of opening: verification by kind and the action states; false
  // when a detached stamp does not belong to the chosen document.
  bool openSteps(const QString& path);
  void verifyWithWait(const QString& file, QString& output, const QString& second, int* result = nullptr);
  QAction* makeAction(const QString& text, const char* shortcut, const char* icon, const QString& tip,
                      const char* slot);
  // Runs a workflow under the operation guard; nothing while one runs.
  template <typename F>
  void guarded(F&& operation);
};

namespace signdesk {
// The local path of the first URL of dropped data; empty when the data carries no
// URI list or the URL is not a local file.
QString droppedPath(const QMimeData* data);
}  // namespace signdesk
