// The batch signing form of the program on a SoftHSM2 token, end to end: the
// token holds the test PKI's signer key and certificate, the settings name
// SoftHSM2's module and slot, the verification library's CA list in the install
// folder holds the test CAs. The run must write the success lines, an attached
// CAdES envelope that openssl verifies against the test chain with the input as
// its content, and verify its own envelope without an error box.
#include "ShareCaList.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <kvcrypto.h>

#include "KvTestSupport.h"
#include "SharedFolders.h"
#include "XvfbScreen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(BatchSignPeerTest, SoftHsmTokenSignsAVerifiedEnvelope) {
  const QString ini = QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini");
  QFile::remove(ini);
  kvtest::SoftHsmToken token;
  sdtest::ShareCaList cas;
  ASSERT_TRUE(cas.ready());
  ASSERT_TRUE(QFile::exists(QStringLiteral(SIGNDESK_SHARE_DIR "/caCertsList")));
  {
    QSettings s(ini, QSettings::IniFormat);
    s.setValue("Settings/TokenUSB", "true");
    s.setValue("settings/p11lib", kvtest::kSoftHsm);
    s.setValue("settings/p11slot", QString::number(token.slot()));
  }

  sdtest::TempFolder work, tmp;
  static const char raw[] = "Contratto di prova\n\x01\x02\0 e altri byte\n";
  const QByteArray body(raw, sizeof raw - 1);
  const QString doc = work.write("doc.txt", body);
  const QString outDir = work.file("out");
  ASSERT_TRUE(QDir().mkpath(outDir));
  const QString result = work.file("r.txt");
  const QString promptLog = work.file("prompts.log");

  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("SIGNDESK_TEST_PIN", kvtest::kPin);
  e.insert("SIGNDESK_PROMPT_LOG", promptLog);
  e.insert("QT_QPA_PLATFORM", "offscreen");
  e.insert("TMPDIR", tmp.path());
  p.setProcessEnvironment(e);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(SIGNDESK_PROGRAM, {doc, outDir, result});
  ASSERT_TRUE(p.waitForFinished(120000));
  const std::string output = p.readAll().toStdString();
  const std::string prompts = readAll(promptLog).toStdString();
  QFile::remove(ini);

  EXPECT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts << output;
  // The one box: the success message; the verification of the new envelope showed none.
  EXPECT_EQ(prompts, "information\tFirma\tFirma eseguita correttamente\n") << output;

  const QString envelope = outDir + "/doc.txt.p7m";
  ASSERT_TRUE(QFile::exists(envelope)) << prompts;
  const QString content = work.file("content");
  const orvotest::CommandResult verify =
      orvotest::run("openssl cms -verify -binary -inform DER -in '" + envelope.toStdString() + "' -CAfile '" +
                        orvotest::pki("chain.pem") + "' -out '" + content.toStdString() + "' 2>&1",
                    true);
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(readAll(content), body);
  // CAdES: a SigningCertificateV2 attribute.
  const orvotest::CommandResult print = orvotest::run(
      "openssl cms -cmsout -print -inform DER -in '" + envelope.toStdString() + "' 2>&1", true);
  EXPECT_NE(print.output.find("id-smime-aa-signingCertificateV2"), std::string::npos);
}

// A batch signing run of the program on the SoftHSM2 token: settings, CA list,
// a private temporary folder, the PIN from the environment.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(ini_);
    ASSERT_TRUE(cas_.ready());
    QSettings s(ini_, QSettings::IniFormat);
    s.setValue("Settings/TokenUSB", "true");
    s.setValue("settings/p11lib", kvtest::kSoftHsm);
    s.setValue("settings/p11slot", QString::number(token_.slot()));
  }
  void TearDown() override { QFile::remove(ini_); }

  // Starts `signdesk FILE OUTDIR RESULT`.
  void start(QProcess& p, const QString& file, const QString& outDir, const QString& result) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("SIGNDESK_TEST_PIN", kvtest::kPin);
    e.insert("SIGNDESK_PROMPT_LOG", work_.file("prompts.log"));
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("TMPDIR", tmp_.path());
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(SIGNDESK_PROGRAM, {file, outDir, result});
  }
  // A FIFO as the result file, with a reader (`cat R >got`) started before the program.
  pid_t fifoWithReader(const QString& fifo, const QString& got) {
    if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) return -1;
    return orvotest::startFifoReader(fifo.toStdString(), got.toStdString());
  }
  // Waits for the reader; one that never saw a writer is given one that closes at once.
  static bool readerEnded(pid_t reader, const QString& fifo) {
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return orvotest::waitFifoReader(reader);
  }
  // Runs it to its end; false when it did not end in time.
  bool run(const QString& file, const QString& outDir, const QString& result, int ms = 120000) {
    QFile::remove(work_.file("prompts.log"));
    QProcess p;
    start(p, file, outDir, result);
    bool ended = p.waitForFinished(ms);
    output_ = p.readAll().toStdString();
    if (!ended) p.kill(), p.waitForFinished();
    return ended;
  }
  std::string prompts() const { return readAll(work_.file("prompts.log")).toStdString(); }
  QString makeFile(const QString& name, qint64 size) {
    QFile f(work_.file(name));
    if (!f.open(QIODevice::WriteOnly)) return QString();
    QByteArray block(1 << 20, 0);
    for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (qint64 left = size; left > 0; left -= block.size()) f.write(block.constData(), qMin<qint64>(left, block.size()));
    return f.fileName();
  }

  const QString ini_ = QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini");
  kvtest::SoftHsmToken token_;
  sdtest::ShareCaList cas_;
  sdtest::TempFolder work_, tmp_;
  std::string output_;
};

// A file over the size limit is refused in batch mode as every refusal is: the
// result lines, then the program ends (a caller waits for the result file).
TEST_F(BatchRun, FileOverTheSizeLimitEndsTheRun) {
  const QString big = work_.file("big.bin");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(201LL << 20));  // sparse
  }
  const QString outDir = work_.file("out"), result = work_.file("r.txt");
  ASSERT_TRUE(QDir().mkpath(outDir));
  ASSERT_TRUE(run(big, outDir, result, 60000)) << "the run never ended: " << prompts() << output_;
  const std::string sizeText =
      "La dimensione del file che si vuole firmare \xc3\xa8 superiore al massimo consentito (200 Mega "
      "Byte)\nImpossibile procedere con l'operazione di firma!";
  EXPECT_EQ(readAll(result).toStdString(), "-1\n" + sizeText + "\n") << prompts() << output_;
  // The prompt log writes a line break inside a text as a backslash and "n".
  QString logged = QString::fromStdString(sizeText);
  logged.replace(QLatin1String("\n"), QLatin1String("\\n"));
  EXPECT_EQ(prompts(), "critical\tFirma\t" + logged.toStdString() + "\n") << output_;
  EXPECT_TRUE(QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// Signing runs killed at random moments, then a run that ends: the output
// folder holds the one envelope, which verifies; no work file of a killed run
// is left behind.
TEST_F(BatchRun, KilledSigningsLeaveNothingBehind) {
  const QString doc = makeFile("doc.bin", 24 << 20);
  ASSERT_FALSE(doc.isEmpty());
  const QString outDir = work_.file("out"), result = work_.file("r.txt");
  ASSERT_TRUE(QDir().mkpath(outDir));
  // A whole run first: its length sets the moments of the kills, from the
  // start-up to the end of the writing.
  QElapsedTimer whole;
  whole.start();
  ASSERT_TRUE(run(doc, outDir, result)) << prompts() << output_;
  const qint64 length = whole.elapsed();
  ASSERT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts() << output_;
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    QProcess p;
    start(p, doc, outDir, result);
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(static_cast<unsigned long>(length * (20 + random() % 80) / 100));
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished();
  }
  ASSERT_TRUE(run(doc, outDir, result)) << prompts() << output_;
  EXPECT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts() << output_;
  EXPECT_EQ(QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"doc.bin.p7m"});
  const orvotest::CommandResult verify =
      orvotest::run("openssl cms -verify -binary -inform DER -in '" + (outDir + "/doc.bin.p7m").toStdString() +
                        "' -CAfile '" + orvotest::pki("chain.pem") + "' -out /dev/null 2>&1",
                    true);
  EXPECT_EQ(verify.status, 0) << verify.output;
}

// An output folder on a file system too small for the envelope: a failure with
// the writing's text, the earlier envelope whole, nothing else left, the space
// given back.
TEST_F(BatchRun, FullFileSystemFailsAndLeavesTheEarlierEnvelope) {
  const QString small = work_.file("small");
  ASSERT_TRUE(QDir().mkpath(small));
  if (geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "a small tmpfs needs root";
  struct Unmount {
    QString at;
    ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
  } unmount{small};
  const QString doc = makeFile("doc.bin", 3 << 20);
  const QString earlier = small + "/doc.bin.p7m";
  {
    QFile f(earlier);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier envelope");
  }
  const QString result = work_.file("r.txt");
  ASSERT_TRUE(run(doc, small, result)) << prompts() << output_;
  EXPECT_EQ(readAll(result).toStdString(), "-1\nErrore nella scrittura del file firmato\nerror code:  9000006d\n")
      << prompts() << output_;
  EXPECT_EQ(readAll(earlier), QByteArray("earlier envelope"));
  EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"doc.bin.p7m"});
  const orvotest::CommandResult df = orvotest::run("df -k --output=used '" + small.toStdString() + "' | tail -1", true);
  EXPECT_LT(std::stol(df.output), 100) << "space still taken: " << df.output;
}

// Re-signing an existing envelope into an output folder: a link another uid
// planted there under the output name (a sticky shared folder) is replaced and
// its target untouched; the user's own link in a private folder leads to the
// file that receives the envelope.
TEST_F(BatchRun, ExistingEnvelopeIntoFoldersWithLinks) {
  const QString doc = work_.write("doc.txt", "Contratto da firmare due volte\n");
  const QString first = work_.file("first");
  ASSERT_TRUE(QDir().mkpath(first));
  const QString result = work_.file("r.txt");
  ASSERT_TRUE(run(doc, first, result)) << prompts() << output_;
  ASSERT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts() << output_;
  const QString envelope = first + "/doc.txt.p7m";
  auto verifies = [](const QString& path) {
    return orvotest::run("openssl cms -verify -binary -inform DER -in '" + path.toStdString() + "' -CAfile '" +
                             orvotest::pki("chain.pem") + "' -out /dev/null 2>&1",
                         true);
  };

  // The user's own link, in the user's private folder: followed.
  const QString own = work_.file("own");
  ASSERT_TRUE(QDir().mkpath(own));
  const QString mine = work_.write("mine.p7m", "earlier");
  ASSERT_TRUE(QFile::link(mine, own + "/doc.txt.p7m"));
  ASSERT_TRUE(run(envelope, own, result)) << prompts() << output_;
  EXPECT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts() << output_;
  EXPECT_TRUE(orvotest::isLink((own + "/doc.txt.p7m").toStdString()));
  const orvotest::CommandResult ownCheck = verifies(mine);
  EXPECT_EQ(ownCheck.status, 0) << ownCheck.output;

  const std::string why = orvotest::plantingUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  orvotest::SharedFolders places;
  const std::string victim = places.file("victim");
  orvotest::writeFile(victim, std::string("not to be overwritten"));
  const std::string planted = places.shared("doc.txt.p7m");
  ASSERT_TRUE(orvotest::plantLink(victim, planted));
  ASSERT_TRUE(run(envelope, QString::fromStdString(places.sticky()), result)) << prompts() << output_;
  EXPECT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts() << output_;
  EXPECT_EQ(readAll(QString::fromStdString(victim)), QByteArray("not to be overwritten"));
  EXPECT_TRUE(orvotest::isRegular(planted));
  const orvotest::CommandResult check = verifies(QString::fromStdString(planted));
  EXPECT_EQ(check.status, 0) << check.output;
}

// An input path past the program's limit (3,835 characters, with an accented
// folder name): refused as too long, in the box and in the result file, whose
// text is UTF-8 encoded once.
TEST_F(BatchRun, InputPathPastTheLimitIsRefusedAsTooLong) {
  QString folder = work_.path();
  const QString part = QString::fromUtf8("cartella-\u00e8-") + QString(190, QLatin1Char('x'));
  while (folder.toUtf8().size() + part.toUtf8().size() + 10 < 3835) folder += QLatin1Char('/') + part;
  ASSERT_TRUE(QDir().mkpath(folder));
  QString doc = folder + QLatin1Char('/');
  doc += QString(3835 - doc.toUtf8().size() - 4, QLatin1Char('d')) + QStringLiteral(".txt");
  ASSERT_EQ(doc.toUtf8().size(), 3835);
  {
    QFile f(doc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("breve\n");
  }
  const QString outDir = work_.file("out"), result = work_.file("r.txt");
  ASSERT_TRUE(QDir().mkpath(outDir));
  ASSERT_TRUE(run(doc, outDir, result)) << prompts() << output_;
  const QByteArray lines = readAll(result);
  const QString tooLong = QString::fromUtf8(
      "Impossibile scrivere il file: \"%1\"\n\nLa lunghezza del percorso del file \u00e8 superiore alla massima "
      "consentita \n\nSi consiglia di spostare il file su un percorso pi\u00f9 breve").arg(doc);
  EXPECT_EQ(lines, ("-1\n" + tooLong + "\n").toUtf8()) << prompts() << output_;
  EXPECT_FALSE(lines.contains("\xc3\x83")) << "encoded twice";
  EXPECT_TRUE(QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// `mkfifo R; cat R >got & signdesk doc.txt OUT R`: the program that reads the
// result through a pipe gets both lines, then its end when the program ends.
TEST_F(BatchRun, FifoResultFileGivesItsReaderBothLines) {
  const QString doc = work_.write("doc.txt", "Contratto letto da una pipe\n");
  const QString outDir = work_.file("out"), result = work_.file("r"), got = work_.file("got");
  ASSERT_TRUE(QDir().mkpath(outDir));
  const pid_t reader = fifoWithReader(result, got);
  ASSERT_GT(reader, 0);
  const bool ended = run(doc, outDir, result, 60000);
  EXPECT_TRUE(readerEnded(reader, result));
  ASSERT_TRUE(ended) << "the run never ended: " << prompts() << output_;
  EXPECT_EQ(readAll(got).toStdString(), "0\nFirma completata con successo.\n") << prompts() << output_;
  EXPECT_TRUE(orvotest::isFifo(result.toStdString()));
  EXPECT_TRUE(QFile::exists(outDir + "/doc.txt.p7m")) << prompts() << output_;
}

// The installed program with its PIN pad up under Xvfb and the result read
// through a FIFO: SIGTERM ends it as a close does (exit 128 + 15), the cancelled
// signing's lines reach the reader, and the reader sees its end.
TEST_F(BatchRun, SigtermWhileThePinPadWaitsEndsTheRun) {
  const std::string missing = orvotest::missingTools({"Xvfb", "xdotool"});
  if (!missing.empty()) FAIL() << missing;
  orvotest::XServer x;
  ASSERT_TRUE(x.start());
  const QString doc = work_.write("doc.txt", "Contratto mai firmato\n");
  const QString outDir = work_.file("out"), result = work_.file("r"), got = work_.file("got");
  ASSERT_TRUE(QDir().mkpath(outDir));
  const pid_t reader = fifoWithReader(result, got);
  ASSERT_GT(reader, 0);
  QProcess p;
  QProcessEnvironment e = orvotest::programEnvironment(x.display(), tmp_.path());
  p.setProcessEnvironment(e);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(SIGNDESK_REAL_PROGRAM, {doc, outDir, result});
  ASSERT_TRUE(p.waitForStarted(10000));
  bool pad = false;
  QElapsedTimer t;
  t.start();
  while (!pad && t.elapsed() < 60000 && p.state() == QProcess::Running) {
    pad = x.run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(p.processId()), "--name",
                            "PIN Token USB"});
    if (!pad) QThread::msleep(200);
  }
  if (pad) ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  const bool ended = p.waitForFinished(20000);
  if (!ended) p.kill(), p.waitForFinished();
  const std::string output = p.readAll().toStdString();
  EXPECT_TRUE(readerEnded(reader, result));
  ASSERT_TRUE(pad) << "no PIN pad: " << output;
  ASSERT_TRUE(ended) << "still running after SIGTERM: " << output;
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << output;
  EXPECT_EQ(readAll(got).toStdString(), "-1\nOperazione annullata\n") << output;
  EXPECT_TRUE(QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

}  // namespace
