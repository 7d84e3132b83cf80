// Library state, the error texts and the log line format.
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "KvState.h"
#include "KvTestSupport.h"
#include "kvcrypto.h"

namespace {

// Each row pairs a code given to kvSetErr with the exact text kvGetErrDescr must return. The code
// is 64 bits wide so that the all-ones row can be held as well.
struct TextCase {
  uint64_t code;
  const char* text;
};

// Codes with a text of their own stand beside codes without one, which fall back to the generic
// sentence with the code in lower-case, unpadded hex: 4800 is shown as 0x12c0. The neighbours 4700
// and 4900 do have a text, so a lookup by range would fail here.
TEST(KvErrorText, EveryCodeSpaceGivesItsText) {
  const TextCase cases[] = {
      {0, "Errore nell'applicazione, codice: 0x0"},
      {0x1, "CKR_CANCEL"},
      {0x7, "CKR_ARGUMENTS_BAD"},
      {0xA0, "PIN errato"},
      {0xA1, "CKR_PIN_INVALID"},
      {0xA4, "PIN bloccato"},
      {0x130, "Errore nell'applicazione, codice: 0x130"},
      {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
      {0x80000000, "CKR_VENDOR_DEFINED"},
      {4000, "Errore nel formato MIME passato dall'applicativo client alla servlet"},
      {4700, "Errori interni dovuti alla libreria MIME"},
      {4900, "Errori interni dovuti alla libreria MIME"},
      {4800, "Errore nell'applicazione, codice: 0x12c0"},
      {0x90000001, "Formato di input errato per l'oggetto specificato"},
      {0x9000003E, "Errore nell'applicazione, codice: 0x9000003e"},
      {0x90000045, "ATR non trovato"},
      {0x90000066, "Token gi\xc3\xa0 inizializzato"},
      {0x9000006C, "Errore nell'operazione di controfirma"},
      {0x9000006D, "Errore nella scrittura del file firmato"},
      {0x9000006E, "Il file \xc3\xa8 stato modificato durante la firma: firma non eseguita"},
      {0x90000071, "Servizio senza risposta valida"},
      {0x90000072, "Errore nell'applicazione, codice: 0x90000072"},
      {0x8010000A, "Errore nell'applicazione, codice: 0x8010000a"},  // a PC/SC code
      {0xFFFFFFFFFFFFFFFFull, "Errore nell'applicazione, codice: 0xffffffffffffffff"},
  };
  for (const TextCase& c : cases) {
    // kvSetErr stores the code that the three getters read back, so it has to run before them in
    // every round. The getters return long, hence the casts: with a 64-bit long the all-ones code
    // compares as -1.
    kvSetErr(c.code);
    EXPECT_STREQ(kvGetErrDescr(), c.text) << "code 0x" << std::hex << c.code;
    EXPECT_EQ(kvLastErrno(), static_cast<long>(c.code));
    EXPECT_EQ(kvGetErrNum(), static_cast<long>(c.code));
  }
}

TEST(KvErrorText, LastErrorCopiesTextAndByteLength) {
  const uint64_t codes[] = {0x90000060, 0x90000025, 0xA0, 0};
  for (uint64_t code : codes) {
    kvSetErr(code);
    std::string expected = kvGetErrDescr();
    char buffer[255];
    // The buffer is filled with 'x' and holds no zero, so the string comparison succeeds only if
    // kvLastError writes the terminator itself. The length starts at -5 to show that it is set,
    // even for code 0.
    std::memset(buffer, 'x', sizeof buffer);
    int length = -5;
    EXPECT_EQ(kvLastError(buffer, length), 0);
    EXPECT_STREQ(buffer, expected.c_str());
    EXPECT_EQ(length, static_cast<int>(expected.size())) << "code 0x" << std::hex << code;
  }
  // 0x90000060 holds "è", two bytes in UTF-8; 0x90000025 is the longest text.
  kvSetErr(0x90000060);
  char buffer[255];
  int length = 0;
  kvLastError(buffer, length);
  EXPECT_EQ(length, 42);
  kvSetErr(0x90000025);
  kvLastError(buffer, length);
  EXPECT_EQ(length, 78);
}

TEST(KvLogLine, DateTimeOperationAndText) {
  // The log size is taken before the call, so that lines written by earlier tests cannot satisfy
  // the pattern.
  size_t before = kvtest::logSize();
  // This needs a process without an open session: kvGetSlot then answers -1, sets 0x90000036 and
  // writes the log line checked below.
  EXPECT_EQ(kvGetSlot(), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000036));
  std::string added = kvtest::logSince(before);
  // The pattern fixes the layout and the closing newline, not the order of day and month, as both
  // are two digits. It is searched for, not matched whole, so other lines around it are accepted.
  std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : kvGetSlot Token not initialized\n)");
  EXPECT_TRUE(std::regex_search(added, line)) << "log lines written: " << added;
}

TEST(KvLogLine, ReturnCodeForms) {
  // kvRvText writes "0x0" and then the plain hex digits, so the width varies: 0x101 gives 0x0101
  // and 0xA0 gives 0x0a0. kvRcText adds no zero and no blank after the colon.
  EXPECT_EQ(kvRvText("C_Logout", 0x101).toStdString(), "C_Logout, retcode: 0x0101");
  EXPECT_EQ(kvRvText("C_Login", 0xA0).toStdString(), "C_Login, retcode: 0x0a0");
  EXPECT_EQ(kvRcText("SCardConnect", 0x8010000C).toStdString(), "SCardConnect, retcode:0x8010000c");
}

TEST(KvKeyIdentifier, FitsOrIsRefused) {
  // 31 characters and the terminator fill the 32-byte field exactly, which makes this the longest
  // identifier accepted.
  std::string fits(31, 'A');
  setCKAID(fits.data());
  EXPECT_STREQ(getCKAID(), fits.c_str());

  // 32 characters and more would run past the 32-byte field: refused, and the
  // previous identifier is not left in place for a later signature.
  std::string tooLong(32, 'B');
  // The last error is cleared first, so the 0x90000021 below must come from the refused
  // identifier.
  kvSetErr(0);
  setCKAID(tooLong.data());
  EXPECT_STREQ(getCKAID(), "");
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000021));

  char id[] = "0102";
  setCKAID(id);
  EXPECT_STREQ(getCKAID(), "0102");
  // A null pointer empties the identifier; "0102" from the call before does not survive it.
  setCKAID(nullptr);
  EXPECT_STREQ(getCKAID(), "");
}

TEST(KvSigningTime, ValueKeepsItsTerminator) {
  char utc[] = "261221113000Z";
  kvSetPKCS7SigningTimeValue(utc);
  EXPECT_STREQ(kvState().signingTime, "261221113000Z");
  // Both setters write the same signingTime field. A value with a four-digit year is cut after 15
  // characters, its final Z included, so "_extra" is dropped and the terminator still follows.
  char longer[] = "20261221113000Z_extra";
  kvSetPkcs7SigningTimeValue(longer);
  EXPECT_STREQ(kvState().signingTime, "20261221113000Z");
  kvSetPKCS7SigningTime(true);
  EXPECT_TRUE(kvState().PKCS7SigningTime);
  kvSetPKCS7SigningTime(0);
  EXPECT_FALSE(kvState().PKCS7SigningTime);
  // The flag is kept as a truth value: 7 turns it on just as true does.
  kvSetPKCS7SigningTime(7);
  EXPECT_TRUE(kvState().PKCS7SigningTime);
}

TEST(KvTextHelpers, SplitmeAndUpperCase) {
  // A newline follows every 72 characters and also the remainder: 144 characters give two lines
  // and no empty third, 73 give a line of 72 and a line of one. Empty text gets no newline.
  EXPECT_EQ(splitme(QString(144, QLatin1Char('a'))), QString(72, QLatin1Char('a')) + "\n" + QString(72, 'a') + "\n");
  EXPECT_EQ(splitme(QString(73, QLatin1Char('b'))), QString(72, QLatin1Char('b')) + "\n" + "b\n");
  EXPECT_EQ(splitme(QString()), QString());
  char text[] = "abc-xyz 09";
  make_upper_case(text);
  EXPECT_STREQ(text, "ABC-XYZ 09");
}

TEST(KvPasswordCallback, GivenPasswordIsCopiedWithoutTerminator) {
  pw_cb_data data = {"segreto", nullptr};
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // The result is the number of bytes copied. The eighth byte is still 'x' afterwards, so callers
  // must use the returned length and not look for a terminator.
  EXPECT_EQ(password_callback(buffer, sizeof buffer, 0, &data), 7);
  EXPECT_EQ(std::string(buffer, 8), "segretox");
  // A password longer than the buffer is cut to the size given: four bytes of seven, and the
  // result is 4.
  EXPECT_EQ(password_callback(buffer, 4, 0, &data), 4);
  EXPECT_EQ(std::string(buffer, 4), "segr");
  EXPECT_EQ(setup_ui_method(), 0);
  EXPECT_NE(kvState().ui_method, nullptr);
  destroy_ui_method();
  EXPECT_EQ(kvState().ui_method, nullptr);
}

}  // namespace

namespace {

TEST(KvShellExecute, RunsTheCommandAndAlwaysAnswersZero) {
  orvotest::TempDir dir;
  std::string made = dir.file("made");
  // The quotes keep the path one argument even when the temporary folder's name has a blank in it.
  std::string line = "touch \"" + made + "\"";  // split like a command line, no shell
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvShellExecute(line.data()), 0);
  // The file is looked for right after the call, so this holds only if kvShellExecute waits for
  // the program to end.
  EXPECT_EQ(access(made.c_str(), F_OK), 0) << line;
  EXPECT_NE(kvtest::logSince(before).find("kvShellExecute " + line + "\n"), std::string::npos);
  char failing[] = "false";
  // A program that exits with a failure, and below one that does not exist, still give 0, so the
  // result tells a caller nothing about the outcome.
  EXPECT_EQ(kvShellExecute(failing), 0);
  char missing[] = "/nonexistent/program --flag";
  EXPECT_EQ(kvShellExecute(missing), 0);
}

}  // namespace
