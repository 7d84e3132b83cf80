/*
 * Shows a PDF's pages in a scrolling widget, either one at a time or stacked in a column, with
 * Poppler doing the drawing. Loading stores a box for each page; layout, painting, scrolling and
 * the conversion of window positions to PDF coordinates all work from these boxes and the zoom.
 * The scroll offset is in pixels from the top of the content and is clamped again when the zoom,
 * the mode or the widget's size changes. Page numbers are 1-based here, while Poppler's page() and
 * the box vector count from 0.
 */
#include "PageView.h"

#include <poppler-qt6.h>

#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using signdesk::PageBoxInfo;
using signdesk::PagePlacement;

PageView::PageView(const QColor& paper, const QColor& matte, bool reverseVideo, QWidget* parent)
    : QWidget(parent), paper_(paper), matte_(matte), reverse_(reverseVideo) {
  setMouseTracking(true);
  // Qt then does not erase the background, so paintEvent has to cover the whole exposed area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

PageView::~PageView() = default;

// The old document is closed first, so any failure leaves the view empty. The members are filled
// only after the new document has passed every check.
int PageView::loadFile(const QString& path, const QString& password) {
  closeFile();
  const QByteArray pw = password.toLatin1();
  // The same bytes are tried as owner and as user password.
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path, pw, pw);
  if (!doc) return OpenFailed;
  // With a missing or wrong password Poppler still returns a document, but a locked one, so this
  // needs its own test after the null check.
  if (doc->isLocked()) return PasswordNeeded;
  const int count = doc->numPages();
  if (count <= 0) return NoPages;
  doc->setPaperColor(paper_);
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);

  // Poppler gives the drawn size and the rotation; the CropBox origin comes from
  // the PDF library's reader. A page the reader does not know keeps origin 0, 0.
  const std::vector<PageBoxInfo> read = signdesk::readPageBoxes(path);
  std::vector<PageBoxInfo> boxes;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Poppler::Page> page = doc->page(i);
    PageBoxInfo info = i < static_cast<int>(read.size()) ? read[static_cast<size_t>(i)] : PageBoxInfo();
    if (page) {
      switch (page->orientation()) {
        case Poppler::Page::Landscape: info.box.rotate = 90; break;
        case Poppler::Page::UpsideDown: info.box.rotate = 180; break;
        case Poppler::Page::Seascape: info.box.rotate = 270; break;
        default: info.box.rotate = 0; break;
      }
      const QSizeF shown = page->pageSizeF();
      // Poppler reports the size as shown, while the box holds the unrotated one, so a quarter
      // turn swaps the sides: a page shown as 842 x 595 with rotation 90 is stored as 595 x 842.
      const bool quarter = info.box.rotate == 90 || info.box.rotate == 270;
      info.box.width = quarter ? shown.height() : shown.width();
      info.box.height = quarter ? shown.width() : shown.height();
    }
    // Written as negations so that NaN is caught as well as zero and negative sizes. Later code
    // divides by the page width, so it must be positive.
    if (!(info.box.width > 0) || !(info.box.height > 0)) {
      info.box.width = 612;
      info.box.height = 792;
    }
    boxes.push_back(info);
  }
  doc_ = std::move(doc);
  boxes_ = std::move(boxes);
  current_ = 1;
  middle_ = 1;
  scrollY_ = 0;
  update();
  return Loaded;
}

// Zoom and page mode survive, so the next file opens with the same settings. No page change is
// signalled.
void PageView::closeFile() {
  doc_.reset();
  boxes_.clear();
  cache_.clear();
  current_ = 1;
  middle_ = 1;
  scrollY_ = 0;
  match_ = QRectF();
  matchPage_ = 0;
  update();
}

void PageView::setContinuousMode(bool on) {
  if (continuous_ == on) return;
  continuous_ = on;
  scrollY_ = 0;
  if (continuous_ && current_ > 1) {
    int top = kGap;
    for (int p = 1; p < current_; ++p) top += static_cast<int>(pixelSize(p).height()) + kGap;
    // One gap is taken off so that the page appears with its gap above it. With a gap of 10 and
    // pages 100 high, page 3 starts at 230 and the offset becomes 220.
    scrollY_ = top - kGap;
  }
  clampScroll();
  update();
}

void PageView::gotoPage(int page) {
  if (boxes_.empty()) return;
  page = std::clamp(page, 1, getNumPages());
  current_ = page;
  if (continuous_) {
    int top = 0;
    for (int p = 1; p < page; ++p) top += static_cast<int>(pixelSize(p).height()) + kGap;
    scrollY_ = top;
  } else {
    scrollY_ = 0;
  }
  // The offset has to be valid before checkMiddlePage, which works out the page positions from it.
  clampScroll();
  checkMiddlePage();
  update();
}

// One point is one pixel at 100%, so a width of 612 gives 918 at 150%. An unknown page gives an
// invalid size.
QSizeF PageView::pixelSize(int page) const {
  if (page < 1 || page > getNumPages()) return QSizeF();
  const QSizeF s = signdesk::displaySize(boxes_[static_cast<size_t>(page - 1)].box);
  return QSizeF(s.width() * zoom_ / 100.0, s.height() * zoom_ / 100.0);
}

void PageView::zoomToCurrentWidth() {
  if (boxes_.empty()) return;
  const double shown = signdesk::displaySize(boxes_[static_cast<size_t>(current_ - 1)].box).width();
  // Leaves a gap on both sides. With a gap of 10, a widget 820 wide and a page 400 wide give 800 /
  // 400, so 200%.
  const int room = std::max(1, width() - 2 * kGap);
  setZoom(room / shown * 100.0);
}

void PageView::setZoom(double percent) {
  // Also rejects NaN, which std::clamp would let through.
  if (!(percent > 0)) return;
  zoom_ = std::clamp(percent, 5.0, 1600.0);
  // The cached images were rendered at the old zoom.
  cache_.clear();
  clampScroll();
  update();
}

// Heights are cut to whole pixels page by page, exactly as placements(), gotoPage() and find() do.
// The sums must agree, or offsets would drift from the drawn pages in a long document.
int PageView::contentHeight() const {
  if (boxes_.empty()) return 0;
  if (!continuous_) return static_cast<int>(pixelSize(current_).height()) + 2 * kGap;
  int h = kGap;
  for (int p = 1; p <= getNumPages(); ++p) h += static_cast<int>(pixelSize(p).height()) + kGap;
  return h;
}

// The inner max keeps the upper bound at 0 when the content is shorter than the widget; std::clamp
// needs low <= high.
void PageView::clampScroll() { scrollY_ = std::clamp(scrollY_, 0, std::max(0, contentHeight() - height())); }

void PageView::scrollTo(int y) {
  scrollY_ = y;
  clampScroll();
  checkMiddlePage();
  update();
}

std::vector<PagePlacement> PageView::placements() const {
  std::vector<PagePlacement> out;
  if (boxes_.empty()) return out;
  auto place = [&](int page, double top) {
    const QSizeF s = pixelSize(page);
    PagePlacement p;
    p.page = page;
    p.box = boxes_[static_cast<size_t>(page - 1)].box;
    // Centred on a whole pixel but never closer to the left edge than the gap: a page 595 wide in
    // a widget of 800 starts at 102. The top is relative to the widget, so it is negative for a
    // page scrolled past the upper edge.
    p.topLeft = QPointF(std::max<double>(kGap, std::floor((width() - s.width()) / 2)), top);
    out.push_back(p);
  };
  if (!continuous_) {
    place(current_, kGap - scrollY_);
    return out;
  }
  double top = kGap - scrollY_;
  for (int p = 1; p <= getNumPages(); ++p) {
    place(p, top);
    top += static_cast<int>(pixelSize(p).height()) + kGap;
  }
  return out;
}

PageBoxInfo PageView::pageInfo(int page) const {
  if (page < 1 || page > getNumPages()) return PageBoxInfo();
  return boxes_[static_cast<size_t>(page - 1)];
}

// Any of the three output pointers may be null.
void PageView::convertWindowToPDFCoords(int wx, int wy, int* page, double* x, double* y) const {
  int p = 0;
  double px = 0, py = 0;
  signdesk::convertWindowToPDFCoords(placements(), zoom_, wx, wy, p, px, py);
  if (page) *page = p;
  if (x) *x = px;
  if (y) *y = py;
}

void PageView::checkMiddlePage() {
  if (boxes_.empty()) return;
  int middle = current_;
  if (continuous_) {
    const double mid = height() / 2.0;
    for (const PagePlacement& p : placements()) {
      // The gap below a page counts as part of it, so a middle that falls between two pages still
      // finds one. If no page matches, the current one stays.
      if (mid >= p.topLeft.y() && mid < p.topLeft.y() + pixelSize(p.page).height() + kGap) {
        middle = p.page;
        break;
      }
    }
    current_ = middle;
  }
  if (middle != middle_) {
    // Stored before the signal, so a slot that calls back into the view does not trigger the same
    // report again.
    middle_ = middle;
    emit midPageChange(middle);
  }
}

// The reference points into the cache, and a later call may clear it, so use the image before
// asking for another page. A page that cannot be rendered is cached as a null image.
const QImage& PageView::rendered(int page) {
  auto it = cache_.find(page);
  if (it != cache_.end()) return it->second;
  QImage image;
  if (std::unique_ptr<Poppler::Page> p = doc_->page(page - 1)) {
    // 72 dpi is one pixel per point, which makes the image fit pixelSize(); 150% gives 108 dpi.
    const double dpi = 72.0 * zoom_ / 100.0;
    image = p->renderToImage(dpi, dpi);
    if (reverse_) image.invertPixels();
  }
  // Only the pages in view stay rendered.
  if (cache_.size() > 8) cache_.clear();
  return cache_[page] = image;
}

void PageView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), matte_);
  if (!doc_) return;
  for (const PagePlacement& p : placements()) {
    const QSizeF s = pixelSize(p.page);
    const QRectF target(p.topLeft, s);
    if (!target.intersects(event->rect())) continue;
    const QImage& image = rendered(p.page);
    if (image.isNull()) {
      painter.fillRect(target, paper_);
    } else {
      painter.drawImage(target.topLeft(), image);
    }
    if (matchPage_ == p.page && !match_.isNull()) {
      const double k = zoom_ / 100.0;
      // The match is kept in unzoomed page coordinates, so it is scaled on each paint and stays in
      // place after a zoom change.
      const QRectF hit(p.topLeft.x() + match_.x() * k, p.topLeft.y() + match_.y() * k, match_.width() * k,
                       match_.height() * k);
      painter.fillRect(hit, QColor(255, 200, 0, 110));
    }
  }
}

void PageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A taller widget lowers the largest valid offset.
  clampScroll();
}

void PageView::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units and moves 60 pixels. The division is done in integers, so a delta
  // below 120 gives 0.
  const int step = event->angleDelta().y() / 120 * 60;
  if (step == 0) return;
  scrollTo(scrollY_ - step);
  event->accept();
}

bool PageView::find(const QString& text, int flags) {
  if (!doc_) return false;
  // Bit 1 asks for a case-sensitive search.
  const Poppler::Page::SearchFlags options =
      (flags & 1) ? Poppler::Page::SearchFlags() : Poppler::Page::SearchFlags(Poppler::Page::IgnoreCase);
  const int count = getNumPages();
  for (int i = 0; i < count; ++i) {
    // Starts at the current page and wraps round: from page 3 of 5 the order is 3, 4, 5, 1, 2.
    const int page = (current_ - 1 + i) % count + 1;
    std::unique_ptr<Poppler::Page> p = doc_->page(page - 1);
    if (!p) continue;
    const QList<QRectF> hits = p->search(text, options);
    if (hits.isEmpty()) continue;
    match_ = hits.first();
    matchPage_ = page;
    gotoPage(page);
    // Bring the match into view.
    const int matchTop = static_cast<int>(match_.y() * zoom_ / 100.0);
    int pageTop = 0;
    if (continuous_)
      for (int q = 1; q < page; ++q) pageTop += static_cast<int>(pixelSize(q).height()) + kGap;
    // Puts the match a third of the way down the view, as far as the clamping allows.
    scrollTo(pageTop + matchTop - height() / 3);
    return true;
  }
  // A failed search removes the old highlight but leaves page and offset alone.
  match_ = QRectF();
  matchPage_ = 0;
  update();
  return false;
}

void PageView::copySelection() {
  // No text can be selected in this view, so there is nothing to copy; the
  // clipboard keeps what it holds.
}
