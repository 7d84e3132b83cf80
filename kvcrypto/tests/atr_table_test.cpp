// The ATR table atr.ini: patterns with "_" wildcards, the module line, the national
// services card flag, and tables that are missing or malformed.
#include <string>

#include <gtest/gtest.h>

#include "KvState.h"
#include "KvTestSupport.h"
#include "kvcrypto.h"

namespace {

// A 25-byte ATR of the INCARD national services card family and one that is not.
const char* const kCnsAtr = "3bff1800ff8131fe55006b020902000101434e531031809f01";
// Twenty bytes, so 40 characters: the "other card" row replaces the last three with wildcards and
// must leave the flag off, which shows that a wildcard match alone does not raise it.
const char* const kOtherAtr = "3b8f8001804f0ca000000306030001000000006a";

// One table and one lookup. The module is compared when result is 0; for -1 the caller's string
// must stay as it was, so those rows leave it empty.
struct TableCase {
  const char* name;
  std::string table;
  std::string atr;
  int result;
  const char* module;
  bool cns;
};

// The literal is split because a hex escape takes in as many hex digits as follow it: written in
// one piece, the "a" of "atr=" would become part of the escape before it.
const char kGarbage[] = "\x00" "\xff" "\x01" "atr=" "\x00" "\n" "\x80" "\x81" "\n";
const char kZeroInLine[] = "atr=3bff1800\0junk\nlib=/z.so\n";
// The size comes from sizeof, since the text holds zero bytes that would end a plain string
// conversion; the 1 taken off is the literal's own terminator.
std::string bytes(const char* text, size_t size) { return std::string(text, size - 1); }

// The pattern stays at 50 characters, 48 fixed and two wildcards in the last byte's place. The
// rows with the exact ATR and with 52 characters differ from it by just that.
std::string cnsPattern() {
  std::string p = kCnsAtr;
  p[48] = '_';
  p[49] = '_';
  return p;
}

TEST(KvAtrTable, LookupCases) {
  const TableCase cases[] = {
      {"wildcard", "ATR=3BFF18__\nlib=/usr/lib/libx.so\n", "3bff1800", 0, "/usr/lib/libx.so", false},
      {"upper-case atr argument", "atr=3bff1800\nlib=/usr/lib/liby.so\n", "3BFF1800", 0, "/usr/lib/liby.so", false},
      {"blanks around lines", "   atr=3bff18__   \n\t lib= /usr/lib/Lib Z.so  \n", "3bff1800", 0, "/usr/lib/Lib Z.so",
       false},
      {"other length never matches", "atr=3bff18\nlib=/a.so\natr=3bff1800__\nlib=/b.so\n", "3bff1800", -1, "", false},
      {"first entry wins", "atr=3bff____\nlib=/first.so\natr=3bff1800\nlib=/second.so\n", "3bff1800", 0,
       "/first.so", false},
      {"module key not read", "atr=3bff1800\npath/usr/lib/x.so\n", "3bff1800", 0, "/usr/lib/x.so", false},
      {"match on the last line", "atr=0011\nlib=/x.so\natr=3bff1800", "3bff1800", 0, "", false},
      {"comments and other keys skipped", "; card table\n[cards]\nname=3bff1800\nATR=3bff1800\nlib=/ok.so\n",
       "3bff1800", 0, "/ok.so", false},
      {"cns pattern sets the flag", "atr=" + cnsPattern() + "\nlib=/cns.so\n", kCnsAtr, 0, "/cns.so", true},
      {"exact cns entry does not", std::string("atr=") + kCnsAtr + "\nlib=/cns.so\n", kCnsAtr, 0, "/cns.so", false},
      {"52-character pattern does not", "atr=" + cnsPattern() + "__\nlib=/cns.so\n", std::string(kCnsAtr) + "00",
       0, "/cns.so", false},
      {"other card", "atr=" + std::string(kOtherAtr).substr(0, 37) + "___\nlib=/other.so\n", kOtherAtr, 0,
       "/other.so", false},
      {"nothing matches", "atr=3bff1801\nlib=/x.so\n", "3bff1800", -1, "", false},
      {"empty table", "", "3bff1800", -1, "", false},
      {"binary garbage", bytes(kGarbage, sizeof kGarbage), "3bff1800", -1, "", false},
      {"zero byte ends a line", bytes(kZeroInLine, sizeof kZeroInLine), "3bff1800", 0, "/z.so", false},
  };
  for (const TableCase& c : cases) {
    orvotest::TempDir dir;
    std::string path = dir.file("atr.ini");
    orvotest::writeFile(path, c.table);
    QString atr = QString::fromStdString(c.atr);
    QString module = QStringLiteral("unchanged");
    // The flag starts as the opposite of what the row expects, so a lookup that forgot to write it
    // would fail in either direction.
    kvState().isCNSINCARD = !c.cns;
    int rc = atr2lib(QString::fromStdString(path), atr, module);
    EXPECT_EQ(rc, c.result) << c.name;
    EXPECT_EQ(atr, QString::fromStdString(c.atr).toLower()) << c.name << ": the ATR is lower-cased in place";
    if (rc == 0) {
      EXPECT_EQ(module.toStdString(), c.module) << c.name;
      EXPECT_EQ(kvIsCNSINCARD(), c.cns ? 1 : 0) << c.name;
      // Failing rows come before successful ones in the table, so this also shows that a success
      // clears the code they left.
      EXPECT_EQ(kvLastErrno(), 0) << c.name;
    } else {
      EXPECT_EQ(module.toStdString(), "unchanged") << c.name;
      EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000045)) << c.name;
      EXPECT_EQ(kvIsCNSINCARD(), 0) << c.name;
    }
  }
}

// A file that cannot be opened gives the same result and code as a table without a match, and it
// too must clear a flag left by an earlier card.
TEST(KvAtrTable, MissingTable) {
  QString atr = QStringLiteral("3bff1800");
  QString module;
  kvState().isCNSINCARD = true;
  EXPECT_EQ(atr2lib(QStringLiteral("/nonexistent/atr.ini"), atr, module), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000045));
  EXPECT_EQ(kvIsCNSINCARD(), 0);
}

}  // namespace
