/*
 * Lets the user pick the page and point of a visible signature and enter its texts. Pointer moves
 * over the view are converted to page coordinates and drag the overlay; a press is converted the
 * same way, asks for the texts and, once confirmed, stores everything in the view's fields before
 * emitting selectDone. DemoWindow answers that signal with the slot that also serves its OK
 * button: it copies the view's fields into its own and ends exec() with 1. OK without a confirmed
 * press therefore delivers the fields' initial values.
 */
#include "PdfPlacementDialog.h"

#include "Services.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

Overlay::Overlay(QWidget* parent) : QWidget(parent) {
  // Without a background fill of its own, the half-transparent colour blends with the page
  // beneath.
  setAttribute(Qt::WA_NoSystemBackground);
  // The box sits centred under the pointer, so it would be first in line for the moves and presses
  // that the view must handle.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

Overlay::~Overlay() = default;

void Overlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(80, 80, 255, 128));
}

// Places the widgets at fixed coordinates, with no layout, so longer texts do not push their
// neighbours aside.
void Ui_padesParams::setupUi(QDialog* dialog) {
  dialog->setObjectName(QStringLiteral("padesParams"));
  dialog->resize(399, 238);
  auto label = [&](const char* name, const char* text, QRect g) {
    QLabel* l = new QLabel(QCoreApplication::translate("padesParams", text), dialog);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(g);
    return l;
  };
  auto edit = [&](const char* name, QRect g) {
    QLineEdit* e = new QLineEdit(dialog);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(g);
    return e;
  };
  label_2 = label("label_2", "Motivo della firma", QRect(12, 8, 311, 16));
  reason = edit("reason", QRect(12, 27, 381, 20));
  label_3 = label("label_3", "Locazione:", QRect(10, 60, 311, 16));
  location = edit("location", QRect(10, 79, 381, 20));
  label_4 = label("label_4", "Immagine", QRect(12, 113, 231, 16));
  image = edit("image", QRect(12, 132, 281, 20));
  pushButton = new QPushButton(QIcon(QStringLiteral(":/Resources/find.png")),
                               QCoreApplication::translate("padesParams", "Sfoglia..."), dialog);
  pushButton->setObjectName(QStringLiteral("pushButton"));
  pushButton->setGeometry(300, 130, 91, 31);
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->setGeometry(230, 200, 161, 31);
  dialog->setWindowTitle(QCoreApplication::translate("padesParams", "Firma PDF"));
  QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QWidget::setTabOrder(reason, location);
  QWidget::setTabOrder(location, image);
  QWidget::setTabOrder(image, pushButton);
  QWidget::setTabOrder(pushButton, buttonBox);
  // Ties the button named "pushButton" to on_pushButton_released through its object name. It has
  // to run after the children are created and named, and renaming either side breaks the link
  // without a compile error.
  QMetaObject::connectSlotsByName(dialog);
}

padesParams::padesParams(QWidget* parent) : QDialog(parent), ui(new Ui_padesParams) {
  ui->setupUi(this);
  QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel);
  cancel->setText(QStringLiteral("Annulla"));
  cancel->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  ui->buttonBox->button(QDialogButtonBox::Ok)->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
}

// Frees only the struct of pointers; the widgets are children of the dialog and are deleted with
// it.
padesParams::~padesParams() { delete ui; }

QString padesParams::getReason() const { return ui->reason->text(); }
QString padesParams::getImage() const { return ui->image->text(); }
QString padesParams::getLocation() const { return ui->location->text(); }

void padesParams::on_pushButton_released() {
  const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Apri un file immagine"), QString(),
                                                    QStringLiteral("Images (*.jpg)"));
  // A cancelled file dialog returns an empty string, and the path already in the field is kept.
  if (!file.isEmpty()) ui->image->setText(file);
}

qzXpdfWidget::qzXpdfWidget() : PageView(QColor(255, 255, 255, 255), QColor(128, 128, 128, 255), false, nullptr) {}

// Runs before the base destructor deletes the child widgets. The QPointer is null if the overlay
// is already gone, and deleting null does nothing.
qzXpdfWidget::~qzXpdfWidget() { delete overlay.data(); }

int qzXpdfWidget::loadFile(const QString& path, const QString& password) {
  const int result = PageView::loadFile(path, password);
  // The overlay is created once and reused by later loads. It stays hidden until the pointer moves
  // over a page.
  if (result == 0 && !overlay) overlay = new Overlay(this);
  if (overlay) overlay->hide();
  enablePan(false);
  enableSelect(false);
  enableHyperlinks(false);
  gotoFirstPage();
  zoomToCurrentWidth();
  // Has to follow the fit to width, because it takes over the zoom that the fit has just set.
  resizeAnnotation(getZoom());
  setContinuousMode(false);
  return result;
}

void qzXpdfWidget::closeFile() {
  PageView::closeFile();
  if (overlay) overlay->hide();
}

void qzXpdfWidget::resizeAnnotation(double zoom) {
  // boxPixels multiplies by zoomFactor, so this is set first. Pointer moves reuse the stored
  // factor, so a zoom change needs another call. Page 1 gives the starting size; each move over a
  // page measures for that page.
  zoomFactor = zoom / 100.0;
  const QSize box = boxPixels(1);
  boxWidthPixels = box.width();
  boxHeightPixels = box.height();
}

QSize qzXpdfWidget::boxPixels(int onPage) const {
  // The PDF library draws 200 x 80 points (80 x 200 on a page with a /Rotate of
  // its own); the page view shows it turned with the page.
  const signdesk::PageBoxInfo info = pageInfo(onPage);
  QSizeF points = signdesk::signatureWidgetSize(info.ownRotate);
  // A page with its own 90 gets 80 x 200 from the library, shown here as 200 x 80; an inherited 90
  // gives 200 x 80, shown as 80 x 200. At zoom 150 the first becomes 300 x 120 pixels.
  if (info.box.rotate == 90 || info.box.rotate == 270) points.transpose();
  return QSize(static_cast<int>(zoomFactor * points.width()), static_cast<int>(zoomFactor * points.height()));
}

void qzXpdfWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!overlay) return;
  const QPoint at = event->position().toPoint();
  int onPage = 0;
  // Moves write to pointerX and pointerY, never to x and y, which hold the confirmed point.
  convertWindowToPDFCoords(at.x(), at.y(), &onPage, &pointerX, &pointerY);
  if (onPage == 0) {
    overlay->hide();
    return;
  }
  const QSize box = boxPixels(onPage);
  boxWidthPixels = box.width();
  boxHeightPixels = box.height();
  // Centres the box on the pointer: a 200 x 80 box with the pointer at (400, 300) starts at (300,
  // 260).
  boxRect = QRect(at.x() - boxWidthPixels / 2, at.y() - boxHeightPixels / 2, boxWidthPixels, boxHeightPixels);
  overlay->setGeometry(boxRect);
  overlay->show();
  overlay->raise();
}

void qzXpdfWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  int onPage = 0;
  // The point stays in locals until the form is accepted, so cancelling the form leaves the
  // earlier fields untouched and the placement open.
  double px = 0, py = 0;
  convertWindowToPDFCoords(at.x(), at.y(), &onPage, &px, &py);
  // A press on the matte places nothing.
  if (onPage == 0) return;
  padesParams params(nullptr);
  if (params.exec() != 1) return;
  // The texts reach the PDF library as Latin-1: anything else becomes "?".
  auto latin1 = [](const QString& s) { return QString::fromLatin1(s.trimmed().toLatin1()); };
  reason = latin1(params.getReason());
  image = latin1(params.getImage());
  location = latin1(params.getLocation());
  page = onPage;
  x = px;
  y = py;
  // The connected slot runs at once and reads these fields, so the signal comes after the last
  // assignment.
  emit selectDone();
}

DemoWindow::DemoWindow() : QDialog(nullptr) {
  setWindowTitle(QStringLiteral("Firma file pdf"));
  // Modal from its first show: the workflow shows it and loads the page (the fit
  // needs the laid-out width) before exec(), which does not make an already
  // visible window modal.
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  message = new QLabel(this);
  layout->addWidget(message);
  pdfView = new qzXpdfWidget();
  pdfView->setParent(this);
  // Holds until a file is loaded; loadFile then switches to one page at a time.
  pdfView->setContinuousMode(true);
  layout->addWidget(pdfView, 1);
  auto* row = new QHBoxLayout();
  auto* prev = new QPushButton(QStringLiteral("<"), this);
  auto* next = new QPushButton(QStringLiteral(">"), this);
  auto* search = new QPushButton(QStringLiteral("Trova testo..."), this);
  pageNumber = new QLabel(QStringLiteral("Pagina: 1"), this);
  row->addWidget(prev);
  row->addWidget(next);
  row->addWidget(search);
  row->addStretch();
  row->addWidget(pageNumber);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  QPushButton* cancel = buttons->addButton(QStringLiteral("&Annulla"), QDialogButtonBox::RejectRole);
  cancel->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  // Enter cancels unless another button has the focus, so a stray key press does not accept the
  // automatic position.
  cancel->setDefault(true);
  QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  ok->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  ok->setAutoDefault(true);
  ok->setDefault(false);
  ok->setObjectName(QStringLiteral("okButton"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  layout->addWidget(buttons);

  connect(prev, &QPushButton::clicked, this, &DemoWindow::prevPage);
  connect(next, &QPushButton::clicked, this, &DemoWindow::nextPage);
  connect(search, &QPushButton::clicked, this, &DemoWindow::find);
  connect(pdfView, &PageView::midPageChange, this, &DemoWindow::midPageChange);
  connect(pdfView, &PageView::selectDone, this, &DemoWindow::okClicked);
  // Accepting without a confirmed press yields page 1, the position -1, -1 and empty texts.
  connect(buttons, &QDialogButtonBox::accepted, this, &DemoWindow::okClicked);
  connect(buttons, &QDialogButtonBox::rejected, this, &DemoWindow::rejectClicked);
}

DemoWindow::~DemoWindow() = default;

bool DemoWindow::open(const QString& path) {
  if (path.isEmpty() || pdfView->loadFile(path, QString()) != 0) return false;
  message->setText(QStringLiteral("Posizione il rettangolo dove si vuole inserire la firma"));
  return true;
}

void DemoWindow::prevPage() { pdfView->gotoPreviousPage(); }
void DemoWindow::nextPage() { pdfView->gotoNextPage(); }

void DemoWindow::find() {
  bool ok = false;
  const QString text = QInputDialog::getText(this, QStringLiteral("Trova"), QStringLiteral("Trova testo:"),
                                             QLineEdit::Normal, QString(), &ok, Qt::Dialog);
  // Flags 0 means a search that ignores case.
  if (ok) pdfView->find(text, 0);
}

void DemoWindow::copy() { pdfView->copySelection(); }

void DemoWindow::midPageChange(int pageNumberValue) {
  pageNumber->setText(QString::asprintf("page: %d", pageNumberValue));
}

void DemoWindow::okClicked() {
  image = pdfView->image;
  reason = pdfView->reason;
  location = pdfView->location;
  x = pdfView->x;
  y = pdfView->y;
  page = pdfView->page;
  done(1);
}

void DemoWindow::rejectClicked() { done(0); }

// Accepts the close without going through reject(). The dialog is hidden and exec() returns its
// initial 0, the same result as a cancel.
void DemoWindow::closeEvent(QCloseEvent* event) { event->accept(); }
