// The command-line forms, as a table over the plain check and as the program run:
// a refused line exits with 255 after one "Errore" box, before any window.
#include "CommandLine.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

#include "SharedFolders.h"

using sdtest::TempFolder;

namespace {

struct Case {
  const char* what;
  QStringList args;  // after the program name; "@" is the scratch folder
  const char* message;  // nullptr: accepted
};

QStringList expand(const QStringList& in, const QString& dir) {
  QStringList out;
  for (QString a : in) out << a.replace(QLatin1String("@"), dir);
  return out;
}

std::vector<Case> cases() {
  return {
      {"no arguments", {}, nullptr},
      {"a file", {"@/x.p7m"}, nullptr},
      {"a quoted file", {"\"@/x.p7m\""}, nullptr},
      {"quotes inside", {"@/\"x.p7m\""}, nullptr},
      {"missing file, quotes kept in the text", {"\"@/none.p7m\""}, "File \"@/none.p7m\" inesistente"},
      {"a folder is not a file", {"@/out"}, "File @/out inesistente"},
      {"empty argument", {""}, "File  inesistente"},
      {"close", {"@/x.p7m", "close"}, nullptr},
      {"Close", {"@/x.p7m", "Close"}, nullptr},
      {"CLOSE", {"@/x.p7m", "CLOSE"}, nullptr},
      {"CLOSED", {"@/x.p7m", "CLOSED"}, "Errore nella lista dei parametri"},
      {"batch sign, new result file", {"@/x.p7m", "@/out", "@/r.txt"}, nullptr},
      {"batch sign, missing folder", {"@/x.p7m", "@/nope", "@/r.txt"}, "Directory @/nope inesistente"},
      {"batch sign, a file as folder", {"@/x.p7m", "@/x.pdf", "@/r.txt"}, "Directory @/x.pdf inesistente"},
      {"batch sign, missing file", {"@/none.p7m", "@/out", "@/r.txt"}, "File @/none.p7m inesistente"},
      {"batch sign, a folder as file", {"@/out", "@/out", "@/r.txt"}, "File @/out inesistente"},
      {"batch sign, a FIFO as file", {"@/fifo", "@/out", "@/r.txt"}, "File @/fifo inesistente"},
      // A device node of the scratch folder (where mknod is refused, no file at all).
      {"batch sign, a device as file", {"@/null", "@/out", "@/r.txt"}, "File @/null inesistente"},
      {"marca on x.P7M", {"@/x.P7M", "@/out", "@/r.txt", "marca"}, nullptr},
      {"MARCA on x.pdf", {"@/x.pdf", "@/out", "@/r.txt", "MARCA"},
       "Errore nella lista dei parametri, il file da marcare deve essere un file firmato"},
      {"MARCA on a quoted x.p7m", {"\"@/x.p7m\"", "@/out", "@/r.txt", "MARCA"},
       "Errore nella lista dei parametri, il file da marcare deve essere un file firmato"},
      {"NOPIN on x.pdf", {"@/x.pdf", "@/out", "@/r.txt", "NOPIN"}, nullptr},
      {"nopin", {"@/x.pdf", "@/out", "@/r.txt", "nopin"}, nullptr},
      {"wrong keyword", {"@/x.p7m", "@/out", "@/r.txt", "FIRMA"}, "Errore nella lista dei parametri"},
      {"missing folder before wrong keyword", {"@/x.p7m", "@/nope", "@/r.txt", "FIRMA"},
       "Directory @/nope inesistente"},
      {"five arguments", {"@/x.p7m", "@/out", "@/r.txt", "MARCA", "x"}, "Numero di parametri errato"},
      {"UTF-8 name with blanks", {"@/dir à b/é f.pdf"}, nullptr},
      {"a name that begins with a dash stays a file", {"-x.p7m"}, nullptr},
      {"a missing file whose name begins with a dash", {"-h.p7m"}, "File -h.p7m inesistente"},
      {"an unreadable file", {"@/locked.p7m"}, "File @/locked.p7m inesistente"},
  };
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(tmp.path()).mkpath("out");
    QDir(tmp.path()).mkpath(QString::fromUtf8("dir à b"));
    tmp.write("x.p7m", "x");
    tmp.write("x.P7M", "x");
    tmp.write("x.pdf", "x");
    tmp.write("\"x.p7m\"", "x");
    tmp.write(QString::fromUtf8("dir à b/é f.pdf"), "x");
    ASSERT_EQ(mkfifo(QFile::encodeName(tmp.file("fifo")).constData(), 0600), 0);
    orvotest::makeNullDevice(QFile::encodeName(tmp.file("null")).toStdString());
    QFile::setPermissions(tmp.write("locked.p7m", "x"), QFileDevice::WriteOwner);
    // The dash-named file is given relative to the working folder.
    QDir::setCurrent(tmp.path());
    tmp.write("-x.p7m", "x");
  }
  void TearDown() override { QDir::setCurrent(before); }
  const QString before = QDir::currentPath();
  // Whoever may read every file (root) reads the locked one too.
  static bool unreadable(const Case& c) { return QString(c.what) != "an unreadable file" || geteuid() != 0; }
  TempFolder tmp;
};

TEST_F(CommandLineTest, FormsAndTexts) {
  for (const Case& c : cases()) {
    if (!unreadable(c)) continue;
    QStringList args{"signdesk"};
    args += expand(c.args, tmp.path());
    if (QString(c.what) == "quotes inside") {
      // The quotes are removed: "x.p7m" inside names x.p7m.
      args[1] = tmp.path() + "/\"x.p7m\"";
    }
    const signdesk::CommandLineCheck check = signdesk::checkCommandLine(args);
    if (!c.message) {
      EXPECT_TRUE(check.ok) << c.what << ": " << check.message.toStdString();
    } else {
      EXPECT_FALSE(check.ok) << c.what;
      EXPECT_EQ(check.message, QString(c.message).replace("@", tmp.path())) << c.what;
    }
  }
  EXPECT_FALSE(signdesk::closeAfterFor({"signdesk", "x"}));
  EXPECT_TRUE(signdesk::closeAfterFor({"signdesk", "x", "CLOSE"}));
  EXPECT_TRUE(signdesk::closeAfterFor({"signdesk", "x", "o", "r"}));
}

// The program itself on the refused lines: exit code 255, one critical "Errore"
// box with the text, and no window (nothing else is shown, no temporary folder).
// A batch form (a file, a folder, a result file) finds the refusal in its result
// file too; the FIFO and the device stay what they were.
TEST_F(CommandLineTest, ProgramRefusesWithMinusOne) {
  const QString log = tmp.file("prompts.log");
  TempFolder scratch;
  for (const Case& c : cases()) {
    if (!c.message || !unreadable(c)) continue;
    QFile::remove(log);
    QFile::remove(tmp.file("r.txt"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SIGNDESK_PROMPT_LOG", log);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", scratch.path());
    p.setProcessEnvironment(env);
    p.start(SIGNDESK_PROGRAM, expand(c.args, tmp.path()));
    ASSERT_TRUE(p.waitForFinished(60000)) << c.what;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.what;
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 255) << c.what << "\n" << err.toStdString();
    // Said on standard error as well as in the box.
    EXPECT_TRUE(err.contains("signdesk: " + QString(c.message).replace("@", tmp.path()) + "\n"))
        << c.what << "\n" << err.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.what;
    QString expected = "critical\tErrore\t" + QString(c.message).replace("@", tmp.path()) + "\n";
    EXPECT_EQ(QString::fromUtf8(f.readAll()), expected) << c.what;
    QFile results(tmp.file("r.txt"));
    if (c.args.size() == 3 || c.args.size() == 4) {
      ASSERT_TRUE(results.open(QIODevice::ReadOnly)) << c.what << ": no result file";
      EXPECT_EQ(QString::fromUtf8(results.readAll()), "-1\n" + QString(c.message).replace("@", tmp.path()) + "\n")
          << c.what;
    } else {
      EXPECT_FALSE(results.exists()) << c.what;
    }
    // The window makes the temporary folder first; Qt's own runtime folder may appear.
    EXPECT_TRUE(QDir(scratch.path()).entryList({"orvo-*"}, QDir::AllEntries).isEmpty())
        << c.what << ": the window was built";
  }
  EXPECT_TRUE(orvotest::isFifo(QFile::encodeName(tmp.file("fifo")).toStdString()));
  struct stat st;
  if (lstat(QFile::encodeName(tmp.file("null")).constData(), &st) == 0) {
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// A private base another user planted (here a link in its place): the program
// refuses it, says why in the "Errore" box and on standard error, and ends with
// 255, in the window form and in the batch form alike. The real program's box
// waits for the user (an exit asked before the event loop does not close it
// unseen).
TEST_F(CommandLineTest, PlantedTemporaryBaseIsRefusedWithItsReason) {
  TempFolder scratch, elsewhere;
  const QString base = scratch.path() + "/orvo-" + QString::number(geteuid());
  ASSERT_TRUE(QFile::link(elsewhere.path(), base));
  const QString log = tmp.file("prompts.log");
  const QString why = "Errore nell'accesso a un file temporaneo\n" + base +
                      " è un collegamento e non una cartella dell'utente";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("SIGNDESK_PROMPT_LOG", log);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", scratch.path());
  for (const QStringList& args : {QStringList(), expand({"@/x.p7m", "@/out", "@/r.txt"}, tmp.path())}) {
    QFile::remove(log);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(SIGNDESK_PROGRAM, args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 255);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(why));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "critical\tErrore\t" + QString(why).replace("\n", "\\n") + "\n");
  }
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing written through the link";

  QProcess real;
  real.setProcessEnvironment(env);
  real.start(SIGNDESK_REAL_PROGRAM, QStringList());
  ASSERT_TRUE(real.waitForStarted(10000));
  EXPECT_FALSE(real.waitForFinished(3000)) << "the box was not waited for";
  QString err;
  for (int i = 0; i < 50 && !err.contains(why); ++i) {
    real.waitForReadyRead(200);
    err += QString::fromLocal8Bit(real.readAllStandardError());
  }
  EXPECT_TRUE(err.contains(why)) << err.toStdString();
  real.kill();
  real.waitForFinished(10000);
}

}  // namespace
