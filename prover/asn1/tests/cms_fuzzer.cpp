// libFuzzer target of the CMS and PKCS#7 envelope: ContentInfo of every
// content type (signed data in both generations, digested, encrypted and
// time-stamped data, plain data) through the copying and the zero-copy
// decoder, and as a verifier reads it (countersignature sets up to the limit,
// the certificate set read strictly). A decoded envelope and its clone must
// encode to exactly their own lengths, and the zero-copy pointers must lie
// inside the input.
//
// The seed corpus in fuzz/cms was made with openssl (make-cms-fixtures.sh):
// cms -sign in DER, -stream BER, -cades, -keyid and with two signers,
// smime -sign, a time-stamp token, cms -digest_create and
// -EncryptedData_encrypt, and a time-stamped data built by the tests.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Buffer.h"
#include "CertificateSet.h"
#include "ContentInfo.h"
#include "SignedData.h"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

namespace {

void encodeAndCompare(const ContentInfo& ci) {
  Buffer out;
  unsigned int n = ci.getWrapLength(&out);
  ci.wrapASN1(&out);
  CHECK(out.getWritePos() == n);
  // A clone keeps values, not the redundant bytes of a non-minimal INTEGER
  // (BigInteger copies the value only): it must encode to its own length.
  ContentInfo* copy = ci.clone();
  Buffer again;
  unsigned int c = copy->getWrapLength(&again);
  copy->wrapASN1(&again);
  CHECK(again.getWritePos() == c);
  Buffer indefinite;
  unsigned int m = ci.getIndefiniteWrapLength(&indefinite);
  ci.wrapIndefiniteASN1(&indefinite);
  CHECK(indefinite.getWritePos() == m);
  delete copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned char* storage = new unsigned char[size + Buffer::SLACK];
  std::memset(storage, Buffer::SENTINEL, size + Buffer::SLACK);
  if (size) std::memcpy(storage, data, size);
  for (int zeroCopy = 0; zeroCopy < 2; ++zeroCopy) {
    Buffer b;
    b.useByteArray(storage, static_cast<unsigned int>(size));
    {
      ContentInfo ci;
      unsigned char r = zeroCopy ? ci._unwrapASN1(&b) : ci.unwrapASN1(&b);
      CHECK(r <= 2);
      CHECK(b.getReadPos() <= size);
      if (r == 1) encodeAndCompare(ci);
      if (r && ci._getContent()) {
        PlainData* pd = dynamic_cast<PlainData*>(ci._getContent());
        if (pd && pd->isBorrowed())
          CHECK(pd->_getData() >= storage && pd->_getData() + pd->getDataLength() <= storage + size);
        CMSSignedData* sd = dynamic_cast<CMSSignedData*>(ci._getContent());
        if (sd && sd->_getSignerInfos()) {
          for (int i = 0; i < sd->_getSignerInfos()->getCount(); ++i) {
            unsigned int len = 0;
            unsigned char* attrs = sd->_getSignerInfos()->_getSignerInfo(i)->getSignedAttrsEncoding(&len);
            delete[] attrs;
          }
        }
      }
    }
    b.useByteArray(nullptr, 0);
  }
  {
    // As a verifier reads an envelope: countersignature sets kept up to the
    // limit, every certificate of the set read strictly.
    CountersignaturesUpToLimit upToLimit;
    Buffer b;
    b.useByteArray(storage, static_cast<unsigned int>(size));
    ContentInfo ci;
    if (ci._unwrapASN1(&b) == 1) {
      encodeAndCompare(ci);
      if (CMSSignedData* sd = dynamic_cast<CMSSignedData*>(ci._getContent()))
        if (sd->_getCertificates()) sd->_getCertificates()->certificatesWellFormed();
      if (PKCS7SignedData* sd = dynamic_cast<PKCS7SignedData*>(ci._getContent()))
        if (sd->_getCertificates()) sd->_getCertificates()->certificatesWellFormed();
    }
    b.useByteArray(nullptr, 0);
  }
  int v = 0;
  {
    Buffer b;
    b.useByteArray(storage, static_cast<unsigned int>(size));
    v = SignedData::peekVersion(&b);
    (void)v;
    b.useByteArray(nullptr, 0);
  }
  delete[] storage;
  return 0;
}
