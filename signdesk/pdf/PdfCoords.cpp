/*
 * Converts between window pixels and PDF user-space points for cropped, rotated pages, and reads
 * from a file the boxes that this arithmetic needs. readPageBoxes reduces each page's rotation to
 * 0, 90, 180 or 270, the values on which the two conversions switch. Both conversions pass through
 * u and v, the offsets to the right and down from the drawn page's top-left corner, so a change to
 * one case must be mirrored in the other. No state is kept between calls.
 */
#include "PdfCoords.h"

#include <PdfReader.h>
#include <pdfutils.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <set>

namespace signdesk {

QSizeF displaySize(const PageBox& box) {
  return box.rotate == 90 || box.rotate == 270 ? QSizeF(box.height, box.width) : QSizeF(box.width, box.height);
}

void convertWindowToPDFCoords(const std::vector<PagePlacement>& pages, double zoom, double wx, double wy, int& page,
                              double& x, double& y) {
  page = 0;
  x = 0;
  y = 0;
  // Written as a negation so that NaN is turned away along with zero and negative zooms, before
  // the division by scale below.
  if (!(zoom > 0)) return;
  const double scale = zoom / 100.0;
  for (const PagePlacement& p : pages) {
    const QSizeF size = displaySize(p.box);
    // Offsets from the drawn page's top-left corner, in points.
    const double u = (wx - p.topLeft.x()) / scale;
    const double v = (wy - p.topLeft.y()) / scale;
    // The right and bottom edges are exclusive. A 612-point page at 50 % covers pixel offsets 0 to
    // 305; offset 306 gives u = 612 and is off the page.
    if (u < 0 || v < 0 || u >= size.width() || v >= size.height()) continue;
    const double x1 = p.box.x0 + p.box.width, y1 = p.box.y0 + p.box.height;
    // With a 612 x 792 box at origin 0, 0 and u = 100, v = 50: rotation 0 gives (100, 742), 90
    // gives (50, 100), 180 gives (512, 50) and 270 gives (562, 692).
    switch (p.box.rotate) {
      case 90:  // the left edge is drawn on top
        x = p.box.x0 + v;
        y = p.box.y0 + u;
        break;
      case 180:
        x = x1 - u;
        y = p.box.y0 + v;
        break;
      case 270:  // the right edge is drawn on top
        x = x1 - v;
        y = y1 - u;
        break;
      default:
        x = p.box.x0 + u;
        y = y1 - v;
        break;
    }
    page = p.page;
    return;
  }
}

// Solves the equations of the other conversion for u and v, then scales them to pixels. Points
// outside the page are converted too, with no bounds test.
QPointF convertPDFToWindowCoords(const PagePlacement& p, double zoom, double x, double y) {
  const double scale = zoom / 100.0;
  const double x1 = p.box.x0 + p.box.width, y1 = p.box.y0 + p.box.height;
  double u, v;
  switch (p.box.rotate) {
    case 90:
      u = y - p.box.y0;
      v = x - p.box.x0;
      break;
    case 180:
      u = x1 - x;
      v = y - p.box.y0;
      break;
    case 270:
      u = y1 - y;
      v = x1 - x;
      break;
    default:
      u = x - p.box.x0;
      v = y1 - y;
      break;
  }
  return QPointF(p.topLeft.x() + u * scale, p.topLeft.y() + v * scale);
}

QSizeF signatureWidgetSize(bool pageHasOwnRotate) {
  return pageHasOwnRotate ? QSizeF(80, 200) : QSizeF(200, 80);
}

namespace {

// An entry of the page or, for the inheritable ones, of its nearest ancestor.
qz::PdfObject inherited(qz::PdfReader& doc, const qz::PdfObject& page, const char* key) {
  qz::PdfObject node = page;
  std::set<std::pair<int, int>> seen;
  // A damaged page tree can loop through Parent, so the walk stops at a node already seen and
  // after 64 levels.
  for (int depth = 0; depth < 64 && node.isDict(); ++depth) {
    if (const qz::PdfObject* v = node.get(key)) return doc.resolve(*v);
    const qz::PdfObject* parent = node.get("Parent");
    if (!parent || !parent->isRef() || !seen.insert({parent->refNum(), parent->refGen()}).second) break;
    node = doc.resolve(*parent);
  }
  return qz::PdfObject::null();
}

bool readRect(qz::PdfReader& doc, const qz::PdfObject& box, double r[4]) {
  if (!box.isArray() || box.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    const qz::PdfObject n = doc.resolve(box.at(static_cast<size_t>(i)));
    if (!n.isNumber() || !std::isfinite(n.realValue())) return false;
    r[i] = n.realValue();
  }
  // The corners may be stored in either order: 612 792 0 0 becomes 0 0 612 792.
  if (r[0] > r[2]) std::swap(r[0], r[2]);
  if (r[1] > r[3]) std::swap(r[1], r[3]);
  return true;
}

}  // namespace

std::vector<PageBoxInfo> readPageBoxes(const QString& path) {
  std::vector<PageBoxInfo> out;
  qz::PdfReader doc;
  if (doc.openFile(QFile::encodeName(path).toStdString()) != qz::PdfReader::Status::Ok) return out;
  for (int index = 0; index < 100000; ++index) {
    const qz::PdfObject ref = qz::qzpdf_find_page_obj(doc, index);
    if (ref.isNull()) break;
    const qz::PdfObject page = doc.resolve(ref);
    double media[4] = {0, 0, 612, 792}, crop[4];
    readRect(doc, inherited(doc, page, "MediaBox"), media);
    if (readRect(doc, inherited(doc, page, "CropBox"), crop)) {
      // What is drawn is the CropBox cut to the MediaBox.
      crop[0] = std::max(crop[0], media[0]);
      crop[1] = std::max(crop[1], media[1]);
      crop[2] = std::min(crop[2], media[2]);
      crop[3] = std::min(crop[3], media[3]);
      // A CropBox that misses the MediaBox would leave an empty or negative size, so the whole
      // MediaBox is used.
      if (crop[2] <= crop[0] || crop[3] <= crop[1]) std::copy(media, media + 4, crop);
    } else {
      std::copy(media, media + 4, crop);
    }
    PageBoxInfo info;
    info.box.x0 = crop[0];
    info.box.y0 = crop[1];
    info.box.width = crop[2] - crop[0];
    info.box.height = crop[3] - crop[1];
    const qz::PdfObject rotate = inherited(doc, page, "Rotate");
    long long r = rotate.isNumber() ? rotate.intValue() : 0;
    // C++ keeps the sign in %, hence the second step: -90 becomes 270 and 450 becomes 90. A value
    // such as 45 then counts as 0.
    r = ((r % 360) + 360) % 360;
    info.box.rotate = r % 90 == 0 ? static_cast<int>(r) : 0;
    // Looks at the page's own dictionary, not its ancestors: an inherited 90 turns the page but
    // leaves ownRotate false.
    const qz::PdfObject* own = page.isDict() ? page.get("Rotate") : nullptr;
    const qz::PdfObject ownValue = own ? doc.resolve(*own) : qz::PdfObject::null();
    info.ownRotate = ownValue.isNumber() && static_cast<float>(ownValue.realValue()) != 0.0f;
    out.push_back(info);
  }
  return out;
}

}  // namespace signdesk
