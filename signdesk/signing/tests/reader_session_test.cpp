// The card session in reader mode beside a private pcscd: a virtual card in
// "Virtual PCD 00 00" shows an ATR that a staged ATR table maps to the
// forwarding test module over SoftHSM2 (the test signer under CKA_ID "ABC").
// One table of outcomes: each row's text, and the module's call log (C_Logout
// only after a good login, one C_Finalize per session).
#include "CardSession.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <CadesSign.h>
#include <kvcrypto.h>

#include "KvTestSupport.h"
#include "VirtualCard.h"

#include <cstdlib>

namespace {

const char* const kCnsAtr = "3bff1800ff8131fe55006b020902000101434e531031809f01";
const char* const kOtherAtr = "3b8f8001804f0ca000000306030001000000006a";

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names of the module's calls in its log, in order.
QString calls(const QString& log) {
  QStringList names;
  for (const QByteArray& line : readAll(log).split('\n'))
    if (!line.isEmpty()) names << QString::fromLatin1(line.left(line.indexOf(' ')));
  return names.join(',');
}

struct Row {
  const char* what;
  const char* atr;
  const char* module;    // the table's module; nullptr: the forwarding module
  const char* envName;   // a knob of the forwarding module, or nullptr
  const char* envValue;
  const char* pin;
  int result;
  const char* message;   // the text the row shows (its start)
  const char* log;       // the module's calls
};

TEST(ReaderSessionTest, OutcomesInReaderMode) {
  ASSERT_GT(kvtest::vpcdPort(), 0) << "run through tests/peers/pcsc-session.sh";
  kvtest::SoftHsmToken token("TestCard", "signer:414243");
  sdtest::TempFolder work;
  const QString ini = work.file("signdesk.ini");
  QSettings(ini, QSettings::IniFormat).setValue("notifyExpiryCert", "0");
  const QByteArray signerPem = readAll(QString::fromStdString(orvotest::pki("signer.pem")));
  const QString doc = work.write("doc.txt", "firmato col lettore\n");

  const Row rows[] = {
      {"good PIN: signed", kCnsAtr, nullptr, nullptr, nullptr, kvtest::kPin, 0, "",
       "C_Initialize,C_OpenSession,C_Login,C_SignInit,C_Sign,C_Logout,C_CloseSession,C_Finalize"},
      {"wrong PIN", kCnsAtr, nullptr, nullptr, nullptr, "11111111", -1,
       "Il PIN digitato è errato\nATTENZIONE: tre tentativi errati bloccano il PIN",
       "C_Initialize,C_OpenSession,C_Login,C_CloseSession,C_Finalize"},
      {"PIN locked", kOtherAtr, nullptr, "KVFWD_PIN_LOCKED", "1", kvtest::kPin, -1,
       "Il PIN è bloccato a causa di tre tentativi errati;\nper sbloccarlo utilizzare la funzione 'Sblocco PIN' nel "
       "menu 'GESTIONE PIN'",
       "C_Initialize,C_OpenSession,C_Login,C_CloseSession,C_Finalize"},
      {"slot description not in the reader name", kCnsAtr, nullptr, "KVFWD_SLOT_DESC", "Lettore Diverso",
       kvtest::kPin, -1, "error code:  90000044", nullptr},
      {"national services card not activated", kCnsAtr, nullptr, "KVFWD_PIN_UNINITIALIZED", "1", kvtest::kPin, -1,
       "Il Dispositivo di Firma non è stato ancora attivato", nullptr},
      {"module that does not load", kCnsAtr, "/nonexistent/libcard.so", nullptr, nullptr, kvtest::kPin, -1,
       "error code:  90000064", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string pattern = std::string(kCnsAtr).replace(48, 2, "__");
    const QString table = work.write(
        "atr.ini", QByteArray("atr=") + pattern.c_str() + "\nlib=" + (row.module ? row.module : KV_TEST_FWD_MODULE) +
                       "\natr=" + kOtherAtr + "\nlib=" + (row.module ? row.module : KV_TEST_FWD_MODULE) + "\n");
    const QString log = work.file("fwd.log");
    QFile::remove(log);
    setenv("KVFWD_LOG", QFile::encodeName(log).constData(), 1);
    setenv("KVFWD_SLOT_DESC", "Virtual PCD 00", 1);  // the slots carry the reader's name without its index
    if (row.envName) setenv(row.envName, row.envValue, 1);
    const QString out = work.file("doc.txt.p7m");
    QFile::remove(out);
    int result = 0;
    QString message;
    {
      kvtest::VirtualCard card(row.atr);
      signdesk::CardSession session(signdesk::cardSettings(false, kvtest::kReader, ini, table), {});
      result = session.run(row.pin, signerPem, [&] {
        return kvSignFileLite("ABC", doc.toLocal8Bit().constData(), out.toLocal8Bit().constData());
      }, message);
    }
    if (row.envName) unsetenv(row.envName);
    unsetenv("KVFWD_SLOT_DESC");
    unsetenv("KVFWD_LOG");

    EXPECT_EQ(result, row.result) << message.toStdString();
    if (*row.message) {
      EXPECT_TRUE(message.startsWith(row.message) || message.contains(row.message)) << message.toStdString();
    } else {
      EXPECT_TRUE(message.isEmpty()) << message.toStdString();
    }
    const QString seen = calls(log);
    if (row.log) {
      EXPECT_EQ(seen.toStdString(), row.log);
    } else {
      EXPECT_FALSE(seen.contains("C_Login")) << seen.toStdString();
      EXPECT_EQ(seen.count("C_Finalize"), seen.contains("C_Initialize") ? 1 : 0) << seen.toStdString();
    }
    if (row.result == 0) {
      const orvotest::CommandResult v = orvotest::run(
          "openssl cms -verify -binary -inform DER -in '" + out.toStdString() + "' -CAfile '" +
              orvotest::pki("chain.pem") + "' -purpose any 2>&1",
          true);
      EXPECT_EQ(v.status, 0) << v.output;
      EXPECT_NE(v.output.find("firmato col lettore"), std::string::npos) << v.output;
    } else {
      EXPECT_FALSE(QFile::exists(out));
    }
  }
}

}  // namespace
