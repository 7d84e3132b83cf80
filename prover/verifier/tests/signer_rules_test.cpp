// The date rules at their boundary instants (UTC seconds made with timegm).
#include <gtest/gtest.h>

#include <ctime>

#include "signer/DateRules.h"

namespace {

// Calendar fields are converted to the form struct tm needs: years counted from 1900 and months
// from 0, so June 2011 becomes 111 and 5. timegm reads them as UTC, so the machine's time zone
// cannot shift a boundary.
long utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<long>(timegm(&t));
}

}  // namespace

TEST(SignerRules, ConstantsAreTheirInstants) {
  // The limits differ in kind. This one is the first refused instant, while the time stamp limit
  // below is the last accepted second, as the tables further down show.
  EXPECT_EQ(daterules::SHA1_SIGNATURE_LIMIT, utc(2011, 6, 30, 22, 0, 0));
  EXPECT_EQ(daterules::SHA1_TIMESTAMP_LIMIT, utc(2010, 8, 30, 21, 59, 59));
  EXPECT_EQ(daterules::NO_RETENTION_LIMIT, utc(2004, 4, 27, 21, 59, 59));
  EXPECT_EQ(daterules::TWENTY_YEARS_FROM, utc(2004, 12, 3, 23, 0, 0));
  EXPECT_EQ(daterules::EXPIRED_CERTS_ON_CRL, utc(2009, 12, 3, 23, 0, 0));
}

TEST(SignerRules, BoundaryTable) {
  const long before2011 = utc(2011, 6, 30, 21, 59, 59), at2011 = utc(2011, 6, 30, 22, 0, 0);
  const long cert2010 = utc(2010, 1, 1, 0, 0, 0);
  // A null pointer means that evidence is absent; an expected code of 0 means the rule passes.
  struct Row {
    unsigned char mode;
    long notBefore;
    const long* ts;
    const long* ref;
    const long* vt;
    unsigned long july, conformance;
  };
  const long later = utc(2011, 7, 2, 10, 0, 0), june = utc(2011, 6, 15, 10, 0, 0);
  // Mode 2 goes by the time stamps alone and mode 1 falls back on the verification time. Mode 0
  // passes even a certificate issued at the limit. In the third row the reference time of July 2
  // outweighs the June stamp, giving 5223.
  const Row rows[] = {
      {2, cert2010, &before2011, nullptr, nullptr, 0, 0},
      {2, cert2010, &at2011, nullptr, nullptr, 5223, 5228},
      {2, cert2010, &june, &later, nullptr, 5223, 5228},  // a later whole-file stamp
      {2, cert2010, nullptr, nullptr, &before2011, 5224, 5228},  // strong: verification time ignored
      {1, cert2010, nullptr, nullptr, &before2011, 0, 0},
      {1, cert2010, nullptr, nullptr, &at2011, 5224, 5228},
      {1, cert2010, nullptr, nullptr, nullptr, 5224, 5228},
      {1, at2011, &june, nullptr, nullptr, 5223, 5228},
      {0, at2011, nullptr, nullptr, nullptr, 0, 0},
      {2, cert2010, nullptr, &before2011, nullptr, 0, 0},
      {2, cert2010, nullptr, &at2011, nullptr, 5223, 5228},
  };
  for (const Row& r : rows) {
    daterules::Evidence e;
    e.mode = r.mode;
    e.timeStampTime = r.ts;
    e.timeStampRefTime = r.ref;
    e.verificationTime = r.vt;
    // The mode is cast to int because an unsigned char would print as a character.
    EXPECT_EQ(daterules::checkJuly2011(r.notBefore, e), r.july) << int(r.mode) << " " << r.notBefore;
    EXPECT_EQ(daterules::checkConformance2011(r.notBefore, e), r.conformance) << int(r.mode);
  }
  // SHA-1 time stamps.
  const long tsa2009 = utc(2009, 1, 1, 0, 0, 0);
  EXPECT_EQ(daterules::checkAugust2010(true, tsa2009, utc(2010, 8, 30, 21, 59, 59)), 0u);
  EXPECT_EQ(daterules::checkAugust2010(true, tsa2009, utc(2010, 8, 30, 22, 0, 0)), 5225u);
  // The certificate's date is enough to refuse: the stamp itself is from July 2010.
  EXPECT_EQ(daterules::checkAugust2010(true, utc(2010, 9, 1, 0, 0, 0), utc(2010, 7, 1, 0, 0, 0)), 5225u);
  EXPECT_EQ(daterules::checkAugust2010(false, utc(2010, 9, 1, 0, 0, 0), utc(2010, 9, 2, 0, 0, 0)), 0u);
  // Retention.
  const long april = utc(2004, 4, 27, 22, 0, 0);
  EXPECT_EQ(daterules::checkRetention(utc(2004, 4, 27, 21, 59, 59), utc(2005, 1, 1, 0, 0, 0)), 5211u);
  // Exactly five years still passes; one second more gives 5210.
  EXPECT_EQ(daterules::checkRetention(april, utc(2009, 4, 27, 22, 0, 0)), 0u);
  EXPECT_EQ(daterules::checkRetention(april, utc(2009, 4, 27, 22, 0, 1)), 5210u);
  EXPECT_EQ(daterules::retentionEnd(utc(2004, 12, 3, 22, 59, 59)), utc(2009, 12, 3, 22, 59, 59));
  EXPECT_EQ(daterules::retentionEnd(utc(2004, 12, 3, 23, 0, 0)), utc(2024, 12, 3, 23, 0, 0));
  EXPECT_EQ(daterules::retentionEnd(utc(2008, 2, 29, 12, 0, 0)), utc(2028, 2, 29, 12, 0, 0));
  // Whole calendar years are added, so February 29, 2004 plus five lands on March 1, 2009.
  EXPECT_EQ(daterules::retentionEnd(utc(2004, 2, 29, 12, 0, 0)), utc(2009, 3, 1, 12, 0, 0));
}
