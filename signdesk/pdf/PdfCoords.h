// Window points to PDF user space, for the page view on which the visible
// signature is placed. A page is drawn rotated by its /Rotate and cut to its
// CropBox, so a point of the view goes back through the rotation and the CropBox
// origin to the page's own coordinates (points, y growing upwards). Plain
// functions: the view keeps the layout, these do the arithmetic.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace signdesk {

// The visible box of a page in its user space and its clockwise display rotation.
struct PageBox {
  double x0 = 0, y0 = 0;            // lower-left corner of the CropBox (origin of the drawing)
  double width = 612, height = 792; // CropBox size, unrotated
  int rotate = 0;                   // 0, 90, 180 or 270
};

// A page as the view draws it: its number (from 1), the window point of its
// top-left corner, and its box.
struct PagePlacement {
  int page = 0;
  QPointF topLeft;
  PageBox box;
};

// The size of the page on screen at 100 % (one point per pixel): width and
// height swap for a quarter turn.
QSizeF displaySize(const PageBox& box);

// The page under the window point (wx, wy) at zoom percent and the point in that
// page's user space. A point on no page gives page 0 and x = y = 0.
void convertWindowToPDFCoords(const std::vector<PagePlacement>& pages, double zoom, double wx, double wy, int& page,
                              double& x, double& y);

// The way back: the window point of (x, y) in the user space of the placed page.
QPointF convertPDFToWindowCoords(const PagePlacement& placement, double zoom, double x, double y);

// The size in points, unrotated, of the signature widget the PDF library draws
// on a page: 200 x 80, or 80 x 200 when the page has a /Rotate entry of its own
// other than 0 (the library turns the box, not the page).
QSizeF signatureWidgetSize(bool pageHasOwnRotate);

// The CropBox origin and size, the rotation and whether the page itself carries
// /Rotate, for every page of a PDF, read through the PDF library's reader
// (MediaBox and CropBox inherited from the page tree, CropBox cut to MediaBox).
// Empty when the file cannot be read.
struct PageBoxInfo {
  PageBox box;
  bool ownRotate = false;
};
std::vector<PageBoxInfo> readPageBoxes(const QString& path);

}  // namespace signdesk
