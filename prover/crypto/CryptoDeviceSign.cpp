// Crypto device: algorithm selection (object identifiers to PKCS#11 mechanisms),
// digests, signatures, verification and the raw RSA operations.
#include <string.h>

#include <initializer_list>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "BigInteger.h"
#include "Buffer.h"
#include "CryptoDevice.h"
#include "CryptoDeviceCalls.h"
#include "CryptoKi.h"
#include "DigestInfo.h"
#include "KeyInfo.h"
#include "RSAPublicKey.h"
#include "Signature.h"

namespace {

// 64 bytes hold the longest digest in digestRows, that of CKM_SHA512. digest and finalDigest offer
// the token this capacity, so a longer digest added to the table needs a larger value here.
const unsigned int DIGEST_BUFFER = 64;

struct DigestRow {
  const char* oid;
  CK_MECHANISM_TYPE mechanism;
  unsigned long length;
};

// The table is searched in both directions: by identifier when an algorithm is selected, by
// mechanism when a finished digest is labelled. Keep both columns free of duplicates, because the
// first matching row wins.
const DigestRow digestRows[] = {
    {"1.2.840.113549.2.5", CKM_MD5, 16},         {"1.3.36.3.2.1", CKM_RIPEMD160, 20},
    {"1.3.14.3.2.26", CKM_SHA_1, 20},            {"2.16.840.1.101.3.4.2.1", CKM_SHA256, 32},
    {"2.16.840.1.101.3.4.2.2", CKM_SHA384, 48}, {"2.16.840.1.101.3.4.2.3", CKM_SHA512, 64},
};

// Null means that the mechanism has no row. Callers turn that into CKR_MECHANISM_INVALID.
const DigestRow* digestRow(CK_MECHANISM_TYPE m) {
  for (const DigestRow& r : digestRows)
    if (r.mechanism == m) return &r;
  return nullptr;
}

// "Same" in the sign table: the member keeps its value.
const CK_MECHANISM_TYPE SAME = ~0UL;

// The sign mechanism lets the token hash and sign in one operation. The digest and crypto
// mechanisms are the same job in two steps, used when useDigestInfo is set: hash first, then apply
// the RSA mechanism to the encoded DigestInfo.
struct SignRow {
  const char* oid;
  CK_MECHANISM_TYPE sign;
  CK_MECHANISM_TYPE digest;
  CK_MECHANISM_TYPE crypto;
  CK_MECHANISM_TYPE keyGen;  // 0: cleared
};

// Selecting 1.2.840.113549.1.1.11, for example, sets CKM_SHA256_RSA_PKCS for one-step signing, and
// CKM_SHA256 with CKM_RSA_PKCS for the two-step way. SHA-1 and MD5 with RSA have two identifiers
// apiece, which lead to equal mechanisms.
const SignRow signRows[] = {
    {"2.5.8.1.1", CKM_RSA_X_509, SAME, CKM_RSA_X_509, 0},
    {"1.2.840.113549.1.1.5", CKM_SHA1_RSA_PKCS, CKM_SHA_1, CKM_RSA_PKCS, 0},
    {"1.3.14.3.2.29", CKM_SHA1_RSA_PKCS, CKM_SHA_1, CKM_RSA_PKCS, 0},
    {"1.2.840.113549.1.1.11", CKM_SHA256_RSA_PKCS, CKM_SHA256, CKM_RSA_PKCS, 0},
    {"1.2.840.113549.1.1.12", CKM_SHA384_RSA_PKCS, CKM_SHA384, CKM_RSA_PKCS, 0},
    {"1.2.840.113549.1.1.13", CKM_SHA512_RSA_PKCS, CKM_SHA512, CKM_RSA_PKCS, 0},
    {"1.2.840.113549.1.1.4", CKM_MD5_RSA_PKCS, CKM_MD5, CKM_RSA_PKCS, 0},
    {"1.3.14.3.2.3", CKM_MD5_RSA_PKCS, CKM_MD5, CKM_RSA_PKCS, 0},
    {"1.3.36.3.3.1.2", CKM_RIPEMD160_RSA_PKCS, CKM_RIPEMD160, CKM_RSA_PKCS, 0},
    {"1.3.36.3.4.1", CKM_RSA_9796, SAME, SAME, 0},
    {"1.3.6.1.5.5.8.1.2", CKM_SHA_1_HMAC, SAME, SAME, CKM_PBA_SHA1_WITH_SHA1_HMAC},
};
// setSignAlgorithm compares the matched row's text with this constant to decide whether to read
// salt and count, so it must stay equal to the identifier in the HMAC row of signRows.
const char* const HMAC_SHA1 = "1.3.6.1.5.5.8.1.2";

// Cipher table. The key generation 0 stands for DES3 or DES2 by useDES3.
const CK_MECHANISM_TYPE DES3_OR_DES2 = 0;

// The parameters field tells setCipherAlgorithm which setter gets the identifier's parameters:
// setCipherParameter for an IV, setPBEParameter for salt and count.
struct CipherRow {
  const char* oid;
  CK_MECHANISM_TYPE cipher;
  CK_MECHANISM_TYPE keyGen;
  int parameters;  // 0 none, 1 IV, 2 salt and count
};

// Rows of kind 2 generate the key from a password, so their identifiers bring salt and count where
// the plain CBC rows bring an IV. ECB rows need neither.
const CipherRow cipherRows[] = {
    {"1.3.14.3.2.7", CKM_DES_CBC_PAD, CKM_DES_KEY_GEN, 1},
    {"1.3.14.3.2.6", CKM_DES_ECB, CKM_DES_KEY_GEN, 0},
    {"1.2.840.113549.3.7", CKM_DES3_CBC_PAD, DES3_OR_DES2, 1},
    {"1.3.36.3.1.3.1", CKM_DES3_ECB, DES3_OR_DES2, 0},
    {"1.2.840.113549.1.5.3", CKM_DES_CBC_PAD, CKM_PBE_MD5_DES_CBC, 2},
    {"1.2.840.113549.1.5.10", CKM_DES3_CBC_PAD, CKM_PBE_SHA1_DES3_EDE_CBC, 2},
    {"1.2.840.113549.1.12.1.3", CKM_DES3_CBC_PAD, CKM_PBE_SHA1_DES3_EDE_CBC, 2},
    {"1.2.840.113549.1.12.1.4", CKM_DES3_CBC_PAD, CKM_PBE_SHA1_DES2_EDE_CBC, 2},
    {"1.2.840.113549.1.12.1.6", CKM_RC2_CBC_PAD, CKM_PBE_SHA1_RC2_40_CBC, 2},
    {"1.2.840.113549.1.12.1.5", CKM_RC2_CBC_PAD, CKM_PBE_SHA1_RC2_128_CBC, 2},
};

// These two overloads let findRow and rsaMechanism serve both kinds of name with one template. A
// null name matches nothing, so passing null to a selection method selects no row.
bool matches(const AlgorithmIdentifier* a, const char* oid) { return a != nullptr && a->isEqual(oid); }
bool matches(const char* text, const char* oid) { return text != nullptr && strcmp(text, oid) == 0; }

// An empty range counts as all zero. The callers thereby refuse a zero-length signature or
// ciphertext along with one made of zero bytes.
bool allZero(const unsigned char* p, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

using devicecalls::bytes;

// The table's row for an identifier (an AlgorithmIdentifier or dotted text).
template <typename Row, size_t N, typename Name>
const Row* findRow(const Row (&rows)[N], Name name) {
  for (const Row& r : rows)
    if (matches(name, r.oid)) return &r;
  return nullptr;
}

// This identifier names the RSA operation without a hash, so it is known to setCryptoAlgorithm but
// has no row in signRows.
const char* const RSA_ENCRYPTION = "1.2.840.113549.1.1.1";
const char* const RSA_RAW = "2.5.8.1.1";

// The RSA operation of an identifier, 0 for any other.
template <typename Name>
CK_MECHANISM_TYPE rsaMechanism(Name name) {
  if (matches(name, RSA_ENCRYPTION)) return CKM_RSA_PKCS;
  if (matches(name, RSA_RAW)) return CKM_RSA_X_509;
  return 0;
}

// The signature row's mechanisms; "same" leaves the member as it is.
void applySignRow(const SignRow& r, CK_MECHANISM& sign, CK_MECHANISM& digest, CK_MECHANISM& crypto,
                  CK_MECHANISM& keyGen) {
  // The sign and key generation mechanisms are overwritten for every row, while SAME protects the
  // digest and crypto choices made earlier. With 1.3.36.3.4.1, a digest chosen before stays
  // selected. Parameter pointers are not touched here.
  sign.mechanism = r.sign;
  if (r.digest != SAME) digest.mechanism = r.digest;
  if (r.crypto != SAME) crypto.mechanism = r.crypto;
  keyGen.mechanism = r.keyGen;
}

// The signature bytes (new[]) as a Signature; the bytes are deleted.
Signature* signatureOf(unsigned char* sig, CK_ULONG sigLen) {
  // A null array is how a failed token call arrives here; it passes through as a null Signature,
  // with the reason already in lastRV.
  if (sig == nullptr) return nullptr;
  Signature* s = new Signature;
  s->setSign(sig, static_cast<unsigned int>(sigLen));
  delete[] sig;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- selection

// The identifier forms select through the dotted-text forms of this class (called
// without virtual dispatch, so that an override of one form does not change the
// other); the tables hold each identifier once.

void CryptoDevice::setDigestAlgorithm(const AlgorithmIdentifier* a) {
  // The match is turned into the row's own text, and the dotted-text form then does the selection.
  // No match hands over null, which drops the earlier choice.
  const DigestRow* r = findRow(digestRows, a);
  CryptoDevice::setDigestAlgorithm(r != nullptr ? r->oid : nullptr);
}

void CryptoDevice::setDigestAlgorithm(const char* oid) {
  // Clearing comes before the lookup so that an unknown or null identifier does not leave the
  // previous digest in force.
  clearMechanism(digestMechanism);
  const DigestRow* r = findRow(digestRows, oid);
  if (r != nullptr) digestMechanism.mechanism = r->mechanism;
}

void CryptoDevice::setCryptoAlgorithm(const AlgorithmIdentifier* a) {
  clearMechanism(cryptoMechanism);
  // The key generation mechanism is shared with the cipher and signature selections. Choosing an
  // RSA operation discards it, so select the cipher or password MAC after this call, not before.
  clearMechanism(keyGenMechanism);
  cryptoMechanism.mechanism = rsaMechanism(a);
}

void CryptoDevice::setCryptoAlgorithm(const char* oid) {
  clearMechanism(cryptoMechanism);
  clearMechanism(keyGenMechanism);
  // An identifier other than the two RSA ones stores 0, and the earlier operation is gone.
  cryptoMechanism.mechanism = rsaMechanism(oid);
}

void CryptoDevice::setSignAlgorithm(const AlgorithmIdentifier* a) {
  // A null text matches no row, so this call serves to clear the sign and key generation
  // mechanisms. The digest and crypto mechanisms keep their values if the identifier then turns
  // out to be unknown.
  setSignAlgorithm(static_cast<const char*>(nullptr));
  const SignRow* r = findRow(signRows, a);
  if (r == nullptr) return;
  applySignRow(*r, signMechanism, digestMechanism, cryptoMechanism, keyGenMechanism);
  // The HMAC row is the one signature row that works with a password key, so its salt and count
  // must be taken from the identifier before PBAKeyGen can use them.
  if (strcmp(r->oid, HMAC_SHA1) == 0) {
    AlgorithmParameter* p = a->getParameters();
    // Absent parameters are passed on as null, which makes setPBEParameter reset salt and count
    // instead of keeping those of an earlier identifier.
    setPBEParameter(p);
    delete p;
  }
}

void CryptoDevice::setSignAlgorithm(const char* oid) {
  // Dotted text carries no parameters, so after this form the salt and count in pbeParams are
  // whatever was set before.
  clearMechanism(signMechanism);
  clearMechanism(keyGenMechanism);
  const SignRow* r = findRow(signRows, oid);
  if (r != nullptr) applySignRow(*r, signMechanism, digestMechanism, cryptoMechanism, keyGenMechanism);
}

void CryptoDevice::setCipherAlgorithm(const AlgorithmIdentifier* a) {
  const CipherRow* r = findRow(cipherRows, a);
  // The mechanism has to be in place before the parameters are read, because setCipherParameter
  // looks at it to decide whether an IV applies. For 1.2.840.113549.3.7 this sets
  // CKM_DES3_CBC_PAD, and kind 1 then stores the IV.
  CryptoDevice::setCipherAlgorithm(r != nullptr ? r->oid : nullptr);
  if (r == nullptr || r->parameters == 0) return;
  AlgorithmParameter* p = a->getParameters();
  if (p == nullptr) return;
  if (r->parameters == 1) setCipherParameter(p);
  else setPBEParameter(p);
  // Both setters copy the bytes they keep, so the parameter object can go.
  delete p;
}

void CryptoDevice::setCipherAlgorithm(const char* oid) {
  clearMechanism(cipherMechanism);
  const CipherRow* r = findRow(cipherRows, oid);
  // An unknown identifier leaves the cipher cleared but does not alter the key generation
  // mechanism.
  if (r == nullptr) return;
  cipherMechanism.mechanism = r->cipher;
  // A row with its own generator uses it; the others depend on useDES3. For 1.3.36.3.1.3.1 that
  // gives CKM_DES3_KEY_GEN when useDES3 is set and CKM_DES2_KEY_GEN otherwise, with CKM_DES3_ECB
  // as the cipher in both cases.
  keyGenMechanism.mechanism = r->keyGen != DES3_OR_DES2 ? r->keyGen : useDES3 ? CKM_DES3_KEY_GEN : CKM_DES2_KEY_GEN;
  keyGenMechanism.pParameter = nullptr;
  keyGenMechanism.ulParameterLen = 0;
}

void CryptoDevice::setCipherParameter(AlgorithmParameter* p) {
  // The cipher mechanism owns its IV as a new[] array. The old one is released before the checks
  // below, so an early return leaves no IV rather than a stale one.
  delete[] static_cast<unsigned char*>(cipherMechanism.pParameter);
  cipherMechanism.pParameter = nullptr;
  cipherMechanism.ulParameterLen = 0;
  CK_MECHANISM_TYPE m = cipherMechanism.mechanism;
  // Among the DES mechanisms, CBC takes an IV and ECB does not. Mechanisms outside this list end
  // up without a parameter.
  if (m != CKM_DES_CBC && m != CKM_DES_CBC_PAD && m != CKM_DES3_CBC && m != CKM_DES3_CBC_PAD) return;
  // A parameter of another kind (a malformed identifier) leaves the mechanism
  // without IV; the token then refuses it.
  DESParameter* des = dynamic_cast<DESParameter*>(p);
  // DESParameter keeps the IV under the name salt. An empty one is treated like a missing one.
  if (des == nullptr || des->getSaltLen() == 0 || des->_getSalt() == nullptr) return;
  unsigned char* iv = new unsigned char[des->getSaltLen()];
  memcpy(iv, des->_getSalt(), des->getSaltLen());
  cipherMechanism.pParameter = iv;
  cipherMechanism.ulParameterLen = des->getSaltLen();
}

void CryptoDevice::setPBESalt(const unsigned char* salt, unsigned long len, unsigned long count) {
  // pbeParams owns its salt. The old array is deleted before the new bytes are copied, so the
  // argument must not point into the salt already stored here.
  delete[] pbeParams.pSalt;
  pbeParams.pSalt = nullptr;
  pbeParams.ulSaltLen = 0;
  // The count is stored even when the salt is null or empty.
  pbeParams.ulIteration = count;
  if (salt != nullptr && len != 0) {
    pbeParams.pSalt = new unsigned char[len];
    memcpy(pbeParams.pSalt, salt, len);
    pbeParams.ulSaltLen = len;
  }
}

void CryptoDevice::setPBEParameter(AlgorithmParameter* p) {
  PBEParameter* pbe = dynamic_cast<PBEParameter*>(p);
  if (pbe == nullptr) {
    // Missing parameters, or parameters of another kind, wipe the earlier salt and count so that
    // they cannot slip into the next key.
    setPBESalt(nullptr, 0, 0);
    return;
  }
  // The count is stored unsigned. Without this test a negative value would become a huge iteration
  // count: -1 would turn into 4294967295 in a 32-bit field.
  setPBESalt(pbe->_getSalt(), pbe->getSaltLen(), pbe->getCount() > 0 ? pbe->getCount() : 0);
}

// ---------------------------------------------------------------- digests

DigestInfo* CryptoDevice::makeDigestInfo(unsigned char* digestBytes, CK_ULONG len) {
  // This method takes over digestBytes: they are deleted if the mechanism has no row and handed to
  // the new DigestInfo otherwise. The caller must not free them in either case.
  const DigestRow* r = digestRow(digestMechanism.mechanism);
  if (r == nullptr) {
    delete[] digestBytes;
    lastRV = CKR_MECHANISM_INVALID;
    return nullptr;
  }
  DigestInfo* info = new DigestInfo;
  info->_adopt(new AlgorithmIdentifier(r->oid), digestBytes, static_cast<unsigned int>(len));
  return info;
}

unsigned long CryptoDevice::getDigestLength() {
  // The length comes from the table, so it is available without a loaded module or an open
  // session. 0 signals that no known digest is selected.
  const DigestRow* r = digestRow(digestMechanism.mechanism);
  if (r != nullptr) return r->length;
  lastRV = CKR_MECHANISM_INVALID;
  return 0;
}

DigestInfo* CryptoDevice::digest(const unsigned char* data, unsigned long length) {
  // The mechanism is checked before the token is asked, because a digest without a row could not
  // be given an identifier afterwards.
  if (digestRow(digestMechanism.mechanism) == nullptr) {
    lastRV = CKR_MECHANISM_INVALID;
    return nullptr;
  }
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  lastRV = wrapper->C_DigestInit(sessionHandle, &digestMechanism);
  if (lastRV != CKR_OK) return nullptr;
  unsigned char* out = new unsigned char[DIGEST_BUFFER];
  // outLen goes in as the buffer's capacity and comes back as the number of bytes written. A
  // larger value than the capacity is rejected, as it cannot describe this buffer.
  CK_ULONG outLen = DIGEST_BUFFER;
  if (wrapper->C_Digest(sessionHandle, bytes(data), length, out, &outLen) != CKR_OK || outLen > DIGEST_BUFFER) {
    delete[] out;
    return nullptr;
  }
  return makeDigestInfo(out, outLen);
}

CK_RV CryptoDevice::initDigest() {
  // initDigest, updateDigest and finalDigest share the session's one digest operation, so do not
  // call digest between them. The first two return their result code and leave lastRV alone.
  if (wrapper == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return wrapper->C_DigestInit(sessionHandle, &digestMechanism);
}

CK_RV CryptoDevice::updateDigest(const unsigned char* data, unsigned long length) {
  if (wrapper == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return wrapper->C_DigestUpdate(sessionHandle, bytes(data), length);
}

DigestInfo* CryptoDevice::finalDigest() {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  unsigned char* out = new unsigned char[DIGEST_BUFFER];
  CK_ULONG outLen = DIGEST_BUFFER;
  if (wrapper->C_DigestFinal(sessionHandle, out, &outLen) != CKR_OK || outLen > DIGEST_BUFFER) {
    delete[] out;
    return nullptr;
  }
  // The identifier is looked up now, not when the digest began. Changing the digest algorithm
  // between initDigest and finalDigest would label the bytes with the wrong one.
  return makeDigestInfo(out, outLen);
}

// ---------------------------------------------------------------- signatures

const unsigned char* CryptoDevice::encodeDigestInfo(DigestInfo* info, unsigned long* len) {
  // workBuffer is shared by the whole device, so it is rewound before use and the encoding is
  // copied out of it at the end. The caller owns that copy and frees it with delete[].
  workBuffer->rewind();
  unsigned int need = info->getWrapLength(workBuffer);
  // The buffer must be large enough before wrapASN1 writes, hence the length calculation first.
  if (workBuffer->getMaxSize() < need) workBuffer->enlarge(need);
  info->wrapASN1(workBuffer);
  unsigned char* copy = nullptr;
  workBuffer->toByteArray(&copy, len);
  return copy;
}

Signature* CryptoDevice::twoStepSign(const unsigned char* data, unsigned long length) {
  // The caller has checked wrapper and started the operation with C_SignInit, which also fixes the
  // key and mechanism. In PKCS#11 a pure length query does not end the operation, so one
  // C_SignInit covers both the query and the signature.
  CK_ULONG sigLen = 0;
  unsigned char* sig = devicecalls::twoCallOutput<unsigned char>(lastRV, &sigLen, [&](CK_BYTE_PTR out, CK_ULONG* n) {
    return wrapper->C_Sign(sessionHandle, bytes(data), length, out, n);
  });
  return signatureOf(sig, sigLen);
}

Signature* CryptoDevice::signDigestInfo(DigestInfo* info) {
  // The data is already hashed, so the plain RSA mechanism is used here and not the combined one.
  // The method owns info and deletes it whether or not signing succeeds; its callers have checked
  // wrapper.
  lastRV = wrapper->C_SignInit(sessionHandle, &cryptoMechanism, privateKeyHandle);
  Signature* s = nullptr;
  if (lastRV == CKR_OK) {
    unsigned long n = 0;
    const unsigned char* der = encodeDigestInfo(info, &n);
    s = twoStepSign(der, n);
    delete[] der;
  }
  delete info;
  return s;
}

Signature* CryptoDevice::sign(const unsigned char* data, unsigned long length) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  // CKM_RSA_9796 and CKM_RSA_X_509 sign the caller's bytes without a hash, so they bypass the
  // DigestInfo route even when useDigestInfo is set. With SHA-256 and useDigestInfo, the data
  // becomes a 32-byte digest, then a DigestInfo, then a CKM_RSA_PKCS signature.
  if (useDigestInfo && signMechanism.mechanism != CKM_RSA_9796 && signMechanism.mechanism != CKM_RSA_X_509) {
    DigestInfo* info = digest(data, length);
    if (info == nullptr) return nullptr;
    return signDigestInfo(info);
  }
  lastRV = wrapper->C_SignInit(sessionHandle, &signMechanism, privateKeyHandle);
  if (lastRV != CKR_OK) return nullptr;
  return twoStepSign(data, length);
}

Signature* CryptoDevice::signDigest(const unsigned char* data, unsigned long length) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  // The bytes are signed as given. No DigestInfo is built around them, so a caller who wants one
  // in the signature must pass it already encoded.
  lastRV = wrapper->C_SignInit(sessionHandle, &cryptoMechanism, privateKeyHandle);
  if (lastRV != CKR_OK) return nullptr;
  return twoStepSign(data, length);
}

CK_RV CryptoDevice::initSign() {
  // With useDigestInfo, the stream is merely a digest and the private key comes into play in
  // finalSign. The flag must keep its value from initSign to finalSign, or the later calls address
  // an operation that was not started.
  if (useDigestInfo) return initDigest();
  if (wrapper == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return wrapper->C_SignInit(sessionHandle, &signMechanism, privateKeyHandle);
}

CK_RV CryptoDevice::updateSign(const unsigned char* data, unsigned long length) {
  if (useDigestInfo) return updateDigest(data, length);
  if (wrapper == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return wrapper->C_SignUpdate(sessionHandle, bytes(data), length);
}

Signature* CryptoDevice::finalSign() {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  if (useDigestInfo) {
    // Finishing the digest must come first, since its value is the input of the signature that
    // signDigestInfo then starts.
    DigestInfo* info = finalDigest();
    if (info == nullptr) return nullptr;
    return signDigestInfo(info);
  }
  CK_ULONG sigLen = 0;
  unsigned char* sig = devicecalls::twoCallOutput<unsigned char>(lastRV, &sigLen, [&](CK_BYTE_PTR out, CK_ULONG* n) {
    return wrapper->C_SignFinal(sessionHandle, out, n);
  });
  return signatureOf(sig, sigLen);
}

// ---------------------------------------------------------------- temporary keys

CK_OBJECT_HANDLE CryptoDevice::sessionPublicKey(const KeyInfo* key, bool forEncryption, bool forWrapping) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return 0;
  }
  // getKey hands over an object that this method deletes, on the failure path as well. A null key
  // and a key that is not RSA both end in CKR_ARGUMENTS_BAD.
  Key* k = key != nullptr ? key->getKey() : nullptr;
  RSAPublicKey* rsa = dynamic_cast<RSAPublicKey*>(k);
  if (rsa == nullptr) {
    delete k;
    lastRV = CKR_ARGUMENTS_BAD;
    return 0;
  }
  unsigned char* modulus = nullptr;
  unsigned char* exponent = nullptr;
  unsigned long modulusLen = 0, exponentLen = 0;
  // Unsigned big-endian without leading zero bytes, as PKCS#11 big integers are.
  rsa->getModulus().toBinary(&modulus, &modulusLen);
  rsa->getExp().toBinary(&exponent, &exponentLen);
  // The modulus and exponent now sit in arrays of their own, which must live until C_CreateObject
  // has read the template.
  delete rsa;
  if (modulusLen == 0 || exponentLen == 0) {
    delete[] modulus;
    delete[] exponent;
    lastRV = CKR_ARGUMENTS_BAD;
    return 0;
  }
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  // forEncryption matters for the second template alone; a wrapping key is created with neither
  // the encrypt nor the verify attribute.
  CK_BBOOL encrypt = forEncryption ? CK_TRUE : CK_FALSE;
  CK_OBJECT_HANDLE handle = 0;
  if (forWrapping) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &isFalse, sizeof isFalse},
                        {CKA_PUBLIC_EXPONENT, exponent, exponentLen},
                        {CKA_MODULUS, modulus, modulusLen},
                        {CKA_PRIVATE, &isTrue, sizeof isTrue},
                        {CKA_WRAP, &isTrue, sizeof isTrue},
                        {CKA_MODIFIABLE, &isTrue, sizeof isTrue}};
    lastRV = wrapper->C_CreateObject(sessionHandle, t, sizeof t / sizeof t[0], &handle);
  } else {
    // CKA_TOKEN is false, so the key is a session object and is not stored on the token.
    // Verification is permitted regardless of the arguments, encryption on request. Callers
    // destroy the object when they are done.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &isFalse, sizeof isFalse},
                        {CKA_PUBLIC_EXPONENT, exponent, exponentLen},
                        {CKA_MODULUS, modulus, modulusLen},
                        {CKA_PRIVATE, &isTrue, sizeof isTrue},
                        {CKA_ENCRYPT, &encrypt, sizeof encrypt},
                        {CKA_VERIFY, &isTrue, sizeof isTrue},
                        {CKA_MODIFIABLE, &isTrue, sizeof isTrue}};
    lastRV = wrapper->C_CreateObject(sessionHandle, t, sizeof t / sizeof t[0], &handle);
  }
  delete[] modulus;
  delete[] exponent;
  // PKCS#11 reserves 0 as the invalid handle, so callers can test for failure with it.
  return lastRV == CKR_OK ? handle : 0;
}

// ---------------------------------------------------------------- verification

bool CryptoDevice::verify(const unsigned char* sig, unsigned long sigLength, DigestInfo* info, unsigned long key) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return false;
  }
  if (info == nullptr || info->_getDigestAlgorithm() == nullptr || sig == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  // A DigestInfo may encode its algorithm with or without NULL parameters; both
  // forms are in use, so the signature is tried against each.
  for (unsigned char useParameters : {static_cast<unsigned char>(0xFF), static_cast<unsigned char>(0)}) {
    // The flag changes the encoding, so the DER bytes are built anew for each try. It stays set on
    // the caller's object afterwards, with the value of the last try.
    info->setUseAlgorithmParameters(useParameters);
    // C_Verify ends the operation even when the signature does not match, so the second try needs
    // its own C_VerifyInit.
    lastRV = wrapper->C_VerifyInit(sessionHandle, &cryptoMechanism, key);
    if (lastRV != CKR_OK) return false;
    unsigned long n = 0;
    const unsigned char* der = encodeDigestInfo(info, &n);
    lastRV = wrapper->C_Verify(sessionHandle, bytes(der), n, bytes(sig), sigLength);
    delete[] der;
    // If both forms fail, lastRV holds the result of the second.
    if (lastRV == CKR_OK) return true;
  }
  return false;
}

bool CryptoDevice::verify(const unsigned char* sig, unsigned long sigLength, const unsigned char* data,
                          unsigned long length, unsigned long key) {
  // Zero stays zero under the RSA operation, so such a value carries no proof of a key. It is
  // refused before the token sees it, as is an empty signature.
  if (sig == nullptr || allZero(sig, sigLength)) {
    lastRV = CKR_SIGNATURE_INVALID;
    return false;
  }
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return false;
  }
  // The condition is the one in sign, so a signature is checked by the same route that produced
  // it. Changing one without the other would break the pair.
  if (useDigestInfo && signMechanism.mechanism != CKM_RSA_9796 && signMechanism.mechanism != CKM_RSA_X_509) {
    DigestInfo* info = digest(data, length);
    if (info == nullptr) return false;
    lastRV = wrapper->C_VerifyInit(sessionHandle, &cryptoMechanism, key);
    if (lastRV == CKR_OK) {
      unsigned long n = 0;
      const unsigned char* der = encodeDigestInfo(info, &n);
      lastRV = wrapper->C_Verify(sessionHandle, bytes(der), n, bytes(sig), sigLength);
      delete[] der;
    }
    delete info;
    return lastRV == CKR_OK;
  }
  lastRV = wrapper->C_VerifyInit(sessionHandle, &signMechanism, key);
  if (lastRV != CKR_OK) return false;
  lastRV = wrapper->C_Verify(sessionHandle, bytes(data), length, bytes(sig), sigLength);
  return lastRV == CKR_OK;
}

namespace {
// The Chrysalis module wants signatures without a leading zero byte.
void signatureBytes(const Signature* s, unsigned char quirk, const unsigned char** p, unsigned long* n) {
  *p = s->_getSign();
  *n = s->getLength();
  // A 129-byte signature that begins with 0 is passed on as its last 128 bytes. Just one byte is
  // skipped, and the pointer still refers to the Signature's own memory, so it must not be freed.
  if (quirk == 1 && *n > 0 && (*p)[0] == 0) {
    ++*p;
    --*n;
  }
}
}  // namespace

bool CryptoDevice::verify(const Signature* s, DigestInfo* info, const KeyInfo* key) {
  if (s == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  CK_OBJECT_HANDLE h = sessionPublicKey(key, false, false);
  // A handle other than 0 also shows that wrapper is set, which the calls below rely on.
  if (h == 0) return false;
  const unsigned char* p;
  unsigned long n;
  signatureBytes(s, vendorQuirk, &p, &n);
  bool ok = p != nullptr && verify(p, n, info, h);
  if (p == nullptr) lastRV = CKR_SIGNATURE_INVALID;
  // The temporary key is removed whatever the outcome. The result of this call is not stored, so
  // lastRV keeps telling how the verification went.
  wrapper->C_DestroyObject(sessionHandle, h);
  return ok;
}

bool CryptoDevice::verify(const Signature* s, const unsigned char* data, unsigned long length, const KeyInfo* key) {
  if (s == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  CK_OBJECT_HANDLE h = sessionPublicKey(key, false, false);
  if (h == 0) return false;
  const unsigned char* p;
  unsigned long n;
  signatureBytes(s, vendorQuirk, &p, &n);
  bool ok = verify(p, n, data, length, h);
  // The key exists for this one verification; leaving it would pile up objects in a long session.
  wrapper->C_DestroyObject(sessionHandle, h);
  return ok;
}

bool CryptoDevice::verify(const Signature* s, DigestInfo* info) {
  if (s == nullptr || s->_getSign() == nullptr) {
    lastRV = s == nullptr ? CKR_ARGUMENTS_BAD : CKR_SIGNATURE_INVALID;
    return false;
  }
  const unsigned char* p;
  unsigned long n;
  signatureBytes(s, vendorQuirk, &p, &n);
  // This form uses the device's own public key, so no session object is created or destroyed.
  return verify(p, n, info, publicKeyHandle);
}

bool CryptoDevice::verify(const Signature* s, const unsigned char* data, unsigned long length) {
  if (s == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  const unsigned char* p;
  unsigned long n;
  signatureBytes(s, vendorQuirk, &p, &n);
  return verify(p, n, data, length, publicKeyHandle);
}

// ---------------------------------------------------------------- password MACs

CK_OBJECT_HANDLE CryptoDevice::PBAKeyGen(const unsigned char* password, unsigned int passwordLen,
                                         unsigned char* iv) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return 0;
  }
  // pbeParams already holds the salt and count from the algorithm selection; password and IV
  // buffer are lent to it for this one call. Select the password MAC first, since keyGenMechanism
  // supplies the mechanism number.
  pbeParams.pInitVector = iv;
  pbeParams.pPassword = const_cast<CK_UTF8CHAR_PTR>(password);
  pbeParams.ulPasswordLen = passwordLen;
  CK_MECHANISM m = {keyGenMechanism.mechanism, &pbeParams, sizeof pbeParams};
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GENERIC_SECRET;
  // The label is stored with its terminating zero, because sizeof counts it: 14 characters make 15
  // bytes.
  static const char label[] = "PBA Secret Key";
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &isFalse, sizeof isFalse},
                      {CKA_LABEL, const_cast<char*>(label), sizeof label},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_SIGN, &isTrue, sizeof isTrue},
                      {CKA_VERIFY, &isTrue, sizeof isTrue},
                      {CKA_EXTRACTABLE, &isTrue, sizeof isTrue}};
  CK_OBJECT_HANDLE key = 0;
  lastRV = wrapper->C_GenerateKey(sessionHandle, &m, t, sizeof t / sizeof t[0], &key);
  // The password is the caller's: keep no pointer to it.
  pbeParams.pPassword = nullptr;
  pbeParams.ulPasswordLen = 0;
  // The IV buffer is a local array of the calling method, so a pointer kept here would dangle once
  // that method returns.
  pbeParams.pInitVector = nullptr;
  return lastRV == CKR_OK ? key : 0;
}

Signature* CryptoDevice::sign(const unsigned char* data, unsigned long length, const unsigned char* password,
                              unsigned int passwordLen) {
  // The generation parameters want room for an IV, but the MAC does not need one; the array is not
  // read after the key is made.
  unsigned char iv[8] = {0};
  CK_OBJECT_HANDLE key = PBAKeyGen(password, passwordLen, iv);
  if (key == 0) return nullptr;
  Signature* s = nullptr;
  lastRV = wrapper->C_SignInit(sessionHandle, &signMechanism, key);
  if (lastRV == CKR_OK) s = twoStepSign(data, length);
  // The key is derived anew from the password for each call and destroyed here, even if signing
  // failed.
  wrapper->C_DestroyObject(sessionHandle, key);
  return s;
}

bool CryptoDevice::verify(const Signature* s, const unsigned char* data, unsigned long length,
                          const unsigned char* password, unsigned int passwordLen) {
  if (s == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  unsigned char iv[8] = {0};
  CK_OBJECT_HANDLE key = PBAKeyGen(password, passwordLen, iv);
  if (key == 0) return false;
  // The bytes go to the check unchanged, without signatureBytes: a MAC has a fixed length, and a
  // leading zero byte is part of its value.
  bool ok = verify(s->_getSign(), s->getLength(), data, length, key);
  wrapper->C_DestroyObject(sessionHandle, key);
  return ok;
}

bool CryptoDevice::verify(const Signature* s, DigestInfo* info, const unsigned char* password, unsigned int passwordLen) {
  if (info == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  // The MAC is computed over the bare digest value, not over the encoded DigestInfo. A null
  // signature is caught by the method called here.
  return verify(s, info->_getDigest(), info->getDigestLen(), password, passwordLen);
}

// ---------------------------------------------------------------- RSA

unsigned char* CryptoDevice::twoStepCrypt(bool enc, CK_MECHANISM* m, CK_OBJECT_HANDLE key,
                                          const unsigned char* data, unsigned long length, unsigned long* outLength,
                                          bool record) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  // Encryption and decryption differ in the token functions alone, so one method serves both. With
  // record false, the token's result codes stay out of lastRV.
  CK_RV rv = enc ? wrapper->C_EncryptInit(sessionHandle, m, key) : wrapper->C_DecryptInit(sessionHandle, m, key);
  if (record) lastRV = rv;
  if (rv != CKR_OK) return nullptr;
  CK_ULONG n = 0;
  // The helper writes its code to the local rv, so that record decides below whether it reaches
  // lastRV.
  unsigned char* out = devicecalls::twoCallOutput<unsigned char>(rv, &n, [&](CK_BYTE_PTR buffer, CK_ULONG* len) {
    return enc ? wrapper->C_Encrypt(sessionHandle, bytes(data), length, buffer, len)
               : wrapper->C_Decrypt(sessionHandle, bytes(data), length, buffer, len);
  });
  if (record) lastRV = rv;
  if (out == nullptr) return nullptr;
  // The length is written on success alone. encrypt and decrypt pass the same variable for input
  // and output, so after a failure the caller still has the input length.
  if (outLength != nullptr) *outLength = n;
  return out;
}

unsigned char* CryptoDevice::encrypt(const unsigned char* data, unsigned long* length, unsigned long key) {
  if (length == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  // *length is the input size on entry and the output size on success. The result is a new array
  // that the caller frees with delete[].
  return twoStepCrypt(true, &cryptoMechanism, key, data, *length, length, true);
}

unsigned char* CryptoDevice::decrypt(const unsigned char* data, unsigned long* length, unsigned long key) {
  if (length == nullptr || data == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  // An all-zero block would come out of the raw RSA operation as zero again, so it is refused
  // without using the key. A length of 0 is refused by the same test.
  if (allZero(data, *length)) {
    lastRV = CKR_ENCRYPTED_DATA_INVALID;
    return nullptr;
  }
  return twoStepCrypt(false, &cryptoMechanism, key, data, *length, length, true);
}

unsigned char* CryptoDevice::encrypt(const unsigned char* data, unsigned long* length) {
  return encrypt(data, length, publicKeyHandle);
}

unsigned char* CryptoDevice::decrypt(const unsigned char* data, unsigned long* length) {
  return decrypt(data, length, privateKeyHandle);
}

unsigned char* CryptoDevice::encrypt(const unsigned char* data, unsigned long* length, const KeyInfo* key) {
  // The temporary key is created with the right to encrypt, which the verifying methods do not
  // request.
  CK_OBJECT_HANDLE h = sessionPublicKey(key, true, false);
  if (h == 0) return nullptr;
  unsigned char* out = encrypt(data, length, h);
  wrapper->C_DestroyObject(sessionHandle, h);
  return out;
}

// This class decrypts through key handles. The KeyInfo form yields null and leaves the length and
// lastRV as they were.
unsigned char* CryptoDevice::decrypt(const unsigned char*, unsigned long*, const KeyInfo*) { return nullptr; }

unsigned long CryptoDevice::getCryptedLength(const KeyInfo*) { return 0; }
unsigned long CryptoDevice::getCryptedPrivLength() { return 0; }
unsigned long CryptoDevice::getCryptedPublLength() { return 0; }
unsigned long CryptoDevice::getSignedLength() { return 0; }
unsigned long CryptoDevice::getCipheredLength(int) { return 0; }

// ---------------------------------------------------------------- ISO 9796

unsigned char* CryptoDevice::applyISO9796Schema(const unsigned char*, unsigned long*) { return nullptr; }

Signature* CryptoDevice::signISO9796_2(const unsigned char* data, unsigned long length) {
  // The switch to raw RSA outlasts the call, so select the signature algorithm again before an
  // ordinary sign.
  signMechanism.mechanism = CKM_RSA_X_509;
  signMechanism.pParameter = nullptr;
  signMechanism.ulParameterLen = 0;
  // The schema may change the length, so it works on a copy of the caller's value.
  unsigned long n = length;
  unsigned char* formatted = applyISO9796Schema(data, &n);
  // Null ends the method before the token is used. A buffer that is returned belongs to this
  // method, which deletes it below.
  if (formatted == nullptr) return nullptr;
  Signature* s = nullptr;
  if (wrapper != nullptr) {
    lastRV = wrapper->C_SignInit(sessionHandle, &signMechanism, privateKeyHandle);
    if (lastRV == CKR_OK) s = twoStepSign(formatted, n);
  }
  delete[] formatted;
  return s;
}

bool CryptoDevice::verifyISO9796_2(const unsigned char*, unsigned long, const unsigned char*, unsigned long,
                                   unsigned long) {
  signMechanism.mechanism = CKM_RSA_X_509;
  signMechanism.pParameter = nullptr;
  signMechanism.ulParameterLen = 0;
  return false;
}

unsigned char* CryptoDevice::encryptISO9796(const unsigned char* data, unsigned long* length, unsigned long key) {
  // Applying the private key is what C_Decrypt does under CKM_RSA_X_509, hence the call to
  // decrypt. With toy numbers, modulus 33, private exponent 7 and public exponent 3, the value 2
  // becomes 29, and decryptISO9796 turns 29 back into 2. The raw mechanism stays selected
  // afterwards.
  setCryptoAlgorithm("2.5.8.1.1");
  return decrypt(data, length, key);
}
unsigned char* CryptoDevice::encryptISO9796(const unsigned char* data, unsigned long* length) {
  return encryptISO9796(data, length, privateKeyHandle);
}
unsigned char* CryptoDevice::encryptISO9796(const unsigned char* data, unsigned long* length, const KeyInfo* key) {
  setCryptoAlgorithm("2.5.8.1.1");
  return decrypt(data, length, key);
}
unsigned char* CryptoDevice::decryptISO9796(const unsigned char* data, unsigned long* length, unsigned long key) {
  // The inverse of encryptISO9796: the public key operation recovers the formatted block, padding
  // included, because the raw mechanism removes nothing.
  setCryptoAlgorithm("2.5.8.1.1");
  return encrypt(data, length, key);
}
unsigned char* CryptoDevice::decryptISO9796(const unsigned char* data, unsigned long* length) {
  return decryptISO9796(data, length, publicKeyHandle);
}
unsigned char* CryptoDevice::decryptISO9796(const unsigned char* data, unsigned long* length, const KeyInfo* key) {
  // The mechanism must be chosen before encrypt, which starts its operation with the current
  // cryptoMechanism on a temporary public key.
  setCryptoAlgorithm("2.5.8.1.1");
  return encrypt(data, length, key);
}
