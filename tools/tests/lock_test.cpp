// The PIN programs' device sequence on the suite's own software token (a disk
// slot), which locks a PIN or PUK after three wrong tries: the texts of the
// wrong and of the locked answers. Then pinFree as a process, as a user drives
// it, on a token made as the demo set-up makes it: the blocked PIN unblocked
// with the PUK, and the key signing with the new PIN.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "PinOperation.h"
#include "ProgramRun.h"
#include "ToolsTestSupport.h"
#include "kvcrypto.h"

using namespace toolstest;
using tools::PinKind;

namespace {

TEST(SoftwareTokenLocks, ThreeWrongTriesThenLocked) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The token reads PKCS11SLOT once, when it is first used in the process.
  qputenv("PKCS11SLOT", QFile::encodeName(dir.filePath("V")));
  QProcess init;
  init.start(TOOLS_TEST_TOKEN_INIT, {"1", "87654321", "Disco"});
  ASSERT_TRUE(init.waitForFinished(60000));
  ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();

  // The user PIN, set by the security officer through the library.
  ASSERT_EQ(kvOpenSessionLite(TOOLS_TEST_PROVER_MODULE, 1), 0);
  char puk[] = "87654321";
  char pin[] = "12345678";
  ASSERT_EQ(kvLoginSO(puk, 8), 0);
  ASSERT_EQ(kvInitPin(pin, 8), 0);
  kvFinalize();

  auto run = [](PinKind kind, const QString& current, const QString& fresh) {
    tools::DeviceChoice where;
    where.module = TOOLS_TEST_PROVER_MODULE;
    where.slot = 1;
    tools::KvDevice device;
    return str(tools::runDevice(kind, where, current, fresh, device).text);
  };
  const std::string login = "Impossibile effettuare l'operazione di Login!\n";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(PinKind::PinChange, "11112222", "33334444"), login + "PIN ERRATO") << i;
  EXPECT_EQ(run(PinKind::PinChange, "11112222", "33334444"), login + "PIN BLOCCATO: Sbloccare il Dispositivo di Firma");
  // Locked: even the right PIN is refused now.
  EXPECT_EQ(run(PinKind::PinChange, "12345678", "33334444"), login + "PIN BLOCCATO: Sbloccare il Dispositivo di Firma");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(PinKind::PukChange, "11112222", "33334444"), login + "PUK ERRATO") << i;
  EXPECT_EQ(run(PinKind::PukChange, "11112222", "33334444"),
            login + "PUK BLOCCATO: il Dispositivo di Firma non è più utilizzabile");
  qunsetenv("PKCS11SLOT");
}

// A shell command in the folder, with the slot files of the token there; with
// the sanitizers on, pkcs11-tool gets their runtimes preloaded to load the
// token. Its exit status; what it wrote in *out.
int shell(const QTemporaryDir& dir, const QString& command, QByteArray* out = nullptr) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PKCS11SLOT", dir.filePath("slot"));
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(dir.path());
  p.setProcessChannelMode(QProcess::MergedChannels);
  const QString preload = TOOLS_TEST_SANITIZED
                              ? QStringLiteral("export LD_PRELOAD=\"$(gcc -print-file-name=libasan.so) "
                                               "$(gcc -print-file-name=libubsan.so)\"; ")
                              : QString();
  p.start("bash", {"-c", "p11() { " + preload + "pkcs11-tool --module ./p11.so --slot 1 \"$@\"; }; " + command});
  p.waitForFinished(120000);
  if (out) *out = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The demo's token: pkcs11-tool initialises the missing slot file, the SO sets
// the PIN, the signer's key, public key and certificate go in with CKA_ID 01 and
// the label "Demo Firma"; three wrong PINs block it. The unblock with the PUK
// lets the new PIN sign with the key, which openssl verifies with the
// certificate. A token file written before the SO had a copy of the master key
// (its bytes after the directory digest zero) is unblocked too, and pinFree
// says that the private key could not be kept.
TEST(SoftwareTokenUnblock, PinFreeUnblocksTheDemoToken) {
  toolstest::InstalledFile settings(QStringLiteral(TOOLS_TEST_SHARE_DIR "/signdesk.ini"));
  struct Case {
    const char* what;
    bool withoutCopy;
    const char* box;
    bool signs;
  };
  for (const Case& c :
       {Case{"demo token", false, "Sblocco PIN\tSblocco del PIN eseguito correttamente\n", true},
        Case{"token file without the copy", true,
             "Sblocco PIN\tSblocco del PIN eseguito, ma le chiavi private del Dispositivo di Firma non si sono potute "
             "conservare e sono state rimosse: per firmare occorrono una nuova chiave e un nuovo certificato\n",
             false}}) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The programs keep the module path in 64 bytes.
    const QString module = dir.filePath("p11.so");
    ASSERT_TRUE(QFile::link(TOOLS_TEST_PROVER_MODULE, module));
    ASSERT_LE(module.size(), 63) << str(module);
    QByteArray out;
    ASSERT_EQ(shell(dir,
                    "set -e; p11 --init-token --so-pin 87654321 --label 'orvoKV Demo'; "
                    "p11 --login --login-type so --so-pin 87654321 --init-pin --pin 24681357; "
                    "openssl genrsa -out signer.key 2048 2>/dev/null; "
                    "openssl req -new -x509 -key signer.key -subj '/CN=Demo Firmatario' -days 30 -outform DER "
                    "-out signer.der; "
                    "openssl rsa -in signer.key -outform DER -out signer-key.der 2>/dev/null; "
                    "openssl rsa -in signer.key -pubout -outform DER -out signer-pub.der 2>/dev/null; "
                    "p11 --login --pin 24681357 --write-object signer-key.der --type privkey --id 01 "
                    "--label 'Demo Firma' --usage-sign; "
                    "p11 --login --pin 24681357 --write-object signer-pub.der --type pubkey --id 01 "
                    "--label 'Demo Firma' --usage-sign; "
                    "p11 --login --pin 24681357 --write-object signer.der --type cert --id 01 --label 'Demo Firma'",
                    &out),
              0)
        << out.toStdString();
    if (c.withoutCopy) {
      ASSERT_EQ(shell(dir, "dd if=/dev/zero of=slot01 bs=1 seek=1808 count=56 conv=notrunc 2>/dev/null"), 0);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NE(shell(dir, "p11 --login --pin 11111111 -O"), 0);
    shell(dir, "p11 -T", &out);
    ASSERT_TRUE(out.contains("user PIN locked")) << out.toStdString();

    // The settings as the demo writes them: token mode, the module and the slot.
    const QByteArray m = QFile::encodeName(module);
    toolstest::writeFile(settings.path(), "[Settings]\nTokenUSB=true\nreader=\np11lib=" + m + "\np11slot=1\n\n"
                                          "[settings]\np11lib=" + m + "\np11slot=1\n");
    QFile::setPermissions(settings.path(), QFile::ReadOwner | QFile::WriteOwner);
    const toolstest::ProgramRun r =
        toolstest::runProgram("pinFree_scripted", dir.filePath("boxes"), 60000,
                              {{"PKCS11SLOT", dir.filePath("slot")}, {"TOOLS_ENTRIES", "87654321|13572468|13572468"}});
    ASSERT_TRUE(r.finished) << str(r.boxes) << str(r.errors);
    EXPECT_EQ(str(r.boxes), c.box) << str(r.errors);

    EXPECT_NE(shell(dir, "p11 --login --pin 24681357 -O"), 0) << "the old PIN";
    ASSERT_EQ(shell(dir, "p11 --login --pin 13572468 -O", &out), 0) << out.toStdString();
    EXPECT_EQ(out.contains("Private Key Object"), c.signs) << out.toStdString();
    EXPECT_TRUE(out.contains("Certificate Object")) << out.toStdString();
    if (!c.signs) continue;
    EXPECT_EQ(shell(dir,
                    "echo 'documento firmato' > data.txt && "
                    "p11 --login --pin 13572468 --sign -m SHA256-RSA-PKCS --id 01 -i data.txt -o sig.bin && "
                    "openssl x509 -inform DER -in signer.der -pubkey -noout > cert-pub.pem && "
                    "openssl dgst -sha256 -verify cert-pub.pem -signature sig.bin data.txt",
                    &out),
              0)
        << out.toStdString();
    EXPECT_TRUE(out.contains("Verified OK")) << out.toStdString();
  }
}

}  // namespace
