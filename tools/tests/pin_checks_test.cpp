// The PIN programs' check order and device sequence, with a recording device in
// place of the library: which box each case ends in, and what reached the device.
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "Exception.h"
#include "PinDialog.h"
#include "ToolsTestSupport.h"

using namespace toolstest;
using tools::PinKind;

namespace {

// Stands in for the card: it answers with preset values and appends each open, login, change and
// finalize call, with its arguments, to calls in order. A test sets the return values first, lets
// the dialog or runDevice drive the device, then compares calls. Use a new one for each case,
// since calls is never cleared.
class FakeDevice : public tools::CardDevice {
 public:
  // Zero means success. One value serves both ways of opening, one both logins, and changeRv both
  // setPin and initPin, so a case picks the step that fails, not the method.
  int openRv = 0, loginRv = 0, changeRv = 0;
  // Handed out by lastError only. The return values say that a step failed; this number says why
  // and selects the message.
  long errorNumber = 0;
  QStringList calls;
  int openToken(const QByteArray& module, unsigned long slot) override {
    calls << QStringLiteral("openToken %1 %2").arg(QString::fromLocal8Bit(module)).arg(slot);
    return openRv;
  }
  // Records the reader but not the second argument, so a test cannot tell from calls what was
  // passed there.
  int openCard(const QByteArray& reader, const QByteArray&) override {
    calls << "openCard " + QString::fromLocal8Bit(reader);
    return openRv;
  }
  int login(const QByteArray& p) override { calls << "login " + p; return loginRv; }
  int loginSO(const QByteArray& p) override { calls << "loginSO " + p; return loginRv; }
  // The old PIN comes first in the record, so swapped arguments would show up as "setPin 11112222
  // 12345678".
  int setPin(const QByteArray& o, const QByteArray& n) override { calls << "setPin " + o + " " + n; return changeRv; }
  int initPin(const QByteArray& n) override { calls << "initPin " + n; return changeRv; }
  void finalize() override { calls << "finalize"; }
  // Leaves no trace in calls, so the expected sequences do not show when the error is asked for.
  // The text is fixed, which lets a test see whether a message quotes the library or uses wording
  // of its own.
  void lastError(QByteArray& text, long& number) override {
    text = "testo della libreria";
    number = errorNumber;
  }
};

// The three entries in field order (current PIN or PUK, new one, repetition) and the one box they
// must end in.
struct CheckCase {
  PinKind kind;
  const char* a;
  const char* b;
  const char* c;
  const char* title;
  const char* text;
  QMessageBox::StandardButton button;
};

// Typing goes through the fields' validator as a user's keys would.
void typeInto(QLineEdit* field, const char* text) {
  field->clear();
  // Key clicks are used because setText() does not consult the validator; a refused key just
  // leaves the field as it was.
  QTest::keyClicks(field, QString::fromUtf8(text));
}

TEST(PinChecks, EveryRefusalBoxAndNothingReachesTheDevice) {
  using QMB = QMessageBox;
  // Within each kind the rows follow the order of the checks, and each row passes the checks
  // before its own. "12344321" typed three times is both equal to the old PIN and its own reverse,
  // so its box shows that equality is tested first. "123456789" must stay nine digits long in the
  // field: cut to eight it would match the new PIN and end in another box.
  const std::vector<CheckCase> cases = {
      {PinKind::PinChange, "", "12345678", "12345678", "Cambio pin", "Il PIN attuale non è valorizzato", QMB::Ok},
      {PinKind::PinChange, "1234567", "12345678", "12345678", "Cambio pin", "Il PIN deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PinChange, "123456789", "12345678", "12345678", "Cambio pin", "Il PIN deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PinChange, "12345678", "", "", "Cambio pin", "Il PIN nuovo non è valorizzato", QMB::Ok},
      {PinKind::PinChange, "12345678", "1234", "1234", "Cambio pin", "Il PIN nuovo deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PinChange, "12345678", "11112222", "", "Cambio pin", "Il PIN nuovo non è stato ripetuto", QMB::Ok},
      {PinKind::PinChange, "12345678", "11112222", "11112223", "Cambio pin", "Il PIN nuovo non è stato ripetuto correttamente", QMB::Ok},
      {PinKind::PinChange, "12344321", "12344321", "12344321", "Cambio pin", "Il PIN nuovo è uguale al PIN vecchio", QMB::Ok},
      {PinKind::PinChange, "12345678", "87654321", "87654321", "Cambio pin", "Il PIN nuovo non può essere uguale al PIN vecchio invertito", QMB::Ok},
      // A sign or separators never reach the field: "+1234567" is seven digits.
      {PinKind::PinChange, "+1234567", "12345678", "12345678", "Cambio pin", "Il PIN deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PinChange, " 1234567 ", "12345678", "12345678", "Cambio pin", "Il PIN deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PukChange, "", "", "", "Cambio PUK", "Il PUK attuale non è valorizzato", QMB::Ok},
      {PinKind::PukChange, "141006540", "12345678", "12345678", "Cambio PUK", "Il PUK deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PukChange, "12345678", "", "", "Cambio PUK", "Il PUK nuovo non è valorizzato", QMB::Ok},
      {PinKind::PukChange, "12345678", "1234567", "1234567", "Cambio PUK", "Il PUK nuovo deve essere lungo 8 caratteri", QMB::Ok},
      {PinKind::PukChange, "12345678", "11112222", "", "Cambio PUK", "Il PUK nuovo non è stato ripetuto", QMB::Ok},
      {PinKind::PukChange, "12345678", "11112222", "21112222", "Cambio PUK", "Il PUK nuovo non è stato ripetuto correttamente", QMB::Ok},
      {PinKind::PukChange, "12345678", "12345678", "12345678", "Cambio PUK", "Il PUK nuovo è uguale al PUK vecchio", QMB::Ok},
      {PinKind::PukChange, "12345678", "87654321", "87654321", "Cambio PUK", "Il PUK nuovo non può essere uguale al PUK vecchio invertito", QMB::Ok},
      {PinKind::PinUnblock, "", "12345678", "12345678", "Sblocco PIN", "Non è valorizzato il PUK del Dispositivo di Firma", QMB::Close},
      {PinKind::PinUnblock, "1234567", "12345678", "12345678", "Sblocco PIN", "Il PUK del Dispositivo di Firma deve essere lungo 8 caratteri", QMB::Close},
      {PinKind::PinUnblock, "12345678", "", "", "Sblocco PIN", "Il PIN del Dispositivo di Firma non è valorizzato", QMB::Close},
      {PinKind::PinUnblock, "12345678", "123456789", "123456789", "Sblocco PIN", "Il PIN del Dispositivo di Firma deve essere lungo 8 caratteri", QMB::Close},
      {PinKind::PinUnblock, "12345678", "11112222", "", "Sblocco PIN", "Il PIN del Dispositivo di Firma non è stato ripetuto", QMB::Close},
      {PinKind::PinUnblock, "12345678", "11112222", "11112221", "Sblocco PIN", "Il PIN del Dispositivo di Firma non è stato ripetuto correttamente", QMB::Close},
  };
  QTemporaryDir dir;
  const QString ini = dir.filePath("signdesk.ini");
  writeFile(ini, "[Settings]\nreader=R\n");
  for (const auto& c : cases) {
    BoxRecorder boxes;
    FakeDevice device;
    // The dialog works on the fake through a plain pointer, so device is declared first and
    // outlives it. No atr.ini is ever written in this folder, and these checks do not need one.
    tools::PinDialog dialog(c.kind, ini, dir.filePath("atr.ini"), nullptr, &device);
    typeInto(dialog.field(0), c.a);
    typeInto(dialog.field(1), c.b);
    typeInto(dialog.field(2), c.c);
    // Emitting the signal runs whatever is connected to OK, without showing the dialog or clicking
    // a button.
    emit dialog.buttonBox()->accepted();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.text;
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical) << c.text;
    EXPECT_EQ(str(boxes.seen[0].title), c.title) << c.text;
    EXPECT_EQ(str(boxes.seen[0].text), c.text);
    EXPECT_EQ(boxes.seen[0].button, c.button) << c.text;
    // Not even an open may be recorded: a refused entry has to stop before the device, where a
    // wrong PIN could use up a try.
    EXPECT_TRUE(device.calls.isEmpty()) << c.text << ": " << str(device.calls.join(", "));
    // An accepted dialog would give 1; after a refusal it must not count as accepted.
    EXPECT_EQ(dialog.result(), 0) << c.text;
  }
}

TEST(PinChecks, PinEqualToPukPassesTheUnblockChecks) {
  // A false result means that no check refused the entries. The first one here is the PUK, so a
  // new PIN equal to it, or to its reverse as in the next call, is allowed; the change of a PIN or
  // PUK refuses both.
  EXPECT_FALSE(tools::checkEntries(PinKind::PinUnblock, "12345678", "12345678", "12345678"));
  EXPECT_FALSE(tools::checkEntries(PinKind::PinUnblock, "12345678", "87654321", "87654321"));
}

TEST(PinChecks, PinChangeChecksTheSettingsFileAtOk) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("signdesk.ini");
  // An empty file is enough for the constructor, which throws when the file is missing.
  writeFile(ini, "");
  BoxRecorder boxes;
  FakeDevice device;
  tools::PinDialog dialog(PinKind::PinChange, ini, dir.filePath("atr.ini"), nullptr, &device);
  // Removed only after the dialog exists, so the missing file can be noticed at OK and no earlier.
  // The entries typed below are valid, which leaves the file as the only reason for a box.
  QFile::remove(ini);
  typeInto(dialog.field(0), "12345678");
  typeInto(dialog.field(1), "11112222");
  typeInto(dialog.field(2), "11112222");
  emit dialog.buttonBox()->accepted();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(str(boxes.seen[0].title), "Cambio pin");
  EXPECT_EQ(str(boxes.seen[0].text), "Errore nella lettura del file .ini");
  EXPECT_TRUE(device.calls.isEmpty());
}

TEST(PinChecks, MissingSettingsFileRefusesTheDialog) {
  QTemporaryDir dir;
  for (PinKind kind : {PinKind::PinChange, PinKind::PukChange, PinKind::PinUnblock}) {
    try {
      tools::PinDialog dialog(kind, dir.filePath("none.ini"), dir.filePath("atr.ini"));
      // Reached only if the constructor returns normally; without it a dialog that opens in spite
      // of the missing file would let the test pass.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(str(e.getMessage()), "Errore nella lettura del file di inizializzazione");
    }
  }
}

// The answers preset in the fake device, then the outcome that runDevice must return and the calls
// it must have made, joined with "|".
struct DeviceCase {
  const char* name;
  PinKind kind;
  int openRv, loginRv, changeRv;
  long errorNumber;
  const char* title;
  const char* text;
  const char* calls;
};

TEST(PinDevice, SequenceAndTexts) {
  const char* attention =
      "\n\nATTENZIONE:\nL'errore potrebbe indicare che il Dispositivo di Firma inserito ha il PIN di Carta\n"
      "diverso dal PIN di Firma Digitale.\nUtilizzare l'opzione di menu \"PIN di Firma\" settando la voce "
      "\"Due PIN\";\npoi riprovare il cambio PIN digitando i PIN quando richiesti.";
  // Has to stay a named string that outlives the table, because two rows keep only its c_str()
  // pointer.
  const std::string incorrectChange =
      std::string("Impossibile effettuare l'operazione di Cambio PIN\ntesto della libreria") + attention;
  // The same error number reads differently at each step: 0xA0 gives "PIN ERRATO" at login, the
  // library's text plus the two-PIN warning at setPin, and the library's text alone at initPin. A
  // failed open is followed by neither login nor finalize, while every failure after a successful
  // open still ends in finalize. A PUK change that fails at setPin is titled "Cambio PIN", unlike
  // its other boxes.
  const std::vector<DeviceCase> cases = {
      {"open fails", PinKind::PinChange, 1, 0, 0, 0x30, "Cambio PIN",
       "Errore nell'inizializzazione del Dispositivo di Firma\ntesto della libreria", "openToken /m.so 2"},
      {"pin incorrect", PinKind::PinChange, 0, 1, 0, 0xA0, "Cambio PIN",
       "Impossibile effettuare l'operazione di Login!\nPIN ERRATO", "openToken /m.so 2|login 12345678|finalize"},
      {"pin locked", PinKind::PinChange, 0, 1, 0, 0xA4, "Cambio PIN",
       "Impossibile effettuare l'operazione di Login!\nPIN BLOCCATO: Sbloccare il Dispositivo di Firma",
       "openToken /m.so 2|login 12345678|finalize"},
      {"login other", PinKind::PinChange, 0, 1, 0, 0x05, "Cambio PIN",
       "Impossibile effettuare l'operazione di Login!\ntesto della libreria", "openToken /m.so 2|login 12345678|finalize"},
      {"set pin failed", PinKind::PinChange, 0, 0, 1, 0x06, "Cambio PIN",
       "Impossibile effettuare l'operazione di Cambio PIN\nPIN DI FIRMA DIGITALE BLOCCATO: Sbloccare il Dispositivo di Firma",
       "openToken /m.so 2|login 12345678|setPin 12345678 11112222|finalize"},
      {"set pin incorrect", PinKind::PinChange, 0, 0, 1, 0xA0, "Cambio PIN", incorrectChange.c_str(),
       "openToken /m.so 2|login 12345678|setPin 12345678 11112222|finalize"},
      {"pin changed", PinKind::PinChange, 0, 0, 0, 0, "Cambio PIN", "Cambio del PIN eseguito correttamente",
       "openToken /m.so 2|login 12345678|setPin 12345678 11112222|finalize"},
      {"puk incorrect", PinKind::PukChange, 0, 1, 0, 0xA0, "Cambio PUK",
       "Impossibile effettuare l'operazione di Login!\nPUK ERRATO", "openToken /m.so 2|loginSO 12345678|finalize"},
      {"puk locked", PinKind::PukChange, 0, 1, 0, 0xA4, "Cambio PUK",
       "Impossibile effettuare l'operazione di Login!\nPUK BLOCCATO: il Dispositivo di Firma non è più utilizzabile",
       "openToken /m.so 2|loginSO 12345678|finalize"},
      {"puk change fails", PinKind::PukChange, 0, 0, 1, 0xA0, "Cambio PIN", incorrectChange.c_str(),
       "openToken /m.so 2|loginSO 12345678|setPin 12345678 11112222|finalize"},
      {"puk changed", PinKind::PukChange, 0, 0, 0, 0, "Cambio PUK", "Cambio del PUK eseguito correttamente",
       "openToken /m.so 2|loginSO 12345678|setPin 12345678 11112222|finalize"},
      {"unblock puk locked", PinKind::PinUnblock, 0, 1, 0, 0xA4, "Sblocco PIN",
       "Impossibile effettuare l'operazione di Login!\nPUK BLOCCATO: il Dispositivo di Firma non è più utilizzabile",
       "openToken /m.so 2|loginSO 12345678|finalize"},
      {"init pin locked", PinKind::PinUnblock, 0, 0, 1, 0xA4, "Sblocco PIN",
       "Impossibile effettuare l'operazione di Sblocco Pin!\nPUK DS BLOCCATO: il Dispositivo di Firma non è più utilizzabile",
       "openToken /m.so 2|loginSO 12345678|initPin 11112222|finalize"},
      {"init pin other", PinKind::PinUnblock, 0, 0, 1, 0xA0, "Sblocco PIN",
       "Impossibile effettuare l'operazione di Sblocco Pin!\ntesto della libreria",
       "openToken /m.so 2|loginSO 12345678|initPin 11112222|finalize"},
      {"unblocked", PinKind::PinUnblock, 0, 0, 0, 0, "Sblocco PIN", "Sblocco del PIN eseguito correttamente",
       "openToken /m.so 2|loginSO 12345678|initPin 11112222|finalize"},
  };
  for (const auto& c : cases) {
    FakeDevice device;
    device.openRv = c.openRv;
    device.loginRv = c.loginRv;
    device.changeRv = c.changeRv;
    device.errorNumber = c.errorNumber;
    // Both a module and a reader are filled in below, yet every row expects openToken: a named
    // module takes precedence over the reader.
    tools::DeviceChoice where;
    where.module = "/m.so";
    where.slot = 2;
    where.reader = "R";
    const tools::Outcome o = tools::runDevice(c.kind, where, "12345678", "11112222", device);
    EXPECT_EQ(str(o.title), c.title) << c.name;
    EXPECT_EQ(str(o.text), c.text) << c.name;
    EXPECT_EQ(str(device.calls.join("|")), c.calls) << c.name;
    // Works because every failing row carries a non-zero error number: "pin incorrect" has openRv
    // 0 but 0xA0, so done must be false.
    EXPECT_EQ(o.done, c.errorNumber == 0 && c.openRv == 0) << c.name;
    // The button tells the outcomes apart as well: Close after success, Ok after a failure.
    EXPECT_EQ(o.button, o.done ? QMessageBox::Close : QMessageBox::Ok) << c.name;
  }
}

TEST(PinDevice, CardModeWithoutModuleAndLongModuleRefused) {
  FakeDevice device;
  tools::DeviceChoice where;
  where.reader = "Virtual PCD 00 00";
  // With no module set, the reader decides and the card is opened. The outcome is not looked at,
  // only the first call.
  tools::runDevice(PinKind::PinChange, where, "12345678", "11112222", device);
  // value(0) gives an empty string when nothing was recorded, so the check fails cleanly where an
  // index would be out of range.
  EXPECT_EQ(str(device.calls.value(0)), "openCard Virtual PCD 00 00");

  FakeDevice device2;
  where.module = QString(64, QLatin1Char('m'));
  // The reader is still set from the first part, so this also shows that a module path of 64
  // characters is refused outright and does not fall back to the card.
  const tools::Outcome o = tools::runDevice(PinKind::PinUnblock, where, "12345678", "11112222", device2);
  EXPECT_TRUE(device2.calls.isEmpty());
  // rfind with position 0 tests for a prefix; what follows the first line of the message is left
  // open.
  EXPECT_EQ(str(o.text).rfind("Errore nell'inizializzazione del Dispositivo di Firma\n", 0), 0u) << str(o.text);
  where.module = QString(63, QLatin1Char('m'));
  FakeDevice device3;
  tools::runDevice(PinKind::PinUnblock, where, "12345678", "11112222", device3);
  // At 63 characters, the longest length accepted, the whole unblock runs: openToken, loginSO,
  // initPin and finalize make the four calls.
  EXPECT_EQ(device3.calls.size(), 4);
}

}  // namespace
