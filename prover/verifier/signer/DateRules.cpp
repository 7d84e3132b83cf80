/*
 * Gives each date rule its refusal code from the instants passed in; the two signer rules share
 * decide and differ in the codes alone.
 */
#include "signer/DateRules.h"

#include <ctime>

namespace daterules {

namespace {

// Strongest evidence first: a certificate issued at or after the limit proves a late signature, a
// time stamp before it an early one.
unsigned long decide(long notBefore, const Evidence& e, unsigned long refusal, unsigned long noEvidence) {
  const long L = SHA1_SIGNATURE_LIMIT;
  if (e.mode == 0) return 0;
  if (notBefore >= L) return refusal;
  if (e.timeStampTime) {
    if (*e.timeStampTime >= L) return refusal;
    if (e.timeStampRefTime && *e.timeStampRefTime >= L) return refusal;
    return 0;
  }
  if (e.timeStampRefTime) return *e.timeStampRefTime >= L ? refusal : 0;
  // Weak mode also takes the verification time: 1309471199 passes, 1309471200 gives noEvidence.
  if (e.mode == 1 && e.verificationTime && *e.verificationTime < L) return 0;
  return noEvidence;
}

}  // namespace

unsigned long checkJuly2011(long notBefore, const Evidence& e) { return decide(notBefore, e, 5223, 5224); }

unsigned long checkConformance2011(long notBefore, const Evidence& e) { return decide(notBefore, e, 5228, 5228); }

unsigned long checkAugust2010(bool sha1, long tsaNotBefore, long genTime) {
  if (!sha1) return 0;
  // The limit is the last accepted second, hence > and not >= as in decide.
  return tsaNotBefore > SHA1_TIMESTAMP_LIMIT || genTime > SHA1_TIMESTAMP_LIMIT ? 5225 : 0;
}

long retentionEnd(long genTime) {
  time_t t = static_cast<time_t>(genTime);
  struct tm parts;
  if (!gmtime_r(&t, &parts)) return genTime;
  parts.tm_year += genTime < TWENTY_YEARS_FROM ? 5 : 20;
  parts.tm_isdst = 0;
  return static_cast<long>(timegm(&parts));
}

unsigned long checkRetention(long genTime, long reference) {
  if (genTime <= NO_RETENTION_LIMIT) return 5211;
  return retentionEnd(genTime) < reference ? 5210 : 0;
}

}  // namespace daterules
