// sealBox and openBox: the names, the certificate choice from list files, and the
// runs on a SoftHSM2 token holding the test PKI's signer (non-repudiation, skipped)
// and auth (keyEncipherment) certificates, auth's RSA-2048 key written for
// decryption. Backups are checked against `openssl cms`.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "BoxCore.h"
#include "Exception.h"
#include "SealBox.h"
#include "ToolsTestSupport.h"

using namespace toolstest;

namespace {

const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Returns standard output followed by standard error, so a failed assertion can print what the
// tool complained about. The status is -1 for a program that crashed.
QByteArray run(const QString& program, const QStringList& args, int* status = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput() + p.readAllStandardError();
}

// Gives an empty array both for an empty file and for one that can't be opened. Where the
// difference matters, test for existence as well.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ORVO_TEST_PKI must name the test PKI's folder; without it the path starts at the root.
QString pki(const QString& name) { return qEnvironmentVariable("ORVO_TEST_PKI") + "/" + name; }

TEST(BoxNames, OutputsAndFields) {
  EXPECT_EQ(tools::boxFiles({"\"/a b/doc.pdf\"", "x\"y"}), QStringList({"/a b/doc.pdf", "xy"}));
  EXPECT_EQ(str(tools::fileFieldText({"/a/x"})), "/a/x");
  EXPECT_EQ(str(tools::fileFieldText({"a", "b", "c"})), "Selezionati 3 file");
  EXPECT_EQ(str(tools::firstFolder({"/a b/doc.pdf"})), "/a b");
  // Sealing appends ".p7e" even to a name that already has it, while opening removes every
  // trailing one: "a.p7e.p7e" seals to "a.p7e.p7e.p7e" and opens to "a". Both take only the file
  // name from the input and put it into the chosen folder, whether or not that ends in a slash.
  struct Case {
    const char* folder;
    const char* input;
    const char* sealed;
    const char* opened;
  } cases[] = {
      {"/out", "/in/doc.pdf", "/out/doc.pdf.p7e", "/out/doc.pdf"},
      {"/out/", "doc.pdf", "/out/doc.pdf.p7e", "/out/doc.pdf"},
      {"/out", "/in/report.pdf.p7e", "/out/report.pdf.p7e.p7e", "/out/report.pdf"},
      {"/out", "/in/a.p7e.p7e", "/out/a.p7e.p7e.p7e", "/out/a"},
      // The folder keeps its own ".p7e".
      {"/data.p7e", "/data.p7e/x.p7e", "/data.p7e/x.p7e.p7e", "/data.p7e/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.input);
    // value(0) yields an empty string for an empty list, so a missing name fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(str(tools::sealOutputNames(c.folder, {c.input}).value(0)), c.sealed);
    EXPECT_EQ(str(tools::openOutputNames(c.folder, {c.input}).value(0)), c.opened);
  }
}

// A path typed into the file field counts as a file picked with "Sfoglia...";
// clearing the field leaves no file.
TEST(BoxWindow, TypedPathIsTheFileToWorkOn) {
  // Blanks around the path and its quotes are removed, but the blank inside it stays. A field with
  // nothing but blanks gives an empty list, not a list with one empty name.
  EXPECT_EQ(tools::typedFiles("  \"/a b/doc.pdf\" "), QStringList({"/a b/doc.pdf"}));
  EXPECT_EQ(tools::typedFiles("   "), QStringList());
  QTemporaryDir dir;
  const QString ini = dir.filePath("signdesk.ini");
  struct Case {
    const char* what;
    QStringList start;  // the command line's files
    QString typed;      // typed after the field was cleared
    QStringList files;
    const char* warning;  // at OK, with the destination folder empty
  } const cases[] = {
      {"typed into the empty field", {}, "/dati/contratto.pdf", {"/dati/contratto.pdf"},
       "Valorizzare la cartella di destinazione dei files cifrati"},
      {"typed over the command line's files", {"/a/x", "/a/y"}, "\"/dati/b.txt\"", {"/dati/b.txt"},
       "Valorizzare la cartella di destinazione dei files cifrati"},
      {"the field cleared", {"/a/x"}, "", {}, "Selezionare almeno un file da cifrare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::SealBox box(ini, c.start, nullptr, false);
    // Real key events edit the field as a user would. QLineEdit doesn't emit textEdited for
    // setText(), so setting the text directly could miss what typing triggers.
    box.fileField()->selectAll();
    QTest::keyClick(box.fileField(), Qt::Key_Delete);
    QTest::keyClicks(box.fileField(), c.typed);
    EXPECT_EQ(box.files(), c.files);
    // With no folder, okClicked() has to stop at a warning in all three cases. The last case lacks
    // both file and folder and expects the file warning, which fixes the order of the two checks.
    box.folderField()->clear();
    BoxRecorder boxes;
    box.okClicked();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(str(boxes.seen[0].text), c.warning);
    EXPECT_TRUE(box.runFiles.isEmpty()) << "no run started";
  }
}

// A list file as the library writes it, one record per certificate.
QByteArray record(const QString& pem, const char* id, const char* nonRepudiation) {
  // The certificate's PEM text is followed by three lines: for auth "b2", "0" and "0", the last
  // being the non-repudiation flag. The PEM file has to end with a line break, or the identifier
  // would join its last line.
  return readAll(pem) + id + "\n0\n" + nonRepudiation + "\n";
}

// Turns the outcome into a code that the tests can compare: OK for a choice, otherwise the code of
// the exception. The list goes through a real file because pickCertificate reads from an open
// QFile. picked is written only on success.
Exception::Code pickCode(const QByteArray& list, tools::BoxCertificate* picked = nullptr) {
  QTemporaryDir dir;
  writeFile(dir.filePath("list.txt"), list);
  QFile f(dir.filePath("list.txt"));
  f.open(QIODevice::ReadOnly | QIODevice::Text);
  try {
    tools::BoxCertificate c = tools::pickCertificate(f);
    if (picked) *picked = c;
    return Exception::OK;
  } catch (const Exception& e) {
    return e.getCode();
  }
}

TEST(BoxCertificate, ChoiceFromTheListFile) {
  const QByteArray signer = record(pki("signer.pem"), "a1", "1");
  const QByteArray auth = record(pki("auth.pem"), "b2", "0");
  const QByteArray tsa = record(pki("tsa.pem"), "c3", "0");  // digitalSignature only
  tools::BoxCertificate c;
  // The usable certificate comes last, so the choice must pass over signer, which has
  // non-repudiation, and tsa, which lacks keyEncipherment, and read on to the end.
  EXPECT_EQ(pickCode(signer + tsa + auth, &c), Exception::OK);
  EXPECT_EQ(c.keyId, "b2");
  EXPECT_EQ(c.pem, readAll(pki("auth.pem")));
  EXPECT_EQ(pickCode(signer), Exception::NoCipherCertificate);
  EXPECT_EQ(pickCode(QByteArray()), Exception::NoCipherCertificate);
  // A record that breaks off is a token error, not a missing certificate, even after a complete
  // record. The first cut falls in the middle of auth's record, the second right behind its
  // identifier, with the two flag lines gone.
  EXPECT_EQ(pickCode(signer + auth.left(auth.size() / 2)), Exception::TokenConnection);
  EXPECT_EQ(pickCode(signer + auth.left(auth.indexOf("b2\n") + 3)), Exception::TokenConnection);
}

// Each test gets a new fixture object, and with it its own folder, token and settings file, so
// nothing written to a token carries over to the next test.
class BoxToken : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    int status = 0;
    // The script's output is used further down as the slot number. As run() joins both output
    // streams, the script must print nothing else when it succeeds.
    const QByteArray out = run("bash", {TOOLS_TEST_SOFTHSM_SCRIPT, dir.filePath("hsm"), "box", "87654321", "12345678",
                                        "signer:a1b2"}, &status);
    ASSERT_EQ(status, 0) << out.toStdString();
    // SoftHSM finds its token folder through this variable. It must be set before pkcs11-tool is
    // started, which inherits it, and before the library is loaded into this process.
    qputenv("SOFTHSM2_CONF", QFile::encodeName(dir.filePath("hsm/softhsm2.conf")));
    // The encryption certificate and its key (identifier "EFGH"), for decryption only.
    const QStringList tool{"--module", kSoftHsm, "--token-label", "box", "--login", "--pin", "12345678"};
    // The status isn't taken here: without the converted key, writing the private key below fails
    // and stops the set-up.
    run("openssl", {"pkcs8", "-topk8", "-nocrypt", "-in", pki("auth.key"), "-outform", "DER", "-out",
                    dir.filePath("auth.p8")});
    // Certificate and private key get the same identifier, which links them on the token. The tool
    // takes it in hexadecimal: 45 46 47 48 are the bytes of "EFGH", the keyId that the test
    // expects.
    run("pkcs11-tool", tool + QStringList{"--write-object", pki("auth.der"), "--type", "cert", "--id", "45464748"}, &status);
    ASSERT_EQ(status, 0);
    run("pkcs11-tool", tool + QStringList{"--write-object", dir.filePath("auth.p8"), "--type", "privkey", "--id", "45464748",
                                          "--usage-decrypt"}, &status);
    ASSERT_EQ(status, 0);
    QFile::remove(dir.filePath("auth.p8"));
    ini = dir.filePath("signdesk.ini");
    writeFile(ini, "[Settings]\np11lib=" + QByteArray(kSoftHsm) + "\np11slot=" + out.trimmed() + "\n");
  }
  QString file(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  QString ini;
};

TEST_F(BoxToken, SealedBackupsOpenWithOpensslAndWithTheToken) {
  // The steps build on each other: start-up from the settings, login, the choice of the
  // certificate, then sealing with its PEM text. Later blocks reuse the sealed files and the
  // outputs of earlier ones, so their order matters.
  tools::ToolSettings settings(ini);
  tools::prepareStartup(settings, TOOLS_TEST_SHARE_DIR);
  tools::checkLogin(settings, file("atr.ini"), "12345678");
  const tools::BoxCertificate cert = tools::chooseCertificate(settings, file("atr.ini"), file("list.txt"));
  EXPECT_EQ(cert.keyId, "EFGH") << "signer is non-repudiation, auth has keyEncipherment";

  QByteArray data;
  // As 7 is odd, the values run through all 256 bytes before they repeat: i = 37 gives 259, stored
  // as 3. Zeros and line breaks are therefore included, and a text conversion on the way would
  // show up. The length is above 64 KiB.
  for (int i = 0; i < 70000; ++i) data += char(i * 7);
  ASSERT_TRUE(QDir().mkpath(file("in")) && QDir().mkpath(file("out")));
  writeFile(file("in/doc.pdf"), data);
  writeFile(file("in/empty.txt"), QByteArray());
  const QStringList inputs{file("in/doc.pdf"), file("in/empty.txt")};
  const QStringList sealed = tools::sealOutputNames(file("out"), inputs);
  {
    BoxRecorder boxes;
    bool asked = false;
    // The callback records that it was asked. The outputs don't exist yet, so there must be no
    // question, and two files must give one closing box, not one each.
    EXPECT_EQ(tools::sealFiles(inputs, sealed, cert.pem, [&](const QString&) { return asked = true; }),
              tools::RunEnd::Finished);
    EXPECT_FALSE(asked);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(str(boxes.seen[0].title), "Cifratura..");
    EXPECT_EQ(str(boxes.seen[0].text), "Cifratura eseguita correttamente");
  }
  // openssl opens the backups with the key on disk, which shows that they are ordinary CMS files
  // and don't depend on the token code. The empty file has to pass as well.
  for (int i = 0; i < inputs.size(); ++i) {
    int status = 0;
    const QByteArray out = run("openssl", {"cms", "-decrypt", "-inform", "DER", "-in", sealed[i], "-recip",
                                           pki("auth.pem"), "-inkey", pki("auth.key"), "-out", file("out/plain")},
                               &status);
    EXPECT_EQ(status, 0) << out.toStdString();
    EXPECT_EQ(readAll(file("out/plain")), readAll(inputs[i])) << str(inputs[i]);
  }

  // Back with the token: ours and openssl's.
  run("openssl", {"cms", "-encrypt", "-aes256", "-binary", "-outform", "DER", "-in", file("in/doc.pdf"), "-out",
                  file("in/ossl.bin.p7e"), pki("auth.pem")});
  const QStringList backups{sealed[0], sealed[1], file("in/ossl.bin.p7e")};
  ASSERT_TRUE(QDir().mkpath(file("back")));
  const QStringList opened = tools::openOutputNames(file("back"), backups);
  tools::pin = QStringLiteral("12345678");
  {
    BoxRecorder boxes;
    // The callback would refuse, so ending with Finished also shows that new outputs are written
    // without a question.
    EXPECT_EQ(tools::openFiles(settings, file("atr.ini"), file("list.txt"), backups, opened,
                               [](const QString&) { return false; }),
              tools::RunEnd::Finished);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(str(boxes.seen[0].text), "Decifratura eseguita correttamente");
  }
  EXPECT_EQ(readAll(file("back/doc.pdf")), data);
  // Checked separately, because readAll() would return the same empty array for a missing file.
  EXPECT_TRUE(QFileInfo::exists(file("back/empty.txt")));
  EXPECT_EQ(readAll(file("back/empty.txt")), QByteArray());
  EXPECT_EQ(readAll(file("back/ossl.bin")), data);

  // "No" keeps the outputs and stops; "Si" replaces them.
  {
    BoxRecorder boxes;
    // All outputs are there from the run above. The different content tells a file that was kept
    // from one that was written again.
    writeFile(file("back/doc.pdf"), "old");
    EXPECT_EQ(tools::openFiles(settings, file("atr.ini"), file("list.txt"), backups, opened,
                               [](const QString&) { return false; }),
              tools::RunEnd::Stopped);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(str(boxes.seen[0].text), "Operazione di Decifratura annullata");
    EXPECT_EQ(readAll(file("back/doc.pdf")), QByteArray("old"));
  }

  // A cut backup: the box, no output, and an old output left whole.
  QByteArray cut = readAll(sealed[0]);
  // Only the last 7 bytes are missing, so almost the whole backup is present and the error lies at
  // its end. Even then no partial output may remain.
  cut.chop(7);
  writeFile(file("in/cut.p7e"), cut);
  writeFile(file("back/cut"), "kept");
  // The first target doesn't exist and the second one does. The callback agrees to replacing, so
  // "kept" can survive only because the failed run left the file alone.
  for (const QString& target : {file("back/none"), file("back/cut")}) {
    SCOPED_TRACE(str(target));
    BoxRecorder boxes;
    EXPECT_EQ(tools::openFiles(settings, file("atr.ini"), file("list.txt"), {file("in/cut.p7e")}, {target},
                               [](const QString&) { return true; }),
              tools::RunEnd::Failed);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(str(boxes.seen[0].title), "Decifratura..");
    EXPECT_EQ(str(boxes.seen[0].text), "Errore nella decifratura del file");
  }
  EXPECT_FALSE(QFileInfo::exists(file("back/none")));
  EXPECT_EQ(readAll(file("back/cut")), QByteArray("kept"));

  // An output that is an input (also through a link) is refused before the question.
  writeFile(file("in/plain.txt"), "input");
  // The input has no ".p7e" to remove, so the output is back/plain.txt, and this link leads back
  // to the input. The callback would agree to replacing, so the run has to stop before asking.
  QFile::link(file("in/plain.txt"), file("back/plain.txt"));
  {
    BoxRecorder boxes;
    bool asked = false;
    EXPECT_EQ(tools::openFiles(settings, file("atr.ini"), file("list.txt"), {file("in/plain.txt")},
                               tools::openOutputNames(file("back"), {file("in/plain.txt")}),
                               [&](const QString&) { return asked = true; }),
              tools::RunEnd::Stopped);
    EXPECT_FALSE(asked);
    EXPECT_EQ(readAll(file("in/plain.txt")), QByteArray("input"));
  }
  // Clears the global PIN, so that it doesn't stay set for later tests in this process.
  tools::wipePin();
}

TEST_F(BoxToken, WrongPinAndMissingSettingsAreCode3) {
  tools::ToolSettings settings(ini);
  tools::prepareStartup(settings, TOOLS_TEST_SHARE_DIR);
  // The line after the call is reached only if nothing was thrown. An exception of another type
  // isn't caught here, and gtest reports it as a failure too.
  try {
    tools::checkLogin(settings, file("atr.ini"), "11111");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::TokenConnection);
  }
  // This settings file doesn't exist. Here the start-up itself must throw, before any login, with
  // the same code as the wrong PIN.
  tools::ToolSettings none(file("none.ini"));
  try {
    tools::prepareStartup(none, TOOLS_TEST_SHARE_DIR);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::TokenConnection);
  }
}

}  // namespace
