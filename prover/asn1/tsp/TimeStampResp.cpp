/*
 * Encodes and decodes a time-stamp response as nested ASN.1 SEQUENCEs: free text inside a status,
 * and the status with an optional token inside the response. Writing goes top down, each level
 * computing its content length before its header and then letting its children write themselves,
 * so the length and write methods must cover the same fields in the same order. Reading turns the
 * header into an end offset and compares the read position with it to find optional fields and to
 * detect overruns. Each object deletes the parts it holds.
 */
#include "TimeStampResp.h"

#include "Buffer.h"
#include "CMSCodec.h"
#include "ContentInfo.h"
#include "DerVector.h"
#include "TSTInfo.h"

namespace {

using dervec::cloneOf;
using dervec::replace;

}  // namespace

// ------------------------------------------------------------------ PKIFreeText

PKIFreeText::PKIFreeText(const char* text) { addUTF8String(text); }

// The strings are freed one by one with delete[], so whatever goes into items must be a new[]
// array that nothing else frees.
PKIFreeText::~PKIFreeText() {
  for (int i = 0; i < items.getCount(); ++i) delete[] items.elementAt(i);
}

PKIFreeText* PKIFreeText::clone() const {
  PKIFreeText* c = new PKIFreeText;
  for (int i = 0; i < items.getCount(); ++i) c->addUTF8String(items.elementAt(i));
  return c;
}

// A null text is skipped and leaves the count as it was, so constructing from null gives an empty
// list.
void PKIFreeText::addUTF8String(const char* text) {
  if (text) items.addElement(cmscodec::copyText(text));
}

char* PKIFreeText::getUTF8String(int i) const { return cmscodec::copyText(items.elementAt(i)); }

// Sums whole elements, headers included. Texts of 2 and 3 bytes take 4 and 5, so the content is 9
// bytes and getWrapLength gives 11.
unsigned int PKIFreeText::contentLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += b->lenASN1(items.elementAt(i), cmscodec::TAG_UTF8);
  return n;
}

unsigned int PKIFreeText::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void PKIFreeText::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  for (int i = 0; i < items.getCount(); ++i) b->writeASN1(items.elementAt(i), cmscodec::TAG_UTF8);
}

unsigned char PKIFreeText::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  while (b->getReadPos() < end) {
    char* t = nullptr;
    // A read that succeeds but yields no string is refused too. Until addElement takes it, t
    // belongs to this loop and must be freed on the way out.
    if (!dervec::readWholeText(b, cmscodec::TAG_UTF8, &t) || !t) {
      delete[] t;
      return 0;
    }
    items.addElement(t);
  }
  // A last string that runs past the SEQUENCE also ends the loop, so the position must match
  // exactly: with end at 20 and a string ending at 22, the result is 0.
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ PKIStatusInfo

PKIStatusInfo::~PKIStatusInfo() {
  delete statusString;
  delete[] failInfo;
}

PKIStatusInfo* PKIStatusInfo::clone() const {
  PKIStatusInfo* c = new PKIStatusInfo;
  c->status = status;
  c->statusString = cloneOf(statusString);
  // Going through the setter keeps the copied bytes and their length in step.
  c->setFailInfo(failInfo, failLen);
  return c;
}

void PKIStatusInfo::setStatusString(const PKIFreeText* t) { replace(statusString, t); }
PKIFreeText* PKIStatusInfo::getStatusString() const { return cloneOf(statusString); }
void PKIStatusInfo::setFailInfo(const unsigned char* f, unsigned int n) {
  cmscodec::replaceBytes(failInfo, failLen, f, n);
}

unsigned char* PKIStatusInfo::getFailInfo() const { return cmscodec::copyBytes(failInfo, failLen); }

namespace {

// The trailing zero bits of the last byte (0 for an empty string or a last
// byte of zero).
unsigned char unusedBitsOf(const unsigned char* f, unsigned int n) {
  if (!f || !n || !f[n - 1]) return 0;
  unsigned char last = f[n - 1], u = 0;
  // The zero test above is what lets this loop end. For 0x20 it shifts five times before bit 0 is
  // set, giving 5 unused bits.
  while (!(last & 1)) {
    last >>= 1;
    ++u;
  }
  return u;
}

}  // namespace

// The status is counted even when it is 0; the other two fields are left out while their pointers
// are null. wrapASN1 makes the same tests.
unsigned int PKIStatusInfo::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(status);
  if (statusString) n += statusString->getWrapLength(b);
  if (failInfo) n += b->lenASN1BitString(failLen);
  return n;
}

unsigned int PKIStatusInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void PKIStatusInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(status);
  if (statusString) statusString->wrapASN1(b);
  if (failInfo) b->writeASN1BitString(failInfo, failLen, unusedBitsOf(failInfo, failLen));
}

unsigned char PKIStatusInfo::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  if (!b->readASN1(&status)) return 0;
  unsigned char t = 0;
  // Both remaining fields are optional and are told apart by tag: 0x30 is the free text, 0x03 the
  // failure bits.
  if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0x30) {
    delete statusString;
    statusString = new PKIFreeText;
    if (!statusString->unwrapASN1(b)) return 0;
  }
  // Whatever follows the status and the text must be the BIT STRING, so another tag here fails the
  // decoding.
  if (b->getReadPos() < end) {
    if (!cmscodec::peekTag(b, &t) || t != 0x03) return 0;
    delete[] failInfo;
    // Cleared before the read, so that a failed read cannot leave a freed pointer for the
    // destructor.
    failInfo = nullptr;
    failLen = 0;
    // The count read here is not kept; wrapASN1 derives it again from the last byte of failInfo.
    unsigned char unused = 0;
    if (!b->readASN1BitString(&failInfo, &failLen, &unused)) return 0;
  }
  return b->getReadPos() == end ? 1 : 0;
}

// An empty SEQUENCE also gives 0, so that result alone does not tell whether a header was found.
unsigned int PKIStatusInfo::peekLen(Buffer* b) {
  unsigned char t = 0;
  unsigned int len = 0;
  if (!b->peekASN1Header(&t, &len) || t != 0x30) return 0;
  return len;
}

// ------------------------------------------------------------------ TimeStampResp

TimeStampResp::~TimeStampResp() {
  delete status;
  delete token;
}

TimeStampResp* TimeStampResp::clone() const {
  TimeStampResp* c = new TimeStampResp;
  c->status = cloneOf(status);
  c->token = cloneOf(token);
  return c;
}

void TimeStampResp::setStatus(const PKIStatusInfo* s) { replace(status, s); }
PKIStatusInfo* TimeStampResp::getStatus() const { return cloneOf(status); }
void TimeStampResp::setTimeStampToken(const ContentInfo* t) { replace(token, t); }
ContentInfo* TimeStampResp::getTimeStampToken() const { return cloneOf(token); }

unsigned int TimeStampResp::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence((status ? status->getWrapLength(b) : 0) + (token ? token->getWrapLength(b) : 0));
}

void TimeStampResp::wrapASN1(Buffer* b) const {
  // This must remain the same sum as in getWrapLength, since an enclosing structure sizes itself
  // by that method.
  b->writeASN1Sequence((status ? status->getWrapLength(b) : 0) + (token ? token->getWrapLength(b) : 0));
  if (status) status->wrapASN1(b);
  if (token) token->wrapASN1(b);
}

unsigned char TimeStampResp::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  delete status;
  status = new PKIStatusInfo;
  if (!status->unwrapASN1(b)) return 0;
  delete token;
  // A response may consist of a status alone, as a rejection does; token then stays null and the
  // decoding succeeds.
  token = nullptr;
  if (b->getReadPos() >= end) return 1;
  token = new TimeStampToken;
  unsigned char r = token->unwrapASN1(b);
  if (r && b->getReadPos() > end) return 0;
  return r;
}

unsigned int TimeStampResp::peekLen(Buffer* b) { return cmscodec::peekLength(b); }
