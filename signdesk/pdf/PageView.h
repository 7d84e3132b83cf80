// A PDF page view on Poppler: pages drawn on a paper colour in a matte
// surround, one page at a time or in one scrolling column, zoom as a percentage
// (100 = one point per pixel), window points converted to the page's user space
// through the CropBox origin and /Rotate (PdfCoords), text search, and the
// middle-page signal. Pointer presses and moves (with no button too) reach a
// subclass's handlers in the view's coordinates.
#pragma once

#include "PdfCoords.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

namespace Poppler {
class Document;
}

class PageView : public QWidget {
  Q_OBJECT

 public:
  // Results of loadFile.
  enum LoadResult { Loaded = 0, OpenFailed = 1, PasswordNeeded = 2, NoPages = 3 };
  // Matte around and between pages, in pixels.
  static constexpr int kGap = 10;

  PageView(const QColor& paper, const QColor& matte, bool reverseVideo, QWidget* parent = nullptr);
  ~PageView() override;

  int loadFile(const QString& path, const QString& password = QString());
  void closeFile();
  bool isLoaded() const { return doc_ != nullptr; }
  int getNumPages() const { return static_cast<int>(boxes_.size()); }

  void setContinuousMode(bool on);
  bool continuousMode() const { return continuous_; }
  // This view has no dragging, text selection or links of its own; the switches
  // are kept so callers can state what they want.
  void enablePan(bool on) { pan_ = on; }
  void enableSelect(bool on) { select_ = on; }
  void enableHyperlinks(bool on) { links_ = on; }

  void gotoFirstPage() { gotoPage(1); }
  void gotoPreviousPage() { gotoPage(current_ - 1); }
  void gotoNextPage() { gotoPage(current_ + 1); }
  void gotoPage(int page);
  int getCurrentPage() const { return current_; }

  // Fits the current page's width (with the matte) into the view.
  void zoomToCurrentWidth();
  void setZoom(double percent);
  double getZoom() const { return zoom_; }
  void scrollTo(int y);
  int scrollPosition() const { return scrollY_; }

  // A window point to a page (from 1) and its user-space point; page 0 and 0, 0
  // off the pages.
  void convertWindowToPDFCoords(int wx, int wy, int* page, double* x, double* y) const;
  // The pages as laid out now (window coordinates).
  std::vector<signdesk::PagePlacement> placements() const;
  signdesk::PageBoxInfo pageInfo(int page) const;

  // Searches from the current page on (wrapping) and shows the first match;
  // flags: 1 case-sensitive, otherwise none.
  bool find(const QString& text, int flags);
  QRectF lastMatch() const { return match_; }
  int lastMatchPage() const { return matchPage_; }
  // Copies the selected text; with selection switched off there is none.
  void copySelection();

 signals:
  void midPageChange(int page);
  void selectDone();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QSizeF pixelSize(int page) const;
  int contentHeight() const;
  void clampScroll();
  void checkMiddlePage();
  const QImage& rendered(int page);

  QColor paper_, matte_;
  bool reverse_ = false;
  std::unique_ptr<Poppler::Document> doc_;
  std::vector<signdesk::PageBoxInfo> boxes_;
  std::map<int, QImage> cache_;
  double zoom_ = 100;
  bool continuous_ = true;
  bool pan_ = true, select_ = true, links_ = true;
  int current_ = 1;
  int middle_ = 1;
  int scrollY_ = 0;
  QRectF match_;
  int matchPage_ = 0;
};
