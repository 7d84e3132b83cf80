// Each utility program on a real X server: started under Xvfb (with the openbox
// window manager when it is installed) against a SoftHSM2 token named by the
// installed settings file, its first window is drawn with its images; a
// screenshot of the root window taken with ImageMagick's import is kept in the
// build tree (screenshots/NAME.png) and must show the images' colours.
// Skipped when Xvfb or import is missing.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "ProgramRun.h"
#include "ToolsTestSupport.h"
#include "XvfbScreen.h"

namespace {

const char* const kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

using orvotest::XServer;

int near(const QImage& image, QRgb colour) { return orvotest::pixelsNear(image, image.rect(), colour, 14); }

struct Shot {
  const char* program;
  std::vector<QRgb> colours;  // each must cover at least `pixels` pixels
  int pixels;
};

const QRgb kTick = qRgb(40, 150, 60), kCross = qRgb(200, 45, 40);
const QRgb kGold = qRgb(215, 165, 30), kPlate = qRgb(226, 232, 242), kTokenBody = qRgb(35, 70, 140);

TEST(ToolScreenshots, EachProgramWindowUnderXvfb) {
  ASSERT_EQ(orvotest::missingTools({"Xvfb", "import"}), "");
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  QProcess token;
  token.start("bash", {TOOLS_TEST_SOFTHSM_SCRIPT, work.filePath("hsm"), "tools", "87654321", "12345678", "signer:01",
                       "auth:02"});
  ASSERT_TRUE(token.waitForFinished(120000));
  ASSERT_EQ(token.exitCode(), 0) << token.readAllStandardError().toStdString();
  const QByteArray slot = token.readAllStandardOutput().trimmed();
  toolstest::InstalledFile ini(QStringLiteral(TOOLS_TEST_SHARE_DIR "/signdesk.ini"));
  // Token mode; the launcher's terms already accepted, its release file on a
  // port nobody serves.
  toolstest::writeFile(ini.path(), "[Settings]\nfexe=1\nTokenUSB=TRUE\np11lib=" + QByteArray(kSoftHsm) +
                                       "\np11slot=" + slot + "\nfileurl=http://127.0.0.1:9/rel\n");
  QFile::setPermissions(ini.path(), QFile::ReadOwner | QFile::WriteOwner);
  const QString shots = QStringLiteral(TOOLS_TEST_SCREENSHOT_DIR);
  QDir().mkpath(shots);

  const std::vector<Shot> programs = {
      // The buttons' 16-pixel tick and cross.
      {"pinSwap", {kTick, kCross}, 8},
      {"pukSwap", {kTick, kCross}, 8},
      {"pinFree", {kTick, kCross}, 8},
      {"certView", {kGold, kCross}, 8},  // the certificate icon's seal, "&Esci"
      {"selfCheck", {kTick, kCross}, 8},
      {"sealBox", {kTick, kCross}, 8},  // the start-up PIN pad
      {"openBox", {kTick, kCross}, 8},
      {"cardmenu", {kPlate, kTokenBody}, 200},  // entry plates, the token image
  };
  for (const Shot& s : programs) {
    SCOPED_TRACE(s.program);
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    // On a desktop: the window manager places and frames the window.
    orvotest::WindowManager wm;
    if (!QStandardPaths::findExecutable("openbox").isEmpty()) {
      ASSERT_TRUE(wm.start(x)) << "openbox did not start: " << wm.output();
    }
    QTemporaryDir tmp;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TMPDIR", tmp.path());
    env.insert("SOFTHSM2_CONF", work.filePath("hsm/softhsm2.conf"));
    env.remove("XAUTHORITY");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TOOLS_TEST_BIN_DIR "/") + s.program, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Screenshots until the window is drawn (or 30 s pass).
    const QString shot = shots + "/" + s.program + ".png";
    QImage image;
    std::vector<int> found(s.colours.size(), 0);
    int colours = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && program.state() == QProcess::Running) {
      QThread::msleep(400);
      if (!x.run("import", {"-window", "root", shot}) || !image.load(shot)) continue;
      image = image.convertToFormat(QImage::Format_RGB32);
      bool all = true;
      for (size_t i = 0; i < s.colours.size(); ++i) all = (found[i] = near(image, s.colours[i])) >= s.pixels && all;
      std::set<QRgb> seen;
      for (int y = 0; y < image.height(); y += 2)
        for (int xx = 0; xx < image.width(); xx += 2) seen.insert(image.pixel(xx, y));
      colours = static_cast<int>(seen.size());
      if (all && colours > 30) break;
    }
    const QString output = QString::fromLocal8Bit(program.readAll());
    const bool running = program.state() == QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(10000)) {
      program.kill();
      program.waitForFinished(5000);
    }
    ASSERT_FALSE(image.isNull()) << "no screenshot: " << output.toStdString();
    EXPECT_TRUE(running) << "the program ended: " << output.toStdString();
    EXPECT_GT(colours, 30) << "the screen is blank; screenshot " << shot.toStdString();
    for (size_t i = 0; i < s.colours.size(); ++i)
      EXPECT_GE(found[i], s.pixels) << "colour #" << std::hex << s.colours[i] << " missing; screenshot "
                                    << shot.toStdString() << "\n" << output.toStdString();
  }
}

}  // namespace
