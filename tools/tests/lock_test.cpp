// The PIN programs' device sequence on the suite's own software token (a disk
// slot), which locks a PIN or PUK after three wrong tries: the texts of the
// wrong and of the locked answers.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "PinOperation.h"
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

}  // namespace
