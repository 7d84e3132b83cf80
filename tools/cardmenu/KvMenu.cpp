/*
 * Builds the launcher window from the entry table, then turns hovering, presses and dropped files
 * into page changes, started programs and dialogs. Watched labels send their mouse events through
 * the event filter, which finds the entry by the label's object name, changes size, page and
 * images on a move, and carries out the entry's action on a press. A move also records the drop
 * target and the background flag: a later drop reads the first, the next paint the second.
 */
#include "KvMenu.h"

#include <QFile>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QStackedWidget>
#include <QUrl>

#include <orvo/InstallPaths.h>

#include "Avvertenza.h"
#include "CheckVersion.h"
#include "Exception.h"
#include "InfoCarta.h"
#include "Launcher.h"
#include "ReaderSelect.h"
#include "ToolSettings.h"
#include "UserTmpDir.h"

using namespace cardmenu;

namespace cardmenu {

LauncherConfig installedConfig() {
  LauncherConfig c;
  c.settingsPath = QFile::decodeName(orvo::userSettingsFile().c_str());
  c.binDir = QStringLiteral(ORVO_BIN_DIR);
  c.documentsDir = QStringLiteral(ORVO_DOCUMENTS_DIR);
  c.checkVersion = true;
  c.listReaders = systemReaders;
  return c;
}

}  // namespace cardmenu

namespace {
QString resource(const QString& name) { return QStringLiteral(":/Resources/") + name; }
}  // namespace

kvMenu::kvMenu(QWidget* parent, Qt::WindowFlags flags, const LauncherConfig& config)
    : QMainWindow(parent, flags), config_(config) {
  // The order matters: createIcons looks up the labels that buildForm puts into labels_. It also
  // ends in show(), so the window is on screen before the version check runs, and its frameless
  // flags replace those passed to the constructor.
  buildForm();
  smallBackground_ = true;
  width_ = kWindowWidth;
  setWindowIcon(QIcon(resource(QStringLiteral("tq.png"))));
  setFixedSize(width_, kSmallHeight);
  setAcceptDrops(true);
  createIcons();

  // The launcher's own folder (the download of the release file) lies in the
  // user's private base folder, not in a name any user of the machine can take,
  // one per running launcher.
  tmpPath_ = orvo::makeInstanceFolder(QStringLiteral("signdeskTmpdir"));
  tmpDir_ = QDir(tmpPath_);

  if (config_.checkVersion) {
    CheckVersion check(nullptr, config_.settingsPath, tmpPath_);
    check.run();
  }
}

kvMenu::~kvMenu() {
  // An empty path must be tested on its own: QDir takes it to mean the working directory, which
  // exists, and the loop would then delete the files there. Only files directly in the folder are
  // removed, and rmdir succeeds only once it is empty.
  if (!tmpPath_.isEmpty() && tmpDir_.exists()) {
    const QFileInfoList files = tmpDir_.entryInfoList(QStringList{QStringLiteral("*")}, QDir::Files);
    for (const QFileInfo& f : files) QFile::remove(f.absoluteFilePath());
    QDir().rmdir(tmpDir_.absolutePath());
  }
}

void kvMenu::buildForm() {
  setWindowTitle(QStringLiteral("kvMenu"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Window, QColor(236, 233, 217));
  setPalette(palette);

  auto* central = new QWidget(this);
  setCentralWidget(central);
  stack_ = new QStackedWidget(central);
  // The pages start at y = 150, exactly the small window's height, so they are cut off there; at
  // 290 the whole stack shows, since it ends at 150 + 131 = 281.
  stack_->setGeometry(0, 150, 721, 131);
  QWidget* pageWidgets[3];
  const char* pageNames[3] = {"Gestione Carta", "Informazioni Carta", "Utilità"};
  // The insertion order gives each page its stack index, so it has to agree with kPageCard,
  // kPageInfo and kPageUtility.
  for (int i = 0; i < 3; ++i) {
    pageWidgets[i] = new QWidget;
    pageWidgets[i]->setObjectName(QString::fromUtf8(pageNames[i]));
    stack_->addWidget(pageWidgets[i]);
  }
  stack_->setCurrentIndex(kPageUtility);

  for (const Entry& e : entryTable()) {
    QWidget* owner = central;
    if (e.place == Place::Page0) owner = pageWidgets[kPageCard];
    if (e.place == Place::Page1) owner = pageWidgets[kPageInfo];
    if (e.place == Place::Page2) owner = pageWidgets[kPageUtility];
    auto* label = new QLabel(owner);
    label->setObjectName(e.objectName);
    label->setGeometry(e.geometry);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Object names must be unique in the table: a second entry with the same name would take over
    // this slot, and the event filter would no longer answer for the first label.
    labels_[e.objectName] = label;
  }
  // The form's own images: every entry starts with its normal one.
  for (Place place : {Place::Page0, Place::Page1, Place::Page2}) setPlaceImages(place);
}

void kvMenu::createIcons() {
  for (const Entry& e : entryTable()) {
    if (e.hover == Hover::None) continue;
    QLabel* label = labels_[e.objectName];
    // Without tracking, a label gets move events only while a button is held, and hovering would
    // do nothing.
    label->setMouseTracking(true);
    label->installEventFilter(this);
    label->setToolTip(e.tooltip);
  }
  setPixmap();
  setPlaceImages(Place::RightColumn);
  onTop_ = false;
  applyWindowFlags(false);
}

QLabel* kvMenu::entryLabel(const QString& objectName) const {
  auto it = labels_.find(objectName);
  return it == labels_.end() ? nullptr : it->second;
}

void kvMenu::showImage(QLabel* label, const QString& image) {
  label->setProperty("image", image);  // the resource shown, for tests and accessibility tools
  const QPixmap pixmap(resource(image));
  if (!pixmap.isNull()) {
    label->setPixmap(pixmap);
    return;
  }
  // Without the image (a build without its resources) the entry still shows
  // what it is: its tooltip as text, the hover state as bold text.
  const Entry* e = findEntry(label->objectName());
  QString text = e ? e->tooltip : QString();
  if (e && e->place == Place::RightColumn) {  // too narrow for the words: a sign
    if (e->action == Action::ToggleOnTop) text = onTop_ ? QStringLiteral("\u25B2") : QStringLiteral("\u25B3");
    if (e->action == Action::Minimise) text = QStringLiteral("\u2013");
    if (e->action == Action::Quit) text = QStringLiteral("\u2715");
    if (e->action == Action::Document) text = QStringLiteral("i");
  }
  const bool hovered = e && image == e->hoverImage && !e->hoverImage.isEmpty();
  label->setText(hovered ? QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped()) : text.toHtmlEscaped());
}

// Resets every label of one place to its normal image, which also undoes an earlier hover
// highlight there. The on-top entry is the exception to the table: its image depends on onTop_.
void kvMenu::setPlaceImages(Place place) {
  for (const Entry& e : entryTable()) {
    if (e.place != place) continue;
    QString image = e.image;
    if (e.action == Action::ToggleOnTop)
      image = onTop_ ? QStringLiteral("sblocca-finestra.png") : QStringLiteral("blocca-finestra.png");
    showImage(labels_[e.objectName], image);
  }
}

void kvMenu::setPixmap() { setPlaceImages(Place::TopRow); }
void kvMenu::setPixmap1() { setPlaceImages(Place::Page0); }
void kvMenu::setPixmap2() { setPlaceImages(Place::Page2); }
void kvMenu::setPixmap3() { setPlaceImages(Place::Page1); }

void kvMenu::showHover(const Entry& entry) {
  if (!entry.hoverImage.isEmpty()) showImage(labels_[entry.objectName], entry.hoverImage);
}

void kvMenu::applyWindowFlags(bool top) {
  Qt::WindowFlags flags = Qt::FramelessWindowHint;
  if (top) flags |= Qt::WindowStaysOnTopHint;
  QMainWindow::setWindowFlags(flags);
  show();  // changing the flags hides the window
}

void kvMenu::setHeight(int height) {
  setFixedSize(width_, height);
}

bool kvMenu::eventFilter(QObject* watched, QEvent* event) {
  // While another window is active, events pass to the labels untouched: no hover effect, no
  // action.
  if (!isActiveWindow()) return false;
  auto* label = qobject_cast<QLabel*>(watched);
  const Entry* entry = label ? findEntry(label->objectName()) : nullptr;
  if (!entry || labels_[entry->objectName] != label) return QMainWindow::eventFilter(watched, event);

  if (event->type() == QEvent::MouseMove) {
    // Cleared on every move and set again only for small-window and page entries, so passing over
    // a category or the right column forgets the earlier target. Leaving a label does not clear
    // it, which lets a drop anywhere on the window go to the program last hovered.
    dropTarget_ = DropTarget::None;
    switch (entry->hover) {
      case Hover::SmallWindow:
        smallBackground_ = true;
        // The reset comes before showHover, whose image it would otherwise undo at once.
        setPixmap();
        setHeight(kSmallHeight);
        showHover(*entry);
        dropTarget_ = entry->drop;
        break;
      case Hover::Category:
        smallBackground_ = false;
        setHeight(kLargeHeight);
        setPixmap();
        showHover(*entry);
        stack_->setCurrentIndex(entry->page);
        break;
      case Hover::PageEntry:
        smallBackground_ = false;
        // Only this entry's page is reset, so the category above keeps its hover image.
        setPlaceImages(entry->place);
        showHover(*entry);
        dropTarget_ = entry->drop;
        break;
      case Hover::Plain:
      case Hover::None:
        break;
    }
    update();
    return true;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // Qt delivers the second press of a double click as a press too (then the
    // double-click event, which passes on): the entry starts its action once.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool secondOfDouble = lastPressed_ == label &&
                                mouse->timestamp() - lastPressTime_ < static_cast<quint64>(QApplication::doubleClickInterval());
    // Forgetting the label after the second press makes a third one count as new. With an interval
    // of 400 ms, presses at 1000, 1200 and 1300 start the action at 1000 and at 1300.
    lastPressed_ = secondOfDouble ? nullptr : label;
    lastPressTime_ = mouse->timestamp();
    if (!secondOfDouble) press(*entry);
    // Consuming the press keeps it from the window's own mousePressEvent, so pressing an entry
    // does not start moving the window.
    return true;
  }
  return false;
}

void kvMenu::press(const Entry& entry) {
  switch (entry.action) {
    case Action::None: break;
    case Action::Program:
      if (entry.drop == DropTarget::SealBox) launchCifra(QString());
      else if (entry.drop == DropTarget::OpenBox) launchDecifra(QString());
      else startProgram(entry.target);
      break;
    case Action::WebPage: launchFirefox(entry.target); break;
    case Action::Document: openDocument(documentPath(entry.target, config_.documentsDir)); break;
    case Action::ReaderDialog: launchReader(); break;
    case Action::TokenInfo: launchInfoCard(); break;
    case Action::ToggleOnTop: toggleOnTop(); break;
    case Action::Minimise: showMinimized(); break;
    case Action::Quit: starter().endProcess(0); break;
  }
}

void kvMenu::toggleOnTop() {
  // Flipped first, because showImage reads onTop_ for its fallback sign.
  onTop_ = !onTop_;
  applyWindowFlags(onTop_);
  // The table must hold an entry of this name, since [] would otherwise insert a null label that
  // showImage dereferences.
  showImage(labels_[QStringLiteral("primoPiano")],
            onTop_ ? QStringLiteral("sblocca-finestra.png") : QStringLiteral("blocca-finestra.png"));
}

// A null argument, the default, starts the program with no arguments at all; an empty but non-null
// string would be passed as one empty argument.
void kvMenu::startProgram(const QString& name, const QString& argument) {
  ShellExecute(programPath(name, config_.binDir), argument);
}

void kvMenu::launchCertView() { startProgram(QStringLiteral("certView")); }
void kvMenu::launchPinSwap() { startProgram(QStringLiteral("pinSwap")); }
void kvMenu::launchPinFree() { startProgram(QStringLiteral("pinFree")); }
void kvMenu::launchPukSwap() { startProgram(QStringLiteral("pukSwap")); }
void kvMenu::launchSetPINFirma() { startProgram(QStringLiteral("signPinConf")); }
void kvMenu::launchCifra(QString) { startProgram(QStringLiteral("sealBox")); }
void kvMenu::launchDecifra(QString) { startProgram(QStringLiteral("openBox")); }
void kvMenu::launchProxy() { startProgram(QStringLiteral("proxyConf")); }
void kvMenu::launchSelfCheck() { startProgram(QStringLiteral("selfCheck")); }

void kvMenu::launchInfo() {
  openDocument(documentPath(QStringLiteral("Contratto_Licenza_software.pdf"), config_.documentsDir));
}

void kvMenu::launchInfoGuida() {
  openDocument(documentPath(QStringLiteral("ManualeUtente_ORVO_KV.pdf"), config_.documentsDir));
}

void kvMenu::launchFirefox(const QString& url) { starter().openUrl(QUrl(url)); }
void kvMenu::launchInfoCNS() { launchFirefox(cardSiteUrl()); }

void kvMenu::launchInfoCard() {
  InfoCarta dialog(this, config_.settingsPath);
  dialog.exec();
}

void kvMenu::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressPos_ = event->position().toPoint();
  dragging_ = true;
}

// With the window at (100, 100), a press at (20, 10) and the pointer now at (35, 10), it moves to
// (115, 100), which puts the pointer back over the pressed point. dragging_ stops a move that
// began on an entry from shifting the window by a stale offset.
void kvMenu::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) && dragging_)
    move(pos() + event->position().toPoint() - pressPos_);
}

void kvMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void kvMenu::paintEvent(QPaintEvent* event) {
  // The background follows the flag; the palette is set only when it changes,
  // since setting it asks for another paint.
  if (!painted_ || paintedSmall_ != smallBackground_) {
    // A missing image leaves the plain colour from buildForm, or the earlier background, in place;
    // painted_ is set all the same, so the load is not tried again at every paint.
    const QPixmap image(resource(smallBackground_ ? QStringLiteral("sfondo730x150.png")
                                                  : QStringLiteral("sfondo730x290.png")));
    QPalette palette = this->palette();
    if (!image.isNull())
      for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Window, QBrush(image));
    setPalette(palette);
    painted_ = true;
    paintedSmall_ = smallBackground_;
  }
  QMainWindow::paintEvent(event);
}

void kvMenu::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }
void kvMenu::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }
void kvMenu::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void kvMenu::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
  if (urls.isEmpty()) {
    event->ignore();
    return;
  }
  QString path;
  // One URL that is not a local file refuses the whole drop. Otherwise each pass overwrites path,
  // so of a.pdf and b.pdf, dropped in that order, b.pdf is handed over.
  for (const QUrl& url : urls) {
    const QString local = url.toLocalFile();
    if (local.isEmpty()) {
      event->ignore();
      return;
    }
    path = QDir::toNativeSeparators(local);
  }
  // The target comes from the last hover, not from the drop position. An empty program name means
  // nothing takes the file.
  const QString program = dropProgram(dropTarget_);
  if (program.isEmpty()) {
    event->ignore();
    return;
  }
  // The quoted path goes whole, as text: no 8-bit buffer that would cut a long
  // path or turn characters outside Latin-1 into question marks.
  startProgram(program, QLatin1Char('"') + path + QLatin1Char('"'));
  event->acceptProposedAction();
}
