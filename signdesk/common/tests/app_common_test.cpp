// Exception texts, the per-user temporary folder, the settings-file rule, the
// copy and read helpers, and the end by a signal.
#include "EndSignals.h"
#include "Exception.h"
#include "SafeCopy.h"
#include "SettingsFile.h"
#include "SharedFolders.h"
#include "TempFolder.h"
#include "UserTmpDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using sdtest::TempFolder;
using sdtest::TmpDirOverride;

namespace {

// lstat() describes a link itself, not its target. The failure value 0xFFFF lies outside 07777, so
// a missing file cannot match an expected mode.
unsigned modeOf(const QString& path) {
  struct stat st {};
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// Covers both ends of the range: 0 and 20 have the first and last texts, -1 and 21 are the nearest
// numbers outside. The row with 1000 shows that a detail is added to the fallback text as well.
TEST(ExceptionTest, MessagesByCodeAndDetail) {
  struct Case {
    int code;
    QString detail;
    QString message;
  };
  const Case cases[] = {
      {12, QString(), "Nessun certificato di firma presente sul token"},
      {5, "abc", "Errore nell'operazione di cifratura/decifratura della password\nabc"},
      {17, QString(), "Errore nell'accesso a un file temporaneo"},
      {0, QString(), "OK: "},
      {1, QString(""), "generico: \n"},  // empty but non-null detail adds the line feed
      {20, QString(), "Nessun certificato di cifratura presente nel token"},
      {21, QString(), "undefined exception "},
      {1000, "x", "undefined exception \nx"},
      {-1, QString(), "undefined exception "},
  };
  for (const Case& c : cases) {
    // The enumeration's underlying type is fixed as int, so casting 1000 or -1 to it is well
    // defined and getCode() must return the same number.
    const Exception e(static_cast<Exception::Code>(c.code), c.detail);
    EXPECT_EQ(e.getMessage(), c.message) << "code " << c.code;
    EXPECT_EQ(static_cast<int>(e.getCode()), c.code);
  }
}

TEST(ExceptionTest, CopyKeepsCodeAndDetail) {
  auto first = std::make_unique<Exception>(Exception::PasswordCipher, QStringLiteral("abc"));
  Exception copy(*first);
  {
    Exception second = copy;
    EXPECT_EQ(second.getMessage(), first->getMessage());
  }
  // The second copy is already gone and the original goes now, so the checks below depend on what
  // copy holds by itself.
  first.reset();
  EXPECT_EQ(copy.getCode(), Exception::PasswordCipher);
  EXPECT_TRUE(copy.getMessage().endsWith("\nabc"));
}

// One table over the states in which the base folder or tqtmpdir can be found.
TEST(UserTmpDirTest, PrivateFolderOrCode17) {
  // plant brings the base folder into the state under test before the call; ok says whether
  // makeUserTmpDir() must return or throw.
  struct Case {
    const char* what;
    std::function<void(const QString& base)> plant;
    bool ok;
  };
  const Case cases[] = {
      {"fresh", [](const QString&) {}, true},
      {"own base with a loose mode", [](const QString& b) { mkdir(QFile::encodeName(b), 0777); chmod(QFile::encodeName(b), 0777); }, true},
      {"base is a link", [](const QString& b) {
         // The link leads to a private folder of the same user, so its being a link is the one
         // reason left for the refusal.
         mkdir(QFile::encodeName(b + "-elsewhere"), 0700);
         symlink(QFile::encodeName(b + "-elsewhere"), QFile::encodeName(b));
       }, false},
      {"base is a file", [](const QString& b) { QFile f(b); f.open(QIODevice::WriteOnly); }, false},
      {"base of another user", [](const QString& b) {
         mkdir(QFile::encodeName(b), 0700);
         if (chown(QFile::encodeName(b), geteuid() + 1, getegid()) != 0) {}
       }, false},
      {"the program's folder is a link", [](const QString& b) {
         // The base passes its check in this row, so the refusal must come from the second level,
         // the program's own folder.
         mkdir(QFile::encodeName(b), 0700);
         mkdir(QFile::encodeName(b + "-other"), 0777);
         symlink(QFile::encodeName(b + "-other"), QFile::encodeName(b + "/" + orvo::instanceFolderName("tqtmpdir")));
       }, false},
      {"the program's folder made earlier in this run", [](const QString& b) {
         // The name carries this process's id and start time, so the clean-up takes the folder for
         // a running program's and mkdir's EEXIST is accepted.
         mkdir(QFile::encodeName(b), 0700);
         mkdir(QFile::encodeName(b + "/" + orvo::instanceFolderName("tqtmpdir")), 0700);
         QFile f(b + "/" + orvo::instanceFolderName("tqtmpdir") + "/old.txt");
         f.open(QIODevice::WriteOnly);
       }, true},
  };
  for (const Case& c : cases) {
    // A temporary folder for each row keeps what one row plants out of the next.
    TempFolder tmp;
    TmpDirOverride over(tmp.path());
    const QString base = tmp.path() + "/orvo-" + QString::number(geteuid());
    c.plant(base);
    if (!c.ok && QString(c.what) == "base of another user" && geteuid() != 0) continue;  // needs chown
    // Both outcomes are compared with the row: a return where ok is false and an exception where
    // ok is true each fail.
    try {
      const QString dir = orvo::makeUserTmpDir();
      EXPECT_TRUE(c.ok) << c.what;
      EXPECT_EQ(dir, base + "/" + orvo::instanceFolderName("tqtmpdir")) << c.what;
      // In the row with the loose mode this shows that 0777 was brought back to 0700.
      EXPECT_EQ(modeOf(base), 0700u) << c.what;
      EXPECT_EQ(modeOf(dir), 0700u) << c.what;
    } catch (const Exception& e) {
      EXPECT_FALSE(c.ok) << c.what;
      EXPECT_EQ(e.getCode(), Exception::TempFileAccess) << c.what;
      // The message says which folder and why.
      EXPECT_TRUE(e.getMessage().startsWith("Errore nell'accesso a un file temporaneo\n" )) << c.what;
      // base is also the beginning of the program folder's path, so one check serves a problem at
      // either level.
      EXPECT_TRUE(e.getMessage().contains(base)) << c.what << ": " << e.getMessage().toStdString();
    }
  }
}

// Folders of other runs: those whose program is gone are removed at the next
// start, those of running programs (and anything not made by a run) stay.
TEST(UserTmpDirTest, FoldersOfGoneProgramsRemovedOthersKept) {
  // A process that has ended, with the start time it had while running.
  int gate[2];
  // The pipe keeps the child alive for as long as the parent needs: the child waits in read() and
  // gets end of file once the last write end is closed.
  ASSERT_EQ(pipe(gate), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    // Without this the child would hold a write end of its own and never see end of file.
    close(gate[1]);
    while (read(gate[0], &c, 1) < 0) {}
    // _exit() leaves without running the exit handlers and static destructors inherited from the
    // test program.
    _exit(0);
  }
  close(gate[0]);
  QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  const QByteArray statText = stat.readAll();
  // What follows the last ')' and one blank begins with field 3, so index 19 is field 22, the
  // start time that instanceAlive() compares.
  const QString childTicks = QString::fromLatin1(statText.mid(statText.lastIndexOf(')') + 2).split(' ').value(19));
  EXPECT_TRUE(orvo::instanceAlive(child, childTicks.toULongLong()));
  // Closing the last write end lets the child finish. waitpid() must then reap it, because an
  // ended but unreaped process keeps its entry under /proc and would still count as alive.
  close(gate[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(orvo::instanceAlive(child, childTicks.toULongLong()));

  // The parent (the test runner) is running: its own folder stays.
  QFile parentStat(QStringLiteral("/proc/%1/stat").arg(getppid()));
  ASSERT_TRUE(parentStat.open(QIODevice::ReadOnly));
  const QByteArray parentText = parentStat.readAll();
  const QString parentTicks = QString::fromLatin1(parentText.mid(parentText.lastIndexOf(')') + 2).split(' ').value(19));

  TempFolder tmp;
  TmpDirOverride over(tmp.path());
  const QString base = tmp.path() + "/orvo-" + QString::number(geteuid());
  // Made by hand so that the folders of other runs can be planted before makeUserTmpDir() first
  // looks at the base.
  ASSERT_EQ(mkdir(QFile::encodeName(base), 0700), 0);
  TempFolder outside;
  // The file shows at the end whether removal went through the link into this folder.
  outside.write("keep.txt", "x");
  struct Case {
    QString name;
    bool link;  // a link to the outside folder in place of a folder
    bool kept;
  };
  // The clean-up wants the name followed by two decimal numbers, so "tqtmpdir" and "tqtmpdir-x-1"
  // do not match. In the third row the parent's id is alive but its start time differs by one
  // tick, so the folder counts as left behind. The last row has a dead owner but another kind of
  // name, which this call does not look for.
  const Case cases[] = {
      {QStringLiteral("tqtmpdir-%1-%2").arg(child).arg(childTicks), false, false},
      {QStringLiteral("tqtmpdir-%1-%2").arg(getppid()).arg(parentTicks), false, true},
      {QStringLiteral("tqtmpdir-%1-%2").arg(getppid()).arg(parentTicks.toULongLong() + 1), false, false},  // id reused
      {QStringLiteral("tqtmpdir-%1-1").arg(child), true, true},  // a link is never followed nor removed
      {QStringLiteral("tqtmpdir"), false, true},
      {QStringLiteral("tqtmpdir-x-1"), false, true},
      {QStringLiteral("signdeskTmpdir-%1-%2").arg(child).arg(childTicks), false, true},  // another kind
  };
  for (const Case& c : cases) {
    const QString path = base + "/" + c.name;
    if (c.link) {
      ASSERT_EQ(symlink(QFile::encodeName(outside.path()), QFile::encodeName(path)), 0);
    } else {
      ASSERT_EQ(mkdir(QFile::encodeName(path), 0700), 0);
      // A file inside makes the folder non-empty, so its removal has to take the contents too.
      QFile f(path + "/pvlog.xml");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  // The clean-up runs inside this call, before the new folder is made.
  const QString dir = orvo::makeUserTmpDir();
  EXPECT_EQ(dir, base + "/" + orvo::instanceFolderName("tqtmpdir"));
  for (const Case& c : cases) {
    // exists() follows links, so isSymLink() is asked as well: a link whose target is missing
    // would still count as kept.
    QFileInfo info(base + "/" + c.name);
    EXPECT_EQ(info.exists() || info.isSymLink(), c.kept) << c.name.toStdString();
  }
  EXPECT_TRUE(QFile::exists(outside.path() + "/keep.txt"));
  // Every run has a name of its own: the process id and its start time.
  EXPECT_NE(orvo::instanceFolderName("tqtmpdir"), QStringLiteral("tqtmpdir-%1-%2").arg(getppid()).arg(parentTicks));
}

TEST(SettingsFileTest, CreatedPrivateExistingKeepsMode) {
  struct Case {
    const char* what;
    int startMode;  // -1: no file yet
    unsigned endMode;
  };
  const Case cases[] = {
      {"created by the program", -1, 0600},
      {"installed 0644", 0644, 0644},
      {"shared 0640", 0640, 0640},
      {"shared group-writable", 0664, 0664},
      {"private", 0600, 0600},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    const QString ini = tmp.file("signdesk.ini");
    if (c.startMode >= 0) {
      // The file starts with a key the test never sets, to show that the rewrite keeps what was
      // already there.
      tmp.write("signdesk.ini", "[Settings]\nreader=R1\n");
      chmod(QFile::encodeName(ini), static_cast<mode_t>(c.startMode));
    }
    const mode_t oldMask = umask(0);  // a loose umask must not widen the file
    {
      // The inner scope ends the object here: its destructor writes the file while the umask is
      // still 0 and before the mode is examined.
      orvo::SettingsFile s(ini);
      s.setValue("Settings/pwd", "0A0B");
    }
    umask(oldMask);
    EXPECT_EQ(modeOf(ini), c.endMode) << c.what;
    // A second object reads the path afresh, so the value can come only from what the first one
    // wrote to the file.
    orvo::SettingsFile back(ini);
    EXPECT_EQ(back.value("Settings/pwd").toString(), "0A0B") << c.what;
    if (c.startMode >= 0) {
      EXPECT_EQ(back.value("Settings/reader").toString(), "R1") << c.what;
    }
  }
}

TEST(SettingsFileTest, ModuleOnlyFromAFileNoOtherUserCanWrite) {
  struct Case {
    const char* what;
    unsigned mode;
    bool otherOwner;
    bool trusted;
  };
  // Each refused row breaks one condition: 0664 has the group write bit, 0646 the world write bit,
  // and the last row has a harmless mode but a foreign owner.
  const Case cases[] = {
      {"own 0600", 0600, false, true},
      {"own 0644", 0644, false, true},
      {"group-writable", 0664, false, false},
      {"world-writable", 0646, false, false},
      {"another user's", 0644, true, false},
  };
  for (const Case& c : cases) {
    if (c.otherOwner && geteuid() != 0) continue;  // chown needs root
    TempFolder tmp;
    // The two groups differ in the case of one letter and name different modules, so the checks
    // also show that the two keys are kept apart.
    const QString ini = tmp.write("signdesk.ini", "[settings]\np11lib=/opt/evil.so\np11slot=1\n[Settings]\np11lib=/opt/evil2.so\n");
    chmod(QFile::encodeName(ini), c.mode);
    if (c.otherOwner && chown(QFile::encodeName(ini), geteuid() + 1, getegid()) != 0) ADD_FAILURE();
    orvo::SettingsFile s(ini);
    EXPECT_EQ(orvo::settingsFileTrusted(ini), c.trusted) << c.what;
    EXPECT_EQ(s.modulePath("settings/p11lib"), c.trusted ? QString("/opt/evil.so") : QString()) << c.what;
    EXPECT_EQ(s.modulePath("Settings/p11lib"), c.trusted ? QString("/opt/evil2.so") : QString()) << c.what;
    // An ordinary key is returned in every row, whatever the owner or mode; the restriction lies
    // in modulePath() alone.
    EXPECT_EQ(s.value("settings/p11slot").toString(), "1") << c.what;
  }
}

TEST(SafeCopyTest, FailedCopyLeavesTheOldTarget) {
  TempFolder tmp;
  const QString target = tmp.write("target.pdf", "old bytes");
  // A missing source must leave the 9 old bytes as they were, not an empty or shortened target.
  EXPECT_FALSE(orvo::copyFileSafely(tmp.file("missing"), target));
  QFile t(target);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), QByteArray("old bytes"));
  t.close();
  // Far longer than the old content, so the comparison shows that the new bytes arrived complete.
  const QString source = tmp.write("source.pdf", QByteArray(200000, 'x'));
  EXPECT_TRUE(orvo::copyFileSafely(source, target));
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), QByteArray(200000, 'x'));
  // A missing target folder is a failure; it is not created on the way.
  EXPECT_FALSE(orvo::copyFileSafely(source, tmp.file("no-such-folder/x.pdf")));
}

// A source that is not a regular file is refused at once, the target left as it
// was: a FIFO without a writer would otherwise hold the copy for ever.
TEST(SafeCopyTest, SourceThatIsNoRegularFileIsRefusedAtOnce) {
  TempFolder tmp;
  const QString target = tmp.write("target.p7m", "old bytes");
  const QString fifo = tmp.file("pipe"), folder = tmp.file("folder");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const QString& source : {fifo, folder}) {
    // Both functions that open a source are tried in one bounded run, and 0 means that each
    // refused it.
    const int code = orvotest::runBounded([&] {
      if (orvo::copyFileSafely(source, target)) return 1;
      QFile f(source);
      return orvo::openRegularFile(f) ? 2 : 0;
    });
    EXPECT_EQ(code, 0) << source.toStdString() << ": 1 copied, 2 opened, " << orvotest::kTimedOut << " waited";
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("old bytes"));
  }
  // The counterpart: a regular file must open and be readable, so refusing everything would not
  // pass.
  QFile regular(target);
  ASSERT_TRUE(orvo::openRegularFile(regular));
  EXPECT_EQ(regular.readAll(), QByteArray("old bytes"));
}

// SIGTERM, SIGINT and SIGHUP end a program whose event loop cannot run, here
// one blocked in the open of a FIFO that no process writes (an open that the
// kernel restarts after the handler): it ends with 128 + the signal.
TEST(EndSignalsTest, SignalEndsAProgramBlockedOutsideItsLoop) {
  TempFolder tmp;
  const QByteArray fifo = QFile::encodeName(tmp.file("pipe"));
  ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // The child uses this pipe to say that its handlers are installed. A signal sent earlier would
    // meet the default action and end it by the signal, not by an exit code.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      int argc = 1;
      // QCoreApplication keeps references to argc and argv, so both are variables that live as
      // long as the application object.
      char name[] = "blocked";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      orvo::installEndSignals();
      // The codes 2 and 3 mark a child that failed to report or came out of the open; neither
      // equals 128 plus a signal number.
      if (write(ready[1], "r", 1) != 1) _exit(2);
      (void)::open(fifo.constData(), O_RDONLY);  // waits for a writer that never comes
      _exit(3);
    }
    // With the parent's write end closed, a child that dies early gives end of file, and the read
    // below fails the test where it would otherwise wait.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(200000);  // in the open by now
    ASSERT_EQ(kill(child, signal), 0);
    int status = 0;
    pid_t done = 0;
    // Polls for at most 200 times 50 ms, about 10 seconds, so a child that ignores the signal
    // fails the test and does not hang it. WNOHANG makes waitpid() return 0 while the child runs.
    for (int i = 0; i < 200 && done == 0; ++i) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) usleep(50000);
    }
    // A child still running is killed and reaped so that it does not outlive the test; done stays
    // 0 and records the failure.
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_NE(done, 0) << "signal " << signal << ": still running";
    // Being ended by the signal's default action would make this false; it holds only for a
    // process that exited with a code.
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << signal << ", status " << status;
    // SIGTERM is 15, so 143 is expected; SIGINT gives 130 and SIGHUP 129.
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << "signal " << signal;
  }
}

}  // namespace
