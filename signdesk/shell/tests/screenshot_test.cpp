// The program on a real X server: signdesk started under Xvfb (with the openbox
// window manager when it is installed) with a file
// argument draws its main window (title, toolbars with their icons, the file
// label); a screenshot of the root window taken with ImageMagick's import is kept
// in the build tree and must show the window with the toolbar icons' colours.
// Skipped when Xvfb or import is missing.
#include "TempFolder.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <set>

namespace {

using orvotest::XServer;

int near(const QImage& image, const QRect& area, QRgb colour) { return orvotest::pixelsNear(image, area, colour, 12); }

TEST(ScreenshotTest, MainWindowUnderXvfb) {
  ASSERT_EQ(orvotest::missingTools({"Xvfb", "import"}), "");
  XServer x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";
  // On a desktop: the window manager places and frames the window.
  orvotest::WindowManager wm;
  if (!QStandardPaths::findExecutable("openbox").isEmpty()) {
    ASSERT_TRUE(wm.start(x)) << "openbox did not start: " << wm.output();
  }

  sdtest::TempFolder work, tmp;
  const QString ini = QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini");
  QFile::remove(ini);
  const QString doc = work.write("Contratto di prova.txt", "testo\n");
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("TMPDIR", tmp.path());
  env.insert("SIGNDESK_PROMPT_LOG", work.file("prompts.log"));
  env.remove("XAUTHORITY");
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(SIGNDESK_PROGRAM, {doc});
  ASSERT_TRUE(program.waitForStarted(10000));

  // Screenshots until the window is drawn (or 60 s pass).
  const QString shot = QStringLiteral(SIGNDESK_SCREENSHOT_DIR "/main-window.png");
  QDir().mkpath(QStringLiteral(SIGNDESK_SCREENSHOT_DIR));
  const QRect windowArea(150, 200, 1000, 400);  // where the window puts itself
  QImage image;
  int iconPixels = 0, colours = 0;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 60000 && program.state() == QProcess::Running) {
    QThread::msleep(500);
    QProcess import;
    QProcessEnvironment ie = QProcessEnvironment::systemEnvironment();
    ie.insert("DISPLAY", x.display());
    import.setProcessEnvironment(ie);
    import.start(QStringLiteral("import"), {"-window", "root", shot});
    if (!import.waitForFinished(20000) || import.exitCode() != 0) continue;
    if (!image.load(shot)) continue;
    // The "open" and "sign" icons' folder gold and pen blue, and an image that is
    // more than a few flat colours.
    iconPixels = near(image, windowArea, qRgb(240, 190, 70)) + near(image, windowArea, qRgb(40, 90, 190));
    std::set<QRgb> seen;
    for (int y = windowArea.top(); y < windowArea.bottom() && y < image.height(); y += 2)
      for (int xx = windowArea.left(); xx < windowArea.right() && xx < image.width(); xx += 2)
        seen.insert(image.pixel(xx, y));
    colours = static_cast<int>(seen.size());
    if (iconPixels > 50 && colours > 30) break;
  }
  const QString output = QString::fromLocal8Bit(program.readAll());
  program.terminate();
  if (!program.waitForFinished(10000)) program.kill(), program.waitForFinished(5000);
  QFile::remove(ini);

  ASSERT_FALSE(image.isNull()) << "no screenshot: " << output.toStdString();
  EXPECT_GT(colours, 30) << "the window area is blank; screenshot " << shot.toStdString() << "\n"
                         << output.toStdString();
  EXPECT_GT(iconPixels, 50) << "no toolbar icons drawn; screenshot " << shot.toStdString();
  EXPECT_FALSE(QFile::exists(work.file("prompts.log"))) << "a box was shown at start";
}

}  // namespace
