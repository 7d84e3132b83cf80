// The date rules of the Italian technical rules on top of the cryptographic
// checks: SHA-1 signatures from 1 July 2011, envelopes that are not CAdES,
// SHA-1 time stamps after 30 August 2010, and the retention of time stamps.
// Pure functions of the instants they are given (seconds since 1970 UTC).
#pragma once

namespace daterules {

const long SHA1_SIGNATURE_LIMIT = 1309471200;   // 2011-06-30 22:00:00Z, first refused instant
const long SHA1_TIMESTAMP_LIMIT = 1283205599;   // 2010-08-30 21:59:59Z, last accepted instant
const long NO_RETENTION_LIMIT = 1083103199;     // 2004-04-27 21:59:59Z
const long TWENTY_YEARS_FROM = 1102114800;      // 2004-12-03 23:00:00Z
const long EXPIRED_CERTS_ON_CRL = 1259881200;   // 2009-12-03 23:00:00Z

// What a signer's rule decides from (null pointers: not set).
struct Evidence {
  unsigned char mode = 2;             // 0 off, 1 weak, 2 strong
  const long* timeStampTime = nullptr;
  const long* timeStampRefTime = nullptr;
  const long* verificationTime = nullptr;
};

// 0 or the refusal: 5223/5224 (SHA-1 rule) or 5228 (conformance rule).
unsigned long checkJuly2011(long notBefore, const Evidence& e);
unsigned long checkConformance2011(long notBefore, const Evidence& e);

// 5225 when an SHA-1 time stamp breaks the August 2010 rule, else 0.
unsigned long checkAugust2010(bool sha1, long tsaNotBefore, long genTime);

// The end of retention of a time stamp: genTime plus 5 or 20 calendar years
// (UTC, normalised: 29 February plus 5 years is 1 March).
long retentionEnd(long genTime);
// 5211, 5210 or 0 for a stamp judged at the reference instant.
unsigned long checkRetention(long genTime, long reference);

}  // namespace daterules
