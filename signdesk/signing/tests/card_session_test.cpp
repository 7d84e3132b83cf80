// The card session sequence on SoftHSM2 and on the forwarding test module over
// it: the failure table, the calls each path makes, the expiry check and the
// settings it reads.
#include "CardSession.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <kvcrypto.h>

#include "KvTestSupport.h"

#include <cstdlib>
#include <functional>

using signdesk::CardSession;
using signdesk::CardSettings;

namespace {

// The real library, every call written to a log.
class LoggedLibrary : public signdesk::CardLibrary {
 public:
  // The base class call is an argument of note(), so the real call has finished before it is
  // logged. A refused login, for instance, adds "login=160", and the session still receives the
  // 160.
  int openSession(const char* module, int slot) override { return note("open", CardLibrary::openSession(module, slot)); }
  int toBeActivated(long slot) override { return note("activated", CardLibrary::toBeActivated(slot)); }
  int certDate(const QByteArray& pem, char* b, char* a) override { return note("date", CardLibrary::certDate(pem, b, a)); }
  int login(char* pin) override { return note("login", CardLibrary::login(pin)); }
  int logout() override { return note("logout", CardLibrary::logout()); }
  int finalize() override { return note("finalize", CardLibrary::finalize()); }
  int note(const char* call, int rv) {
    log << QString("%1=%2").arg(call).arg(rv);
    return rv;
  }
  // In the order of the calls; the tests join it with commas and compare it with one expected
  // string, so an extra, absent or misplaced call fails them.
  QStringList log;
};

// The session takes the certificate as PEM while the test file is DER, so the openssl command
// converts it.
QByteArray signerPem() {
  return QByteArray::fromStdString(orvotest::run("openssl x509 -inform DER -in '" + orvotest::pki("signer.der") + "'").output);
}

// Takes the date from the certificate itself, so the tests do not depend on a fixed calendar date.
// The first eight characters are read as year, month and day: "20300131" would give 31 January
// 2030. A failed read gives an invalid QDate, which FailureTable asserts against before using it.
QDate signerEnd() {
  char b[20] = {}, a[20] = {};
  QByteArray pem = signerPem();
  if (kvGetCertDate(reinterpret_cast<unsigned char*>(pem.data()), pem.size(), b, a) != 0) return QDate();
  return QDate::fromString(QString::fromLatin1(a).left(8), "yyyyMMdd");
}

// One scenario with its settings and everything expected from it. An empty env or a null module
// leaves the usual setup in place.
struct Row {
  const char* what;
  const char* env;       // NAME=VALUE for the forwarding module, or ""
  bool forward;          // through kvtest_fwd
  const char* module;    // overrides the module when set
  const char* pin;
  int notifyDaysLeft;    // days from "today" to the certificate's end
  int operation;         // the operation's result
  int result;
  // Empty together with a failing result means that the library's own text and error code are
  // expected.
  const char* message;   // start of the message
  // The whole log, results included; empty when the session must fail before it calls the library
  // at all.
  const char* calls;
  int notices;
};

TEST(CardSessionTest, FailureTable) {
  kvtest::SoftHsmToken token;
  const QDate end = signerEnd();
  ASSERT_TRUE(end.isValid());
  // 400 days keeps the notice out of the rows that test something else, while 92 and 93 lie on
  // either side of its limit. The login results 160 and 164 are 0xA0, a wrong PIN, and 0xA4, a
  // locked one. After a failed login the module is finalized without a logout, and after a failed
  // open nothing more is called. An expired certificate is refused before the login, so the PIN is
  // not tried.
  const std::vector<Row> rows = {
      {"good PIN, operation succeeds", "", false, nullptr, kvtest::kPin, 400, 0, 0, "",
       "open=0,activated=0,date=0,login=0,logout=0,finalize=0", 0},
      {"operation fails: library text, logout and close", "", false, nullptr, kvtest::kPin, 400, 1, 1,
       "", "open=0,activated=0,date=0,login=0,logout=0,finalize=0", 0},
      {"wrong PIN", "", false, nullptr, "11111111", 400, 0, -1,
       "Il PIN digitato è errato\nATTENZIONE: tre tentativi errati bloccano il PIN",
       "open=0,activated=0,date=0,login=160,finalize=0", 0},
      {"locked PIN", "KVFWD_PIN_LOCKED=1", true, nullptr, kvtest::kPin, 400, 0, -1,
       "Il PIN è bloccato a causa di tre tentativi errati;\nper sbloccarlo utilizzare la funzione 'Sblocco PIN' nel "
       "menu 'GESTIONE PIN'",
       "open=0,activated=0,date=0,login=164,finalize=0", 0},
      {"unloadable module", "", false, "/nonexistent/libnone.so", kvtest::kPin, 400, 0, -1, "", "open=-1", 0},
      {"module path over 63 bytes", "", false,
       "/usr/lib/softhsm/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.so", kvtest::kPin, 400, 0, -1,
       "Errore nella connessione al token", "", 0},
      {"92 days left: notice, then signs", "", false, nullptr, kvtest::kPin, 92, 0, 0, "",
       "open=0,activated=0,date=0,login=0,logout=0,finalize=0", 1},
      {"93 days left: no notice", "", false, nullptr, kvtest::kPin, 93, 0, 0, "",
       "open=0,activated=0,date=0,login=0,logout=0,finalize=0", 0},
      {"ends today: refused with the date", "", false, nullptr, kvtest::kPin, 0, 0, -1,
       "Impossibile procedere con l'operazione di Firma!\n\nIl Certificato di Sottoscrizione è SCADUTO in data:\n",
       "open=0,activated=0,date=0,finalize=0", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new folder for each row means that no settings file exists yet. The check on
    // notifyExpiryCert at the end can then tell whether the expiry step was reached.
    sdtest::TempFolder dir;
    const QString ini = dir.path() + "/signdesk.ini";
    std::string envName, envValue;
    if (*r.env) {
      std::string e = r.env;
      // Split at the first "=", so a value could itself contain one.
      envName = e.substr(0, e.find('='));
      envValue = e.substr(e.find('=') + 1);
      setenv(envName.c_str(), envValue.c_str(), 1);
    }
    setenv("KVFWD_TARGET", kvtest::kSoftHsm, 1);
    CardSettings s;
    s.tokenMode = true;
    // A path given in the row wins, then the forwarding module, then SoftHSM directly.
    s.module = r.module ? r.module : (r.forward ? KV_TEST_FWD_MODULE : kvtest::kSoftHsm);
    // The forwarding module shows the first slot as 0xC0000000.
    s.slot = r.forward ? 0xC0000000u : static_cast<unsigned int>(token.slot());
    s.settingsPath = ini;
    LoggedLibrary lib;
    int notices = 0;
    QString message;
    int result;
    {
      // The library is declared before the session and outlives it. The inner block destroys the
      // session before the log is compared, so a call made by its destructor would show up too.
      CardSession session(s, [&] { ++notices; }, lib);
      // Today is counted back from the certificate's end: 92 puts it 92 days before, and 0 puts it
      // on the last day itself.
      session.setToday(end.addDays(-r.notifyDaysLeft));
      result = session.run(QString::fromLatin1(r.pin), signerPem(), [&] { return r.operation; }, message);
      // run() must leave the session closed whether it succeeded or failed.
      EXPECT_FALSE(session.isOpen());
    }
    // Removed before the checks, so a locked PIN does not carry over into the next row.
    if (!envName.empty()) unsetenv(envName.c_str());
    EXPECT_EQ(result, r.result);
    if (*r.message) {
      EXPECT_TRUE(message.startsWith(QString::fromUtf8(r.message))) << message.toStdString();
    }
    if (r.result != 0 && !*r.message) {
      // Without a text of its own in the table, a failure must show the library's text with the
      // code appended.
      EXPECT_TRUE(message.contains("\nerror code:  ")) << message.toStdString();
    }
    // The refusal has to name the day the certificate ended, written day first.
    if (r.notifyDaysLeft == 0) {
      EXPECT_TRUE(message.contains(end.toString("dd/MM/yyyy")));
    }
    EXPECT_EQ(lib.log.join(",").toStdString(), std::string(r.calls));
    EXPECT_EQ(notices, r.notices);
    // The key is written as 1 at the first run.
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("notifyExpiryCert").toString(),
              QString(r.calls).contains("date") ? QString("1") : QString());
  }
  unsetenv("KVFWD_TARGET");
}

TEST(CardSessionTest, ErrorCodeTextAndSettings) {
  // The code is printed in lower-case hexadecimal without a prefix, so 0xA0 becomes "a0".
  EXPECT_EQ(signdesk::libraryFailureText("Errore", 0x90000044), QString("Errore\nerror code:  90000044"));
  EXPECT_EQ(signdesk::libraryFailureText("x", 0xA0), QString("x\nerror code:  a0"));
  sdtest::TempFolder dir;
  const QString ini = dir.path() + "/signdesk.ini";
  struct SlotCase {
    const char* slot;
    unsigned int want;
  };
  // Text that is not a number, an empty value and a negative one all fall back to slot 0.
  // 2147483650 is two more than 2 to the 31st, too large for a signed 32-bit integer, and must
  // come through unchanged.
  const SlotCase slotCases[] = {{"abc", 0}, {"7", 7}, {"", 0}, {"-3", 0}, {"2147483650", 2147483650u}};
  for (const auto& c : slotCases) {
    {
      // The block destroys this QSettings, which writes the file before cardSettings() reads it.
      // The same file serves all cases, each replacing the slot of the one before.
      QSettings w(ini, QSettings::IniFormat);
      w.setValue("settings/p11slot", c.slot);
      w.setValue("settings/p11lib", "/lib/x.so");
    }
    CardSettings s = signdesk::cardSettings(true, QString(), ini, "atr.ini");
    EXPECT_EQ(s.slot, c.want) << c.slot;
    EXPECT_TRUE(s.tokenMode);
    EXPECT_EQ(s.module, QString("/lib/x.so"));
  }
  // Token mode needs both the first argument true and an empty reader name; each of these two
  // calls breaks one condition.
  EXPECT_FALSE(signdesk::cardSettings(true, "Reader 0", ini, "atr.ini").tokenMode);
  EXPECT_FALSE(signdesk::cardSettings(false, QString(), ini, "atr.ini").tokenMode);
}

// The token's settings, with a settings file in dir whose notifyExpiryCert is 0.
CardSettings noticeOffSettings(const kvtest::SoftHsmToken& token, const sdtest::TempFolder& dir) {
  const QString ini = dir.path() + "/signdesk.ini";
  // The temporary QSettings ends with this statement and so writes the file before a session opens
  // it.
  QSettings(ini, QSettings::IniFormat).setValue("notifyExpiryCert", 0);
  CardSettings s;
  s.tokenMode = true;
  s.module = kvtest::kSoftHsm;
  s.slot = static_cast<unsigned int>(token.slot());
  s.settingsPath = ini;
  return s;
}

// With notifyExpiryCert other than 1 the expiry step is skipped, refusal included.
TEST(CardSessionTest, NoticeSwitchedOff) {
  kvtest::SoftHsmToken token;
  sdtest::TempFolder dir;
  const CardSettings s = noticeOffSettings(token, dir);
  LoggedLibrary lib;
  // No notice callback is given, which fits a run in which the expiry step is skipped.
  CardSession session(s, nullptr, lib);
  // Five days past the end would be refused if the date were checked. The run succeeds, and its
  // log holds no "date" call.
  session.setToday(signerEnd().addDays(5));
  QString message;
  EXPECT_EQ(session.run(kvtest::kPin, signerPem(), [] { return 0; }, message), 0) << message.toStdString();
  EXPECT_EQ(lib.log.join(",").toStdString(), "open=0,activated=0,login=0,logout=0,finalize=0");
}

// The PIN is given once: the card gets it, then every copy sharing the
// caller's characters (pinText, the pad's field) reads zeros, after a login
// and after one that failed.
TEST(CardSessionTest, PinIsWipedOnceTheCardHasIt) {
  kvtest::SoftHsmToken token;
  sdtest::TempFolder dir;
  const CardSettings s = noticeOffSettings(token, dir);
  // Keeps its own copy of the characters during the login, because the buffer it is handed may be
  // wiped afterwards.
  struct SeenLibrary : LoggedLibrary {
    int login(char* pin) override {
      seen = pin;
      return LoggedLibrary::login(pin);
    }
    std::string seen;
  };
  // One PIN that logs in and one that fails, both eight characters long, so the same eight zeros
  // are expected in both rounds.
  for (const char* pinText : {kvtest::kPin, "87654321"}) {
    SeenLibrary lib;
    CardSession session(s, nullptr, lib);
    session.setToday(signerEnd().addDays(5));
    QString pin = QString::fromLatin1(pinText);
    // A QString copy shares its characters until one side is changed. If the wipe first made a
    // private copy of pin, this one would still hold the digits and the last check would fail.
    const QString shared = pin;
    QString message;
    // The result is left unchecked because the second PIN is meant to fail; only the wiping counts
    // here.
    session.run(pin, signerPem(), [] { return 0; }, message);
    // Shows that the card received the real PIN, so the zeros were written after the login and not
    // before it.
    EXPECT_EQ(lib.seen, pinText);
    EXPECT_TRUE(pin.isEmpty()) << pinText;
    // The caller's string ends up empty, while the shared copy keeps its length of eight and holds
    // only zero characters.
    EXPECT_EQ(shared, QString(8, QChar(0))) << pinText << ": a copy still holds the PIN";
  }
}

}  // namespace
