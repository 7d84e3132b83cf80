/*
 * Holds a point in time twice, as ASN.1 text and as UTC seconds plus millionths, and converts
 * between the two. Setters taking a number build the text from it; setters taking a text, and
 * unwrapASN1, split off zone and fraction, turn the digits into seconds and subtract the zone
 * offset. Comparing, shifting and printing work from the numbers, while encoding writes the stored
 * text. The local prints also depend on the process-wide zone, which has to be set up before they
 * run.
 */
#include "X500Time.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Buffer.h"
#include "DerVector.h"

// Room for 20 characters and the terminator. putenv keeps the pointer it is given and makes no
// copy, so once passed there this array is itself the environment entry: it must have static
// storage, and writing to it changes TZ.
char X500Time::myTZ[21] = "";

namespace {

const char NINES[] = "999999999999";
const char FAILED[] = "000000000000Z";

// Cuts a source that is too long and terminates the result in either case. size must be at least
// 1, since size - 1 would wrap around for 0.
void copyText(char* dst, size_t size, const char* src) {
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

char* newText(const char* s) {
  size_t n = std::strlen(s);
  char* out = new char[n + 1];
  std::memcpy(out, s, n + 1);
  return out;
}

// The two-digit year pivots at 50: 49 gives 2049 and 50 gives 1950, the range UTCTime covers.
int twoDigitYear(int yy) { return yy < 50 ? 2000 + yy : 1900 + yy; }

// Reads at most n leading decimal digits of s (fewer when a non-digit or the end
// comes first); missing digits count as nothing, an empty field as 0.
int digits(const char* s, size_t n, size_t* used = nullptr) {
  int v = 0;
  size_t i = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  if (used) *used = i;
  return v;
}

bool gmTime(long t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, out) != nullptr;
}

// Offset of a "+hhmm" / "-hhmm" zone in seconds east of UTC; 0 for 'Z' or none.
long zoneOffset(const char* zone) {
  // "+0130" gives 5400 and "-0500" gives -18000. Callers subtract the result from the time read as
  // UTC.
  if (!zone || (*zone != '+' && *zone != '-')) return 0;
  int hh = digits(zone + 1, 2);
  size_t used = 0;
  digits(zone + 1, 2, &used);
  // Minutes are read only after two hour digits were found. With "+1" the text ends right there,
  // and zone + 3 would lie behind its terminator.
  int mm = used == 2 ? digits(zone + 3, 2) : 0;
  long off = hh * 3600L + mm * 60L;
  return *zone == '-' ? -off : off;
}

}  // namespace

// ---- zone handling ----

void X500Time::init() {
  const char* tz = std::getenv("TZ");
  if (tz && *tz) {
    // A zone that is already set is only remembered here, cut to the field; the environment keeps
    // its own full value.
    std::snprintf(myTZ, sizeof myTZ, "TZ=%s", tz);
  } else {
    copyText(myTZ, sizeof myTZ, "TZ=CET");
    putenv(myTZ);
  }
  tzset();
  // Takes the date and time conventions from the user's environment, which decides how %x prints.
  std::setlocale(LC_TIME, "");
}

void X500Time::setTimeZone(const char* assignment) {
  if (!assignment) return;
  copyText(myTZ, sizeof myTZ, assignment);
  // The environment holds the chosen zone from now on, so the local prints
  // follow it.
  if (myTZ[0]) putenv(myTZ);
  tzset();
}

char* X500Time::getTimeZone() { return newText(myTZ); }

namespace {

// Broken-down GMT time to seconds, fields normalised as mktime does (31
// January plus one month is 3 March). timegm reads the fields as UTC without
// touching the process environment, so the zone chosen at init stays in TZ
// and no other thread ever sees TZ change under it.
long toSeconds(struct tm* t) {
  t->tm_isdst = 0;
  return static_cast<long>(timegm(t));
}

}  // namespace

// ---- value ----

X500Time::X500Time() : format(23), seconds(0), fraction(0) {
  // This text and the zero seconds set above describe the same moment, so a new object is
  // consistent before any setter runs.
  copyText(timeText, sizeof timeText, "700101000000Z");
  fractionText[0] = 0;
}

X500Time* X500Time::clone() const {
  X500Time* t = new X500Time;
  std::memcpy(t->timeText, timeText, sizeof timeText);
  std::memcpy(t->fractionText, fractionText, sizeof fractionText);
  t->format = format;
  t->seconds = seconds;
  t->fraction = fraction;
  return t;
}

// Common end of the setters that start from seconds. With keepFraction the caller must have set
// fraction and fractionText beforehand, as they go into the text here.
void X500Time::setFromSeconds(long t, unsigned char fmt, bool keepFraction) {
  format = fmt;
  seconds = t;
  if (!keepFraction) {
    fraction = 0;
    fractionText[0] = 0;
  }
  struct tm tm {};
  // -1 stands for "no time", and a value gmtime_r cannot break down is treated alike: the text
  // becomes nines while seconds keeps the number passed in.
  if (t == -1 || !gmTime(t, &tm)) {
    copyText(timeText, sizeof timeText, NINES);
    return;
  }
  char body[64];
  if (!strftime(body, sizeof body, fmt == 24 ? "%Y%m%d%H%M%S" : "%y%m%d%H%M%S", &tm)) body[0] = 0;
  std::string text = body;
  // The fraction goes between the seconds and the Z, and only for tag 24: 0 seconds with fraction
  // text "5" becomes "19700101000000.5Z".
  if (fmt == 24 && fractionText[0]) text += std::string(".") + fractionText;
  text += "Z";
  copyText(timeText, sizeof timeText, text.c_str());
}

void X500Time::setUTCValue(long t) {
  if (t == -1) {
    seconds = -1;
    fraction = 0;
    fractionText[0] = 0;
    copyText(timeText, sizeof timeText, NINES);
    return;
  }
  setFromSeconds(t, 23, false);
}

void X500Time::setGeneralizedValue(long t) { setGeneralizedValue(t, 0); }

void X500Time::setGeneralizedValue(long t, unsigned long micros) {
  fraction = 0;
  fractionText[0] = 0;
  // A count outside 1 to 999999 means no fraction, so the text then has no decimal point.
  if (micros >= 1 && micros <= 999999) {
    fraction = static_cast<long>(micros);
    // The padding to six digits keeps the place value: 250000 becomes "250000" and is trimmed to
    // "25", while 5 becomes "000005". Trailing zeros go because DER does not allow them in a
    // fraction.
    std::snprintf(fractionText, sizeof fractionText, "%.6ld", fraction);
    for (size_t n = std::strlen(fractionText); n > 0 && fractionText[n - 1] == '0'; --n) fractionText[n - 1] = 0;
  }
  setFromSeconds(t, 24, true);
}

void X500Time::setUTCDate(const char* s) {
  char day[7] = {0};
  // Copies at most six characters into seven zeroed bytes, so the text stays terminated and
  // anything after the date is ignored.
  if (s) std::strncpy(day, s, 6);
  format = 23;
  fraction = 0;
  fractionText[0] = 0;
  std::string text = std::string(day) + "000000Z";
  copyText(timeText, sizeof timeText, text.c_str());
  struct tm tm {};
  tm.tm_year = twoDigitYear(digits(day, 2)) - 1900;
  // fields by position; a short text leaves the missing ones 0
  size_t n = std::strlen(day);
  // struct tm counts months from 0, hence the minus 1. The length test keeps the read within what
  // was supplied.
  tm.tm_mon = (n > 2 ? digits(day + 2, 2) : 0) - 1;
  tm.tm_mday = n > 4 ? digits(day + 4, 2) : 0;
  seconds = toSeconds(&tm);
}

void X500Time::setGeneralizedDate(const char* s) {
  char day[9] = {0};
  if (s) std::strncpy(day, s, 8);
  format = 24;
  std::string text = std::string(day) + "000000Z";
  copyText(timeText, sizeof timeText, text.c_str());
  size_t n = std::strlen(day);
  struct tm tm {};
  // All four digits of the year are present here, so the century rule for two-digit years does not
  // apply.
  tm.tm_year = digits(day, 4) - 1900;
  tm.tm_mon = (n > 4 ? digits(day + 4, 2) : 0) - 1;
  tm.tm_mday = n > 6 ? digits(day + 6, 2) : 0;
  seconds = toSeconds(&tm);
}

void X500Time::setUTCValue(const char* s) {
  char text[18] = {0};
  // 17 characters hold the longest form, twelve digits plus a five-character zone such as "+0100".
  if (s) std::strncpy(text, s, 17);
  format = 23;
  fraction = 0;
  fractionText[0] = 0;
  const char* zone = std::strpbrk(text, "Z+-");
  // The digits end where the zone starts. Field reads are checked against this length, so zone
  // digits are not taken for minutes or seconds.
  size_t body = zone ? static_cast<size_t>(zone - text) : std::strlen(text);
  struct tm tm {};
  tm.tm_year = twoDigitYear(digits(text, 2)) - 1900;
  tm.tm_mon = (body > 2 ? digits(text + 2, 2) : 0) - 1;
  tm.tm_mday = body > 4 ? digits(text + 4, 2) : 0;
  tm.tm_hour = body > 6 ? digits(text + 6, 2) : 0;
  tm.tm_min = body > 8 ? digits(text + 8, 2) : 0;
  // Seconds are optional: "2403151230Z" has a body of ten digits and gets 0.
  tm.tm_sec = body != 10 && body > 10 ? digits(text + 10, 2) : 0;
  // The fields were read as if they were UTC, so the offset is taken off again: 12:00 with "+0100"
  // is 11:00 UTC.
  seconds = toSeconds(&tm) - zoneOffset(zone);
  std::string stored = text;
  // The text keeps the zone it came with; only a text without one is completed with Z.
  if (!zone) stored += "Z";
  copyText(timeText, sizeof timeText, stored.c_str());
}

void X500Time::setGeneralizedValue(const char* s) {
  char text[27] = {0};
  // 26 characters cover fourteen digits, the point, six fraction digits and a five-character zone.
  if (s) std::strncpy(text, s, 26);
  format = 24;
  fraction = 0;
  fractionText[0] = 0;
  const char* zone = std::strpbrk(text, "Z+-");
  size_t body = zone ? static_cast<size_t>(zone - text) : std::strlen(text);
  std::string zonePart = zone ? zone : "Z";
  std::string digitsPart(text, body);
  size_t dot = digitsPart.find('.');
  if (dot != std::string::npos) {
    std::string frac = digitsPart.substr(dot + 1);
    size_t n = 0;
    // n receives the number of fraction digits found, at most six; later ones are dropped. Padding
    // on the right then turns ".5" into "500000", which is half a second in millionths.
    digits(frac.c_str(), 6, &n);
    std::string six = frac.substr(0, n);
    six.resize(6, '0');
    fraction = digits(six.c_str(), 6);
    std::string trimmed = six;
    while (!trimmed.empty() && trimmed.back() == '0') trimmed.pop_back();
    copyText(fractionText, sizeof fractionText, trimmed.c_str());
    // Cuts the point and fraction off so that only the date and time digits remain for the fields
    // below.
    digitsPart.resize(dot);
  }
  const char* p = digitsPart.c_str();
  size_t len = digitsPart.size();
  struct tm tm {};
  tm.tm_year = digits(p, 4) - 1900;
  tm.tm_mon = (len > 4 ? digits(p + 4, 2) : 0) - 1;
  tm.tm_mday = len > 6 ? digits(p + 6, 2) : 0;
  tm.tm_hour = len > 8 ? digits(p + 8, 2) : 0;
  tm.tm_min = len > 10 ? digits(p + 10, 2) : 0;
  tm.tm_sec = len > 12 ? digits(p + 12, 2) : 0;
  seconds = toSeconds(&tm) - zoneOffset(zone);
  std::string stored = digitsPart;
  // The fraction is written back in trimmed form: "20240315123000.500Z" is stored as
  // "20240315123000.5Z", and a fraction of zeros disappears together with its point.
  if (fractionText[0]) stored += std::string(".") + fractionText;
  stored += zonePart;
  copyText(timeText, sizeof timeText, stored.c_str());
}

void X500Time::backToMidnightUTC() {
  // For 90000 the remainder is 3600, which leaves 86400, the start of 2 January 1970. Both setters
  // below also drop the fraction and write the text anew with Z.
  long t = seconds - seconds % 86400;
  if (format == 24) {
    setGeneralizedValue(t);
  } else {
    setUTCValue(t);
  }
}

void X500Time::shiftClock(int years, int months, int days, int hours, int minutes, int secs) {
  struct tm tm {};
  if (!gmTime(seconds, &tm)) return;
  // The shifts are added to the calendar fields and toSeconds brings them back into range, so
  // years and months follow the calendar: 29 February 2024 plus one year is 1 March 2025.
  tm.tm_year += years;
  tm.tm_mon += months;
  tm.tm_mday += days;
  tm.tm_hour += hours;
  tm.tm_min += minutes;
  tm.tm_sec += secs;
  long t = toSeconds(&tm);
  // The setter rebuilds the text in UTC, so an offset in the old text is gone afterwards. Only the
  // generalized form carries the fraction over.
  if (format == 24) {
    setGeneralizedValue(t, static_cast<unsigned long>(fraction));
  } else {
    setUTCValue(t);
  }
}

void X500Time::shiftClockDate(int years, int months, int days) { shiftClock(years, months, days, 0, 0, 0); }
void X500Time::shiftClockTime(int hours, int minutes, int secs) { shiftClock(0, 0, 0, hours, minutes, secs); }

// ---- reading ----

char* X500Time::getValue() const { return newText(timeText); }

char* X500Time::getGeneralizedDate() const {
  // The local date can differ from the UTC date: under CET, 23:30 UTC on 31 December already
  // prints 1 January.
  char* out = new char[64];
  formatInto(out, 64, "%Y%m%d", true, false);
  return out;
}

char* X500Time::getUTCDate() const {
  char* out = new char[64];
  formatInto(out, 64, "%y%m%d", true, false);
  return out;
}

// Compares the moment, not the text or format, so 12:00 with "+0100" equals 11:00 with "Z".
bool X500Time::operator==(const X500Time& o) const { return seconds == o.seconds && fraction == o.fraction; }
bool X500Time::operator!=(const X500Time& o) const { return !(*this == o); }
// The fraction decides only between equal seconds. The other order operators are derived from this
// one and stay consistent with it.
bool X500Time::operator<(const X500Time& o) const {
  return seconds < o.seconds || (seconds == o.seconds && fraction < o.fraction);
}
bool X500Time::operator<=(const X500Time& o) const { return !(o < *this); }
bool X500Time::operator>(const X500Time& o) const { return o < *this; }
bool X500Time::operator>=(const X500Time& o) const { return !(*this < o); }

// ---- printing ----

// strftime of the value (GMT or local time) into out, never past size bytes.
void X500Time::formatInto(char* out, int size, const char* fmt, bool local, bool withFraction) const {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!fmt) return;
  struct tm tm {};
  time_t tt = static_cast<time_t>(seconds);
  if (local) {
    // localtime_r need not look at TZ itself, so a changed zone is picked up here first.
    tzset();
    if (!localtime_r(&tt, &tm)) return;
  } else if (!gmtime_r(&tt, &tm)) {
    return;
  }
  size_t cap = static_cast<size_t>(size);
  std::string f = fmt;
  std::string result;
  auto put = [&](const std::string& part) {
    if (part.empty()) return;
    // strftime returns 0 when its result does not fit, so it works in a larger buffer and the
    // final copy does the cutting to size.
    std::string text(cap + 256, '\0');
    size_t n = strftime(&text[0], text.size(), part.c_str(), &tm);
    result.append(text.data(), n);
  };
  size_t cut = std::string::npos;
  if (withFraction && fractionText[0]) {
    size_t s = f.find("%S");
    if (s == std::string::npos) s = f.find("%T");
    // Both specifiers are two characters long, so the cut falls right behind the seconds:
    // "%H:%M:%S GMT" with fraction text "25" prints like 12:30:05.25 GMT. A format with neither
    // prints no fraction.
    if (s != std::string::npos) cut = s + 2;
  }
  if (cut == std::string::npos) {
    put(f);
  } else {
    put(f.substr(0, cut));
    result += std::string(".") + fractionText;
    put(f.substr(cut));
  }
  copyText(out, cap, result.c_str());
}

namespace {

// Skips the three characters of "TZ=", so "TZ=CET" yields "CET".
const char* zoneName(const char* myTZ) { return std::strlen(myTZ) > 3 ? myTZ + 3 : ""; }

// The formatted local time, a blank and the zone name (never read as a format).
char* withZone(char* formatted, const char* myTZ) {
  std::string s = std::string(formatted) + " " + zoneName(myTZ);
  // The 64 must match the buffer that printFixed allocates.
  copyText(formatted, 64, s.c_str());
  return formatted;
}

}  // namespace

char* X500Time::printFixed(const char* fmt, bool local) const {
  char* out = new char[64];
  formatInto(out, 64, fmt, local, false);
  return local ? withZone(out, myTZ) : out;
}

char* X500Time::printLocalTime() const { return printFixed("%H:%M:%S", true); }
char* X500Time::printGMTime() const { return printFixed("%H:%M:%S GMT", false); }
char* X500Time::printLocalDate() const { return printFixed("%x", true); }
char* X500Time::printGMDate() const { return printFixed("%x GMT", false); }
char* X500Time::printLocalDateTime() const { return printFixed("%x %H:%M:%S", true); }
char* X500Time::printGMDateTime() const { return printFixed("%x %H:%M:%S GMT", false); }

char* X500Time::printGMFormatted(const char* fmt) const {
  char* out = new char[64];
  formatInto(out, 64, fmt, false, true);
  return out;
}

char* X500Time::printLocalFormatted(const char* fmt) const {
  char* out = new char[64];
  formatInto(out, 64, fmt, true, true);
  return out;
}

char* X500Time::printGMFormatted(char* out, int size, const char* fmt) const {
  formatInto(out, size, fmt, false, true);
  return out;
}

char* X500Time::printLocalFormatted(char* out, int size, const char* fmt) const {
  formatInto(out, size, fmt, true, true);
  return out;
}

// ---- ASN.1 ----

unsigned int X500Time::getWrapLength(Buffer* b) const { return b->lenASN1(timeText, format); }
// Writes the stored text under the stored tag, so a value that was decoded and not changed since
// goes out with the same text, zone included.
void X500Time::wrapASN1(Buffer* b) const { b->writeASN1(timeText, format); }

unsigned char X500Time::unwrapASN1(Buffer* b) {
  // Every refusal ends here, leaving a recognisable state: the zero text, no fraction and -1
  // seconds.
  auto fail = [this]() -> unsigned char {
    copyText(timeText, sizeof timeText, FAILED);
    fractionText[0] = 0;
    fraction = 0;
    seconds = -1;
    return 0;
  };
  unsigned char tag = 0;
  unsigned int len = 0;
  // Only UTCTime and GeneralizedTime are times; anything else is a wrong tag.
  if (!b->peekASN1Header(&tag, &len) || (tag != 23 && tag != 24)) return fail();
  format = tag;
  char* raw = nullptr;
  unsigned int n = 0;
  // A text holding 0x00, or longer than the stored text holds, is no time: it
  // is refused rather than cut (the cut text would be written back and read as
  // another time).
  if (!dervec::readTextAndLength(b, tag, &raw, &n) || !raw || dervec::holdsZero(raw, n) || n >= sizeof timeText) {
    delete[] raw;
    return fail();
  }
  copyText(timeText, sizeof timeText, raw);
  delete[] raw;

  // Works on a copy, since the zone and the fraction are cut away below while timeText has to keep
  // the full text.
  std::string text = timeText;
  fraction = 0;
  fractionText[0] = 0;
  long offset = 0;
  size_t zone = text.find_first_of("Z+-");
  if (zone != std::string::npos) {
    // The offset has to be read before the resize, which removes the zone from the text.
    offset = zoneOffset(text.c_str() + zone);
    text.resize(zone);
  }
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    size_t n = 0;
    digits(text.c_str() + dot + 1, 6, &n);
    std::string six = text.substr(dot + 1, n);
    six.resize(6, '0');
    copyText(fractionText, sizeof fractionText, six.c_str());
    fraction = digits(six.c_str(), 6);
    text.resize(dot);
  }
  int f[6] = {0, 0, 0, 0, 0, 0};
  struct tm tm {};
  if (format == 24) {
    // All six fields are required, so a generalized time without minutes or seconds is refused.
    if (std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) {
      return fail();
    }
    tm.tm_year = f[0] - 1900;
  } else {
    // Ten digits are the form without seconds. It needs its own scan, as the six-field one would
    // count only five; f[5] stays 0.
    if (text.size() == 10) {
      if (std::sscanf(text.c_str(), "%2d%2d%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4]) != 5) return fail();
    } else if (std::sscanf(text.c_str(), "%2d%2d%2d%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) {
      return fail();
    }
    tm.tm_year = (f[0] <= 49 ? 2000 + f[0] : 1900 + f[0]) - 1900;
  }
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  seconds = toSeconds(&tm) - offset;
  return 1;
}

// ---- SystemClock ----

long SystemClock::getTime() { return static_cast<long>(time(nullptr)); }

X500Time* SystemClock::getUTCTime() {
  // The caller owns the returned object and releases it with delete.
  X500Time* t = new X500Time;
  t->setUTCValue(getTime());
  return t;
}

X500Time* SystemClock::getGeneralizedTime() {
  X500Time* t = new X500Time;
  t->setGeneralizedValue(getTime());
  return t;
}

// ---- free printers ----

char* print_time(const struct tm* t) {
  char* out = new char[64];
  // Starts as an empty text, which is what a null argument returns.
  out[0] = 0;
  if (t) {
    std::snprintf(out, 64, "%.2d.%.2d.%d %.2d:%.2d:%.2d", t->tm_mday, t->tm_mon + 1, t->tm_year + 1900, t->tm_hour,
                  t->tm_min, t->tm_sec);
  }
  return out;
}

char* print_logtime() {
  time_t now = time(nullptr);
  struct tm tm {};
  char* out = new char[64];
  out[0] = 0;
  if (localtime_r(&now, &tm)) {
    std::snprintf(out, 64, "%.2d/%.2d/%d %.2d:%.2d:%.2d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  }
  return out;
}

namespace {

std::string piece(const char* s, size_t from, size_t n) {
  // Looks no further than from + n characters, so a short text is not read past its end. A null
  // text counts as empty.
  size_t len = s ? strnlen(s, from + n) : 0;
  if (len <= from) return "";
  return std::string(s + from, len - from < n ? len - from : n);
}

}  // namespace

char* printtime(const char* s) {
  // "15032024123000" becomes "15.03.2024 12:30:00". Missing digits leave their place empty but the
  // separators stay, so "1503" gives "15.03. ::".
  std::string out = piece(s, 0, 2) + "." + piece(s, 2, 2) + "." + piece(s, 4, 4) + " " + piece(s, 8, 2) + ":" +
                    piece(s, 10, 2) + ":" + piece(s, 12, 2);
  return newText(out.c_str());
}

char* printtime2(const char* s) {
  std::string out = piece(s, 0, 2) + "." + piece(s, 2, 2) + "." + piece(s, 4, 4);
  return newText(out.c_str());
}
