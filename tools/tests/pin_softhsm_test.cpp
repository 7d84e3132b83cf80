// The three PIN programs' device sequence on a SoftHSM2 token (token mode),
// checked with pkcs11-tool: the new PIN or PUK logs in, the old one no longer does.
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "PinOperation.h"
#include "ToolsTestSupport.h"

using namespace toolstest;
using tools::PinKind;

namespace {

// Each test gets its own SoftHSM2 token in a temporary folder. It changes a secret through
// tools::runDevice, then asks a second program which secret the token now takes, so the result
// does not rest on the tools' own report. SetUp must finish first: it leaves the slot number for
// run and the SOFTHSM2_CONF variable that leads to the token.
const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

class SoftHsmToken : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QProcess p;
    p.start("bash", {TOOLS_TEST_SOFTHSM_SCRIPT, dir.path(), "tools", "87654321", "12345678"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    slot = QString::fromLatin1(p.readAllStandardOutput()).trimmed().toULong();
    // SoftHSM finds its tokens through this variable. Set in the test process, it is also
    // inherited by the pkcs11-tool children, so both sides open the same token.
    qputenv("SOFTHSM2_CONF", QFile::encodeName(dir.filePath("softhsm2.conf")));
  }
  // pkcs11-tool's exit status for a command on the token.
  int tool(const QStringList& args) {
    QProcess p;
    p.start("pkcs11-tool", QStringList{"--module", kSoftHsm, "--token-label", "tools"} + args);
    p.waitForFinished(60000);
    // A crash has no usable exit code; -1 keeps it apart from 0, the success value.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  tools::Outcome run(PinKind kind, const QString& current, const QString& fresh) {
    tools::DeviceChoice where;
    where.module = kSoftHsm;
    where.slot = slot;
    tools::KvDevice device;
    return tools::runDevice(kind, where, current, fresh, device);
  }
  QTemporaryDir dir;
  unsigned long slot = 0;
};

TEST_F(SoftHsmToken, PinChange) {
  const tools::Outcome o = run(PinKind::PinChange, "12345678", "11112222");
  EXPECT_EQ(str(o.text), "Cambio del PIN eseguito correttamente");
  EXPECT_EQ(tool({"--login", "--pin", "11112222", "-O"}), 0);
  EXPECT_NE(tool({"--login", "--pin", "12345678", "-O"}), 0);
  // The same call again, with 12345678 now the old PIN: the refusal must come back as the
  // outcome's text.
  const tools::Outcome wrong = run(PinKind::PinChange, "12345678", "33334444");
  EXPECT_EQ(str(wrong.text), "Impossibile effettuare l'operazione di Login!\nPIN ERRATO");
}

TEST_F(SoftHsmToken, PukChange) {
  const tools::Outcome o = run(PinKind::PukChange, "87654321", "22223333");
  EXPECT_EQ(str(o.text), "Cambio del PUK eseguito correttamente");
  // Setting a user PIN needs a security officer login, so exit status 0 proves the new PUK.
  EXPECT_EQ(tool({"--login", "--login-type", "so", "--so-pin", "22223333", "--init-pin", "--pin", "55556666"}), 0);
  EXPECT_NE(tool({"--login", "--login-type", "so", "--so-pin", "87654321", "--init-pin", "--pin", "55556666"}), 0);
  const tools::Outcome wrong = run(PinKind::PukChange, "87654321", "44445555");
  EXPECT_EQ(str(wrong.text), "Impossibile effettuare l'operazione di Login!\nPUK ERRATO");
}

TEST_F(SoftHsmToken, PinUnblock) {
  // Unblocking takes the PUK as the current secret and a PIN as the fresh one.
  const tools::Outcome o = run(PinKind::PinUnblock, "87654321", "99998888");
  EXPECT_EQ(str(o.text), "Sblocco del PIN eseguito correttamente");
  EXPECT_EQ(tool({"--login", "--pin", "99998888", "-O"}), 0);
  EXPECT_NE(tool({"--login", "--pin", "12345678", "-O"}), 0);
}

}  // namespace
