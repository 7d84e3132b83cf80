// X500Time against `date -u` and openssl's UTCTIME/GENTIME encoders, the
// 1950/2049 pivot, fractions, zones, the process-wide TZ rule and the prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "X500Time.h"
#include "values_support.h"

using namespace valuestest;

namespace {

// Runs date in UTC and in the C locale, so the answer depends neither on the TZ that some tests
// change nor on the user's language. The arguments go through a shell, so callers quote those with
// spaces. Trailing newlines and spaces are cut, to let the result be compared as it is.
std::string dateU(const std::string& args) {
  orvotest::CommandResult r = orvotest::run("LC_ALL=C date -u " + args);
  EXPECT_EQ(0, r.status) << "date -u " << args;
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
  return r.output;
}

// Works before 1970 too: "1950-01-01 00:00:00" gives -631152000. If date prints no number,
// std::stol throws and the test fails there.
long epochOf(const std::string& isoUtc) { return std::stol(dateU("-d '" + isoUtc + " UTC' +%s")); }

std::string textOf(const X500Time& t) { return str(t.getValue()); }

// Returns the time even when the result of unwrapASN1 is not the expected one: EXPECT only records
// the failure, and the caller's own checks still run.
X500Time decoded(const Bytes& der, bool expectOk = true) {
  X500Time t;
  auto in = bufferOf(der);
  EXPECT_EQ(expectOk, t.unwrapASN1(in.get()) != 0) << hex(der);
  return t;
}

}  // namespace

// Seconds to text and back, for both forms, against date and openssl.
TEST(X500Time, MatchesDateAndOpensslBothWays) {
  // Edges of days, years and the two-digit window: 86399 is the last second of 1 January 1970,
  // 946684799 the last of 1999, 951782400 the start of 29 February 2000, 2524607999 the last of
  // 2049 and -631152000 the first of 1950. None lies outside 1950 to 2049, so the same list serves
  // UTCTime, which has no century.
  const long seconds[] = {0, 86399, 946684799, 951782400, 1230768000, 2524607999L, -631152000L, 1798761600L};
  for (long s : seconds) {
    std::string at = "-d @" + std::to_string(s);
    X500Time utc;
    utc.setUTCValue(s);
    std::string utcText = dateU(at + " +%y%m%d%H%M%SZ");
    EXPECT_EQ(utcText, textOf(utc)) << s;
    // 23 is the ASN.1 tag number of UTCTime (0x17); GeneralizedTime, below, is 24 (0x18).
    EXPECT_EQ(23, utc.getFormat());
    Bytes utcDer = genstr("UTCTIME:" + utcText);
    EXPECT_EQ(hex(utcDer), hex(encode(utc))) << s;
    EXPECT_EQ(s, decoded(utcDer).getClockValue()) << utcText;

    X500Time gen;
    gen.setGeneralizedValue(s);
    std::string genText = dateU(at + " +%Y%m%d%H%M%SZ");
    EXPECT_EQ(genText, textOf(gen)) << s;
    EXPECT_EQ(24, gen.getFormat());
    Bytes genDer = genstr("GENTIME:" + genText);
    EXPECT_EQ(hex(genDer), hex(encode(gen))) << s;
    EXPECT_EQ(s, decoded(genDer).getClockValue()) << genText;
  }
}

TEST(X500Time, ReadsTextForms) {
  struct Case {
    const char* der;        // openssl generator spec, or raw hex when it starts with '#'
    const char* iso;        // the instant in UTC
    long fraction;
    const char* storedText;
  };
  // The year 49 is read as 2049 and 50 as 1950. A zone offset is subtracted to reach UTC: 12:00 at
  // +0100 is 11:00, and 12:00 at -0530 is 17:30. Fractions are in microseconds, so .5 is 500000,
  // and digits after the sixth are cut, not rounded: .1234567 gives 123456. The stored text stays
  // as received in every row, even with no zone or with trailing zeros.
  const Case cases[] = {
      {"UTCTIME:491231235959Z", "2049-12-31 23:59:59", 0, "491231235959Z"},
      {"UTCTIME:500101000000Z", "1950-01-01 00:00:00", 0, "500101000000Z"},
      {"UTCTIME:0801011200Z", "2008-01-01 12:00:00", 0, "0801011200Z"},
      {"UTCTIME:0801011200+0100", "2008-01-01 11:00:00", 0, "0801011200+0100"},
      {"UTCTIME:080101120000-0530", "2008-01-01 17:30:00", 0, "080101120000-0530"},
      {"GENTIME:20080101120000Z", "2008-01-01 12:00:00", 0, "20080101120000Z"},
      {"GENTIME:20080101120000.5Z", "2008-01-01 12:00:00", 500000, "20080101120000.5Z"},
      {"GENTIME:20080101120000.120Z", "2008-01-01 12:00:00", 120000, "20080101120000.120Z"},
      {"GENTIME:20080101120000.1234567Z", "2008-01-01 12:00:00", 123456, "20080101120000.1234567Z"},
      {"GENTIME:20080101120000+0200", "2008-01-01 10:00:00", 0, "20080101120000+0200"},
      {"#17 0C 303830313031313230303030", "2008-01-01 12:00:00", 0, "080101120000"},  // no zone
      {"#00 00 17 0B 303830313031313230305A", "2008-01-01 12:00:00", 0, "0801011200Z"},  // after an EOC pair
  };
  for (const Case& c : cases) {
    // The # is skipped before the rest is read as hex. Raw bytes serve for the input with no zone
    // and the one with zero bytes in front.
    Bytes der = c.der[0] == '#' ? unhex(c.der + 1) : genstr(c.der);
    X500Time t = decoded(der);
    EXPECT_EQ(epochOf(c.iso), t.getClockValue()) << c.der;
    EXPECT_EQ(c.fraction, t.getFraction()) << c.der;
    EXPECT_EQ(c.storedText, textOf(t)) << c.der;
    // The two zero bytes before the tag are skipped by the decoder and are not part of the time,
    // so they are taken off before comparing with the new encoding.
    Bytes plain = der;
    while (!plain.empty() && plain[0] == 0) plain.erase(plain.begin());
    EXPECT_EQ(hex(plain), hex(encode(t))) << "re-encoded as received: " << c.der;
  }
}

TEST(X500Time, UnreadableTimesFail) {
  const char* cases[] = {
      "17 06 393931333332",                          // "991332"
      "18 0D 3230303830313031313230305A",            // GeneralizedTime without seconds
      "17 0B 3939313333325A4142435A",                // "991332ZABCZ": fields missing
      "05 00",                                       // NULL in its place
      "04 0D 3038303130313132303030305A",            // wrong tag
      "17 0D 30383031",                              // truncated
      "",                                            // nothing at all
      // A zero byte would end the text: 080101120000Z and more, which the
      // encoding would lose. Refused rather than read as the time before it.
      "17 0F 3038303130313132303030305A0078",
      "17 0E 3038303130313132303030305A00",
      "18 11 32303038303130313132303030305A0031",
      "17 0E 30383031303131323030303000 5A",
      // Longer than the 26 characters a time holds: not cut to fit.
      "18 1B 32303038303130313132303030302E3132333435363738395A5A5A",
  };
  for (const char* c : cases) {
    X500Time t;
    // A valid time is set first, so the checks below prove that a failed decode overwrites the old
    // value instead of leaving 1000 seconds in place.
    t.setUTCValue(1000L);
    auto in = bufferOf(unhex(c));
    EXPECT_FALSE(t.unwrapASN1(in.get())) << c;
    // -1 is the mark of a failed time, not the second before 1970. It is also what makes the time
    // sort before a default one, which stands at 0.
    EXPECT_EQ(-1, t.getClockValue()) << c;
    EXPECT_EQ("000000000000Z", textOf(t)) << c;
    EXPECT_LT(t, X500Time()) << "a failed time is earlier than 1970: " << c;
  }
}

TEST(X500Time, Setters) {
  X500Time t;
  EXPECT_EQ("700101000000Z", textOf(t));
  // The setter adds the missing Z, whereas unwrapASN1 keeps a text without zone as it came.
  t.setUTCValue("080101120000");
  EXPECT_EQ("080101120000Z", textOf(t));
  EXPECT_EQ(epochOf("2008-01-01 12:00:00"), t.getClockValue());
  // The offset stays in the text; only the clock value is brought to UTC.
  t.setUTCValue("0801011200+0100");
  EXPECT_EQ("0801011200+0100", textOf(t));
  EXPECT_EQ(epochOf("2008-01-01 11:00:00"), t.getClockValue());

  // The fraction is given in microseconds and written without trailing zeros: 500000 becomes .5.
  t.setGeneralizedValue(86399L, 500000UL);
  EXPECT_EQ("19700101235959.5Z", textOf(t));
  EXPECT_EQ(500000, t.getFraction());
  // A full million is no valid fraction: it is dropped, and the seconds are not carried on to the
  // next day.
  t.setGeneralizedValue(86399L, 1000000UL);
  EXPECT_EQ("19700101235959Z", textOf(t));
  EXPECT_EQ(0, t.getFraction());

  // Text given to the setter is normalised, so .120 becomes .12 and .000 disappears along with its
  // point. A decoded time keeps such zeros, as ReadsTextForms checks.
  t.setGeneralizedValue("20080101120000.120Z");
  EXPECT_EQ("20080101120000.12Z", textOf(t));
  EXPECT_EQ(120000, t.getFraction());
  t.setGeneralizedValue("20080101120000.000Z");
  EXPECT_EQ("20080101120000Z", textOf(t));
  EXPECT_EQ(0, t.getFraction());
  t.setGeneralizedValue("20080101120000");
  EXPECT_EQ("20080101120000Z", textOf(t));

  // -1 gives a text of nines rather than 691231235959Z. The setters that follow show that the
  // object can be used again afterwards.
  t.setUTCValue(-1L);
  EXPECT_EQ("999999999999", textOf(t));
  t.setUTCDate("080315");
  EXPECT_EQ("080315000000Z", textOf(t));
  EXPECT_EQ(epochOf("2008-03-15 00:00:00"), t.getClockValue());
  t.setGeneralizedDate("20080315");
  EXPECT_EQ("20080315000000Z", textOf(t));
  EXPECT_EQ(24, t.getFormat());
  EXPECT_EQ(epochOf("2008-03-15 00:00:00"), t.getClockValue());

  // Both the time of day, 17:45:12, and the quarter second are dropped; the day stays.
  t.setGeneralizedValue(epochOf("2008-03-15 17:45:12"), 250000UL);
  t.backToMidnightUTC();
  EXPECT_EQ("20080315000000Z", textOf(t));
  EXPECT_EQ(0, t.getFraction());
}

TEST(X500Time, ShiftsByCalendarFields) {
  struct Case { const char* from; int y, mo, d, h, mi, s; const char* to; };
  // A day past the end of the month runs over into the next one instead of stopping at the last
  // day. 31 January plus one month is 31 February: with 28 days in 2009 that is 3 March, with 29
  // in 2008 it is 2 March.
  const Case cases[] = {
      {"2009-01-31 10:00:00", 0, 1, 0, 0, 0, 0, "2009-03-03 10:00:00"},
      {"2008-01-31 10:00:00", 0, 1, 0, 0, 0, 0, "2008-03-02 10:00:00"},
      {"2004-12-04 10:00:00", 20, 0, 0, 0, 0, 0, "2024-12-04 10:00:00"},
      {"2008-12-31 23:59:59", 0, 0, 0, 0, 0, 1, "2009-01-01 00:00:00"},
      {"2008-03-01 00:30:00", 0, 0, 0, -1, 0, 0, "2008-02-29 23:30:00"},
  };
  for (const Case& c : cases) {
    X500Time t;
    t.setGeneralizedValue(epochOf(c.from), 500000UL);
    t.shiftClock(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(epochOf(c.to), t.getClockValue()) << c.from << " shifted";
    EXPECT_EQ(500000, t.getFraction()) << "a GeneralizedTime keeps its fraction";
    // The same shift in two calls, date first and then time. Each row changes a single field, so
    // the split cannot alter the result.
    X500Time u;
    u.setUTCValue(epochOf(c.from));
    u.shiftClockDate(c.y, c.mo, c.d);
    u.shiftClockTime(c.h, c.mi, c.s);
    EXPECT_EQ(epochOf(c.to), u.getClockValue()) << c.from;
    EXPECT_EQ(dateU("-d '" + std::string(c.to) + " UTC' +%y%m%d%H%M%SZ"), textOf(u));
  }
}

TEST(X500Time, ComparesBySecondsThenFraction) {
  X500Time a, b, c;
  // 1199188800 is 2008-01-01 12:00:00 UTC. The three times share it, so a and b differ by the
  // fraction alone, and a and c by format alone.
  a.setGeneralizedValue(1199188800L);
  b.setGeneralizedValue(1199188800L, 500000UL);
  c.setUTCValue(1199188800L);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= b && b >= a && a != b);
  EXPECT_TRUE(a == c) << "format and text play no part";
  // The clone belongs to the caller, and it carries the text as well as the value.
  X500Time* copy = b.clone();
  EXPECT_TRUE(*copy == b);
  EXPECT_EQ(textOf(b), textOf(*copy));
  delete copy;
}

TEST(X500Time, PrintsInGmt) {
  X500Time zero;
  zero.setUTCValue(0L);
  EXPECT_EQ("01/01/70 00:00:00 GMT", str(zero.printGMDateTime()));
  EXPECT_EQ("00:00:00 GMT", str(zero.printGMTime()));
  EXPECT_EQ("01/01/70 GMT", str(zero.printGMDate()));

  X500Time t;
  t.setGeneralizedValue(epochOf("2008-01-01 12:00:00"), 500000UL);
  // The fraction goes right after the seconds, whether they come from %S or %T, and not at the end
  // of the result. A format without seconds, such as %Y, prints none.
  EXPECT_EQ("2008-01-01T12:00:00.5Z", str(t.printGMFormatted("%Y-%m-%dT%H:%M:%SZ")));
  EXPECT_EQ("12:00:00.5 on 01/01/08", str(t.printGMFormatted("%T on %D")));
  EXPECT_EQ("2008", str(t.printGMFormatted("%Y")));
  EXPECT_EQ("12:00:00 GMT", str(t.printGMTime())) << "the fixed prints carry no fraction";
  // Eight bytes hold seven characters and the closing zero, so the text is cut after 2008-01.
  char small[8];
  t.printGMFormatted(small, sizeof small, "%Y-%m-%dT%H:%M:%SZ");
  EXPECT_EQ("2008-01", std::string(small));
  std::string longFormat(200, 'x');
  std::string printed = str(t.printGMFormatted(longFormat.c_str()));
  // 63 characters and the closing zero fill the 64 bytes.
  EXPECT_EQ(63u, printed.size()) << "prints stop at 64 bytes";
}

// The zone rule: TZ=CET when unset, every conversion reads the text as GMT and
// leaves the chosen zone in TZ, the local prints use it.
TEST(X500Time, TimeZoneRule) {
  // TZ has to be unset before init, which keeps a zone it finds there, as the next test shows.
  unsetenv("TZ");
  X500Time::init();
  ASSERT_NE(nullptr, std::getenv("TZ"));
  EXPECT_STREQ("CET", std::getenv("TZ"));
  EXPECT_EQ("TZ=CET", str(X500Time::getTimeZone()));

  X500Time t;
  t.setUTCValue("700101000000Z");
  EXPECT_EQ(0, t.getClockValue()) << "text is read as UTC whatever the local zone";
  EXPECT_STREQ("CET", std::getenv("TZ")) << "TZ is restored after a conversion";
  EXPECT_EQ("01:00:00 CET", str(t.printLocalTime()));
  std::string expected = orvotest::run("TZ=CET LC_ALL=C date -d @0 '+%x %H:%M:%S'").output;
  // Takes off the newline that date prints, since run returns the output untrimmed.
  expected.pop_back();
  EXPECT_EQ(expected + " CET", str(t.printLocalDateTime()));
  EXPECT_EQ("19700101", str(t.getGeneralizedDate()));

  t.setUTCValue(epochOf("2008-07-01 22:30:00"));
  // 22:30 UTC is 00:30 on 2 July at two hours ahead. The label stays CET because it is the zone's
  // name as chosen, not the abbreviation in force on that date.
  EXPECT_EQ("00:30:00 CET", str(t.printLocalTime())) << "summer time of the CET zone";
  EXPECT_EQ("080702", str(t.getUTCDate())) << "the local date despite the name";
  // The shift works on the UTC fields, so the hour stays 22:30 across the end of summer time.
  // Shifted as local time, 2 July 00:30 would become 2 January 00:30 CET, which is 23:30 UTC.
  t.shiftClockDate(0, 6, 0);
  EXPECT_STREQ("CET", std::getenv("TZ"));
  EXPECT_EQ(epochOf("2009-01-01 22:30:00"), t.getClockValue());
}

TEST(X500Time, TimeZoneGivenByTheEnvironmentIsKept) {
  setenv("TZ", "America/New_York", 1);
  X500Time::init();
  EXPECT_EQ("TZ=America/New_York", str(X500Time::getTimeZone()));
  X500Time t;
  t.setUTCValue("700101000000Z");
  EXPECT_STREQ("America/New_York", std::getenv("TZ"));
  // New York is five hours behind at that moment, so this is the evening of 31 December 1969.
  EXPECT_EQ("19:00:00 America/New_York", str(t.printLocalTime()));

  // A zone chosen later is the one the local prints use.
  X500Time::setTimeZone("TZ=Asia/Tokyo");
  // The TZ= in front is part of the argument's form and does not reach the variable's value.
  EXPECT_STREQ("Asia/Tokyo", std::getenv("TZ"));
  EXPECT_EQ("09:00:00 Asia/Tokyo", str(t.printLocalTime()));
  t.setUTCValue("491231235959Z");
  EXPECT_EQ(epochOf("2049-12-31 23:59:59"), t.getClockValue()) << "still read as GMT";

  // Without a zone chosen (init not run yet), a conversion leaves the
  // caller's own TZ as it was.
  X500Time::setTimeZone("");
  setenv("TZ", "Asia/Tokyo", 1);
  t.setGeneralizedValue("20080101120000Z");
  EXPECT_STREQ("Asia/Tokyo", std::getenv("TZ"));
  unsetenv("TZ");
  t.setGeneralizedValue("20080101120000Z");
  // A variable that was unset must be unset again, not left empty or at GMT.
  EXPECT_EQ(nullptr, std::getenv("TZ"));
  EXPECT_EQ(epochOf("2008-01-01 12:00:00"), t.getClockValue());
}

TEST(X500Time, ClockAndFreePrinters) {
  long now = static_cast<long>(time(nullptr));
  X500Time* u = SystemClock::getUTCTime();
  X500Time* g = SystemClock::getGeneralizedTime();
  // The clock is read separately for now and for u, so a small difference is allowed.
  EXPECT_LE(std::labs(u->getClockValue() - now), 2);
  EXPECT_EQ(24, g->getFormat());
  EXPECT_EQ(0, g->getFraction());
  delete u;
  delete g;

  struct tm tm {};
  // struct tm counts months from 0 and years from 1900, so 2 is March and 108 is 2008.
  tm.tm_mday = 5;
  tm.tm_mon = 2;
  tm.tm_year = 108;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  EXPECT_EQ("05.03.2008 07:08:09", str(print_time(&tm)));
  EXPECT_EQ("21.12.2026 12:34:56", str(printtime("21122026123456")));
  EXPECT_EQ("21.12.2026", str(printtime2("21122026")));
  // With only day and month given, the later fields come out blank; the comparison stops at the
  // first colon.
  EXPECT_EQ("21.12. :", std::string(str(printtime("2112"))).substr(0, 8)) << "short input is not overrun";
  std::string log = str(print_logtime());
  // The text depends on the current moment, so only its length and first separator are checked.
  EXPECT_EQ(19u, log.size()) << log;
  EXPECT_EQ('/', log[2]);
}
