// The three PIN programs as processes in card mode beside a private pcscd (the
// test runs under tests/peers/pcsc-session.sh): a virtual card in "Virtual PCD
// 00 00", the stored reader, shows an ATR that the installed ATR table maps to
// the forwarding test module over SoftHSM2, whose slot carries the reader's name.
// The module's forced answers give the library's PIN codes; its call log shows
// one C_Finalize per opening. Then token mode (TokenUSB "TRUE") with and without
// a stored reader: the module named by the settings, never the card.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "ProgramRun.h"
#include "ToolsTestSupport.h"
#include "VirtualCard.h"

using toolstest::str;

namespace {

const char* const kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
const char* const kAtr = "3b8f8001804f0ca000000306030001000000006a";
const char* const kPin = "12345678";
const char* const kPuk = "87654321";
const QString kIni = QStringLiteral(TOOLS_TEST_SHARE_DIR "/signdesk.ini");
const QString kAtrTable = QStringLiteral(TOOLS_TEST_SHARE_DIR "/atr.ini");

const char* const kAttention =
    "\n\nATTENZIONE:\nL'errore potrebbe indicare che il Dispositivo di Firma inserito ha il PIN di Carta\n"
    "diverso dal PIN di Firma Digitale.\nUtilizzare l'opzione di menu \"PIN di Firma\" settando la voce "
    "\"Due PIN\";\npoi riprovare il cambio PIN digitando i PIN quando richiesti.";

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// How many lines of the module's call log name the call.
int count(const QByteArray& log, const char* call) {
  int n = 0;
  for (const QByteArray& line : log.split('\n'))
    if (line.startsWith(QByteArray(call) + ' ')) ++n;
  return n;
}

class CardMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(kvtest::vpcdPort(), 0) << "run through tests/peers/pcsc-session.sh";
    ASSERT_TRUE(dir.isValid());
    // The table's module path must stay short: a link from a short folder.
    module = QStringLiteral(TOOLS_TEST_FWD_MODULE);
    if (module.size() > 60) {
      ASSERT_TRUE(QFile::link(module, shortDir.filePath("fwd.so")));
      module = shortDir.filePath("fwd.so");
      ASSERT_LE(module.size(), 60) << str(module);
    }
  }
  // A fresh SoftHSM2 token with the test signer; its slot id.
  void makeToken() {
    QDir(dir.filePath("hsm")).removeRecursively();
    QProcess p;
    p.start("bash", {TOOLS_TEST_SOFTHSM_SCRIPT, dir.filePath("hsm"), "cards", kPuk, kPin, "signer:414243"});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    slot = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
  }
  // pkcs11-tool's exit status with these arguments on the token.
  int tool(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SOFTHSM2_CONF", dir.filePath("hsm/softhsm2.conf"));
    p.setProcessEnvironment(env);
    p.start("pkcs11-tool", QStringList{"--module", kSoftHsm, "--token-label", "cards"} + args);
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  int userLogin(const char* pin) { return tool({"--login", "--pin", pin, "-O"}); }
  int soInitPin(const char* puk) {
    return tool({"--login", "--login-type", "so", "--so-pin", puk, "--init-pin", "--pin", "99990000"});
  }
  void writeInstalled(const QString& path, const QByteArray& text) {
    toolstest::writeFile(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  }
  // Runs a program with its three entries; the module's knob, if any.
  toolstest::ProgramRun run(const char* program, const QString& entries, const char* fail = nullptr) {
    QFile::remove(log());
    const QString boxes = dir.filePath(QString::fromLatin1(program) + ".boxes");
    QFile::remove(boxes);
    std::vector<std::pair<QString, QString>> env = {
        {"SOFTHSM2_CONF", dir.filePath("hsm/softhsm2.conf")},
        {"KVFWD_TARGET", kSoftHsm},
        {"KVFWD_SLOT_DESC", kvtest::kReader},
        {"KVFWD_LOG", log()},
        {"TOOLS_ENTRIES", entries}};
    if (fail) env.push_back({"KVFWD_FAIL", fail});
    return toolstest::runProgram(QString::fromLatin1(program) + "_scripted", boxes, 30000, env);
  }
  QString log() const { return dir.filePath("fwd.log"); }

  QTemporaryDir dir;
  QTemporaryDir shortDir;
  toolstest::InstalledFile settings{kIni};
  toolstest::InstalledFile atrTable{kAtrTable};
  QString module, slot;
};

struct CardRow {
  const char* what;
  const char* program;
  const char* entries;
  const char* fail;     // KVFWD_FAIL, or nullptr
  const char* box;      // "title\ttext" as logged, up to the end or to kAttention
  bool attention;       // the text ends with the two-PIN warning
  const char* call;     // a call the log shows with its answer, "NAME rv"
  int newPinLogin;      // pkcs11-tool's status logging in with 11112222 afterwards (-1: not checked)
  int oldPinLogin;      // the same with the first PIN
  int newPukInit;       // pkcs11-tool's status of --init-pin with the PUK 22223333 (-1: not checked)
};

TEST_F(CardMode, PinProgramsOnTheCardOfTheStoredReader) {
  writeInstalled(kAtrTable, QByteArray("atr=") + kAtr + "\nlib=" + QFile::encodeName(module) + "\n");
  writeInstalled(kIni, QByteArray("[Settings]\nTokenUSB=FALSE\nreader=") + kvtest::kReader + "\n");
  const QString libraryLog = QStringLiteral(TOOLS_TEST_SHARE_DIR "/kvcrypto.log");
  const qint64 logStart = QFileInfo(libraryLog).size();
  const CardRow rows[] = {
      {"PIN changed", "pinSwap", "12345678|11112222|11112222", nullptr,
       "Cambio PIN\tCambio del PIN eseguito correttamente", false, "C_SetPIN 0", 0, 1, -1},
      {"wrong PIN", "pinSwap", "11111111|11112222|11112222", nullptr,
       "Cambio PIN\tImpossibile effettuare l'operazione di Login!\\nPIN ERRATO", false, "C_Login a0", 1, 0, -1},
      {"C_SetPIN function failed", "pinSwap", "12345678|11112222|11112222", "C_SetPIN=6",
       "Cambio PIN\tImpossibile effettuare l'operazione di Cambio PIN\\nPIN DI FIRMA DIGITALE BLOCCATO: Sbloccare il "
       "Dispositivo di Firma",
       false, "C_SetPIN 6", 1, 0, -1},
      {"C_SetPIN PIN incorrect", "pinSwap", "12345678|11112222|11112222", "C_SetPIN=a0",
       "Cambio PIN\tImpossibile effettuare l'operazione di Cambio PIN\\n", true, "C_SetPIN a0", 1, 0, -1},
      {"PUK changed", "pukSwap", "87654321|22223333|22223333", nullptr,
       "Cambio PUK\tCambio del PUK eseguito correttamente", false, "C_SetPIN 0", -1, -1, 0},
      {"PUK change refused", "pukSwap", "87654321|22223333|22223333", "C_SetPIN=a0",
       "Cambio PIN\tImpossibile effettuare l'operazione di Cambio PIN\\n", true, "C_SetPIN a0", -1, -1, 1},
      {"PIN unblocked", "pinFree", "87654321|11112222|11112222", nullptr,
       "Sblocco PIN\tSblocco del PIN eseguito correttamente", false, "C_InitPIN 0", 0, 1, -1},
      {"C_InitPIN PIN locked", "pinFree", "87654321|11112222|11112222", "C_InitPIN=a4",
       "Sblocco PIN\tImpossibile effettuare l'operazione di Sblocco Pin!\\nPUK DS BLOCCATO: il Dispositivo di Firma "
       "non è più utilizzabile",
       false, "C_InitPIN a4", 1, 0, -1},
  };
  for (const CardRow& row : rows) {
    SCOPED_TRACE(row.what);
    makeToken();
    toolstest::ProgramRun r;
    {
      kvtest::VirtualCard card(kAtr);
      r = run(row.program, QString::fromLatin1(row.entries), row.fail);
    }
    ASSERT_TRUE(r.finished) << str(r.boxes);
    const QString box = QString::fromUtf8(row.box);
    ASSERT_EQ(r.boxes.count('\n'), 1) << str(r.boxes);
    const QString shown = r.boxes.chopped(1);
    if (row.attention) {
      QString attention = QString::fromUtf8(kAttention);
      attention.replace(QLatin1Char('\n'), QLatin1String("\\n"));
      EXPECT_TRUE(shown.startsWith(box)) << str(shown);
      EXPECT_TRUE(shown.endsWith(attention)) << str(shown);
    } else {
      EXPECT_EQ(str(shown), str(box));
    }
    const QByteArray calls = readAll(log());
    EXPECT_EQ(count(calls, "C_Initialize"), 1) << calls.toStdString();
    EXPECT_EQ(count(calls, "C_Finalize"), 1) << calls.toStdString();
    EXPECT_TRUE(calls.split('\n').contains(QByteArray(row.call))) << calls.toStdString();
    if (row.newPinLogin >= 0) {
      EXPECT_EQ(userLogin("11112222") == 0 ? 0 : 1, row.newPinLogin);
    }
    if (row.oldPinLogin >= 0) {
      EXPECT_EQ(userLogin(kPin) == 0 ? 0 : 1, row.oldPinLogin);
    }
    if (row.newPukInit >= 0) {
      EXPECT_EQ(soInitPin("22223333") == 0 ? 0 : 1, row.newPukInit);
      EXPECT_EQ(soInitPin(kPuk) == 0 ? 0 : 1, 1 - row.newPukInit);
    }
  }
  // No PIN or PUK of these runs in what they added to the library's log.
  QByteArray added = readAll(libraryLog);
  if (added.size() >= logStart) added = added.mid(logStart);
  EXPECT_FALSE(added.isEmpty()) << "the runs logged nothing";
  for (const char* secret : {kPin, kPuk, "11112222", "22223333", "11111111"})
    EXPECT_FALSE(added.contains(secret)) << secret;
}

TEST_F(CardMode, TokenUsbTrueUsesTheSettingsModuleWithAndWithoutAReader) {
  writeInstalled(kAtrTable, QByteArray("atr=") + kAtr + "\nlib=" + QFile::encodeName(module) + "\n");
  for (bool withReader : {true, false}) {
    SCOPED_TRACE(withReader ? "reader stored" : "no reader");
    makeToken();
    writeInstalled(kIni, "[Settings]\nTokenUSB=TRUE\np11lib=" + QByteArray(kSoftHsm) + "\np11slot=" + slot.toLatin1() +
                             "\n" + (withReader ? QByteArray("reader=") + kvtest::kReader + "\n" : QByteArray()));
    toolstest::ProgramRun r;
    {
      // The reader's card would answer through the forwarding module.
      kvtest::VirtualCard card(kAtr);
      r = run("pinSwap", QStringLiteral("12345678|11112222|11112222"));
    }
    ASSERT_TRUE(r.finished) << str(r.boxes);
    EXPECT_EQ(str(r.boxes), "Cambio PIN\tCambio del PIN eseguito correttamente\n");
    EXPECT_FALSE(QFile::exists(log())) << readAll(log()).toStdString();
    EXPECT_EQ(userLogin("11112222"), 0);
    EXPECT_NE(userLogin(kPin), 0);
  }
}

}  // namespace
