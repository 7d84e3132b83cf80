// The programs as processes (their own main, boxes logged by ScriptedBoxes.cpp)
// on the offscreen platform, with the installed settings file of the build tree:
// no settings file, and the launcher's start with its update check.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include "PeerProcess.h"
#include "ProgramRun.h"
#include "ToolsTestSupport.h"

using toolstest::str;

namespace {

const QString kIni = QStringLiteral(TOOLS_TEST_SHARE_DIR "/signdesk.ini");

// The installed settings file for one test.
class InstalledSettings : public toolstest::InstalledFile {
 public:
  InstalledSettings() : InstalledFile(kIni) {}
};

using toolstest::ProgramRun;
using toolstest::runProgram;

TEST(ProgramProcesses, WithoutSettingsFile) {
  InstalledSettings installed;
  QTemporaryDir dir;
  struct Case {
    const char* program;
    const char* box;
  };
  for (const Case& c : {Case{"pinSwap_scripted", "Errore\tErrore nella lettura del file di inizializzazione\n"},
                        Case{"pukSwap_scripted", "Errore\tErrore nella lettura del file di inizializzazione\n"},
                        Case{"pinFree_scripted", "Errore\tErrore nella lettura del file di inizializzazione\n"},
                        // certView starts with the defaults: neither reader nor module.
                        Case{"certView_scripted", "Errore\tErrore nella connessione al token\n"}}) {
    const ProgramRun r = runProgram(c.program, dir.filePath(QString(c.program) + ".boxes"));
    ASSERT_TRUE(r.finished) << c.program;
    EXPECT_EQ(r.status, 255) << c.program;
    EXPECT_EQ(str(r.boxes), c.box) << c.program;
    EXPECT_FALSE(QFile::exists(kIni)) << c.program << " wrote a settings file";
  }
}

// A private base another user planted (a link in its place): sealBox refuses to
// start and says why, in its box and on standard error.
TEST(ProgramProcesses, PlantedTemporaryBaseIsRefusedWithItsReason) {
  InstalledSettings installed;
  QTemporaryDir dir, elsewhere;
  const QString base = dir.filePath(QStringLiteral("orvo-%1").arg(geteuid()));
  ASSERT_TRUE(QFile::link(elsewhere.path(), base));
  const ProgramRun r = runProgram("sealBox_scripted", dir.filePath("boxes"));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 255);
  const QString why = "Errore nell'accesso a un file temporaneo\n" + base +
                      " è un collegamento e non una cartella dell'utente";
  EXPECT_EQ(str(r.boxes), str("Errore\t" + QString(why).replace("\n", "\\n") + "\n"));
  EXPECT_TRUE(r.errors.contains(why)) << str(r.errors);
  EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << "nothing written through the link: "
      << str(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(","));
}

TEST(ProgramProcesses, LauncherStartsAndWarnsOfAnotherRelease) {
  InstalledSettings installed;
  QTemporaryDir dir;
  // The release file on a local server: another release.
  QDir().mkpath(dir.filePath("server/files"));
  toolstest::writeFile(dir.filePath("server/files/rel"), "1.0.2\n");
  orvotest::Process server({"/usr/bin/python3", TOOLS_TEST_RELEASE_SERVER, dir.filePath("server").toStdString()},
                           dir.filePath("server.log").toStdString());
  for (int i = 0; i < 250 && !QFile::exists(dir.filePath("server/port")); ++i) QThread::msleep(20);
  QFile portFile(dir.filePath("server/port"));
  ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
  const QByteArray port = portFile.readAll();
  toolstest::writeFile(kIni, "[Settings]\nfexe=1\nfileurl=http://127.0.0.1:" + port + "/rel\n");
  QFile::setPermissions(kIni, QFile::ReadOwner | QFile::WriteOwner);

  const ProgramRun r = runProgram("cardmenu_scripted", dir.filePath("boxes"), 4000);
  EXPECT_FALSE(r.finished) << "the launcher ended with " << r.status << ": " << str(r.boxes);
  ASSERT_TRUE(r.boxes.startsWith("\tAggiornamenti disponibili. <br>")) << str(r.boxes);
  EXPECT_EQ(r.boxes.count('\n'), 1);
  QFile ini(kIni);
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("fexe=1"));
}

}  // namespace
