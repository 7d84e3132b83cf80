// The settings-password scrambler against openssl enc (3DES EDE CBC without
// padding over the zero-completed password), and its edge cases.
#include <string>

#include <gtest/gtest.h>

#include <QString>

#include "TestSupport.h"
#include "kvcrypto.h"

namespace {

// openssl's enciphering of the password completed with zeros to whole blocks, in hex.
std::string opensslHex(const std::string& password) {
  // Gives the expected value from an independent implementation, so an error made alike in
  // enciphering and deciphering would still show.
  orvotest::TempDir dir;
  std::string plain = password;
  // Rounds up to whole 8-byte blocks: 9 characters become 16 bytes, while 8 stay 8 and get no
  // extra block. With -nopad, openssl rejects a length that isn't a multiple of 8.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  orvotest::writeFile(dir.file("plain"), plain);
  // xxd breaks its output into lines, so tr joins them into one run of digits.
  orvotest::CommandResult r = orvotest::run("openssl enc -des-ede3-cbc -nopad -K " + std::string(KV_TEST_PWD_KEY) +
                                            " -iv " + KV_TEST_PWD_IV + " -in '" + dir.file("plain") + "' | xxd -p | tr -d '\\n'");
  EXPECT_EQ(r.status, 0);
  return r.output;
}

TEST(Scrambler, EqualsOpensslEncAndReadsBack) {
  const std::string passwords[] = {"a", "segreto", "12345678", "123456789", "Pa$$w0rd con spazi",
                                   "\xe0\xe8\xec\xf2\xf9 latin-1", std::string(120, 'x')};
  // The lengths fall below, on and just above a block boundary. The accented text must be
  // enciphered as Latin-1, one byte a character; UTF-8 would give other bytes than openssl is fed.
  for (const std::string& password : passwords) {
    QString stored;
    ASSERT_EQ(kvCryptPwd(QString::fromLatin1(password.c_str()), stored), 0) << password;
    EXPECT_EQ(stored.toStdString(), opensslHex(password)) << password;
    // Each 8-byte block gives 16 hex digits, so "123456789" takes two blocks and 32 digits.
    EXPECT_EQ(static_cast<size_t>(stored.size()), (password.size() + 7) / 8 * 16) << password;
    QString back;
    ASSERT_EQ(kvDecryptPwd(stored, back), 0) << password;
    EXPECT_EQ(back.toLatin1().toStdString(), password);
  }
}

TEST(Scrambler, LongestPasswordReadsBackAndLongerIsRefused) {
  std::string longest(254, 'k');
  QString stored;
  ASSERT_EQ(kvCryptPwd(QString::fromLatin1(longest.c_str()), stored), 0);
  // 254 characters fill up to 256 bytes, which is 512 digits, the most that kvDecryptPwd takes.
  EXPECT_EQ(stored.size(), 512);
  EXPECT_EQ(stored.toStdString(), opensslHex(longest));
  QString back;
  ASSERT_EQ(kvDecryptPwd(stored, back), 0);
  EXPECT_EQ(back.toStdString(), longest);

  QString untouched = QStringLiteral("prima");
  // 255 characters would also fit in 256 bytes, so the limit is on the password's length and not
  // on its blocks. The output stays as it was.
  EXPECT_EQ(kvCryptPwd(QString(255, QLatin1Char('k')), untouched), -1);
  EXPECT_EQ(untouched, QStringLiteral("prima"));
}

TEST(Scrambler, EdgeCases) {
  QString eight;
  ASSERT_EQ(kvCryptPwd(QStringLiteral("abcdefgh"), eight), 0);
  // Appends after what the output held.
  QString appended = QStringLiteral("XY");
  ASSERT_EQ(kvCryptPwd(QStringLiteral("abcdefgh"), appended), 0);
  EXPECT_EQ(appended, QStringLiteral("XY") + eight);
  // An empty password gives nothing and -1.
  QString empty;
  EXPECT_EQ(kvCryptPwd(QString(), empty), -1);
  EXPECT_TRUE(empty.isEmpty());

  // A stored text whose plain text holds the character 6 is cut before it.
  std::string withSix = std::string("ab") + '\x06' + "cd";
  QString sixHex = QString::fromStdString(opensslHex(withSix));

  // The password field is what the output must hold afterwards, on failure as well as on success.
  struct Case {
    const char* what;
    QString stored;
    int result;
    QString password;
  };
  std::string upper = eight.toUpper().toStdString();
  QString nonHex = eight;
  nonHex[0] = QLatin1Char('z');  // read as the digit 0
  // Changing one digit garbles the whole deciphered block, so the expected text can't be written
  // down; it is taken from the same input with a real 0 in that place.
  QString zeroFirst = eight;
  zeroFirst[0] = QLatin1Char('0');
  QString zeroBack;
  kvDecryptPwd(zeroFirst, zeroBack);
  const Case cases[] = {
      {"upper-case digits", QString::fromStdString(upper), 0, QStringLiteral("abcdefgh")},
      {"character 6", sixHex, 0, QStringLiteral("ab")},
      {"non-hex digit reads as 0", nonHex, zeroBack.isEmpty() ? -1 : 0, zeroBack},
      {"empty", QString(), -1, QStringLiteral("keep")},
      {"all zero plain text", QString::fromStdString(opensslHex(std::string(8, '\0'))), -1, QString()},
      {"odd number of digits", eight.left(15), -1, QStringLiteral("keep")},
      {"not whole blocks", eight + QStringLiteral("00"), -1, QStringLiteral("keep")},
      {"over 512 digits", QString(528, QLatin1Char('a')), -1, QStringLiteral("keep")},
  };
  for (const Case& c : cases) {
    // Shows what happens to the output: malformed input leaves "keep" in place, an all-zero plain
    // text clears it although the result is -1, and success replaces it, unlike kvCryptPwd, which
    // appends. The 528 digits are 33 whole blocks, so only their number is refused.
    QString password = QStringLiteral("keep");
    EXPECT_EQ(kvDecryptPwd(c.stored, password), c.result) << c.what;
    EXPECT_EQ(password, c.password) << c.what;
  }
}

}  // namespace
