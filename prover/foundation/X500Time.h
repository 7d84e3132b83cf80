// ASN.1 Time (UTCTime and GeneralizedTime): the time both as its ASN.1 text and
// as seconds since 1970-01-01 00:00:00 UTC with a fraction of a second.
//
// Process-wide zone handling: X500Time::init() puts TZ=CET into the environment
// when TZ is unset and remembers the zone; every text-to-seconds conversion
// reads the text as GMT (timegm: the environment is left alone), and the
// local-time prints use the remembered zone. init() and setTimeZone() change
// the environment and belong to start-up.
#pragma once

#include <ctime>

class Buffer;

class X500Time {
 public:
  X500Time();  // 1970-01-01 00:00:00 UTC as UTCTime
  X500Time* clone() const;

  // Zone set-up (static, process-wide).
  static void init();
  static void setTimeZone(const char* assignment);  // "TZ=zone", at most 20 characters
  static char* getTimeZone();                       // new copy (delete[])

  // Setting the value.
  void setUTCValue(long t);                       // -1 gives the text 999999999999
  void setGeneralizedValue(long t);
  void setGeneralizedValue(long t, unsigned long micros);
  void setUTCDate(const char* yymmdd);
  void setGeneralizedDate(const char* yyyymmdd);
  void setUTCValue(const char* text);             // YYMMDDHHMM[SS] Z|+hhmm|-hhmm
  void setGeneralizedValue(const char* text);     // YYYYMMDDHHMMSS[.f] Z|+hhmm|-hhmm
  void backToMidnightUTC();
  void shiftClock(int years, int months, int days, int hours, int minutes, int seconds);
  void shiftClockDate(int years, int months, int days);
  void shiftClockTime(int hours, int minutes, int seconds);

  // Reading the value.
  char* getValue() const;  // new copy of the ASN.1 text
  const char* _getValue() const { return timeText; }
  long getClockValue() const { return seconds; }
  long getFraction() const { return fraction; }  // millionths
  unsigned char getFormat() const { return format; }
  char* getGeneralizedDate() const;  // "%Y%m%d" of the local date
  char* getUTCDate() const;          // "%y%m%d" of the local date

  bool operator==(const X500Time& o) const;
  bool operator!=(const X500Time& o) const;
  bool operator<(const X500Time& o) const;
  bool operator<=(const X500Time& o) const;
  bool operator>(const X500Time& o) const;
  bool operator>=(const X500Time& o) const;

  // New texts of 64 bytes (delete[]); %x is the locale's date.
  char* printLocalTime() const;
  char* printGMTime() const;
  char* printLocalDate() const;
  char* printGMDate() const;
  char* printLocalDateTime() const;
  char* printGMDateTime() const;
  char* printGMFormatted(const char* format) const;
  char* printLocalFormatted(const char* format) const;
  // Into the caller's buffer of the given size; returns out.
  char* printGMFormatted(char* out, int size, const char* format) const;
  char* printLocalFormatted(char* out, int size, const char* format) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void setFromSeconds(long t, unsigned char fmt, bool keepFraction);
  char* printFixed(const char* fmt, bool local) const;
  void formatInto(char* out, int size, const char* fmt, bool local, bool withFraction) const;

  char timeText[27];
  char fractionText[7];
  unsigned char format;
  long seconds;
  long fraction;

  static char myTZ[21];
};

// The current time.
class SystemClock {
 public:
  static long getTime();
  static X500Time* getUTCTime();
  static X500Time* getGeneralizedTime();
};

// Day-first date printers; new texts (delete[]).
char* print_time(const struct tm* t);   // DD.MM.YYYY hh:mm:ss
char* print_logtime();                  // DD/MM/YYYY hh:mm:ss, current local time
char* printtime(const char* ddmmyyyyhhmmss);  // DD.MM.YYYY hh:mm:ss
char* printtime2(const char* ddmmyyyy);       // DD.MM.YYYY
