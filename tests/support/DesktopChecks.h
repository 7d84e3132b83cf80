// Checks of windows shown on a desktop (Xvfb with a window manager): whether
// each text has the room its font needs, the wait until the window manager has
// taken a window, and its screenshot.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "XvfbScreen.h"

namespace orvotest {

// The desktop of a test program: Xvfb with openbox, made in main before the
// application object, which then runs on it (the xcb platform). Without Xvfb,
// openbox, xdotool or ImageMagick's import it stays down and the program runs
// offscreen; its tests then fail with the reason.
class Desktop {
 public:
  Desktop() {
    instance() = this;
    why_ = missingTools({"Xvfb", "openbox", "xdotool", "import"});
    if (!why_.empty()) return;
    why_ = "Xvfb did not start";
    if (!x_.start()) return;
    why_ = "openbox did not start";
    if (!wm_.start(x_)) return;
    why_.clear();
    qputenv("DISPLAY", x_.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("XAUTHORITY");
    up_ = true;
  }
  ~Desktop() { instance() = nullptr; }
  static Desktop*& instance() {
    static Desktop* current = nullptr;
    return current;
  }
  static bool up() { return instance() && instance()->up_; }
  // Why the desktop is down.
  static std::string whyDown() { return instance() ? instance()->why_ : "no desktop was made in main"; }
  // A screenshot of the whole screen (ImageMagick's import) into path.
  static bool screenshot(const QString& path) { return up() && instance()->x_.run("import", {"-window", "root", path}); }

 private:
  XServer x_;
  WindowManager wm_;
  bool up_ = false;
  std::string why_;
};

// The texts of a window that are cut: each visible label, button or check box
// smaller than the size its text needs in its font (for a word-wrapped label,
// the height at its width), or reaching outside the window. One line for each.
inline QStringList cutTexts(QWidget* window) {
  QStringList cut;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    QString text;
    QSize need = w->sizeHint();
    if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
      if (l->wordWrap()) need = QSize(0, l->heightForWidth(l->width()));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      text = b->text();
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    const QRect place(w->mapTo(window, QPoint(0, 0)), w->size());
    if (w->width() < need.width() || w->height() < need.height() || !window->rect().contains(place))
      cut << QStringLiteral("\"%1\": %2x%3 at (%4, %5), needs %6x%7 in a window of %8x%9")
                 .arg(text)
                 .arg(w->width())
                 .arg(w->height())
                 .arg(place.x())
                 .arg(place.y())
                 .arg(need.width())
                 .arg(need.height())
                 .arg(window->width())
                 .arg(window->height());
  }
  return cut;
}

// Shown, exposed and given the focus by the window manager (which it gives
// only to a window it manages). False after the timeout.
inline bool waitManaged(QWidget* window, int timeoutMs = 15000) {
  window->show();
  window->raise();
  window->activateWindow();
  return QTest::qWaitForWindowExposed(window, timeoutMs) && QTest::qWaitForWindowActive(window, timeoutMs);
}

// A screenshot of the screen into path, taken again until it shows more than a
// few flat colours (the window drawn on the bare root) or the timeout passes;
// the number of colours seen. The whole screen counts: where the window manager
// put the window may reach Qt later than the picture.
inline int screenshotOf(const QString& path, int timeoutMs = 15000) {
  QElapsedTimer t;
  t.start();
  int colours = 0;
  do {
    QTest::qWait(300);
    QImage image;
    if (!Desktop::screenshot(path) || !image.load(path)) continue;
    const QRect area = image.rect();
    std::set<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); y += 2)
      for (int x = area.left(); x <= area.right(); x += 2) seen.insert(image.pixel(x, y));
    colours = static_cast<int>(seen.size());
  } while (colours <= 20 && t.elapsed() < timeoutMs);
  return colours;
}

// The desktop's font at its own size and at a larger one (a user's setting).
struct FontCase {
  const char* name;
  int pointSize;  // 0: the desktop's own
};
inline const FontCase kDesktopFonts[] = {{"default", 0}, {"large", 14}};

// The application's font at a point size for a scope (0: unchanged).
class FontScope {
 public:
  explicit FontScope(int pointSize) : saved_(QApplication::font()) {
    if (pointSize > 0) {
      QFont f = saved_;
      f.setPointSize(pointSize);
      QApplication::setFont(f);
    }
  }
  ~FontScope() { QApplication::setFont(saved_); }

 private:
  QFont saved_;
};

// The screenshot of the screen with the window, kept as dir/name.png; it must
// show the window drawn.
inline void keepScreenshot(const QString& dir, const QString& name) {
  QDir().mkpath(dir);
  const QString path = dir + "/" + name + ".png";
  EXPECT_GT(screenshotOf(path), 20) << "the window is not drawn; screenshot " << path.toStdString();
}

}  // namespace orvotest
