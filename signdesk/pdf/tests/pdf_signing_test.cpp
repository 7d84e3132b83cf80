// PDF signing: the window-to-page conversion (a table, and against Poppler's own
// drawing of marked pages), the placement dialog under the offscreen platform,
// and the workflow end to end on a SoftHSM2 token, checked with pdfsig and
// qpdf --check, with the refusals that must leave every file as it was.
#include "PageView.h"
#include "PdfCoords.h"
#include "PdfPlacementDialog.h"
#include "PdfSigning.h"
#include "CertificateChoice.h"
#include "Globals.h"
#include "ModalAnswer.h"
#include "QtWidgetsApp.h"
#include "ShareCaList.h"
#include "Signdesk.h"
#include "VerificationViews.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCryptographicHash>
#include <QCursor>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "KvTestSupport.h"
#include "PdfFixtures.h"
#include "XvfbScreen.h"
#include "tsa_peers.h"

#include <HttpsClient.h>

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using signdesk::PageBox;
using signdesk::PagePlacement;
using signdesk::PdfPlacement;
using signdesk::PdfSigning;

namespace {

// A file that cannot be opened reads as empty. The before-and-after comparisons therefore also
// work for a file that is absent both times.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Quotes a path for the shell, so spaces are kept; the path itself must not hold a single quote.
std::string q(const QString& path) { return "'" + path.toStdString() + "'"; }

// One page with a black 20 x 20 square whose centre is (cx, cy) in user space.
std::string markedPage(int rotate, const std::string& boxes, double cx, double cy, int pages = 1) {
  // The re operator takes the lower left corner, so half the side is subtracted: a centre of (400,
  // 300) gives a rectangle from (390, 290) to (410, 310).
  const std::string content = "0 g " + std::to_string(cx - 10) + " " + std::to_string(cy - 10) + " 20 20 re f\n";
  // Object numbers are the vector index plus one. The catalog and the page tree keep the first two
  // places and are filled in at the end, once the page numbers are known; object 3 is the content
  // that every page shares.
  std::vector<std::string> objs = {"", "", "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                                               content + "endstream"};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    std::string page = "<< /Type /Page /Parent 2 0 R " + boxes + " /Contents 3 0 R";
    // An unturned page gets no /Rotate entry, so the default is covered as well.
    if (rotate) page += " /Rotate " + std::to_string(rotate);
    objs.push_back(page + " >>");
    // The size after the push is the new page's object number: the first page is 4, and three
    // pages give "4 0 R 5 0 R 6 0 R".
    kids += std::to_string(objs.size()) + " 0 R ";
  }
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdftest::assemblePdf(objs, "/Root 1 0 R");
}

// ---------------------------------------------------------------------------
// The conversion as arithmetic.

TEST(PdfCoordsTest, WindowPointsToPageAndUserSpace) {
  // The box holds origin x and y, width, height and rotation, in points; at 100 % one point is one
  // window pixel.
  const PageBox letter{0, 0, 612, 792, 0};
  auto rotated = [&](int r) {
    PageBox b = letter;
    b.rotate = r;
    return b;
  };
  // Same size as Letter but with its origin at (36, 36), so the upper edge lies at 36 + 792 = 828.
  const PageBox cropped{36, 36, 612, 792, 0};
  // A page of 0 with x and y of 0 is the expected answer for a point on no page.
  struct Row {
    const char* what;
    std::vector<PagePlacement> pages;
    double zoom, wx, wy;
    int page;
    double x, y;
  };
  // For "inside at 150 %" the window point is (160, 310). Less the page corner (10, 10) that is
  // (150, 300), and divided by 1.5 it is (100, 200). User space counts upwards, so y is 792 - 200
  // = 592. With /Rotate 270 an offset of (300, 100) swaps the axes and counts both from the far
  // edge: x = 612 - 100 = 512 and y = 792 - 300 = 492.
  const std::vector<Row> rows = {
      {"top-left corner at 100 %", {{1, {10, 10}, letter}}, 100, 10, 10, 1, 0, 792},
      {"inside at 150 %", {{1, {10, 10}, letter}}, 150, 10 + 150, 10 + 300, 1, 100, 592},
      {"left of the page: matte", {{1, {10, 10}, letter}}, 150, 5, 300, 0, 0, 0},
      {"below the page: matte", {{1, {10, 10}, letter}}, 100, 100, 10 + 792 + 1, 0, 0, 0},
      {"/Rotate 90: the left edge on top", {{1, {10, 10}, rotated(90)}}, 100, 10 + 300, 10 + 100, 1, 100, 300},
      {"/Rotate 180", {{1, {10, 10}, rotated(180)}}, 100, 10 + 100, 10 + 200, 1, 512, 200},
      {"/Rotate 270: the right edge on top", {{1, {10, 10}, rotated(270)}}, 100, 10 + 300, 10 + 100, 1, 512, 492},
      {"CropBox origin 36 36", {{1, {10, 10}, cropped}}, 100, 10, 10, 1, 36, 828},
      {"CropBox at 200 %", {{1, {0, 0}, cropped}}, 200, 200, 200, 1, 136, 728},
      {"second page of a column", {{1, {10, 10}, letter}, {2, {10, 812}, letter}}, 100, 20, 822, 2, 10, 782},
      {"the gap between two pages", {{1, {10, 10}, letter}, {2, {10, 812}, letter}}, 100, 20, 806, 0, 0, 0},
      {"a page scrolled above the view", {{1, {10, -500}, letter}}, 100, 10, 0, 1, 0, 292},
      {"no pages", {}, 100, 10, 10, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // The results start at -1, a value no row expects, so a miss that left them unwritten would
    // fail.
    int page = -1;
    double x = -1, y = -1;
    signdesk::convertWindowToPDFCoords(r.pages, r.zoom, r.wx, r.wy, page, x, y);
    EXPECT_EQ(page, r.page) << r.what;
    EXPECT_NEAR(x, r.x, 1e-9) << r.what;
    EXPECT_NEAR(y, r.y, 1e-9) << r.what;
    // A hit is also converted back, which must return the window point. The index needs each row
    // to list its pages in order from page 1; a miss has no page to convert with.
    if (r.page) {
      const QPointF back =
          signdesk::convertPDFToWindowCoords(r.pages[static_cast<size_t>(r.page - 1)], r.zoom, x, y);
      EXPECT_NEAR(back.x(), r.wx, 1e-9) << r.what;
      EXPECT_NEAR(back.y(), r.wy, 1e-9) << r.what;
    }
  }
}

// ---------------------------------------------------------------------------
// Fixtures shared by the view, dialog and workflow tests.

class Fixtures {
 public:
  // One set serves the whole program, made at the first call, because the external tools are slow
  // to run. Tests copy a fixture before signing it, so the shared files stay unchanged.
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  QString path(const char* name) const { return dir_.file(QString::fromLatin1(name)); }
  const QString& error() const { return error_; }

 private:
  // Writes the hand-made files first and then runs the tools that build on them. A constructor
  // cannot use gtest's ASSERT macros, so failures are gathered in error_, which the workflow tests
  // check before they start.
  Fixtures() {
    auto write = [&](const char* name, const std::string& text) {
      orvotest::writeFile(path(name).toStdString(), text);
    };
    const std::string letter = "/MediaBox [0 0 612 792]";
    // The square keeps the same user space centre in all four rotations. The expected coordinates
    // are therefore equal, and a difference can only come from how the rotation is handled.
    write("plain.pdf", markedPage(0, letter, 400, 300));
    write("rot90.pdf", markedPage(90, letter, 400, 300));
    write("rot180.pdf", markedPage(180, letter, 400, 300));
    write("rot270.pdf", markedPage(270, letter, 400, 300));
    // The CropBox is 612 x 792 points with its corner at (36, 36), the same box as "cropped" in
    // the arithmetic test.
    write("crop.pdf", markedPage(0, "/MediaBox [0 0 684 864] /CropBox [36 36 648 828]", 100, 700));
    write("three.pdf", markedPage(0, letter, 400, 300, 3));
    pdftest::PdfLayout two;
    write("letter.pdf", pdftest::makePdf(two));
    pdftest::PdfLayout rotateFirst;
    // Turns the first page itself, for the case where the signature must be turned with it.
    rotateFirst.rotateFirst = 90;
    write("rotate-first.pdf", pdftest::makePdf(rotateFirst));
    write("in.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont\n72 600 moveto (Made by ps2pdf) show showpage\n");
    write("not-a-pdf.pdf", "this is no PDF at all\n");
    // A signature field whose /Lock covers the whole document.
    write("locked.pdf", pdftest::assemblePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags 3 /Fields [4 0 R] >> >>",
                                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                              "<< /FT /Sig /T (s1) /Lock << /Action /All >> >>"},
                                             "/Root 1 0 R"));
    const std::string d = dir_.path().toStdString();
    // Order matters here: the certificate import needs the database that the command before it
    // creates. The import's own status is dropped by the closing true, so a failed import shows up
    // when pdfsig signs below.
    const std::vector<std::string> cmds = {
        "cd '" + d + "' && ps2pdf -sPAPERSIZE=letter in.ps ps2pdf.pdf",
        "qpdf --encrypt '' owner 256 -- " + q(path("letter.pdf")) + " " + q(path("encrypted.pdf")),
        "convert -size 60x30 xc:red " + q(path("stamp.jpg")),
        "mkdir -p '" + d + "/nss' && certutil -N -d 'sql:" + d + "/nss' --empty-password",
        "pk12util -i '" + orvotest::pki("signer.p12") + "' -d 'sql:" + d + "/nss' -W test -K '' ; true",
    };
    for (const std::string& c : cmds) {
      const orvotest::CommandResult r = orvotest::run(c, true);
      if (r.status != 0) error_ += QString::fromStdString(c + ": " + r.output + "\n");
    }
    const std::string nicks = orvotest::run("pdfsig -nssdir 'sql:" + d + "/nss' -list-nicks", true).output;
    std::istringstream in(nicks);
    std::string nick;
    // The tool prints a heading that contains the word nicknames and then the names. The last
    // other line that is not empty is taken, which is enough because one certificate was imported.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.find("nicknames") == std::string::npos) nick = line;
    // Gives a file that already carries one signature, for the test that a second one leaves the
    // first valid.
    const orvotest::CommandResult r = orvotest::run("pdfsig -nssdir 'sql:" + d + "/nss' -nick '" + nick +
                                                        "' -add-signature -reason test " + q(path("letter.pdf")) +
                                                        " " + q(path("pdfsig-signed.pdf")),
                                                    true);
    if (r.status != 0) error_ += QString::fromStdString("pdfsig -add-signature: " + nicks + r.output);
  }
  sdtest::TempFolder dir_;
  QString error_;
};

// The centre of the dark pixels of an image; (-1, -1) when there are none.
QPointF darkCentre(const QImage& image) {
  // Half a pixel is added because pixel 10 covers 10 to 11. Dark pixels at 10 and 11 average (10.5
  // + 11.5) / 2 = 11, the edge they share.
  double sx = 0, sy = 0;
  long n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limit of 60 takes the black square and the darkest of its smoothed edge pixels, but
      // not the grey matte of 128 that surrounds the page.
      if (c.red() < 60 && c.green() < 60 && c.blue() < 60) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
    }
  return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// The PDF says where the square is in user space and Poppler draws it. The conversion is given the
// window point where the ink was found and must return the position written in the PDF, so the
// drawing and the arithmetic check each other.
TEST(PageViewTest, ConversionFindsWhatPopplerDrew) {
  Fixtures& f = Fixtures::get();
  struct Row {
    const char* file;
    double cx, cy;
  };
  for (const Row& r : std::vector<Row>{{"plain.pdf", 400, 300},
                                       {"rot90.pdf", 400, 300},
                                       {"rot180.pdf", 400, 300},
                                       {"rot270.pdf", 400, 300},
                                       {"crop.pdf", 100, 700}}) {
    PageView view(Qt::white, QColor(128, 128, 128), false);
    // 938 pixels are 612 points at 150 %, which is 918, plus 20 for the gaps at both sides. A
    // Letter page is then 1188 pixels high and fits into 1300, so the square is in view without
    // scrolling.
    view.resize(938, 1300);
    view.setContinuousMode(false);
    ASSERT_EQ(view.loadFile(f.path(r.file)), 0) << r.file;
    view.zoomToCurrentWidth();
    const QPointF centre = darkCentre(view.grab().toImage());
    // darkCentre gives -1 when nothing dark was drawn; stopping here keeps a blank page from
    // looking like a conversion error.
    ASSERT_GE(centre.x(), 0) << r.file << ": the square was not drawn in view";
    int page = 0;
    double x = 0, y = 0;
    view.convertWindowToPDFCoords(static_cast<int>(centre.x()), static_cast<int>(centre.y()), &page, &x, &y);
    EXPECT_EQ(page, 1) << r.file;
    // The window point is cut to whole pixels, so the result may be off by one pixel, which is 100
    // / zoom points. With the half point added, 150 % allows 0.67 + 0.5 = 1.17 points.
    const double tolerance = 100.0 / view.getZoom() + 0.5;
    EXPECT_NEAR(x, r.cx, tolerance) << r.file << " zoom " << view.getZoom();
    EXPECT_NEAR(y, r.cy, tolerance) << r.file << " zoom " << view.getZoom();
  }
}

// ---------------------------------------------------------------------------
// The placement dialog.

// Message boxes recorded instead of shown.
class RecordedPrompts : public signdesk::Prompts {
 public:
  // Entries read kind, title, text, for example "0|Firma|Firma eseguita correttamente". Title and
  // text are filled in by one arg call, so a "%" followed by a digit in the title is not taken for
  // a place to fill.
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    log << QString("%1|%2|%3").arg(kind).arg(title, text);
  }
  // An empty name is the answer of a cancelled dialog; tests that need a name override this.
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
  void expiryNotice(const QString&) override {}
  QStringList log;
};

// Answers the next padesParams: fills its fields and accepts, or cancels.
void answerParams(bool accept, const QString& reason = QString(), const QString& location = QString(),
                  const QString& image = QString(), bool* seen = nullptr) {
  // Must be called before the click that opens the dialog: the timer then fires inside the
  // dialog's own event loop while the click is still being handled. The arguments are captured by
  // value because this function has returned by then. The flag behind seen belongs to the caller
  // and must outlive the timer. When no dialog is open the timer does nothing and seen stays as it
  // was.
  QTimer::singleShot(0, [=] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* params = qobject_cast<padesParams*>(w);
      // The list of top-level widgets includes hidden ones, so a dialog that is already closed has
      // to be passed over.
      if (!params || !params->isVisible()) continue;
      if (seen) *seen = true;
      params->form()->reason->setText(reason);
      params->form()->location->setText(location);
      params->form()->image->setText(image);
      if (accept)
        params->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
      else
        params->form()->buttonBox->button(QDialogButtonBox::Cancel)->click();
      // The click closes the dialog, so the search ends here and does not go on through a list
      // that may now be out of date.
      return;
    }
  });
}

// A placement dialog whose view fits Letter's width at 150 %.
class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override { signdesk::setPrompts(&prompts_); }
  // prompts_ dies with the test, so the global pointer to it is withdrawn first.
  void TearDown() override { signdesk::setPrompts(nullptr); }
  // Sizes the window before the file is opened, so that fitting the page to the view's width comes
  // out at 150 %.
  void openAt150(DemoWindow& d, const QString& pdf) {
    d.show();
    QApplication::processEvents();
    const int want = 612 * 3 / 2 + 2 * PageView::kGap;
    // How much the window takes up around the view is not known here, so the width the view lacks
    // is added to the window. A window of 700 with a view of 680 that should be 938 becomes 700 +
    // 938 - 680 = 958.
    d.resize(d.width() + want - d.view()->width(), 1000);
    QApplication::processEvents();
    // The layout has to have run for this to hold. The pixel values in the tests depend on this
    // width, so a wrong one stops here.
    ASSERT_EQ(d.view()->width(), want);
    d.open(pdf);
  }
  RecordedPrompts prompts_;
};

TEST_F(PlacementTest, OverlayFollowsThePointerAtTheWidgetSize) {
  DemoWindow d;
  openAt150(d, Fixtures::get().path("plain.pdf"));
  qzXpdfWidget* v = d.view();
  EXPECT_EQ(QApplication::activeModalWidget(), &d) << "modal from its first show, before exec()";
  EXPECT_DOUBLE_EQ(v->getZoom(), 150.0);
  EXPECT_EQ(d.messageLabel()->text(), "Posizione il rettangolo dove si vuole inserire la firma");
  // The box exists once the page is open but stays hidden until the pointer first moves onto the
  // page.
  ASSERT_TRUE(v->overlay);
  EXPECT_FALSE(v->overlay->isVisible());

  QTest::mouseMove(v, QPoint(400, 300));
  EXPECT_TRUE(v->overlay->isVisible());
  // The widget is 200 x 80 points, which is 300 x 120 pixels at 150 %. It is centred on the
  // pointer, so its corner is at (400 - 150, 300 - 60) = (250, 240).
  EXPECT_EQ(v->overlay->geometry(), QRect(400 - 150, 300 - 60, 300, 120));
  QTest::mouseMove(v, QPoint(4, 300));  // the matte left of the page
  EXPECT_FALSE(v->overlay->isVisible());
  // Coming back from the matte must show the box again at the new place, and not where it was
  // hidden.
  QTest::mouseMove(v, QPoint(500, 200));
  EXPECT_TRUE(v->overlay->isVisible());
  EXPECT_EQ(v->overlay->geometry(), QRect(350, 140, 300, 120));
}

TEST_F(PlacementTest, WindowPointsToPagePoints) {
  struct Row {
    const char* file;
    QPoint at;
    int page;
    double x, y;
    QSize overlay;
  };
  // Letter at 150 %; the quarter-turned page fits 792 points into the same width.
  const double k90 = (612 * 1.5) / 792;
  // In the turned row the offsets 396 and 153 swap: x = 153 / 1.159 = 132 and y = 396 / 1.159 =
  // 341.6. The box there is 231 x 92 pixels, since 231.8 and 92.7 are cut to whole pixels. In the
  // cropped row the offset is (100, 200) points, which gives x = 36 + 100 and y = 828 - 200.
  const std::vector<Row> rows = {
      {"plain.pdf", {10 + 150, 10 + 300}, 1, 100, 592, {300, 120}},
      {"plain.pdf", {5, 300}, 0, 0, 0, {300, 120}},
      {"rot90.pdf", {10 + 396, 10 + 153}, 1, 153 / k90, 396 / k90, {static_cast<int>(k90 * 200), static_cast<int>(k90 * 80)}},
      {"crop.pdf", {10 + 150, 10 + 300}, 1, 36 + 100, 828 - 200, {300, 120}},
  };
  for (const Row& r : rows) {
    // A new dialog for each row, so no overlay or zoom is carried over from the file before.
    DemoWindow d;
    openAt150(d, Fixtures::get().path(r.file));
    int page = -1;
    double x = -1, y = -1;
    d.view()->convertWindowToPDFCoords(r.at.x(), r.at.y(), &page, &x, &y);
    EXPECT_EQ(page, r.page) << r.file;
    EXPECT_NEAR(x, r.x, 1e-6) << r.file;
    EXPECT_NEAR(y, r.y, 1e-6) << r.file;
    // A point on the matte shows no box, so the overlay's size is compared only for points on a
    // page.
    if (r.page) {
      QTest::mouseMove(d.view(), r.at);
      EXPECT_EQ(d.view()->overlay->size(), r.overlay) << r.file;
    }
  }
}

TEST_F(PlacementTest, ConfirmedClickAcceptsWithThePressPoint) {
  DemoWindow d;
  openAt150(d, Fixtures::get().path("plain.pdf"));
  qzXpdfWidget* v = d.view();
  // First click cancelled: the placement stays open, nothing recorded; the
  // second, confirmed, ends it at once. No pointer move comes before either.
  int result = -1;
  // exec blocks until the dialog ends, so the clicks are queued beforehand and run inside its
  // event loop.
  QTimer::singleShot(0, [&] {
    answerParams(false, "x", "y");
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(d.isVisible());
    // The texts "x" and "y" were typed into the cancelled form and must not have reached the
    // dialog's fields.
    EXPECT_EQ(v->reason, "");
    EXPECT_EQ(v->page, 1);
    answerParams(true, "Approvazione", "  Roma  ", "/tmp/firma.jpg");
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(10 + 150, 10 + 300));
  });
  // exec returns 1 for an accepted placement and 0 for a cancelled one. The callers in this file
  // rely on both values.
  result = d.exec();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.page, 1);
  // The click at (160, 310) is (100, 200) points from the page's upper left corner at 150 %, and
  // 792 - 200 = 592.
  EXPECT_NEAR(d.x, 100, 1e-6);
  EXPECT_NEAR(d.y, 592, 1e-6);
  EXPECT_EQ(d.reason, "Approvazione");
  // The location was typed with two spaces at each end, so this also checks that the dialog trims
  // it.
  EXPECT_EQ(d.location, "Roma");
  EXPECT_EQ(d.image, "/tmp/firma.jpg");
}

TEST_F(PlacementTest, OkWithoutClickGivesTheAutomaticPositionAndMatteOpensNothing) {
  DemoWindow d;
  openAt150(d, Fixtures::get().path("plain.pdf"));
  bool seen = false;
  // The pointer first moves over the page and then presses at x = 3, left of the page, which
  // starts at 10. A position remembered from the move would show up in d.x and d.y below.
  QTimer::singleShot(0, [&] {
    QTest::mouseMove(d.view(), QPoint(300, 300));
    answerParams(true, "r", "l", "", &seen);
    QTest::mouseClick(d.view(), Qt::LeftButton, {}, QPoint(3, 300));  // on the matte
    // Lets the armed timer fire now. Had the press opened the parameters, this would find them and
    // set seen; left pending, the timer could still be waiting when OK is clicked.
    QApplication::processEvents();
    d.findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_EQ(d.exec(), 1);
  EXPECT_FALSE(seen) << "a press on the matte opened the parameters";
  // Page 1 with -1 and -1 is what the workflow receives when the user picks no point, and the
  // library then chooses the place.
  EXPECT_EQ(d.page, 1);
  EXPECT_EQ(d.x, -1);
  EXPECT_EQ(d.y, -1);
}

TEST_F(PlacementTest, PageLabelFollowsTheMiddlePage) {
  DemoWindow d;
  openAt150(d, Fixtures::get().path("three.pdf"));
  EXPECT_EQ(d.pageLabel()->text(), "Pagina: 1");
  d.nextPage();
  d.nextPage();
  EXPECT_EQ(d.pageLabel()->text(), "page: 3");
  // A step past page 3 of 3 must leave the current page at 3 and not run beyond the end.
  d.nextPage();  // stays enabled at the end
  EXPECT_EQ(d.view()->getCurrentPage(), 3);
}

// The preview tells its caller that it cannot load the file (the workflow then
// refuses it with its reading error); the window itself shows no box of its own.
TEST_F(PlacementTest, UnreadableFileIsReportedAndCanBeCancelled) {
  // A readable file is opened first, so the failing open follows one that had already set up a
  // page and its overlay.
  DemoWindow d;
  openAt150(d, Fixtures::get().path("plain.pdf"));
  EXPECT_FALSE(d.open(Fixtures::get().path("not-a-pdf.pdf")));
  EXPECT_TRUE(prompts_.log.isEmpty()) << prompts_.log.join("; ").toStdString();
  EXPECT_FALSE(d.view()->overlay && d.view()->overlay->isVisible());
  // Queued before exec for the same reason as the clicks in the tests above: without it the modal
  // loop would not end.
  QTimer::singleShot(0, [&] { d.findChild<QPushButton*>("cancelButton")->click(); });
  EXPECT_EQ(d.exec(), 0);
}

// ---------------------------------------------------------------------------
// The workflow on SoftHSM2.

QByteArray signerPem() { return readAll(QString::fromStdString(orvotest::pki("signer.pem"))); }

// Plays the user for the workflow: answers come from the public fields, and the questions are
// written to steps in the order they arrive. The defaults let a run go through except for the
// placement, which a test has to accept itself.
class ScriptedHost : public signdesk::PdfSigningHost {
 public:
  int chooseCertificate(QByteArray& pem, QByteArray& keyId) override {
    pem = signerPem();
    // The same identifier as the token's key, which the fixture creates as 414243, the hex form of
    // ABC.
    keyId = "ABC";
    return 1;
  }
  // Answers as cancelled, because the plain variant has no use for an account; StampingHost
  // overrides it.
  int stampAccount(signdesk::StampAccount&) override { return -1; }
  QString saveFileName(const QString& proposed) override {
    steps << "save";
    // Null and empty differ here. A host whose save was never set takes the proposed name, as a
    // user pressing Save would, while save = "" is not null and stands for a cancelled dialog.
    return save.isNull() ? proposed : save;
  }
  bool awareness() override { return awarenessAnswer; }
  PdfPlacement place(const QString& copy) override {
    steps << "place";
    workingCopy = copy;
    // A test that needs the working copy or a real dialog sets placeWith, which goes before the
    // fixed placement.
    return placeWith ? placeWith(copy) : placement;
  }
  int askPin(QString& p) override {
    steps << "pin";
    // A PIN of its own each time, as the pad gives: the session wipes it.
    p = QString(pin.constData(), pin.size());
    return pinAnswer;
  }
  void message(signdesk::Prompts::Kind kind, const QString& text) override {
    // Entries read kind, then text: in these tests 0 begins the success message and 2 begins a
    // refusal.
    messages << QString("%1|%2").arg(kind).arg(text);
  }
  // Receives the result lines of batch mode; the interactive runs in this file expect the list to
  // stay empty.
  void writeLog(const QString& text) override { batch << text; }
  void verify(const QString& file) override { steps << "verify:" + QFileInfo(file).fileName(); }
  void setWaitCursor(bool) override {}

  QString save, pin = kvtest::kPin, workingCopy;
  bool awarenessAnswer = true;
  int pinAnswer = 1;
  PdfPlacement placement;
  std::function<PdfPlacement(const QString&)> placeWith;
  QStringList steps, messages, batch;
};

// The placement as the window makes it up to the dialog: the preview loads the
// working copy, unreadable when it cannot; accepted as it is otherwise.
PdfPlacement previewPlacement(const QString& copy) {
  PdfPlacement p;
  DemoWindow d;
  // The dialog is never executed; opening the copy is enough to learn whether it can be read. Page
  // and position keep their defaults, so an accepted copy is signed at the automatic position.
  p.unreadable = !d.open(copy);
  p.accepted = !p.unreadable;
  return p;
}

// The delivering copy fails; the working copy is still made.
class FailingDelivery : public signdesk::PdfSigningCalls {
 public:
  int copy(const QString& source, const QString& destination) override {
    // The two copies of a run differ by their source: the signed file's name ends in .signed.pdf,
    // the open PDF's does not in these tests. Failing the second alone lets the run get through
    // the card work before it breaks.
    if (source.endsWith(".signed.pdf")) return 1;
    return PdfSigningCalls::copy(source, destination);
  }
};

// Counts lines of pdfsig's report: the signatures found, those that are valid, and those that
// cover the whole file. An older signature covers just the bytes that existed when it was made, so
// total can be smaller than signatures in a file signed twice.
struct PdfSig {
  std::string text;
  int signatures = 0, valid = 0, total = 0;
};

PdfSig pdfsig(const QString& path) {
  PdfSig s;
  // With -nocert the signer's certificate is not validated, so the result rests on the signature
  // itself and not on whether the test chain is trusted here.
  s.text = orvotest::run("pdfsig -nocert " + q(path), true).output;
  std::istringstream in(s.text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Signature #", 0) == 0) ++s.signatures;
    if (line.find("Signature is Valid.") != std::string::npos) ++s.valid;
    if (line.find("Total document signed") != std::string::npos) ++s.total;
  }
  return s;
}

// The last widget rectangle written into the file.
std::vector<int> lastRect(const QByteArray& pdf) {
  // A signature is appended as a new revision, so the last match belongs to the newest widget. The
  // pattern expects no space after /Rect and whole numbers; without a match the result is four
  // zeros, which no test expects.
  std::vector<int> r(4, 0);
  const int at = pdf.lastIndexOf("/Rect[");
  if (at >= 0) std::sscanf(pdf.constData() + at, "/Rect[%d %d %d %d]", &r[0], &r[1], &r[2], &r[3]);
  return r;
}

// Page n of a PDF drawn by pdftoppm at 72 dpi, cut to its CropBox as the page
// view draws it.
QImage renderPage(const QString& pdf, int page) {
  // At 72 dpi one pixel is one point, so the picture can be converted at a zoom of 100. A failed
  // run gives a null image, which the caller checks for.
  const QString base = pdf + ".render";
  const std::string cmd = "pdftoppm -cropbox -r 72 -png -f " + std::to_string(page) + " -l " + std::to_string(page) +
                          " -singlefile " + q(pdf) + " " + q(base);
  if (orvotest::run(cmd, true).status != 0) return QImage();
  QImage image(base + ".png");
  QFile::remove(base + ".png");
  // Both pictures are brought to one pixel format, so that comparing their pixel values compares
  // colours.
  return image.convertToFormat(QImage::Format_RGB32);
}

// The card library's calls, logged.
class LoggedCard : public signdesk::CardLibrary {
 public:
  // Runs the real call first and then notes its name, so the list shows the calls in the order
  // they finished and the results pass through unchanged.
  int openSession(const char* module, int slot) override { return note("open", CardLibrary::openSession(module, slot)); }
  int login(char* pin) override { return note("login", CardLibrary::login(pin)); }
  int logout() override { return note("logout", CardLibrary::logout()); }
  int finalize() override { return note("finalize", CardLibrary::finalize()); }
  int note(const char* call, int rv) {
    calls << call;
    return rv;
  }
  QStringList calls;
};

class PdfWorkflowTest : public ::testing::Test {
 protected:
  // The token holds a key with the identifier 41 42 43, ABC in hex, which is what ScriptedHost
  // chooses. tmp_ points the temporary folder at scratch_, so whatever a run leaves behind can be
  // found there.
  PdfWorkflowTest() : token_("TestCard", "signer:414243"), tmp_(scratch_.path()) {}
  // The fixtures are made before any test points TMPDIR at its scratch folder.
  static void SetUpTestSuite() { Fixtures::get(); }
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so a missing tool is reported by
    // its own output and not as a signing error.
    ASSERT_TRUE(Fixtures::get().error().isEmpty()) << Fixtures::get().error().toStdString();
    ini_ = work_.file("signdesk.ini");
    // The settings object writes its file when it is destroyed at the end of SetUp, before a
    // test's run is given the path.
    QSettings s(ini_, QSettings::IniFormat);
    s.setValue("notifyExpiryCert", "0");
    card_.tokenMode = true;
    card_.module = kvtest::kSoftHsm;
    card_.slot = static_cast<unsigned int>(token_.slot());
    card_.settingsPath = ini_;
    signdesk::setPrompts(&prompts_);
  }
  void TearDown() override { signdesk::setPrompts(nullptr); }

  QString copyIn(const char* fixture, const QString& name) {
    const QString to = work_.file(name);
    // QFile::copy does not overwrite, so the file a former row left under this name has to go
    // first.
    QFile::remove(to);
    QFile::copy(Fixtures::get().path(fixture), to);
    return to;
  }
  signdesk::PdfSigningInput input(const QString& file, const QString& outDir = QString()) {
    signdesk::PdfSigningInput in;
    in.file = file;
    // A null folder, the default, makes the run interactive; a folder makes it a batch run.
    in.outDir = outDir;
    in.card = card_;
    return in;
  }
  // Nothing of a run stays in the temporary folder.
  void expectNoLeftovers() {
    QStringList left;
    // Hidden and System are included so that files starting with a dot and broken links are listed
    // too.
    QDirIterator it(scratch_.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) left << it.next();
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
  }

  kvtest::SoftHsmToken token_;
  sdtest::TempFolder work_, scratch_;
  // Declared after scratch_ and so destroyed before it: the override ends while the folder it
  // names still exists.
  sdtest::TmpDirOverride tmp_;
  QString ini_;
  signdesk::CardSettings card_;
  RecordedPrompts prompts_;
};

TEST_F(PdfWorkflowTest, SignsEachFixtureAtTheChosenPoint) {
  // ownRotate marks a page that is turned itself. The widget is turned with it, so its sides swap
  // in user space.
  struct Row {
    const char* fixture;
    int page;
    double x, y;
    bool ownRotate;
    int signaturesBefore;
  };
  // The fractions show that the point is cut to whole numbers and not rounded: (300.9, 400.7) is
  // used as (300, 400), and the widget runs from (200, 360) to (400, 440).
  const std::vector<Row> rows = {
      {"letter.pdf", 2, 300.9, 400.7, false, 0},
      {"rotate-first.pdf", 1, 200.2, 500.9, true, 0},
      {"crop.pdf", 1, 150.5, 600.5, false, 0},
      {"ps2pdf.pdf", 1, 306, 396, false, 0},
      {"pdfsig-signed.pdf", 1, 250, 250, false, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    const QString in = copyIn(r.fixture, QString("in-") + r.fixture);
    const QByteArray before = readAll(in);
    ScriptedHost host;
    host.save = work_.file(QString("signed-") + QString(r.fixture).replace(".pdf", ""));  // ".pdf" is added
    host.placement.accepted = true;
    host.placement.page = r.page;
    host.placement.x = r.x;
    host.placement.y = r.y;
    host.placement.reason = "Approvazione del contratto";
    host.placement.location = "Città di Roma";
    host.placement.image = Fixtures::get().path("stamp.jpg");
    PdfSigning signing(host);
    EXPECT_EQ(signing.run(input(in)), PdfSigning::End::Closing);
    ASSERT_EQ(host.messages, QStringList{"0|Firma eseguita correttamente"});
    EXPECT_TRUE(host.batch.isEmpty());
    const QString out = host.save + ".pdf";
    EXPECT_EQ(signing.destination(), out);
    // The order is part of the contract: the destination is settled before the placement, the PIN
    // is asked after it, and the verification reads the delivered file.
    EXPECT_EQ(host.steps, (QStringList{"save", "place", "pin", "verify:" + QFileInfo(out).fileName()}));
    EXPECT_EQ(readAll(in), before) << "the input changed";

    const PdfSig sig = pdfsig(out);
    // For the file that pdfsig signed before, this asks for two signatures, and the next check
    // wants both valid: adding the second must not touch the bytes the first one covers.
    EXPECT_EQ(sig.signatures, r.signaturesBefore + 1) << sig.text;
    EXPECT_EQ(sig.valid, sig.signatures) << sig.text;
    EXPECT_GE(sig.total, 1) << sig.text;
    const orvotest::CommandResult check = orvotest::run("qpdf --check " + q(out), true);
    EXPECT_EQ(check.status, 0) << check.output;

    const QByteArray signedBytes = readAll(out);
    const int tx = static_cast<int>(r.x), ty = static_cast<int>(r.y);
    // Half sides of the 200 x 80 widget. On the turned page they swap, so a centre of (200, 500)
    // gives 160 to 240 across and 400 to 600 upwards.
    const int hw = r.ownRotate ? 40 : 100, hh = r.ownRotate ? 100 : 40;
    EXPECT_EQ(lastRect(signedBytes), (std::vector<int>{tx - hw, ty - hh, tx + hw, ty + hh}));
    // A PDF may have a space between the key and its value or none, so both spellings count.
    EXPECT_TRUE(signedBytes.contains("/Reason(Approvazione del contratto)") ||
                signedBytes.contains("/Reason (Approvazione del contratto)"));
    const int location = signedBytes.lastIndexOf("/Location");
    // The letter à is byte E0 in ISO 8859-1, and 340 is the same number in octal. A PDF string may
    // hold the byte itself or the escape.
    EXPECT_TRUE(signedBytes.contains("/Location(Citt\xe0 di Roma)") ||
                signedBytes.contains("/Location(Citt\\340 di Roma)"))
        << "the location in ISO 8859-1: " << signedBytes.mid(location, 40).toStdString();
    // DCTDecode is the filter name of JPEG data in a PDF, so its presence shows that the picture
    // was embedded.
    EXPECT_TRUE(signedBytes.contains("/DCTDecode")) << "the JPEG";

    // Drawn at 72 dpi, the signed page differs from the unsigned one only inside
    // the widget rectangle.
    const std::vector<signdesk::PageBoxInfo> boxes = signdesk::readPageBoxes(in);
    ASSERT_GE(boxes.size(), static_cast<size_t>(r.page));
    // Puts the page's corner at (0, 0), because the rendered picture has no gap around the page.
    // The box is read from the unsigned input.
    const PagePlacement at{r.page, {0, 0}, boxes[static_cast<size_t>(r.page - 1)].box};
    const QImage plain = renderPage(in, r.page), withSignature = renderPage(out, r.page);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.size(), withSignature.size());
    const std::vector<int> rect = lastRect(signedBytes);
    int inside = 0, outside = 0;
    for (int py = 0; py < plain.height(); ++py)
      for (int px = 0; px < plain.width(); ++px) {
        if (plain.pixel(px, py) == withSignature.pixel(px, py)) continue;
        int page = 0;
        double x = 0, y = 0;
        // Converts the middle of the changed pixel into user space, so that crop and rotation are
        // taken into account before it is compared with the widget.
        signdesk::convertWindowToPDFCoords({at}, 100, px + 0.5, py + 0.5, page, x, y);
        // One point of margin on each side allows for smoothed edges that reach just past the
        // rectangle.
        const bool in = x >= rect[0] - 1 && x <= rect[2] + 1 && y >= rect[1] - 1 && y <= rect[3] + 1;
        ++(in ? inside : outside);

      }
    // Without a lower limit, a signature that drew nothing at all would also pass the check on the
    // outside.
    EXPECT_GT(inside, 100) << "the appearance is drawn";
    EXPECT_EQ(outside, 0);
  }
  expectNoLeftovers();
}

TEST_F(PdfWorkflowTest, PlacedByClickTheWidgetCoversTheOverlay) {
  const QString in = copyIn("letter.pdf", "clicked.pdf");
  ScriptedHost host;
  QRect overlay;
  PagePlacement placed;
  double zoom = 0;
  // Runs the real dialog in the place of the host's fixed answer and then hands on its fields as
  // the placement.
  host.placeWith = [&](const QString& copy) {
    DemoWindow d;
    d.show();
    QApplication::processEvents();
    // Brings the view to 938 pixels, the width at which a Letter page is shown at 150 %.
    d.resize(d.width() + 938 - d.view()->width(), 1000);
    QApplication::processEvents();
    d.open(copy);
    PdfPlacement p;
    QTimer::singleShot(0, [&] {
      QTest::mouseMove(d.view(), QPoint(333, 444));
      // Overlay, page placement and zoom are read while the dialog is open, since the confirmed
      // click closes it and d is gone once this function returns.
      overlay = d.view()->overlay->geometry();
      placed = d.view()->placements().front();
      zoom = d.view()->getZoom();
      answerParams(true, "Motivo", "Luogo");
      QTest::mouseClick(d.view(), Qt::LeftButton, {}, QPoint(333, 444));
    });
    // A dialog that was not accepted returns p as it was made, with accepted false, so the run
    // stops as cancelled.
    if (d.exec() != 1) return p;
    p.accepted = true;
    p.reason = d.reason;
    p.location = d.location;
    p.x = d.x;
    p.y = d.y;
    p.page = d.page;
    return p;
  };
  PdfSigning signing(host);
  signing.run(input(in));
  ASSERT_EQ(host.messages, QStringList{"0|Firma eseguita correttamente"});
  // The host's save is null, so the proposed name is taken. That is the input itself, which is why
  // the signed file is read from the input's path.
  const std::vector<int> rect = lastRect(readAll(in));
  // The widget's corners on screen are the overlay's, within a point.
  const QPointF topLeft = signdesk::convertPDFToWindowCoords(placed, zoom, rect[0], rect[3]);
  // User space counts upwards, so rect[3] is the upper edge and rect[1] the lower one; the upper
  // left corner therefore pairs rect[0] with rect[3].
  const QPointF bottomRight = signdesk::convertPDFToWindowCoords(placed, zoom, rect[2], rect[1]);
  // One point in pixels, 1.5 at 150 %. The click at (333, 444) is (215.3, 502.7) on a Letter page
  // and is cut to (215, 502). The widget's left edge at 115 is drawn at 10 + 115 x 1.5 = 182.5,
  // while the overlay began at 333 - 150 = 183.
  const double pt = zoom / 100;
  EXPECT_NEAR(topLeft.x(), overlay.left(), pt);
  EXPECT_NEAR(topLeft.y(), overlay.top(), pt);
  EXPECT_NEAR(bottomRight.x(), overlay.left() + overlay.width(), pt);
  EXPECT_NEAR(bottomRight.y(), overlay.top() + overlay.height(), pt);
  EXPECT_EQ(rect[2] - rect[0], 200);
  EXPECT_EQ(rect[3] - rect[1], 80);
  // The input was the destination: it now holds the signature.
  EXPECT_EQ(pdfsig(in).valid, 1);
}

TEST_F(PdfWorkflowTest, OkWithoutClickSignsAtTheAutomaticPosition) {
  const QString in = copyIn("letter.pdf", "auto.pdf");
  ScriptedHost host;
  host.placement.accepted = true;  // page 1, -1, -1
  PdfSigning signing(host);
  signing.run(input(in));
  ASSERT_EQ(host.messages, QStringList{"0|Firma eseguita correttamente"});
  // The automatic widget is also 200 x 80 points. On this page of 612 x 792 it ends 40 points from
  // the right edge and 20 from the upper one.
  EXPECT_EQ(lastRect(readAll(in)), (std::vector<int>{372, 692, 572, 772}));
}

TEST_F(PdfWorkflowTest, ImageThatIsNoJpegIsLeftOut) {
  // The PDF library reads the image; a file it cannot read as a JPEG gives the
  // appearance without an image.
  const QString in = copyIn("letter.pdf", "no-jpeg.pdf");
  ScriptedHost host;
  host.placement.accepted = true;
  // A PostScript file takes the picture's place: it exists and can be opened, but it holds no JPEG
  // data.
  host.placement.image = Fixtures::get().path("in.ps");
  PdfSigning signing(host);
  signing.run(input(in));
  ASSERT_EQ(host.messages, QStringList{"0|Firma eseguita correttamente"});
  EXPECT_EQ(pdfsig(in).valid, 1);
  // The signature must still be made and valid, just without a JPEG stream in the file.
  EXPECT_FALSE(readAll(in).contains("/DCTDecode"));
}

TEST_F(PdfWorkflowTest, BatchRunWritesTheResultLines) {
  const QString in = copyIn("letter.pdf", "batch.pdf");
  // The folder's closing slash is needed: the file name is put straight after it, giving
  // out/batch.pdf.
  const QString outDir = work_.file("out/");
  ASSERT_TRUE(QDir().mkpath(outDir));
  ScriptedHost host;
  host.placement.accepted = true;
  PdfSigning signing(host);
  signing.run(input(in, outDir));
  // The first line is the result code, 0 for success and -1 for the refusals below, and the text
  // follows after the line break.
  EXPECT_EQ(host.batch, QStringList{"0\nFirma completata con successo."});
  EXPECT_EQ(pdfsig(outDir + "batch.pdf").valid, 1);
  // The batch folder already settles the destination, so the save dialog must not be asked for.
  EXPECT_FALSE(host.steps.contains("save"));
}

TEST_F(PdfWorkflowTest, RefusalsLeaveTheFilesAsTheyWere) {
  struct Row {
    const char* what;
    const char* fixture;
    std::function<void(ScriptedHost&)> script;
    bool batch;
    PdfSigning::End end;
    const char* message;     // start of the one box, "" for none
    const char* batchLine;   // start, "" for none
    bool failingDelivery;
    const char* calls;       // the card library's calls
  };
  const QString stamp = Fixtures::get().path("stamp.jpg");
  // The last column shows how far each run got. An empty one means that the card was never opened.
  // After a wrong PIN there is no logout, because the login did not succeed. Refusals that come
  // after the login go through logout and finalize.
  const std::vector<Row> rows = {
      {"destination in a missing folder", "letter.pdf",
       [&](ScriptedHost& h) { h.save = work_.file("missing/folder/out.pdf"); }, false, PdfSigning::End::Closing,
       "2|Il file ", "", false, ""},
      {"batch destination not writable", "letter.pdf", [](ScriptedHost&) {}, true, PdfSigning::End::Closing,
       "2|Il file ", "-1\nIl file ", false, ""},
      {"placement cancelled", "letter.pdf", [](ScriptedHost& h) { h.placement.accepted = false; }, false,
       PdfSigning::End::Closing, "", "", false, ""},
      // The real preview: a ".pdf" that is no PDF never reaches the PIN or the card.
      {"a .pdf that is no PDF", "not-a-pdf.pdf", [](ScriptedHost& h) { h.placeWith = previewPlacement; }, false,
       PdfSigning::End::Closing, "2|Errore nella lettura del file PDF", "", false, ""},
      {"a .pdf that is no PDF, batch", "not-a-pdf.pdf", [](ScriptedHost& h) { h.placeWith = previewPlacement; }, true,
       PdfSigning::End::Closing, "2|Errore nella lettura del file PDF", "-1\nErrore nella lettura del file PDF ",
       true, ""},
      {"save dialog cancelled", "letter.pdf", [](ScriptedHost& h) { h.save = ""; }, false, PdfSigning::End::Closing,
       "", "", false, ""},
      {"wrong PIN", "letter.pdf", [](ScriptedHost& h) { h.pin = "87654321"; }, false, PdfSigning::End::Closing,
       "2|Il PIN digitato è errato", "", false, "open,login,finalize"},
      {"encrypted PDF, refused after the login", "encrypted.pdf", [](ScriptedHost&) {}, false,
       PdfSigning::End::Closing, "2| è protetto: impossibile eseguire la firma", "", false,
       "open,login,logout,finalize"},
      {"a signature field locks the document", "locked.pdf", [](ScriptedHost&) {}, false, PdfSigning::End::Closing,
       "2| è protetto (signLock): impossibile eseguire la firma", "", false, "open,login,logout,finalize"},
      {"delivery fails: the input (the destination) keeps its bytes", "letter.pdf", [](ScriptedHost&) {}, false,
       PdfSigning::End::Closing, "2|Errore nella copia del file PDF firmato", "", true, "open,login,logout,finalize"},
      {"delivery fails in batch", "letter.pdf", [](ScriptedHost&) {}, true, PdfSigning::End::Closing,
       "2|Errore nella copia del file PDF firmato", "-1\nErrore nella copia del file PDF firmato", true,
       "open,login,logout,finalize"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const QString in = copyIn(r.fixture, "refused.pdf");
    const QByteArray before = readAll(in);
    QString outDir;
    if (r.batch) {
      // Rows with the failing delivery get a folder that exists; the other batch row gets one that
      // does not, which is what makes its destination unwritable.
      outDir = work_.file(r.failingDelivery ? "bout/" : "no-such-out/");
      if (r.failingDelivery) QDir().mkpath(outDir);
      QFile::copy(in, outDir + "refused.pdf");  // an older result stays too
    }
    // Read after the attempted copy, so it holds whatever is really there: the older result in
    // bout/, or nothing when the folder is missing.
    const QByteArray outBefore = r.batch ? readAll(outDir + "refused.pdf") : QByteArray();
    ScriptedHost host;
    // These defaults come before the row's script, so a script changes just the answer its row is
    // about.
    host.placement.accepted = true;
    host.placement.image = stamp;
    r.script(host);
    FailingDelivery failing;
    LoggedCard card;
    PdfSigning signing(host,
                       r.failingDelivery ? static_cast<signdesk::PdfSigningCalls&>(failing)
                                         : signdesk::pdfSigningCalls(),
                       card);
    EXPECT_EQ(signing.run(input(in, outDir)), r.end);
    if (*r.message) {
      ASSERT_EQ(host.messages.size(), 1);
      // The box's kind, then a text it holds.
      const QString want = QString::fromUtf8(r.message);
      // The first two characters, such as "2|", must open the message. The rest may stand anywhere
      // in it, because some texts put the file's name in front of the part compared.
      EXPECT_TRUE(host.messages[0].startsWith(want.left(2)) && host.messages[0].contains(want.mid(2)))
          << host.messages[0].toStdString();
    } else {
      EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join("; ").toStdString();
    }
    if (*r.batchLine) {
      ASSERT_EQ(host.batch.size(), 1);
      EXPECT_TRUE(host.batch[0].startsWith(QString::fromUtf8(r.batchLine))) << host.batch[0].toStdString();
    } else {
      EXPECT_TRUE(host.batch.isEmpty()) << host.batch.join("; ").toStdString();
    }
    // The exact sequence is compared, so a session left open, or a logout missing after a late
    // refusal, would fail here.
    EXPECT_EQ(card.calls.join(","), QString(r.calls));
    EXPECT_EQ(readAll(in), before);
    if (r.batch) {
      EXPECT_EQ(readAll(outDir + "refused.pdf"), outBefore);
    }
    // Guards against adding the suffix to a name that already ends in .pdf.
    EXPECT_FALSE(QFileInfo::exists(work_.file("refused.pdf.pdf")));
  }
  expectNoLeftovers();
  // The token still takes the right PIN after the one wrong attempt.
  EXPECT_EQ(token_.tool("--login --pin " + std::string(kvtest::kPin) + " --list-objects"), 0);
}

TEST_F(PdfWorkflowTest, TooLargeInputIsRefusedBeforeTheSaveDialog) {
  const QString big = work_.file("big.pdf");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 200 x 1024 x 1024 is 209715200, so this is one byte over the limit. resize sets the length
    // without the test having to write the data, and the scope closes the file before the run.
    ASSERT_TRUE(f.resize(209715201));
  }
  ScriptedHost host;
  PdfSigning signing(host);
  // The window stays open, unlike after most refusals, and the empty step list below shows that
  // nothing was asked before the size was checked.
  EXPECT_EQ(signing.run(input(big)), PdfSigning::End::Staying);
  ASSERT_EQ(host.messages.size(), 1);
  EXPECT_TRUE(host.messages[0].startsWith("2|La dimensione del file che si vuole firmare è superiore"));
  EXPECT_TRUE(host.steps.isEmpty());
  EXPECT_EQ(QFileInfo(big).size(), 209715201);
}

// In batch mode every refusal and every cancelled step ends the run with the
// result lines: the program calling it waits for them. Interactively each keeps
// its own end.
TEST_F(PdfWorkflowTest, BatchRefusalsEndTheRunWithTheResultLines) {
  const QString big = work_.file("huge.pdf");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 201 x 1048576 is 210763776 bytes, just over the limit of 209715200.
    ASSERT_TRUE(f.resize(201LL << 20));
  }
  const QString sizeText = QString::fromUtf8(
      "La dimensione del file che si vuole firmare è superiore al massimo consentito (200 Mega Byte)\nImpossibile "
      "procedere con l'operazione di firma!");
  struct Row {
    const char* what;
    bool tooLarge;
    std::function<void(ScriptedHost&)> script;
    PdfSigning::End interactive;
    QString line;
  };
  // The first two rows differ between the modes: interactively the window stays, in batch it
  // closes. The last two close in both, but only batch mode writes lines for them.
  const std::vector<Row> rows = {
      {"file over the size limit", true, [](ScriptedHost&) {}, PdfSigning::End::Staying, sizeText},
      {"notice declined", false, [](ScriptedHost& h) { h.awarenessAnswer = false; }, PdfSigning::End::Staying,
       "Operazione annullata"},
      {"placement cancelled", false, [](ScriptedHost& h) { h.placement.accepted = false; }, PdfSigning::End::Closing,
       "Operazione annullata"},
      {"PIN pad cancelled", false, [](ScriptedHost& h) { h.pinAnswer = 0; }, PdfSigning::End::Closing,
       "Operazione annullata"},
  };
  const QString outDir = work_.file("refused-out/");
  ASSERT_TRUE(QDir().mkpath(outDir));
  for (const Row& r : rows) {
    // Each case runs once per mode with the same script, so a difference in the result comes from
    // the output folder alone.
    for (bool batch : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (batch ? ", batch" : ", interactive"));
      const QString in = r.tooLarge ? big : copyIn("letter.pdf", "cancelled.pdf");
      ScriptedHost host;
      host.placement.accepted = true;
      r.script(host);
      PdfSigning signing(host);
      EXPECT_EQ(signing.run(input(in, batch ? outDir : QString())), batch ? PdfSigning::End::Closing : r.interactive);
      // In batch mode there is exactly one entry, -1 and the reason. Interactively nothing may be
      // written, since no calling program is waiting.
      EXPECT_EQ(host.batch, batch ? QStringList{"-1\n" + r.line} : QStringList());
      // Checked in both modes: a refused run must not leave even an empty or partial file in the
      // output folder.
      EXPECT_FALSE(QFileInfo::exists(outDir + QFileInfo(in).fileName()));
    }
  }
  expectNoLeftovers();
}

TEST_F(PdfWorkflowTest, PlantedSharedFolderIsNeverUsed) {
  // Another user's folder of the old shared name, open to all, with a link.
  const QString planted = scratch_.file("pdftmpdir");
  ASSERT_TRUE(QDir().mkpath(planted));
  // The mode given when a folder is made is reduced by the umask, so it is set again here to make
  // the folder writable for everyone.
  ASSERT_EQ(chmod(QFile::encodeName(planted).constData(), 0777), 0);
  const QString target = work_.write("victim.txt", "do not touch\n");
  // Writing to this name inside the folder would go through the link and change victim.txt, which
  // the test reads at the end.
  ASSERT_TRUE(QFile::link(target, planted + "/tmpfin000000000"));
  const QString in = copyIn("letter.pdf", "private.pdf");
  ScriptedHost host;
  host.placement.accepted = true;
  QString privateFolder;
  host.placeWith = [&](const QString& copy) {
    privateFolder = QFileInfo(copy).absolutePath();
    struct stat st;
    // lstat looks at the entry itself. If the run's folder were a link, stat would report the mode
    // of the folder behind it.
    EXPECT_EQ(lstat(QFile::encodeName(privateFolder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PdfPlacement p;
    p.accepted = true;
    return p;
  };
  PdfSigning signing(host);
  signing.run(input(in));
  ASSERT_EQ(host.messages, QStringList{"0|Firma eseguita correttamente"});
  EXPECT_NE(QFileInfo(privateFolder).fileName(), "pdftmpdir");
  EXPECT_FALSE(QFileInfo::exists(privateFolder)) << "the run's folder is removed";
  // The planted folder must still hold the link and nothing else, so nothing was added to it or
  // removed from it.
  EXPECT_EQ(QDir(planted).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"tmpfin000000000"});
  EXPECT_EQ(readAll(target), "do not touch\n");
  // Removed by the test itself, so that expectNoLeftovers sees just what the workflow left. The
  // link is deleted, not the file it points to.
  QDir(planted).removeRecursively();
  expectNoLeftovers();
}

// The first signer's first time-stamp token (DER) and its signature value.
bool firstToken(const QString& cmsPath, std::string& token, std::string& signature) {
  const QByteArray der = readAll(cmsPath);
  // d2i moves the pointer it is given forward, so it gets one of its own and der keeps the start
  // of the buffer.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, der.size());
  if (!cms) return false;
  bool found = false;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (signers && sk_CMS_SignerInfo_num(signers) > 0) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    // The time stamp is an unsigned attribute, since it is made from the signature value and
    // cannot be among the data signed. The -1 starts the search at the first attribute, and a
    // negative result means there is none.
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    X509_ATTRIBUTE* attr = at >= 0 ? CMS_unsigned_get_attr(si, at) : nullptr;
    ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    // The token is a CMS structure of its own, so its value has to be a sequence. OpenSSL keeps it
    // in encoded form, ready to be written to a file.
    if (value && value->type == V_ASN1_SEQUENCE) {
      token.assign(reinterpret_cast<const char*>(value->value.sequence->data),
                   static_cast<size_t>(value->value.sequence->length));
      // The signature value is what the token stamps, so the caller needs it to check the token.
      const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
      signature.assign(reinterpret_cast<const char*>(sig->data), static_cast<size_t>(sig->length));
      found = true;
    }
  }
  // The signer, attribute and signature pointers belong to cms. Their bytes were copied into the
  // two strings, so freeing it here leaves the results intact.
  CMS_ContentInfo_free(cms);
  return found;
}

// The stamped variant against the time-stamping service of the test peers.
class StampingHost : public ScriptedHost {
 public:
  // Notes the question among the steps, so the test can see that the account is asked for before
  // anything else.
  int stampAccount(signdesk::StampAccount& a) override {
    steps << "account";
    a = account;
    return 0;
  }
  signdesk::StampAccount account;
};

TEST_F(PdfWorkflowTest, SignAndStampCarriesAVerifiedTimeStampToken) {
  tsapeer::TsaService tsa(work_.file("tsa").toStdString());
  ASSERT_GT(tsa.port(), 0) << tsa.log();
  // The service uses a certificate from the test chain, so that chain has to be trusted before the
  // first stamped run.
  kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
  // The two users lead to one stamped file and one refusal. The second shows that a signature
  // without its stamp is not delivered as a plain one.
  for (const char* user : {"good", "bad"}) {
    SCOPED_TRACE(user);
    const QString in = copyIn("letter.pdf", QString("stamped-") + user + ".pdf");
    const QByteArray before = readAll(in);
    StampingHost host;
    host.account.url = QString::fromStdString(tsa.url());
    host.account.user = user;
    host.account.password = "secret";
    host.placement.accepted = true;
    PdfSigning signing(host);
    signdesk::PdfSigningInput stamped = input(in);
    stamped.withTimeStamp = true;
    signing.run(stamped);
    if (std::string(user) == "bad") {
      EXPECT_EQ(host.messages, QStringList{"2|Errore nella firma PDF"});
      // The input is also the destination here, so unchanged bytes mean that nothing was
      // delivered.
      EXPECT_EQ(readAll(in), before);
      continue;
    }
    ASSERT_EQ(host.messages, QStringList{"0|Firma e Marca eseguita correttamente"});
    EXPECT_EQ(host.steps.first(), "account");
    EXPECT_EQ(pdfsig(in).valid, 1);
    // The CMS as pdfsig dumps it carries the token.
    const QString dump = work_.file("dump");
    // pdfsig writes its dumps into the current folder, so the command changes into an empty one; a
    // file with one signature must then give exactly one dump.
    QDir().mkpath(dump);
    ASSERT_EQ(orvotest::run("cd " + q(dump) + " && pdfsig -nocert -dump " + q(in), true).status, 0);
    const QStringList dumped = QDir(dump).entryList(QDir::Files);
    ASSERT_EQ(dumped.size(), 1);
    const std::string print = orvotest::run("openssl cms -cmsout -print -inform DER -in " + q(dump + "/" + dumped[0]),
                                            true).output;
    EXPECT_NE(print.find("id-smime-aa-timeStampToken"), std::string::npos) << print;
    EXPECT_TRUE(signdesk::cmsHasTimeStampToken(dump + "/" + dumped[0]));
    // The token verifies against the digest of the signature value.
    std::string token, signature;
    ASSERT_TRUE(firstToken(dump + "/" + dumped[0], token, signature));
    const QString tokenFile = work_.write("token.der", QByteArray::fromStdString(token));
    // A signature time stamp covers the digest of the signature value and not of the document, so
    // SHA-256 is taken over the bytes firstToken returned.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(signature),
                                                       QCryptographicHash::Sha256).toHex();
    // -token_in says that the file is the bare token and not a whole service response. The
    // service's certificate is passed as untrusted: it helps to build the chain, which must still
    // end at a certificate from -CAfile.
    const orvotest::CommandResult v = orvotest::run(
        "openssl ts -verify -token_in -in " + q(tokenFile) + " -digest " + digest.toStdString() + " -CAfile '" +
            orvotest::pki("chain.pem") + "' -untrusted '" + orvotest::pki("tsa.pem") + "'",
        true);
    EXPECT_NE(v.output.find("Verification: OK"), std::string::npos) << v.output;
  }
}

// Covers the answers that must be false: a CMS without a stamp, a file that is no CMS, and a
// missing file. The stamped workflow test above covers the true case.
TEST(PdfTimeStampTest, TokenInTheCmsIsFound) {
  sdtest::TempFolder dir;
  const QString doc = dir.write("doc.bin", "bytes to be signed\n");
  const QString cms = dir.file("doc.p7s");
  // openssl leaves the content out of the CMS by default, so this is a detached signature like the
  // one the workflow makes, but without a stamp.
  const std::string sign = "openssl cms -sign -binary -md sha256 -outform DER -signer '" + orvotest::pki("signer.pem") +
                           "' -inkey '" + orvotest::pki("signer.key") + "' -in " + q(doc) + " -out " + q(cms);
  ASSERT_EQ(orvotest::run(sign, true).status, 0);
  EXPECT_FALSE(signdesk::cmsHasTimeStampToken(cms));
  EXPECT_FALSE(signdesk::cmsHasTimeStampToken(doc));
  EXPECT_FALSE(signdesk::cmsHasTimeStampToken(dir.file("missing")));
}

}  // namespace

// The window's "Firma PDF" on the SoftHSM2 token: the real certificate choice,
// placement dialog (answered by clicks), card session and verification, with
// the save dialog and PIN answered by a script.
class WindowPrompts : public RecordedPrompts {
 public:
  QString saveFileName(QWidget*, const QString&, const QString& proposed, const QString& filter) override {
    // Keeps what the window proposed and the filter it gave, so the test can check both after the
    // run.
    saves << proposed + "|" + filter;
    return save;
  }
  int askPin(QString& p) override {
    p = kvtest::kPin;
    return 1;
  }
  int chooseCertificate(const QStringList& labels) override {
    // Finds the signer by the label the window itself would build from the certificate; the result
    // is -1 when the token's list does not hold it.
    return static_cast<int>(labels.indexOf(signdesk::certificateLabel(signerPem())));
  }
  QString save;
  QStringList saves;
};

class RecordingViews : public signdesk::LibraryViews {
 public:
  int doverify(Signdesk& w, const QString& file, QString& output, const QString& second) override {
    // Notes the path and then runs the real verification, so the window behaves as usual.
    verified << file;
    return LibraryViews::doverify(w, file, output, second);
  }
  QStringList verified;
};

TEST(PdfWindowTest, SignPdfActionSignsAtTheClickedPoint) {
  ASSERT_TRUE(Fixtures::get().error().isEmpty()) << Fixtures::get().error().toStdString();
  kvtest::SoftHsmToken token("TestCard", "signer:414243");
  sdtest::ShareCaList cas;
  ASSERT_TRUE(cas.ready());
  const QString ini = QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini");
  // The settings lie at a fixed path that other runs may share, so the file is removed both before
  // and after the test.
  QFile::remove(ini);
  {
    // The scope ends before the permissions are set, because the settings object writes its file
    // when it is destroyed.
    QSettings s(ini, QSettings::IniFormat);
    s.setValue("Settings/TokenUSB", "true");
    s.setValue("settings/p11lib", kvtest::kSoftHsm);
    s.setValue("settings/p11slot", QString::number(token.slot()));
    s.setValue("notifyExpiryCert", "0");
  }
  QFile(ini).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  sdtest::TempFolder work, tmpBase;
  const QString in = work.file("contratto.pdf");
  ASSERT_TRUE(QFile::copy(Fixtures::get().path("letter.pdf"), in));
  const QByteArray before = readAll(in);
  WindowPrompts prompts;
  // Given without a suffix; the run adds .pdf, and out below names the result.
  prompts.save = work.file("contratto-firmato");
  RecordingViews views;
  {
    sdtest::TmpDirOverride over(tmpBase.path());
    signdesk::setPrompts(&prompts);
    signdesk::setVerificationViews(&views);
    {
      // The window lives in a scope of its own, so it is destroyed while the prompts and views it
      // uses are still installed.
      Signdesk w;
      w.openFile(in);
      ASSERT_TRUE(w.signPDFAct->isVisible());
      // Opening the file may already have produced messages and a verification; clearing the lists
      // leaves what the signing adds.
      prompts.log.clear();
      views.verified.clear();
      // Both handlers are set up before the dialogs they answer: this one waits for the placement
      // dialog, and inside it the next is registered before the click that opens the parameters.
      sdtest::onNextModal<DemoWindow>([](DemoWindow* d) {
        sdtest::onNextModal<padesParams>([](padesParams* p) {
          p->form()->reason->setText("Firma del contratto");
          p->form()->location->setText("Milano");
          p->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        // Measured from the page's own corner, so the point lies on the page whatever size the
        // window gave the view.
        const QPoint at = d->view()->placements().front().topLeft.toPoint() + QPoint(200, 150);
        QTest::mouseMove(d->view(), at);
        QTest::mouseClick(d->view(), Qt::LeftButton, {}, at);
      });
      // Returns after the whole run, dialogs included, so the handlers above have to be in place
      // by now.
      w.signPDFAct->trigger();
    }
    signdesk::setPrompts(nullptr);
    signdesk::setVerificationViews(nullptr);
  }
  QFile::remove(ini);
  const QString out = work.file("contratto-firmato.pdf");
  // The window proposes the open file's own path; the script answers with another name, which is
  // why the input must stay unchanged.
  EXPECT_EQ(prompts.saves, QStringList{in + "|*.pdf"});
  ASSERT_EQ(prompts.log.last(), "0|Firma|Firma eseguita correttamente") << prompts.log.join("\n").toStdString();
  EXPECT_EQ(views.verified, QStringList{out});
  EXPECT_EQ(readAll(in), before);
  const PdfSig sig = pdfsig(out);
  EXPECT_EQ(sig.valid, 1) << sig.text;
  EXPECT_TRUE(readAll(out).contains("/Reason(Firma del contratto)"));
  const std::vector<int> rect = lastRect(readAll(out));
  // The size is in points, so it is 200 x 80 at any zoom the dialog happened to have.
  EXPECT_EQ(rect[2] - rect[0], 200);
  EXPECT_EQ(rect[3] - rect[1], 80);
}

// The placement dialog on a real X server, as the user sees it: a child of this
// program shows DemoWindow over a ps2pdf page and moves the pointer onto the
// page with QCursor::setPos; a screenshot of the root window (ImageMagick's
// import, kept in the build tree) must show the half-transparent blue box
// centred where the pointer is.
TEST(PlacementScreenshotTest, BoxFollowsThePointerUnderXvfb) {
  ASSERT_EQ(orvotest::missingTools({"xvfb-run", "import"}), "");
  Fixtures& f = Fixtures::get();
  ASSERT_TRUE(f.error().isEmpty()) << f.error().toStdString();
  const QString dir = QString::fromStdString(orvotest::buildDir()) + "/screenshots";
  QDir().mkpath(dir);
  const QString shot = dir + "/placement-dialog.png", where = dir + "/placement-pointer.txt";
  // Files of an earlier run are removed, so an old screenshot or pointer position cannot stand in
  // for a missing new one.
  QFile::remove(shot);
  QFile::remove(where);
  // The child and the screenshot, in one X session of their own.
  const QString script = dir + "/placement-dialog.sh";
  {
    QFile sh(script);
    ASSERT_TRUE(sh.open(QIODevice::WriteOnly));
    // The arguments are the program, the PDF, the pointer file and the screenshot. The script
    // waits up to 100 x 0.2 = 20 seconds for the pointer file to have content, which is the
    // child's sign that the box is shown. The status of import is kept before the child is ended,
    // so the script reports the screenshot's result and not that of kill.
    sh.write("\"$1\" --placement-window \"$2\" \"$3\" & child=$!\n"
             "for i in $(seq 1 100); do [ -s \"$3\" ] && break; sleep 0.2; done\n"
             "import -window root \"$4\"; status=$?\n"
             "kill $child; wait $child\n"
             "exit $status\n");
  }
  // The child needs a real X connection, so xcb is set for it; -a lets xvfb-run pick a free
  // display number.
  const orvotest::CommandResult r = orvotest::run(
      "env -u XAUTHORITY QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 1280x1024x24' sh " + q(script) + " " +
          q(QCoreApplication::applicationFilePath()) + " " + q(f.path("ps2pdf.pdf")) + " " + q(where) + " " + q(shot),
      true);
  QFile::remove(script);
  ASSERT_EQ(r.status, 0) << r.output;
  const QList<QByteArray> pointer = readAll(where).trimmed().split(' ');
  // An empty or missing file splits into a single part, so a child that never showed the box stops
  // the test here.
  ASSERT_EQ(pointer.size(), 2) << r.output;
  const QPoint at(pointer[0].toInt(), pointer[1].toInt());
  QImage image(shot);
  ASSERT_FALSE(image.isNull()) << r.output;
  // Blue 80, 80, 255 at half opacity over white paper.
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // Half of 80 and half of 255 make 167.5 for red and green, while blue stays at 255. The
      // margin of 12 allows for rounding but leaves out the white paper and the grey around it.
      if (std::abs(qRed(p) - 167) < 12 && std::abs(qGreen(p) - 167) < 12 && qBlue(p) > 240) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  // Requires a box of some size, so a few pixels of similar colour elsewhere on the screen do not
  // count as one.
  ASSERT_GT(n, 5000) << "no box in " << shot.toStdString();
  // The mean of the box's pixels is its centre, which must be the pointer's position within 3
  // pixels.
  EXPECT_NEAR(sx / n, at.x(), 3) << shot.toStdString();
  EXPECT_NEAR(sy / n, at.y(), 3) << shot.toStdString();
}

// The child of the screenshot test: DemoWindow over pdf, the pointer on its
// page, the pointer's screen position written to the file named.
int placementWindow(int argc, char** argv) {
  // This process runs no tests, so it makes its own application object; main branches off before
  // the test environment would create one.
  QApplication app(argc, argv);
  DemoWindow d;
  d.resize(900, 900);
  d.show();
  d.open(QString::fromLocal8Bit(argv[2]));
  const QString where = QString::fromLocal8Bit(argv[3]);
  // The first second gives the X server time to show the window, so that view positions map to the
  // right screen positions; the half second after the move lets the pointer event reach the view.
  QTimer::singleShot(1000, [&] {
    const QPoint global = d.view()->mapToGlobal(QPoint(d.view()->width() / 2, 300));
    QCursor::setPos(global);
    // The position and the path are copied, because the outer function has returned when this
    // timer fires; d lives until exec ends.
    QTimer::singleShot(500, [&d, where, global] {
      QFile out(where);
      // The file is written only once the box is visible, since its content is what makes the
      // script take the screenshot.
      if (d.view()->overlay && d.view()->overlay->isVisible() && out.open(QIODevice::WriteOnly))
        out.write(QByteArray::number(global.x()) + " " + QByteArray::number(global.y()) + "\n");
    });
  });
  // Nothing here closes the dialog: it stays on screen until the script ends the process.
  return d.exec();
}

int main(int argc, char** argv) {
  // Needs the switch and exactly two paths; with any other arguments the program runs the tests.
  if (argc == 4 && std::string(argv[1]) == "--placement-window") return placementWindow(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_pdf_test"));
  return RUN_ALL_TESTS();
}
