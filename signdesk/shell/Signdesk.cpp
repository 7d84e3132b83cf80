/*
 * Runs the main window: it loads the settings, builds the actions and bars, opens files and starts
 * operations on them. A file arrives from the dialog, a drop or the command line, becomes curFile,
 * and goes through openSteps, which verifies it by kind and sets which actions are available.
 * Signing and stamping slots go through guarded, so one operation runs at a time, and then on to
 * workflows(). Verification and its result views are delegated to verificationViews(), which works
 * on this window's public fields. Closing empties the temporary folder, but waits for a running
 * operation.
 */
#include "Signdesk.h"

#include "BatchMode.h"
#include "CommandLine.h"
#include "Consapevolezza.h"
#include "ContentView.h"
#include "Exception.h"
#include "Globals.h"
#include "OperationGuard.h"
#include "SafeCopy.h"
#include "Services.h"
#include "SettingsFile.h"
#include "StartSettings.h"
#include "UserTmpDir.h"
#include "VerificationViews.h"

#include <orvo/InstallPaths.h>

#include <QFile>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>

#include <cstdlib>

using namespace signdesk;

namespace signdesk {
QString droppedPath(const QMimeData* data) {
  if (!data || !data->hasFormat(QStringLiteral("text/uri-list"))) return QString();
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty()) return QString();
  return urls.first().toLocalFile();
}
}  // namespace signdesk

namespace {
// The setting entry stays valid for the life of the process.
QByteArray configEntry;

// Restores the cursor on every path out of a verification.
struct WaitCursor {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore; tying the pair to
  // a scope keeps them balanced.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

// The icons live in the static library: registered before the first use.
static void initIcons() { Q_INIT_RESOURCE(signdesk); }

Signdesk::Signdesk() : QMainWindow(nullptr) {
  initIcons();
  const QStringList args = QCoreApplication::arguments();
  signdeskINI = QFile::decodeName(orvo::userSettingsFile().c_str());
  ATRini = QStringLiteral(ORVO_SHARE_DIR "/atr.ini");
  // The private temporary folder first (code 17), then the start keys with the
  // stored passwords (code 5).
  userTmpDir = orvo::makeUserTmpDir();
  reportFile = userTmpDir + QStringLiteral("/pvlog.xml");
  // The cipher is fetched here, so a replacement for crypto() has to be installed before the
  // window is constructed.
  const StartSettings start = readStartSettings(signdeskINI, crypto());
  // The shared font must be in place before the actions, menus and labels below copy it through
  // tqfont().
  if (start.hasFont) tqfont() = start.font;
  lastDir = start.lastDir;
  tokenUSB = start.tokenUSB;

  // Actions come first because the menus and toolbars add them by pointer, and those pointers have
  // no initial value in the class.
  createActions(start.showAwareness);
  createMenus();
  createToolBars(start.iconSize);
  createStatusBar();

  closeAfter = closeAfterFor(args);
  reader = start.reader;
  user = start.user;
  pwd = start.pwd;
  userProxy = start.userProxy;
  pwdProxy = start.pwdProxy;
  nameProxy = start.nameProxy;
  portProxy = start.portProxy;
  marcaturaURL = start.marcaturaURL;

  configEntry = "ORVO_CONFIG=" + signdeskINI.toLatin1();
  // POSIX putenv keeps the pointer instead of copying the text, so the entry sits in a static
  // array that must not be changed or freed afterwards. The name and the value form one text,
  // "ORVO_CONFIG=" followed by the settings path.
  putenv(configEntry.data());
  // Runs after the temporary folder, the proxy fields and the environment entry are set, because
  // the set-up receives this whole window.
  initProVer();

  setWindowTitle(tr("Orvo Lite"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/orvo.png")));
  // Writes to currentFileLabel, so it cannot run before createToolBars.
  setCurrentFile(QString());
  setAcceptDrops(true);
  resize(1000, 400);
  move(150, 200);
}

Signdesk::~Signdesk() = default;

// Null is allowed for shortcut and icon, and leaves the action without one. The slot is a SLOT()
// text resolved at run time, so a misspelt name compiles and shows up only as a failed connection.
// The window is the action's parent and deletes it.
QAction* Signdesk::makeAction(const QString& text, const char* shortcut, const char* icon, const QString& tip,
                              const char* slot) {
  QAction* a = new QAction(icon ? QIcon(QString::fromLatin1(icon)) : QIcon(), text, this);
  if (shortcut) a->setShortcut(QKeySequence(tr(shortcut)));
  a->setToolTip(tip);
  a->setFont(tqfont());
  connect(a, SIGNAL(triggered()), this, slot);
  return a;
}

void Signdesk::createActions(bool showAwareness) {
  openAct = makeAction(tr("&Seleziona file..."), "Ctrl+O", ":/Resources/open.png", tr("Seleziona un file esistente"), SLOT(open()));
  multiSignAct = makeAction(tr("Firma una car&tella o un insieme di file..."), "Ctrl+T", ":/Resources/open.png",
                            tr("Firma una cartella o un insieme di file"), SLOT(multiSign()));
  viewAct = makeAction(tr("&Visualizza documento"), "Ctrl+V", ":/Resources/view.png", tr("Visualizza il documento"), SLOT(view()));
  estraiDocOrigAct = makeAction(tr("&Estrai Documento \nda File Firmato..."), "Ctrl+E", ":/Resources/floppy.png",
                                tr("Estrae il documento originario dal file firmato"), SLOT(estraiDocOrig()));
  signAct = makeAction(tr("&Firma..."), "Ctrl+F", ":/Resources/sign.png", tr("Esegue la firma del documento"), SLOT(sign()));
  signAndMarkAct = makeAction(tr("Firma e &Marca..."), "Ctrl+M", ":/Resources/signandmark.png",
                              tr("Esegue la firma e la marcatura temporale del documento"), SLOT(signAndMark()));
  signPDFAct = makeAction(tr("&Firma PDF..."), "Ctrl+P", ":/Resources/signpdf.png", tr("Esegue la firma del documento PDF"), SLOT(signPDF()));
  signAndMarkPDFAct = makeAction(tr("Firma e &Marca PDF..."), "Ctrl+R", ":/Resources/signandmarkpdf.png",
                                 tr("Esegue la firma e la marcatura temporale del documento PDF"), SLOT(signAndMarkPDF()));
  counterSignAct = makeAction(tr("&Controfirma..."), "Ctrl+C", ":/Resources/countersign.png",
                              tr("Esegue la controfirma del documento firmato"), SLOT(counterSign()));
  markAct = makeAction(tr("M&arca..."), "Ctrl+A", ":/Resources/mark.png", tr("Esegue la marcatura temporale del documento"), SLOT(mark()));
  impTSAct = makeAction(tr("Parametri &Marcatura..."), "Ctrl+M", ":/Resources/mark.png",
                        tr("Imposta i parametri per la marcatura temporale del documento"), SLOT(impTS()));
  dispTSAct = makeAction(tr("&Disponibilità Marche Temporali"), "Ctrl+D", ":/Resources/marcheDisponibili.png",
                         tr("Visualizza la disponibilità di marche temporali"), SLOT(dispTS()));
  associaMarcaAct = makeAction(tr("&Associa Marca a Documento..."), "Ctrl+A", ":/Resources/marcheDisponibili.png",
                               tr("Associa la marca temporale al documento"), SLOT(associaMarca()));
  separaMarcaAct = makeAction(tr("&Separa Marca da Documento..."), "Ctrl+S", ":/Resources/marcheDisponibili.png",
                              tr("Separa la marca dal documento..."), SLOT(separaMarca()));
  exitAct = makeAction(tr("E&sci"), "Ctrl+Q", ":/Resources/esci.png", tr("Esce dall'applicazione"), SLOT(close()));
  const QString awareness = tr("Visualizza avvertimento consapevolezza firma");
  awarenessAct = new QAction(awareness, this);
  awarenessAct->setToolTip(awareness);
  awarenessAct->setStatusTip(awareness);
  awarenessAct->setCheckable(true);
  awarenessAct->setChecked(showAwareness);
  // Connected to triggered, which setChecked does not emit: awarenessMenuUpdate can therefore
  // refresh the tick from the settings without writing the setting back through awarenessSlot.
  connect(awarenessAct, SIGNAL(triggered()), this, SLOT(awarenessSlot()));

  // With no file chosen these have nothing to work on; openSteps sets them again for each file.
  // The two PDF actions are hidden instead, and appear only for a PDF.
  for (QAction* a : {viewAct, estraiDocOrigAct, signAct, signAndMarkAct, counterSignAct, markAct, separaMarcaAct})
    a->setEnabled(false);
  signPDFAct->setVisible(false);
  signAndMarkPDFAct->setVisible(false);
}

void Signdesk::createMenus() {
  menuBar()->setFont(tqfont());
  fileMenu = menuBar()->addMenu(tr("&File"));
  fileMenu->addAction(openAct);
  fileMenu->addSeparator();
  fileMenu->addAction(multiSignAct);
  fileMenu->addSeparator();
  for (QAction* a : {viewAct, estraiDocOrigAct, signAct, signAndMarkAct, signPDFAct, signAndMarkPDFAct, markAct,
                     counterSignAct, exitAct})
    fileMenu->addAction(a);
  toolsMenu = menuBar()->addMenu(tr("&Strumenti"));
  for (QAction* a : {impTSAct, dispTSAct, associaMarcaAct, separaMarcaAct, awarenessAct}) toolsMenu->addAction(a);
}

void Signdesk::createToolBars(int iconSize) {
  crlButton = new QPushButton(QIcon(QStringLiteral(":/Resources/checkCRL.png")), tr("Controlla Stato Revoca"), this);
  crlButton->setToolTip(tr("Esegue il controllo dello stato di revoca"));
  connect(crlButton, SIGNAL(clicked()), this, SLOT(checkCRL()));
  viewSintButton = new QPushButton(QIcon(QStringLiteral(":/Resources/checkCRL.png")), tr("Visualizzazione tabellare"), this);
  connect(viewSintButton, SIGNAL(clicked()), this, SLOT(viewSint()));

  setIconSize(QSize(iconSize, iconSize));
  fileToolBar = addToolBar(tr("File"));
  fileToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  fileToolBar->setIconSize(QSize(iconSize, iconSize));
  for (QAction* a : {openAct, viewAct, estraiDocOrigAct, signAct, signAndMarkAct, signPDFAct, signAndMarkPDFAct,
                     markAct, counterSignAct, exitAct})
    fileToolBar->addAction(a);
  addToolBarBreak();
  fileLabelToolBar = addToolBar(QString());
  currentFileLabel = new QLabel(this);
  currentFileLabel->setFont(tqfont());
  fileLabelToolBar->addWidget(currentFileLabel);
  addToolBarBreak();
  crlToolBar = addToolBar(QString());
  crlToolBar->addWidget(viewSintButton);
  crlToolBar->addWidget(crlButton);
  crlToolBar->hide();
  addToolBarBreak();
}

void Signdesk::createStatusBar() {
  crlStatusLabel = new QLabel(this);
  crlStatusLabel->setFont(QFont(QStringLiteral("Times"), 11, QFont::Bold));
  crlStatusLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  crlStatusLabel->setText(
      QStringLiteral("<font color = 'darkgreen' > Controllo dello stato di revoca eseguito </font>"));
  statusBar()->addWidget(crlStatusLabel);
  crlStatusLabel->hide();
}

ActionStates Signdesk::actionStates() const {
  ActionStates s;
  s.view = viewAct->isEnabled();
  s.extract = estraiDocOrigAct->isEnabled();
  s.sign = signAct->isEnabled();
  s.mark = markAct->isEnabled();
  s.signAndMark = signAndMarkAct->isEnabled();
  s.counterSign = counterSignAct->isEnabled();
  s.separa = separaMarcaAct->isEnabled();
  // The two PDF actions are shown and hidden together, so one flag covers both.
  s.pdfVisible = signPDFAct->isVisible() && signAndMarkPDFAct->isVisible();
  return s;
}

void Signdesk::setCurrentFile(const QString& path) {
  curFile = path;
  currentFileLabel->setText(QStringLiteral("File selezionato: ") + path);
}

void Signdesk::open() {
  if (!OperationGuard::active(*this)) openFile(QString());
}

// An empty argument asks the user, and a cancel there leaves the current file and its views
// untouched. This method does not test for a running operation itself, so open and openDropped do
// that before calling it.
void Signdesk::openFile(const QString& given) {
  QString path = given;
  if (path.isEmpty()) {
    path = prompts().openFileName(this, tr("Selezione del file"), lastDir);
    if (path.isEmpty()) return;
  }
  const QFileInfo info(path);
  // A folder or a vanished file counts as empty.
  if (!info.isFile() || info.size() == 0) {
    prompts().message(this, Prompts::Warning, tr("Selezione del file"),
                      tr("Il file selezionato è vuoto e non contiene alcuna informazione al suo interno. "
                         "Selezionare un nuovo file."));
    return;
  }
  // Native separators are needed by the search two lines below. For /home/u/docs/a.pdf the last
  // separator is at index 12, so lastDir becomes the first 12 characters, /home/u/docs.
  path = QDir::toNativeSeparators(path);
  setCurrentFile(path);
  lastDir = path.left(path.lastIndexOf(QDir::separator()));
  orvo::SettingsFile(signdeskINI).setValue(QStringLiteral("Settings/lastDir"), lastDir);
  openSteps(path);
}

// The main window owns its central widget and deletes the previous one here, so pointers to the
// old result area must not be used after this call.
void Signdesk::setEmptyOutline() {
  outlineView = new QTreeView;
  outlineView->setFont(tqfont());
  outlineView->setModel(verificationViews().outlineModel(QStringLiteral(" "), outlineView));
  setCentralWidget(outlineView);
}

void Signdesk::initProVer() { verificationViews().initProVer(*this); }

int Signdesk::doverify(const QString& file, QString& out, const QString& outdir) {
  return verificationViews().doverify(*this, file, out, outdir);
}

// The third argument of doverify is filled with second: the document of a detached stamp, or an
// empty text in the other cases. Callers that need the outcome pass result; the rest work from
// output.
void Signdesk::verifyWithWait(const QString& file, QString& output, const QString& second, int* result) {
  WaitCursor wait;
  const int r = doverify(file, output, second);
  if (result) *result = r;
}

// Traces of the previous file are cleared first, then the kind of the file picks the path.
// Envelopes and detached stamps are verified inside the switch; PDF and XML files first get an
// empty outline and their action states, and are verified at the end. Other kinds are not verified
// at all.
bool Signdesk::openSteps(const QString& path) {
  estraiDocOrigAct->setEnabled(false);
  crlToolBar->hide();
  crlStatusLabel->hide();
  QString output;
  switch (openVerifyFor(path)) {
    case OpenVerify::Envelope:
      estraiDocOrigAct->setEnabled(true);
      // A content left by an earlier envelope of the same name must not stand in
      // for this one's when its extraction fails.
      QFile::remove(ContentView(userTmpDir, this).contentPath(path));
      verifyWithWait(path, output, QString());
      break;
    case OpenVerify::DetachedStamp: {
      QString document;
      {
        // The inner scope ends this wait cursor before verifyWithWait sets its own.
        WaitCursor wait;
        document = prompts().openFileName(this, tr("Selezione Documento relativo alla Marca Temporale"),
                                          stampDocumentProposal(path));
      }
      // Cancelling the choice does not stop the opening: the stamp is then verified by itself,
      // without a document to compare.
      if (document.isEmpty()) {
        verifyWithWait(path, output, QString());
      } else {
        document = QDir::toNativeSeparators(document);
        int result = 0;
        verifyWithWait(path, output, document, &result);
        // Zero means verified. On a mismatch the method leaves before the new action states are
        // applied.
        if (result != 0) {
          prompts().message(this, Prompts::Critical, tr("Selezione del file"),
                            tr("La marca temporale: '%1'\n\nnon è relativa al documento: '%2'").arg(path, document));
          return false;
        }
      }
      // The outline has to come first: set after showVerifyTab, it would replace and delete
      // whatever central widget that call had put up.
      setEmptyOutline();
      verificationViews().showVerifyTab(*this);
      break;
    }
    default:
      setEmptyOutline();
      break;
  }
  viewAct->setEnabled(true);
  signPDFAct->setVisible(false);
  signAndMarkPDFAct->setVisible(false);
  // The states follow from the path alone, not from the outcome of a verification.
  const ActionStates s = actionStatesFor(path);
  signAct->setEnabled(s.sign);
  markAct->setEnabled(s.mark);
  signAndMarkAct->setEnabled(s.signAndMark);
  counterSignAct->setEnabled(s.counterSign);
  separaMarcaAct->setEnabled(s.separa);
  const OpenVerify kind = openVerifyFor(path);
  // A plain PDF or XML file is a normal input, so whether it carries signatures is learnt only by
  // verifying it.
  if (kind == OpenVerify::Pdf || kind == OpenVerify::Xml) {
    if (kind == OpenVerify::Pdf) {
      signPDFAct->setVisible(true);
      signAndMarkPDFAct->setVisible(true);
    }
    output.clear();
    verifyWithWait(path, output, QString());
    // The decision rests on the wording of the output, so these texts must match the verifier's
    // messages exactly. For XML, a file that does not conform to the standard is treated like one
    // without signatures.
    const bool unsigned_ =
        kind == OpenVerify::Pdf
            ? output.contains(QLatin1String("Il file non contiene nessuna PDF Signature"))
            : output.contains(QLatin1String("Il file non contiene nessuna XML Signature")) ||
                  output.contains(QLatin1String("File non conforme allo standard XML"));
    // A file without signatures has no result to show: the revocation bar is hidden, the report is
    // emptied so that it holds nothing about this file, and an empty outline takes the result
    // area.
    if (unsigned_) {
      crlToolBar->hide();
      orvo::writeFileSafely(reportFile, QByteArray());
      setEmptyOutline();
    }
  }
  return true;
}

// Opens the file named on the command line and, in batch mode, starts one operation on it. There
// is no file dialog or check for an empty file as in openFile; the path is taken as planBatch
// gives it.
void Signdesk::openParametric(const QStringList& args) {
  const BatchPlan plan = planBatch(args);
  setCurrentFile(plan.file);
  lastDir = plan.file.left(plan.file.lastIndexOf(QDir::separator()));
  orvo::SettingsFile(signdeskINI).setValue(QStringLiteral("Settings/lastDir"), lastDir);
  openSteps(plan.file);
  if (!plan.batch) return;
  // If the result file cannot be reset, the operation does not start. outDir is set just after
  // this, before the workflow that receives the window runs.
  if (!resetResultFile(plan.resultFile)) return;
  outDir = plan.outDir;
  switch (plan.operation) {
    case BatchOperation::Sign: guarded([this] { workflows().sign(*this); }); break;
    case BatchOperation::Mark: guarded([this] { workflows().mark(*this); }); break;
    case BatchOperation::None: break;
  }
}

void Signdesk::writeLog(const QString& text) {
  const QStringList args = QCoreApplication::arguments();
  // The log path is the third argument after the program name, so a command line with fewer
  // arguments writes nothing.
  if (args.size() > 3) writeLogTo(args.at(3), text);
}

void Signdesk::closeEvent(QCloseEvent* event) {
  // The temporary folder stays while an operation uses it; the close follows.
  if (OperationGuard::active(*this)) {
    // The request is only remembered here; the outermost guard's destructor calls close() again
    // once the count is back to zero.
    closePending = true;
    event->ignore();
    return;
  }
  QDir dir(userTmpDir);
  // The test for an empty path matters, because QDir takes an empty path as the current directory,
  // whose files would then be deleted.
  if (!userTmpDir.isEmpty() && dir.exists()) {
    for (const QString& name : dir.entryList({QStringLiteral("*")}, QDir::Files))
      QFile::remove(userTmpDir + QLatin1Char('/') + name);
    // rmdir removes only an empty folder. The loop deletes plain files and does not descend, so a
    // subfolder would keep the folder in place.
    QDir().rmdir(userTmpDir);
  }
  event->accept();
}

void Signdesk::dragEnterEvent(QDragEnterEvent* event) {
  if (OperationGuard::active(*this)) {
    event->ignore();
    return;
  }
  // Without this acceptance Qt does not deliver the drop, so other kinds of data never reach
  // dropEvent.
  if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) event->acceptProposedAction();
}

void Signdesk::dropEvent(QDropEvent* event) { openDropped(event->mimeData()); }

void Signdesk::openDropped(const QMimeData* data) {
  // Tested again here, since an operation may have begun after the drag entered and openDropped
  // can also be called directly.
  if (OperationGuard::active(*this)) return;
  const QString path = droppedPath(data);
  if (!path.isEmpty()) openFile(path);
}

// Some operations run an event loop, so another slot can be called before the first returns; the
// test makes that second call do nothing instead of queueing it. The guard is a local object, so
// the window is restored even when the operation throws. The body is in this source file, so code
// elsewhere cannot instantiate it.
template <typename F>
void Signdesk::guarded(F&& operation) {
  if (OperationGuard::active(*this)) return;
  OperationGuard guard(*this);
  operation();
}

void Signdesk::view() {
  // The path is read when the operation runs, so the action works on whatever file is current
  // then.
  guarded([this] { ContentView(userTmpDir, this).viewDoc(curFile); });
}
void Signdesk::estraiDocOrig() {
  guarded([this] { ContentView(userTmpDir, this).extract(curFile); });
}
void Signdesk::multiSign() { guarded([this] { workflows().multiSign(*this); }); }
void Signdesk::sign() { guarded([this] { workflows().sign(*this); }); }
void Signdesk::signAndMark() { guarded([this] { workflows().signAndMark(*this); }); }
void Signdesk::signPDF() { guarded([this] { workflows().signPDF(*this); }); }
void Signdesk::signAndMarkPDF() { guarded([this] { workflows().signAndMarkPDF(*this); }); }
void Signdesk::counterSign() { guarded([this] { workflows().counterSign(*this); }); }
void Signdesk::mark() { guarded([this] { workflows().mark(*this); }); }
void Signdesk::impTS() { guarded([this] { workflows().impTS(*this); }); }
void Signdesk::dispTS() { guarded([this] { workflows().dispTS(*this); }); }
void Signdesk::associaMarca() { guarded([this] { workflows().associaMarca(*this); }); }
void Signdesk::separaMarca() { guarded([this] { workflows().separaMarca(*this); }); }
bool Signdesk::showAwareness() { return awarenessWanted(signdeskINI); }
// Reads the tick by its own rule, awarenessTicked, which is stricter about letter case than the
// awarenessWanted used above.
void Signdesk::awarenessMenuUpdate() { awarenessAct->setChecked(awarenessTicked(signdeskINI)); }
void Signdesk::awarenessSlot() { setAwareness(signdeskINI, awarenessAct->isChecked()); }
// These forward without taking a guard. The buttons for viewSint and checkCRL sit on crlToolBar,
// which an outermost guard disables with the other toolbars.
void Signdesk::viewSint() { verificationViews().viewSint(*this); }
void Signdesk::checkCRL() { verificationViews().checkCRL(*this); }
void Signdesk::doubleClickTab(int r, int c) { verificationViews().doubleClickTab(*this, r, c); }
void Signdesk::doubleClickTabTS(int r, int c) { verificationViews().doubleClickTabTS(*this, r, c); }
void Signdesk::esitopkcs7(int r, int c) { verificationViews().esitopkcs7(*this, r, c); }
void Signdesk::verificaAllaData(int r, int c) { verificationViews().verificaAllaData(*this, r, c); }
