// Mechanism table and cryptographic functions of the software token. Every
// computation is done by the library's own primitives held per session.
#include <cstring>
#include <memory>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "Crypto.h"
#include "DESKey.h"
#include "DigestInfo.h"
#include "PKCS11CryptoKi.h"
#include "RC2Key.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"

namespace {

// Answers the PKCS #11 calls that list mechanisms, encrypt, decrypt, digest, sign and verify. An
// Init call checks the key, the mechanism and its parameters, then records the operation in the
// session's SessionRecord and its live digest, HMAC or MAC in ActiveOperation. Calls that continue
// an operation pass through beginStep, which checks the kind and keeps single-part and multi-part
// use apart. Results are computed once into a PendingResult and handed out by deliver, so a length
// query or a short buffer can be followed by another call. Update calls leave unprocessed input in
// carry and the CBC chain in iv. A delivered result, a finished verification or a failed
// computation leads to endOperation, which wipes that state.
const CK_FLAGS D = CKF_DIGEST;
// The ECB mechanisms of triple DES and RC2 encrypt and decrypt but neither
// wrap nor unwrap keys (C_WrapKey and C_UnwrapKey do not serve them).
const CK_FLAGS ED = CKF_ENCRYPT | CKF_DECRYPT;
const CK_FLAGS EDWU = ED | CKF_WRAP | CKF_UNWRAP;
const CK_FLAGS RSA_ALL = EDWU | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY | CKF_VERIFY_RECOVER;
const CK_FLAGS SV = CKF_SIGN | CKF_VERIFY;
const CK_FLAGS SVR = SV | CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;
const CK_FLAGS G = CKF_GENERATE;
const CK_FLAGS GP = CKF_GENERATE_KEY_PAIR;

// Kinds of operation; an operation is continued only by calls of its kind.
enum Kind { NONE = 0, ENCRYPT, DECRYPT, DIGEST, SIGN, VERIFY, SIGN_RECOVER, VERIFY_RECOVER };

// Stored in SessionRecord::key while a digest runs, since a digest has no key object and sameKind
// takes a key of 0 to mean that no operation is active. It is not a handle, so it must not be used
// as an index into objects.
const CK_OBJECT_HANDLE DIGEST_MARKER = 0xFFFFFFFFUL;

// These mechanisms hash the data first and then sign the DER DigestInfo, so their parts can be fed
// straight into a digest instead of being gathered.
bool isHashSign(CK_MECHANISM_TYPE m) {
  return m == CKM_MD5_RSA_PKCS || m == CKM_SHA1_RSA_PKCS || m == CKM_SHA256_RSA_PKCS || m == CKM_SHA384_RSA_PKCS ||
         m == CKM_SHA512_RSA_PKCS;
}
bool isHMAC(CK_MECHANISM_TYPE m) { return m == CKM_MD5_HMAC || m == CKM_SHA_1_HMAC || m == CKM_RIPEMD160_HMAC; }
// Unlike isRawRSA below, this includes CKM_RSA_9796, which signs in a single part only. Mixing up
// the two tests would let 9796 into the multi-part path.
bool isRSA(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_RSA_9796; }
// For these mechanisms the final call adds or removes a padding block, so a decrypting update must
// hold back the last whole block.
bool isPad(CK_MECHANISM_TYPE m) { return m == CKM_DES_CBC_PAD || m == CKM_DES3_CBC_PAD || m == CKM_RC2_CBC_PAD; }
// The DES, triple-DES and RC2 mechanisms: single- and multi-part.
bool isBlockCipher(CK_MECHANISM_TYPE m) {
  return m == CKM_DES_ECB || m == CKM_DES_CBC || m == CKM_DES_CBC_PAD || m == CKM_DES3_ECB || m == CKM_DES3_CBC ||
         m == CKM_DES3_CBC_PAD || m == CKM_RC2_ECB || m == CKM_RC2_CBC || m == CKM_RC2_CBC_PAD;
}

// Raw RSA signs and verifies one block; its parts are gathered until the
// final call.
bool isRawRSA(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_X_509; }

// Returns the length in bytes for an RSA key object of either class, and 0 for anything else, so a
// caller that uses it as a limit then accepts no data.
unsigned int modulusLength(PKCS11Object* o) {
  if (auto* p = dynamic_cast<PKCS11RSAPrivateKey*>(o)) return p->getModulusLen();
  if (auto* p = dynamic_cast<PKCS11RSAPublicKey*>(o)) return p->getModulusLen();
  return 0;
}

// The key decides whether an operation is active, because endOperation zeroes it but leaves opKind
// and mechanism at their old values.
bool sameKind(const PKCS11CryptoKi::SessionRecord& s, int kind) { return s.key != 0 && s.opKind == kind; }

// The bytes are zeroed before clear, because clear only sets the size to 0 and leaves the old
// content in the vector's storage. The emptiness test keeps memset away from the null pointer that
// an empty vector may return.
void wipe(std::vector<unsigned char>* v) {
  if (!v->empty()) memset(v->data(), 0, v->size());
  v->clear();
}

// Takes ownership of an array made with new[]: the content is copied, the array zeroed and then
// freed. A null pointer gives an empty vector, so callers that must tell a failure from an empty
// result test the pointer beforehand.
std::vector<unsigned char> adopt(unsigned char* p, size_t n) {
  std::vector<unsigned char> v;
  if (p) {
    v.assign(p, p + n);
    memset(p, 0, n);
    delete[] p;
  }
  return v;
}

// Takes ownership of the DigestInfo and deletes it, so the caller must not use it afterwards. A
// null object or one without a digest gives an empty vector, which the callers treat as a failure.
std::vector<unsigned char> digestBytes(DigestInfo* d) {
  std::vector<unsigned char> v;
  if (d && d->_getDigest()) v.assign(d->_getDigest(), d->_getDigest() + d->getDigestLen());
  delete d;
  return v;
}

// The DER of a DigestInfo, with the algorithm's NULL parameters (PKCS #1).
std::vector<unsigned char> encodeDigestInfo(DigestInfo* d) {
  // The DigestInfo stays the caller's, who still has to delete it. The array filled in by
  // toByteArray is passed on to adopt, which frees it.
  Buffer b(4096);
  d->setUseAlgorithmParameters(0xFF);
  d->wrapASN1(&b);
  unsigned char* p = nullptr;
  unsigned int n = 0;
  b.toByteArray(&p, &n);
  return adopt(p, n);
}

}  // namespace

// These rows are what the two functions below report. Which mechanisms an Init call really accepts
// is decided separately by served and C_DigestInit, so a change here must be matched there. Sizes
// are in bits for the RSA rows (512 to 2048) and in bytes for the DES rows (8, 16, 24).
const PKCS11CryptoKi::MechanismEntry PKCS11CryptoKi::MECHANISMS[40] = {
    {CKM_MD5, 0, 0, D},
    {CKM_SHA_1, 0, 0, D},
    {CKM_DES_ECB, 8, 8, EDWU},
    {CKM_DES_CBC, 8, 8, EDWU},
    {CKM_DES_CBC_PAD, 8, 8, EDWU},
    {CKM_DES3_ECB, 16, 24, ED},
    {CKM_DES3_CBC, 16, 24, EDWU},
    {CKM_DES3_CBC_PAD, 16, 24, EDWU},
    {CKM_RC2_CBC, 1, 128, EDWU},
    {CKM_RC2_CBC_PAD, 1, 128, EDWU},
    {CKM_RC2_ECB, 1, 128, ED},
    {CKM_RSA_PKCS, 512, 2048, RSA_ALL},
    {CKM_RSA_X_509, 512, 2048, RSA_ALL},
    {CKM_RSA_9796, 512, 2048, SVR},
    {CKM_MD5_RSA_PKCS, 512, 2048, SV},
    {CKM_SHA1_RSA_PKCS, 512, 2048, SV},
    {CKM_GENERIC_SECRET_KEY_GEN, 0, 1024, G},
    {CKM_DES_KEY_GEN, 8, 8, G},
    {CKM_DES2_KEY_GEN, 16, 16, G},
    {CKM_DES3_KEY_GEN, 24, 24, G},
    {CKM_RC2_KEY_GEN, 1, 128, G},
    {CKM_RIPEMD160, 0, 0, D},
    {CKM_MD5_HMAC, 0, 16, SV},
    {CKM_SHA_1_HMAC, 0, 20, SV},
    {CKM_RIPEMD160_HMAC, 0, 20, SV},
    {CKM_RC2_MAC, 0, 20, SV},
    {CKM_PBE_MD5_DES_CBC, 8, 8, G},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 512, 2048, GP},
    {CKM_PBE_SHA1_DES2_EDE_CBC, 16, 16, G},
    {CKM_PBE_SHA1_DES3_EDE_CBC, 24, 24, G},
    {CKM_PBE_SHA1_RC2_40_CBC, 5, 5, G},
    {CKM_PBE_SHA1_RC2_128_CBC, 16, 16, G},
    {CKM_PBA_SHA1_WITH_SHA1_HMAC, 20, 20, G},
    {CKM_PKCS5_PBKD2, 0, 24, G},
    {CKM_SHA256, 0, 0, D},
    {CKM_SHA256_RSA_PKCS, 512, 2048, SV},
    {CKM_SHA384, 0, 0, D},
    {CKM_SHA384_RSA_PKCS, 512, 2048, SV},
    {CKM_SHA512, 0, 0, D},
    {CKM_SHA512_RSA_PKCS, 512, 2048, SV},
};

// Follows the usual two-call pattern: a null list only returns the count, and a list that is too
// short returns the needed count with an error and writes no entry.
CK_RV PKCS11CryptoKi::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pList, CK_ULONG_PTR pulCount) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  if (!hasToken(slotID)) return CKR_TOKEN_NOT_PRESENT;
  // Must equal the number of rows in MECHANISMS. The loop below reads that many entries, so adding
  // a row means changing the array size and this constant together.
  const CK_ULONG n = 40;
  if (!pList) {
    *pulCount = n;
    return CKR_OK;
  }
  if (*pulCount < n) {
    *pulCount = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG i = 0; i < n; ++i) pList[i] = MECHANISMS[i].type;
  *pulCount = n;
  return CKR_OK;
}

// Searches the table row by row and copies the first match. Since the loop runs over the array
// itself, it follows a change of the table's size without further edits.
CK_RV PKCS11CryptoKi::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  for (const MechanismEntry& m : MECHANISMS)
    if (m.type == type) {
      pInfo->ulMinKeySize = m.ulMinKeySize;
      pInfo->ulMaxKeySize = m.ulMaxKeySize;
      pInfo->flags = m.flags;
      return CKR_OK;
    }
  return CKR_MECHANISM_INVALID;
}

// ---- shared parts ----

CK_RV PKCS11CryptoKi::keyFor(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hKey, PKCS11Object** out) const {
  // The check comes before the lookup because the handle is then used directly as an index. The
  // object handed out still belongs to the objects table and must not be deleted by the caller.
  if (!ownObject(h, hKey)) return CKR_KEY_HANDLE_INVALID;
  *out = objects[hKey].object;
  return CKR_OK;
}

// Hands out a computed result under the PKCS #11 length rules. For a 20-byte SHA-1 digest, a null
// pOut returns CKR_OK and the length 20, a 16-byte buffer returns CKR_BUFFER_TOO_SMALL and 20, and
// both leave the result waiting. A buffer of 20 bytes or more gets the copy, after which the
// result is wiped and, if asked, the operation ended.
CK_RV PKCS11CryptoKi::deliver(PendingResult& p, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, SessionRecord* s,
                              bool endsOperation) {
  const CK_ULONG n = p.bytes.size();
  if (!pOut) {
    *pulOutLen = n;
    return CKR_OK;
  }
  if (*pulOutLen < n) {
    *pulOutLen = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (n) memcpy(pOut, p.bytes.data(), n);
  *pulOutLen = n;
  wipe(&p.bytes);
  p.drop();
  // Comes last because p lies inside the session record, and endOperation wipes the bytes of each
  // pending result there.
  if (endsOperation) endOperation(s);
  return CKR_OK;
}

// Returns the session to the state without an operation and wipes the vector, the held input and
// the pending results. Setting key to 0 is what makes later steps answer
// CKR_OPERATION_NOT_INITIALIZED. ActiveOperation is not touched here; the next Init call
// overwrites it.
void PKCS11CryptoKi::endOperation(SessionRecord* s) {
  s->key = 0;
  s->rc2Bits = 0;
  memset(s->iv, 0, sizeof s->iv);
  s->stage = SessionRecord::FRESH;
  wipe(&s->carry);
  // One slot serves both SIGN and SIGN_RECOVER. A result slot added to the record has to be added
  // to this list too, or its bytes would outlive the operation.
  for (PendingResult* p : {&s->encrypt, &s->decrypt, &s->digest, &s->sign, &s->verifyRecover}) {
    wipe(&p->bytes);
    p->drop();
  }
}

// A single-part call computes its whole result at once, so it cannot take
// over an operation fed by updates (nor may updates follow it); the
// operation those calls belong to goes on. Without an operation of the kind,
// PKCS #11 v2.20's rule that an error ends the operation has nothing to end.
CK_RV PKCS11CryptoKi::beginStep(CK_SESSION_HANDLE h, int kind, Step step, bool argumentsOk) {
  // The session check must come first, because h is used as an index right after it.
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // A digest operation also needs its live digest object, since the update and final calls use
  // operations[h].digest without testing it.
  const bool active = sameKind(s, kind) && (kind != DIGEST || operations[h].digest);
  if (!argumentsOk) {
    // Bad arguments end an operation of the same kind only. A call of another kind, such as C_Sign
    // during an encryption, leaves the running operation alone.
    if (active) endOperation(&s);
    return CKR_ARGUMENTS_BAD;
  }
  if (!active) return CKR_OPERATION_NOT_INITIALIZED;
  // Final shares the multi-part stage with Update, so a final call directly after Init is
  // accepted, and it can be repeated to fetch a waiting result.
  const SessionRecord::Stage stage = step == Step::Single ? SessionRecord::SINGLE_PART : SessionRecord::MULTI_PART;
  // A FRESH operation may go either way; the first accepted call fixes the choice. After
  // C_EncryptUpdate, for example, C_Encrypt gets CKR_OPERATION_ACTIVE while further updates still
  // work.
  if (s.stage != SessionRecord::FRESH && s.stage != stage) return CKR_OPERATION_ACTIVE;
  // A final call whose result waits to be fetched is not fed any more.
  if (step == Step::Update) {
    // The chain ends in null for VERIFY, which answers with a return code and leaves no bytes
    // waiting.
    const PendingResult* last = kind == ENCRYPT   ? &s.encrypt
                                : kind == DECRYPT ? &s.decrypt
                                : kind == DIGEST  ? &s.digest
                                : kind == SIGN    ? &s.sign
                                                  : nullptr;
    if (last && last->pending) return CKR_OPERATION_ACTIVE;
  }
  s.stage = stage;
  return CKR_OK;
}

// CKR_BUFFER_TOO_SMALL is the one error that keeps the operation, because the caller is expected
// to come back with a larger buffer. The code is passed through unchanged so that callers can
// return it directly.
CK_RV PKCS11CryptoKi::endOnError(CK_SESSION_HANDLE h, CK_RV rv) {
  if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) endOperation(&sessions[h]);
  return rv;
}

// Appends 1 to 8 bytes, each holding the number of bytes added. Five bytes get three bytes of
// 0x03, while eight bytes get a full block of 0x08, so there is always padding for remove to find.
void PKCS11Padding::add(std::vector<unsigned char>* b) {
  const unsigned char p = static_cast<unsigned char>(8 - b->size() % 8);
  b->insert(b->end(), p, p);
}

// Undoes add: 16 bytes ending in 03 03 03 become 13. On false the buffer is unchanged and still
// holds the decrypted bytes, so the callers wipe it.
bool PKCS11Padding::remove(std::vector<unsigned char>* b) {
  if (b->empty() || b->size() % 8) return false;
  const unsigned char c = b->back();
  // Limiting the count to 1 to 8 also keeps the subtraction below from going under zero, since the
  // buffer holds at least eight bytes at this point.
  if (c == 0 || c > 8) return false;
  for (size_t i = b->size() - c; i < b->size(); ++i)
    if ((*b)[i] != c) return false;
  b->resize(b->size() - c);
  return true;
}

// Builds the key for the RSA primitive and reports the modulus length in bytes through k. The
// callers put the returned key into a unique_ptr and so own it. For an object of another class the
// result is null and k is left as it was, which is why callers start it at 0.
Key* PKCS11CryptoKi::rsaKey(PKCS11Object* o, unsigned int* k) const {
  if (o->getClass() == CKO_PRIVATE_KEY) {
    auto* p = dynamic_cast<PKCS11RSAPrivateKey*>(o);
    *k = p ? p->getModulusLen() : 0;
    return p ? p->toRSAPrivateKey() : nullptr;
  }
  if (o->getClass() == CKO_PUBLIC_KEY) {
    auto* p = dynamic_cast<PKCS11RSAPublicKey*>(o);
    *k = p ? p->getModulusLen() : 0;
    return p ? p->toRSAPublicKey() : nullptr;
  }
  return nullptr;
}

// Gives the mechanisms each kind of operation accepts in cryptoInit. DIGEST falls through to
// false, because digests are started by C_DigestInit without a key.
static bool served(int kind, CK_MECHANISM_TYPE m) {
  switch (kind) {
    case ENCRYPT:
    case DECRYPT:
      return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_RC2_ECB || m == CKM_RC2_CBC || m == CKM_RC2_CBC_PAD ||
             m == CKM_DES_ECB || m == CKM_DES_CBC || m == CKM_DES_CBC_PAD || m == CKM_DES3_ECB || m == CKM_DES3_CBC ||
             m == CKM_DES3_CBC_PAD;
    case SIGN:
    case VERIFY:
      return isRSA(m) || isHashSign(m) || isHMAC(m) || m == CKM_RC2_MAC;
    case SIGN_RECOVER:
    case VERIFY_RECOVER:
      return m == CKM_RSA_9796 || m == CKM_RSA_PKCS || m == CKM_RSA_X_509;
  }
  return false;
}

// Common start of the operations that use a key. Each check runs before any session state is
// changed, so a refused Init leaves an operation already in progress as it was. Later steps rely
// on these checks and use the key object and the parameters without testing them again.
CK_RV PKCS11CryptoKi::cryptoInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey, int kind) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!m) return CKR_ARGUMENTS_BAD;
  PKCS11Object* key = nullptr;
  rv = keyFor(h, hKey, &key);
  if (rv != CKR_OK) return rv;
  const ObjectRecord& rec = objects[hKey];
  // A private key is used only by a session of a logged-in user.
  if ((rec.isPrivate || rec.sealedPending) && !userFunctions(sessions[h].state)) return CKR_USER_NOT_LOGGED_IN;
  const CK_ATTRIBUTE_TYPE usage = kind == ENCRYPT                        ? CKA_ENCRYPT
                                  : kind == DECRYPT                      ? CKA_DECRYPT
                                  : kind == SIGN || kind == SIGN_RECOVER ? CKA_SIGN
                                                                         : CKA_VERIFY;
  rv = PKCS11UseAllowed(key, usage);
  if (rv != CKR_OK) return rv;
  const CK_MECHANISM_TYPE mech = m->mechanism;
  if (!served(kind, mech)) return CKR_MECHANISM_INVALID;

  const CK_OBJECT_CLASS cls = key->getClass();
  const CK_ULONG type = key->getType();
  SessionRecord& s = sessions[h];
  SessionCrypto& c = *crypto[h];
  ActiveOperation& op = operations[h];
  unsigned char iv[8] = {0};
  CK_ULONG bits = 0;
  // Accepts a parameter only if it is exactly one CK_ULONG. It is copied with memcpy because the
  // caller's pointer need not be aligned for a CK_ULONG.
  auto ulongParam = [&](CK_ULONG* out) {
    if (!m->pParameter || m->ulParameterLen != sizeof(CK_ULONG)) return false;
    memcpy(out, m->pParameter, sizeof(CK_ULONG));
    return true;
  };

  // The key's class and type must suit the mechanism. The static_casts to PKCS11SecretKey here, in
  // runCipher and in signData depend on this, as they do not look at the class again.
  if (isRSA(mech) || isHashSign(mech)) {
    if (type != CKK_RSA || (cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY)) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (mech == CKM_DES_ECB || mech == CKM_DES_CBC || mech == CKM_DES_CBC_PAD) {
    if (cls != CKO_SECRET_KEY || type != CKK_DES) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (mech == CKM_DES3_ECB || mech == CKM_DES3_CBC || mech == CKM_DES3_CBC_PAD) {
    // Both two-key and three-key objects are accepted; runCipher later picks the key length and
    // the cipher mode from the object's type.
    if (cls != CKO_SECRET_KEY || (type != CKK_DES2 && type != CKK_DES3)) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (mech == CKM_RC2_ECB || mech == CKM_RC2_CBC || mech == CKM_RC2_CBC_PAD || mech == CKM_RC2_MAC) {
    if (cls != CKO_SECRET_KEY || type != CKK_RC2) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (isHMAC(mech)) {
    if (cls != CKO_SECRET_KEY || type != CKK_GENERIC_SECRET) return CKR_KEY_TYPE_INCONSISTENT;
  }

  if (mech == CKM_DES_CBC || mech == CKM_DES_CBC_PAD || mech == CKM_DES3_CBC || mech == CKM_DES3_CBC_PAD) {
    // The parameter is the initial vector, exactly one DES block long. It goes into a local first,
    // because the session still belongs to the previous operation.
    if (!m->pParameter || m->ulParameterLen != 8) return CKR_MECHANISM_PARAM_INVALID;
    memcpy(iv, m->pParameter, 8);
  } else if (mech == CKM_RC2_ECB || mech == CKM_RC2_MAC) {
    if (!ulongParam(&bits)) return CKR_MECHANISM_PARAM_INVALID;
  } else if (mech == CKM_RC2_CBC || mech == CKM_RC2_CBC_PAD) {
    // The parameter holds the effective key bits as a CK_ULONG followed directly by the 8-byte
    // vector. Where CK_ULONG has 8 bytes, that makes 16 bytes in all.
    if (!m->pParameter || m->ulParameterLen != sizeof(CK_ULONG) + 8) return CKR_MECHANISM_PARAM_INVALID;
    memcpy(&bits, m->pParameter, sizeof(CK_ULONG));
    memcpy(iv, static_cast<const unsigned char*>(m->pParameter) + sizeof(CK_ULONG), 8);
  }

  // From here on nothing fails, so the old operation can be given up. Starting from an empty
  // ActiveOperation makes sure no digest, HMAC or MAC of the earlier mechanism stays selected.
  op = ActiveOperation();
  switch (mech) {
    case CKM_MD5_RSA_PKCS:
      op.digest = &c.md5;
      break;
    case CKM_SHA1_RSA_PKCS:
    case CKM_RSA_9796:
      op.digest = &c.sha1;
      break;
    case CKM_SHA256_RSA_PKCS:
      op.digest = &c.sha256;
      break;
    case CKM_SHA384_RSA_PKCS:
      op.digest = &c.sha384;
      break;
    case CKM_SHA512_RSA_PKCS:
      op.digest = &c.sha512;
      break;
    case CKM_MD5_HMAC:
    case CKM_SHA_1_HMAC:
    case CKM_RIPEMD160_HMAC: {
      MessageDigest* d = mech == CKM_MD5_HMAC     ? static_cast<MessageDigest*>(&c.md5)
                         : mech == CKM_SHA_1_HMAC ? static_cast<MessageDigest*>(&c.sha1)
                                                  : static_cast<MessageDigest*>(&c.ripemd160);
      // The digest object is shared by the session's operations and may hold leftover input, so it
      // is reset before the HMAC takes it over. The digester is set before the secret, and the
      // secret is set now so that updates can feed the HMAC at once.
      d->reset();
      c.hmac.setDigester(d);
      c.hmac.reset();
      const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(key)->_getValue();
      c.hmac.setSecret(v.data(), static_cast<unsigned int>(v.size()));
      op.hmac = &c.hmac;
      break;
    }
    case CKM_RC2_MAC:
      op.mac = &c.mac;
      break;
  }
  // Clears what an abandoned operation may have left in the digest, as the first update adds to it
  // without a reset.
  if (op.digest) op.digest->reset();

  // The new operation replaces the one in progress with all its state.
  endOperation(&s);
  // These fields must be set after endOperation, which zeroes the key, the vector and the RC2
  // bits. The nonzero key is what marks the new operation as active.
  s.mechanism = mech;
  s.key = hKey;
  memcpy(s.iv, iv, 8);
  s.rc2Bits = bits;
  s.opKind = kind;
  return CKR_OK;
}

// ---- encryption and decryption ----

CK_RV PKCS11CryptoKi::C_EncryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey) {
  return cryptoInit(h, m, hKey, ENCRYPT);
}
CK_RV PKCS11CryptoKi::C_DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey) {
  return cryptoInit(h, m, hKey, DECRYPT);
}

// Runs the session's block cipher over whole 8-byte blocks with the operation's
// key and mode. In CBC the parts of one operation form one chain: each run
// starts from the operation's vector and leaves the last ciphertext block in
// it for the next.
CK_RV PKCS11CryptoKi::runCipher(CK_SESSION_HANDLE h, const unsigned char* in, CK_ULONG len, bool encrypting,
                                std::vector<unsigned char>* out) {
  // The callers must pass a length that is a multiple of 8, since nothing here checks it. The
  // output is always as long as the input; padding is added before this call and removed after it.
  SessionRecord& s = sessions[h];
  SessionCrypto& c = *crypto[h];
  PKCS11Object* o = objects[s.key].object;
  const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(o)->_getValue();
  const CK_MECHANISM_TYPE m = s.mechanism;
  // Everything that is not an ECB mechanism counts as CBC, so a new ECB mechanism has to be named
  // here.
  const bool cbc = m != CKM_DES_ECB && m != CKM_DES3_ECB && m != CKM_RC2_ECB;
  std::unique_ptr<Key> key;
  Cipher* cipher = &c.des;
  unsigned char mode;
  const CK_ULONG type = o->getType();
  if (type == CKK_RC2) {
    auto* k = new RC2Key();
    k->setKey(v.data(), static_cast<unsigned int>(v.size()));
    k->setEffectiveKeyBits(static_cast<int>(s.rc2Bits));
    k->setIV(s.iv);
    key.reset(k);
    cipher = &c.rc2;
    mode = cbc ? 2 : 1;
  } else {
    // The DES key classes receive a bare pointer without a length, so the value must be present
    // and exactly 8, 16 or 24 bytes long before they are built.
    const size_t need = type == CKK_DES ? 8 : type == CKK_DES2 ? 16 : 24;
    if (!v.held || v.size() != need) return CKR_FUNCTION_FAILED;
    if (type == CKK_DES) {
      key.reset(new DESKey(v.data(), s.iv));
      mode = cbc ? DES::CBC : DES::ECB;
    } else if (type == CKK_DES2) {
      key.reset(new DES2Key(v.data(), s.iv));
      mode = cbc ? DES::EDE2_CBC : DES::EDE2_ECB;
    } else {
      key.reset(new DES3Key(v.data(), s.iv));
      mode = cbc ? DES::EDE3_CBC : DES::EDE3_ECB;
    }
  }
  // The key object lives only for this call, so the cipher is set up again on each run. What links
  // one run to the next is the vector kept in s.iv, not the state of the cipher.
  if (encrypting)
    cipher->initEncode(key.get(), mode);
  else
    cipher->initDecode(key.get(), mode);
  // With no input there is no last block, and len - 8 below would wrap around. The vector stays as
  // it is, so an update that completes no block does not disturb the chain.
  if (len == 0) {
    out->clear();
    return CKR_OK;
  }
  unsigned char* r = encrypting ? cipher->encode(in, len) : cipher->decode(in, len);
  if (!r) return CKR_FUNCTION_FAILED;
  *out = adopt(r, len);
  // The next vector is the last ciphertext block, which is in the output when encrypting and in
  // the input when decrypting. For 24 bytes these are bytes 16 to 23.
  if (cbc) memcpy(s.iv, (encrypting ? out->data() : in) + len - 8, 8);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_Encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                                CK_ULONG_PTR pulOutLen) {
  return cipherWhole(h, pData, ulDataLen, pOut, pulOutLen, true);
}

CK_RV PKCS11CryptoKi::C_Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                                CK_ULONG_PTR pulOutLen) {
  return cipherWhole(h, pData, ulDataLen, pOut, pulOutLen, false);
}

// Computes the result on the first call and only delivers it on later ones. The input of a
// repeated call is therefore not read again.
CK_RV PKCS11CryptoKi::cipherWhole(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                                  CK_ULONG_PTR pulOutLen, bool encrypting) {
  CK_RV rv = beginStep(h, encrypting ? ENCRYPT : DECRYPT, Step::Single, (pData || !ulDataLen) && pulOutLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  PendingResult& result = encrypting ? s.encrypt : s.decrypt;
  // Running the cipher a second time would give a wrong result in CBC, because the first run has
  // already moved s.iv on to the last ciphertext block.
  if (!result.pending) {
    rv = cipherWholeResult(h, pData, ulDataLen, encrypting, &result.bytes);
    if (rv != CKR_OK) return endOnError(h, rv);
    result.pending = true;
  }
  return deliver(result, pOut, pulOutLen, &s, true);
}

CK_RV PKCS11CryptoKi::cipherWholeResult(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, bool encrypting,
                                        std::vector<unsigned char>* out) {
  SessionRecord& s = sessions[h];
  const CK_MECHANISM_TYPE m = s.mechanism;
  CK_RV rv = CKR_OK;
  if (m == CKM_RSA_PKCS || m == CKM_RSA_X_509) {
    // k is the modulus length in bytes. PKCS #1 padding takes at least 11 of them, so with k = 128
    // an encryption takes up to 117 bytes, raw RSA up to 128, and a decryption exactly 128.
    unsigned int k = 0;
    std::unique_ptr<Key> key(rsaKey(objects[s.key].object, &k));
    if (!key) return CKR_FUNCTION_FAILED;
    // Encryption takes at most a block's room, decryption one whole block.
    if (encrypting ? ulDataLen > (m == CKM_RSA_PKCS ? (k > 11 ? k - 11 : 0) : k) : ulDataLen != k)
      return CKR_DATA_LEN_RANGE;
    // Passed by address: it carries the input length in and the length of the result out, which
    // adopt then uses.
    unsigned long n = ulDataLen;
    qxRSA* rsa = crypto[h]->rsa;
    unsigned char* r = nullptr;
    if (encrypting)
      r = m == CKM_RSA_PKCS ? rsa->encode(pData, &n, key.get()) : rsa->encodeX509(pData, &n, key.get());
    else
      r = m == CKM_RSA_PKCS ? rsa->decode(pData, &n, key.get()) : rsa->decodeX509(pData, &n, key.get());
    if (!r) return CKR_FUNCTION_FAILED;
    *out = adopt(r, n);
  } else if (encrypting) {
    // Works on a copy because padding lengthens the text and the caller's buffer must stay
    // unchanged. The copy holds plaintext and is wiped once the cipher has run.
    std::vector<unsigned char> in(pData, pData + ulDataLen);
    if (isPad(m))
      PKCS11Padding::add(&in);
    else if (ulDataLen % 8)
      return CKR_DATA_LEN_RANGE;
    rv = runCipher(h, in.data(), in.size(), true, out);
    wipe(&in);
    if (rv != CKR_OK) return rv;
  } else {
    // Padded ciphertext holds at least one block, because even an empty text is padded to 8 bytes.
    // Without padding, an empty input is allowed.
    if (ulDataLen % 8 || (isPad(m) && ulDataLen == 0)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    rv = runCipher(h, pData, ulDataLen, false, out);
    if (rv != CKR_OK) return rv;
    if (isPad(m) && !PKCS11Padding::remove(out)) {
      // The rejected plaintext is wiped, as out is the session's own result buffer.
      wipe(out);
      return CKR_FUNCTION_FAILED;
    }
  }
  // A decryption may come out empty (a padded empty text), an encryption not.
  if (encrypting && out->empty()) return CKR_FUNCTION_FAILED;
  return CKR_OK;
}

// An update processes the whole blocks of the input held from earlier parts
// and of this part, and holds back the rest for the next call: a partial
// block, and when decrypting with padding the last whole block, which the
// final call opens. The size of the output follows from the lengths alone, so
// a length query (null output) or a short buffer consumes nothing.
CK_RV PKCS11CryptoKi::cipherUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                                   CK_ULONG_PTR pulOutLen, bool encrypting) {
  CK_RV rv = beginStep(h, encrypting ? ENCRYPT : DECRYPT, Step::Update, (pPart || !ulPartLen) && pulOutLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // RSA encryption and decryption are single-part only, so an attempt to feed them in parts ends
  // the operation.
  if (!isBlockCipher(s.mechanism)) return endOnError(h, CKR_MECHANISM_INVALID);
  // Suppose 3 bytes are held and 13 arrive, so total is 16. Encrypting processes all 16 and holds
  // nothing; decrypting with padding processes 8 and holds 8, since that last block may be the one
  // with the padding. With 14 arriving, total is 17, so 16 are processed and 1 is held in both
  // cases.
  const size_t total = s.carry.size() + ulPartLen;
  size_t whole = total - total % 8;
  if (!encrypting && isPad(s.mechanism) && whole == total && whole > 0) whole -= 8;
  if (!pOut) {
    *pulOutLen = whole;
    return CKR_OK;
  }
  if (*pulOutLen < whole) {
    *pulOutLen = whole;
    return CKR_BUFFER_TOO_SMALL;
  }
  // The held bytes come first, then the new part. Since the input is copied and the output is
  // written only at the end, pOut may point to the same memory as pPart.
  std::vector<unsigned char> in(s.carry);
  if (ulPartLen) in.insert(in.end(), pPart, pPart + ulPartLen);
  std::vector<unsigned char> out;
  // whole may be 0 when the part does not complete a block; runCipher then returns an empty output
  // and all the input moves to carry.
  rv = runCipher(h, in.data(), whole, encrypting, &out);
  if (rv == CKR_OK) {
    // The held input is replaced only after the cipher has succeeded. At most 7 bytes remain, or 8
    // when decrypting with padding.
    wipe(&s.carry);
    s.carry.assign(in.begin() + static_cast<std::ptrdiff_t>(whole), in.end());
    if (whole) memcpy(pOut, out.data(), whole);
    *pulOutLen = whole;
  }
  wipe(&in);
  wipe(&out);
  return endOnError(h, rv);
}

CK_RV PKCS11CryptoKi::C_EncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                                      CK_ULONG_PTR pulOutLen) {
  return cipherUpdate(h, pPart, ulPartLen, pOut, pulOutLen, true);
}

CK_RV PKCS11CryptoKi::C_DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                                      CK_ULONG_PTR pulOutLen) {
  return cipherUpdate(h, pPart, ulPartLen, pOut, pulOutLen, false);
}

CK_RV PKCS11CryptoKi::C_EncryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
  return cipherFinal(h, pOut, pulOutLen, true);
}

CK_RV PKCS11CryptoKi::C_DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
  return cipherFinal(h, pOut, pulOutLen, false);
}

// Computes the last part once and then delivers it. Without padding the result is empty, but it
// still goes through deliver, so a call with a null pOut reports length 0 and leaves the operation
// open until a call with a buffer ends it.
CK_RV PKCS11CryptoKi::cipherFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, bool encrypting) {
  CK_RV rv = beginStep(h, encrypting ? ENCRYPT : DECRYPT, Step::Final, pulOutLen != nullptr);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  if (!isBlockCipher(s.mechanism)) return endOnError(h, CKR_MECHANISM_INVALID);
  PendingResult& result = encrypting ? s.encrypt : s.decrypt;
  if (!result.pending) {
    rv = cipherFinalResult(h, encrypting, &result.bytes);
    if (rv != CKR_OK) return endOnError(h, rv);
    result.pending = true;
  }
  return deliver(result, pOut, pulOutLen, &s, true);
}

// The last part of a multi-part operation, from the input held back: nothing
// without padding (where a held partial block is a length error); with
// padding, the padded last block when encrypting, and the last block opened
// and its padding checked and removed when decrypting.
CK_RV PKCS11CryptoKi::cipherFinalResult(CK_SESSION_HANDLE h, bool encrypting, std::vector<unsigned char>* out) {
  SessionRecord& s = sessions[h];
  out->clear();
  if (!isPad(s.mechanism)) {
    // Leftover bytes mean that the whole input was not a multiple of 8, and without padding there
    // is no way to fill the block.
    if (s.carry.empty()) return CKR_OK;
    return encrypting ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  // Three held bytes get five bytes of 0x05. If the input ended on a block boundary nothing is
  // held, and a full block of 0x08 is encrypted.
  if (encrypting) {
    std::vector<unsigned char> last(s.carry);
    PKCS11Padding::add(&last);
    CK_RV rv = runCipher(h, last.data(), last.size(), true, out);
    wipe(&last);
    return rv;
  }
  // cipherUpdate always keeps back the last whole block, so any other size means the ciphertext
  // was empty or not a multiple of 8. The block is opened with the vector left by the updates,
  // which keeps it in the same chain.
  if (s.carry.size() != 8) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  CK_RV rv = runCipher(h, s.carry.data(), 8, false, out);
  if (rv != CKR_OK) return rv;
  if (!PKCS11Padding::remove(out)) {
    wipe(out);
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

// ---- digesting ----

CK_RV PKCS11CryptoKi::C_DigestInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!m) return CKR_ARGUMENTS_BAD;
  // The digest objects belong to the session and are reused from one operation to the next;
  // ActiveOperation only points to the chosen one. An unknown mechanism returns before anything is
  // changed, so the running operation continues.
  SessionCrypto& c = *crypto[h];
  MessageDigest* d = nullptr;
  switch (m->mechanism) {
    case CKM_MD5:
      d = &c.md5;
      break;
    case CKM_SHA_1:
      d = &c.sha1;
      break;
    case CKM_RIPEMD160:
      d = &c.ripemd160;
      break;
    case CKM_SHA256:
      d = &c.sha256;
      break;
    case CKM_SHA384:
      d = &c.sha384;
      break;
    case CKM_SHA512:
      d = &c.sha512;
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  d->reset();
  SessionRecord& s = sessions[h];
  endOperation(&s);
  operations[h] = ActiveOperation();
  operations[h].digest = d;
  s.mechanism = m->mechanism;
  // The marker fills the place of a key handle so that sameKind sees an active operation. It is
  // set after endOperation, which would clear it.
  s.key = DIGEST_MARKER;
  s.opKind = DIGEST;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_Digest(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                               CK_ULONG_PTR pulDigestLen) {
  CK_RV rv = beginStep(h, DIGEST, Step::Single, (pData || !ulDataLen) && pulDigestLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // Finishing the digest uses up its state, so the bytes are kept for a repeated call instead of
  // calling final again.
  if (!s.digest.pending) {
    MessageDigest* d = operations[h].digest;
    d->reset();
    if (ulDataLen) d->update(pData, ulDataLen);
    s.digest.bytes = digestBytes(d->final());
    if (s.digest.bytes.empty()) return endOnError(h, CKR_FUNCTION_FAILED);
    s.digest.pending = true;
  }
  return deliver(s.digest, pDigest, pulDigestLen, &s, true);
}

CK_RV PKCS11CryptoKi::C_DigestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  CK_RV rv = beginStep(h, DIGEST, Step::Update, pPart || !ulPartLen);
  if (rv != CKR_OK) return rv;
  if (ulPartLen) operations[h].digest->update(pPart, ulPartLen);
  return CKR_OK;
}

// Feeds a secret key's value into the running digest as if its bytes had been passed to
// C_DigestUpdate, without returning them to the caller.
CK_RV PKCS11CryptoKi::C_DigestKey(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hKey) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // The handle is checked before beginStep, so a wrong one is reported even when no digest is
  // active. If a digest is active, the error ends it.
  if (!ownObject(h, hKey) || objects[hKey].object->getClass() != CKO_SECRET_KEY) {
    if (sameKind(s, DIGEST)) endOperation(&s);
    return CKR_KEY_HANDLE_INVALID;
  }
  rv = beginStep(h, DIGEST, Step::Update, true);
  if (rv != CKR_OK) return rv;
  // The value of a private object enters the digest only while the user is logged in; otherwise
  // the digest operation is given up.
  if (objects[hKey].isPrivate && !userFunctions(s.state)) return endOnError(h, CKR_USER_NOT_LOGGED_IN);
  const CK_ULONG type = objects[hKey].object->getType();
  if (type != CKK_GENERIC_SECRET && type != CKK_DES && type != CKK_DES2 && type != CKK_DES3)
    return endOnError(h, CKR_KEY_HANDLE_INVALID);
  const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(objects[hKey].object)->_getValue();
  if (v.size()) operations[h].digest->update(v.data(), v.size());
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_DigestFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  CK_RV rv = beginStep(h, DIGEST, Step::Final, pulDigestLen != nullptr);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // There is no reset here, unlike in C_Digest, because the digest already holds the input of the
  // earlier updates.
  if (!s.digest.pending) {
    s.digest.bytes = digestBytes(operations[h].digest->final());
    if (s.digest.bytes.empty()) return endOnError(h, CKR_FUNCTION_FAILED);
    s.digest.pending = true;
  }
  return deliver(s.digest, pDigest, pulDigestLen, &s, true);
}

// ---- signing and verifying ----

CK_RV PKCS11CryptoKi::C_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey) {
  return cryptoInit(h, m, hKey, SIGN);
}
CK_RV PKCS11CryptoKi::C_VerifyInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey) {
  return cryptoInit(h, m, hKey, VERIFY);
}
CK_RV PKCS11CryptoKi::C_SignRecoverInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey) {
  return cryptoInit(h, m, hKey, SIGN_RECOVER);
}
CK_RV PKCS11CryptoKi::C_VerifyRecoverInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey) {
  return cryptoInit(h, m, hKey, VERIFY_RECOVER);
}

// The ISO 9796 block of k bytes over data of at most k / 2 bytes, with the
// SHA-1 of the data before the final 0xBC.
static bool block9796(SHA1& sha, const unsigned char* data, CK_ULONG len, unsigned int k,
                      std::vector<unsigned char>* block) {
  // Header, hash and trailer need 22 bytes: one in front, 20 for SHA-1 and one for 0xBC. Testing k
  // first keeps k - 22 from wrapping. With k = 64 the limit is k / 2 = 32 bytes; with k = 40 it is
  // k - 22 = 18.
  if (k < 22 || len > k / 2 || len > k - 22) return false;
  block->assign(k, 0);
  sha.reset();
  if (len) sha.update(data, len);
  std::vector<unsigned char> d = digestBytes(sha.final());
  if (d.size() != 20) return false;
  (*block)[k - 1] = 0xBC;
  memcpy(block->data() + k - 21, d.data(), 20);
  // p is where the data begins, so that it ends right before the hash. With k = 64 and 10 bytes of
  // data, p is 33: the data fills bytes 33 to 42, the hash 43 to 62, and 0xBC is byte 63.
  const unsigned int p = k - 21 - static_cast<unsigned int>(len);
  if (len) memcpy(block->data() + p, data, len);
  // If the data fills all the room, as 18 bytes do with k = 40, there is no space for a separator
  // and 0x41 says that the data starts at once. Otherwise 0x40 is followed by zeros and a 0x01
  // directly before the data, which lets verifyRecoverResult find the start.
  if (p == 1) {
    (*block)[0] = 0x41;
  } else {
    (*block)[0] = 0x40;
    (*block)[p - 1] = 0x01;
  }
  return true;
}

// Computes a signature or MAC for single-part signing, for the final call and, for the MAC
// mechanisms, for verifying. With finalOnly set, the updates have already fed the HMAC or digest
// and data is ignored, so the state must not be reset.
CK_RV PKCS11CryptoKi::signData(CK_SESSION_HANDLE h, const unsigned char* data, CK_ULONG len, bool finalOnly,
                               std::vector<unsigned char>* out) {
  SessionRecord& s = sessions[h];
  SessionCrypto& c = *crypto[h];
  ActiveOperation& op = operations[h];
  const CK_MECHANISM_TYPE m = s.mechanism;
  PKCS11Object* o = objects[s.key].object;

  if (isHMAC(m)) {
    DigestInfo* d = finalOnly ? op.hmac->final() : op.hmac->calculate(data, static_cast<unsigned int>(len));
    *out = digestBytes(d);
    return out->empty() ? CKR_FUNCTION_FAILED : CKR_OK;
  }
  if (m == CKM_RC2_MAC) {
    const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(o)->_getValue();
    RC2Key key;
    key.setKey(v.data(), static_cast<unsigned int>(v.size()));
    key.setEffectiveKeyBits(static_cast<int>(s.rc2Bits));
    const unsigned char zero[8] = {0};
    key.setIV(zero);
    // The MAC is 4 bytes long, and the same 4 is passed to adopt below, so the two must change
    // together. The key is built anew for each computation with a zero vector, because this
    // mechanism's parameter carries only the effective key bits.
    op.mac->init(&key, 4);
    unsigned char* r = op.mac->getMAC(data, len);
    if (!r) return CKR_FUNCTION_FAILED;
    *out = adopt(r, 4);
    return CKR_OK;
  }
  if (o->getClass() != CKO_PRIVATE_KEY && o->getClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
  unsigned int k = 0;
  std::unique_ptr<Key> key(rsaKey(o, &k));
  if (!key) return CKR_FUNCTION_FAILED;
  unsigned long n = 0;
  unsigned char* r = nullptr;
  if (m == CKM_RSA_PKCS) {
    // Leaves the 11 bytes that PKCS #1 padding needs at least: 117 bytes of data fit a 128-byte
    // modulus. For a modulus of 11 bytes or less the limit becomes 0 instead of wrapping.
    if (len > (k > 11 ? k - 11 : 0)) return CKR_DATA_LEN_RANGE;
    n = len;
    r = c.rsa->encode(data, &n, key.get());
  } else if (m == CKM_RSA_X_509) {
    if (len > k) return CKR_DATA_LEN_RANGE;
    n = len;
    r = c.rsa->encodeX509(data, &n, key.get());
  } else if (m == CKM_RSA_9796) {
    if (len > k / 2) return CKR_DATA_LEN_RANGE;
    std::vector<unsigned char> block;
    if (!block9796(c.sha1, data, len, k, &block)) return CKR_DATA_LEN_RANGE;
    n = block.size();
    r = c.rsa->signISO9796(block.data(), &n, key.get());
  } else if (isHashSign(m)) {
    // A single-part call starts from a clean digest; a final call has to keep what the updates put
    // in.
    if (!finalOnly) {
      op.digest->reset();
      if (len) op.digest->update(data, len);
    }
    DigestInfo* d = op.digest->final();
    if (!d) return CKR_FUNCTION_FAILED;
    // What gets signed is the encoded DigestInfo, which names the hash algorithm, and not the bare
    // digest. encodeDigestInfo does not take ownership, so d is deleted here.
    std::vector<unsigned char> der = encodeDigestInfo(d);
    delete d;
    n = der.size();
    r = c.rsa->encode(der.data(), &n, key.get());
  } else {
    return CKR_MECHANISM_INVALID;
  }
  if (!r) return CKR_FUNCTION_FAILED;
  *out = adopt(r, n);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                             CK_ULONG_PTR pulSignatureLen) {
  CK_RV rv = beginStep(h, SIGN, Step::Single, (pData || !ulDataLen) && pulSignatureLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // The signature is made once and then waits in s.sign, so asking for its length first does not
  // cost a second private-key operation.
  if (!s.sign.pending) {
    rv = signData(h, pData, ulDataLen, false, &s.sign.bytes);
    if (rv != CKR_OK) return endOnError(h, rv);
    s.sign.pending = true;
  }
  return deliver(s.sign, pSignature, pulSignatureLen, &s, true);
}

// The update step of signing and verifying: hash-and-sign mechanisms feed the
// active digest, HMAC mechanisms the HMAC, raw RSA gathers the parts of its
// block (at most a modulus long); the others are single-part only.
CK_RV PKCS11CryptoKi::feedUpdate(CK_SESSION_HANDLE h, int kind, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  CK_RV rv = beginStep(h, kind, Step::Update, pPart || !ulPartLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  const CK_MECHANISM_TYPE m = s.mechanism;
  if (isHashSign(m)) {
    if (ulPartLen) operations[h].digest->update(pPart, ulPartLen);
  } else if (isHMAC(m)) {
    if (ulPartLen) operations[h].hmac->update(pPart, static_cast<unsigned int>(ulPartLen));
  } else if (isRawRSA(m)) {
    // carry never grows beyond the modulus, so the subtraction cannot wrap. With a 128-byte
    // modulus and 100 bytes held, a part of 28 is taken, while one of 29 ends the operation.
    if (ulPartLen > modulusLength(objects[s.key].object) - s.carry.size()) return endOnError(h, CKR_DATA_LEN_RANGE);
    if (ulPartLen) s.carry.insert(s.carry.end(), pPart, pPart + ulPartLen);
  } else {
    return endOnError(h, CKR_MECHANISM_INVALID);
  }
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_SignUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return feedUpdate(h, SIGN, pPart, ulPartLen);
}

CK_RV PKCS11CryptoKi::C_SignFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  CK_RV rv = beginStep(h, SIGN, Step::Final, pulSignatureLen != nullptr);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  const bool raw = isRawRSA(s.mechanism);
  if (!isHashSign(s.mechanism) && !isHMAC(s.mechanism) && !raw) return endOnError(h, CKR_MECHANISM_INVALID);
  if (!s.sign.pending) {
    if (raw) {
      // The gathered parts are signed as one block, just as if they had been passed to C_Sign in
      // one piece.
      rv = signData(h, s.carry.data(), s.carry.size(), false, &s.sign.bytes);
      if (rv != CKR_OK) return endOnError(h, rv);
    } else {
      // No data is passed because the updates have already put it into the digest or HMAC; the
      // true argument makes signData finish that state.
      rv = signData(h, nullptr, 0, true, &s.sign.bytes);
    }
    if (rv != CKR_OK || s.sign.bytes.empty()) return endOnError(h, CKR_SIGNATURE_INVALID);
    s.sign.pending = true;
  }
  return deliver(s.sign, pSignature, pulSignatureLen, &s, true);
}

CK_RV PKCS11CryptoKi::C_SignRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                    CK_ULONG_PTR pulSignatureLen) {
  CK_RV rv = beginStep(h, SIGN_RECOVER, Step::Single, (pData || !ulDataLen) && pulSignatureLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // Uses the same result slot as C_Sign. The two cannot meet, because a session holds one
  // operation at a time and beginStep checks its kind.
  if (!s.sign.pending) {
    rv = signData(h, pData, ulDataLen, false, &s.sign.bytes);
    if (rv == CKR_OK && s.sign.bytes.empty()) rv = CKR_SIGNATURE_INVALID;
    if (rv != CKR_OK) return endOnError(h, rv);
    s.sign.pending = true;
  }
  return deliver(s.sign, pSignature, pulSignatureLen, &s, true);
}

// Opens a hash-and-sign signature and compares the DigestInfo found in it
// with the computed one: algorithm OID and digest must both match (the
// parameters are not compared, so DigestInfos with and without NULL verify),
// and nothing may follow the DigestInfo in the block.
CK_RV PKCS11CryptoKi::verifyDigestInfo(CK_SESSION_HANDLE h, Key* key, DigestInfo* computed, const unsigned char* sig,
                                       CK_ULONG len) {
  // Both key and computed stay the caller's; only the block opened here is owned by this function.
  // n goes in as the signature length and comes back as the length of the opened block.
  unsigned long n = len;
  unsigned char* r = crypto[h]->rsa->decode(sig, &n, key);
  if (!r) return CKR_SIGNATURE_INVALID;
  std::vector<unsigned char> der = adopt(r, n);
  Buffer b(4096);
  b.fromByteArray(der.data(), static_cast<unsigned int>(der.size()));
  DigestInfo found;
  if (!found.unwrapASN1(&b) || b.getReadPos() != der.size()) return CKR_SIGNATURE_INVALID;
  const AlgorithmIdentifier* fa = found._getDigestAlgorithm();
  const AlgorithmIdentifier* ca = computed->_getDigestAlgorithm();
  if (!fa || !ca || !fa->isEqual(ca) || !found.isEqual(computed)) return CKR_SIGNATURE_INVALID;
  return CKR_OK;
}

// Every answer of a verification, a valid signature or not and any error but a
// bad argument's, ends the operation.
CK_RV PKCS11CryptoKi::C_Verify(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                               CK_ULONG ulSignatureLen) {
  CK_RV rv = beginStep(h, VERIFY, Step::Single, (pData || !ulDataLen) && pSignature);
  if (rv != CKR_OK) return rv;
  // The answer is a return code and no bytes, so there is no pending result and no second call.
  // Ending the operation is left to this caller, which lets verifyWhole return from many places.
  rv = verifyWhole(h, pData, ulDataLen, pSignature, ulSignatureLen);
  endOperation(&sessions[h]);
  return rv;
}

// Checks a signature over data that is available in one piece. C_Verify passes the caller's data,
// while verifyFinal passes the gathered parts of raw RSA.
CK_RV PKCS11CryptoKi::verifyWhole(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                  CK_ULONG ulSignatureLen) {
  SessionRecord& s = sessions[h];
  const CK_MECHANISM_TYPE m = s.mechanism;
  SessionCrypto& c = *crypto[h];
  ActiveOperation& op = operations[h];
  PKCS11Object* o = objects[s.key].object;

  if (isHMAC(m) || m == CKM_RC2_MAC) {
    std::vector<unsigned char> mac;
    // A MAC is verified by computing it again through signData and comparing, so signing and
    // verifying cannot drift apart.
    CK_RV rv = signData(h, pData, ulDataLen, false, &mac);
    if (rv != CKR_OK) return rv;
    if (ulSignatureLen != mac.size()) return CKR_SIGNATURE_LEN_RANGE;
    return memcmp(mac.data(), pSignature, mac.size()) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
  }
  if (o->getClass() != CKO_PRIVATE_KEY && o->getClass() != CKO_PUBLIC_KEY) return CKR_FUNCTION_FAILED;
  unsigned int k = 0;
  std::unique_ptr<Key> key(rsaKey(o, &k));
  if (!key) return CKR_FUNCTION_FAILED;

  if (m == CKM_RSA_PKCS || m == CKM_RSA_X_509) {
    if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    if (ulDataLen > (m == CKM_RSA_PKCS ? (k > 11 ? k - 11 : 0) : k)) return CKR_DATA_LEN_RANGE;
    unsigned long n = ulSignatureLen;
    unsigned char* r =
        m == CKM_RSA_PKCS ? c.rsa->decode(pSignature, &n, key.get()) : c.rsa->decodeX509(pSignature, &n, key.get());
    // A signature that does not open (no PKCS #1 block, or not below the
    // modulus) is a wrong signature, not a failure of the token.
    if (!r) return CKR_SIGNATURE_INVALID;
    std::vector<unsigned char> got = adopt(r, n);
    if (m == CKM_RSA_X_509) {
      // Raw RSA signs the data as a number: both sides are compared as k
      // bytes, shorter data counting as left-padded with zeros.
      std::vector<unsigned char> want(k - ulDataLen, 0);
      // For 20 bytes of data and k = 128, want holds 108 zeros and then the data. The length check
      // above keeps k - ulDataLen from wrapping.
      if (ulDataLen) want.insert(want.end(), pData, pData + ulDataLen);
      // Must come before the padding below, where k - got.size() would wrap around for a longer
      // result.
      if (got.size() > k) return CKR_SIGNATURE_INVALID;
      got.insert(got.begin(), k - got.size(), 0);
      return got == want ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
    // The PKCS #1 padding is already removed, so the lengths must match exactly. The test for 0
    // avoids handing memcmp a null pData.
    return got.size() == ulDataLen && (ulDataLen == 0 || memcmp(got.data(), pData, ulDataLen) == 0)
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
  }
  if (m == CKM_RSA_9796) {
    if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    if (ulDataLen > k / 2) return CKR_DATA_LEN_RANGE;
    c.sha1.reset();
    if (ulDataLen) c.sha1.update(pData, ulDataLen);
    std::vector<unsigned char> d = digestBytes(c.sha1.final());
    unsigned long n = ulSignatureLen;
    unsigned char* r = c.rsa->verifyISO9796(pSignature, &n, key.get());
    if (!r) return CKR_SIGNATURE_INVALID;
    std::vector<unsigned char> block = adopt(r, n);
    // The hash sits right before the trailer: for k = 128 it is bytes 107 to 126, with 0xBC at
    // 127. The size tests come first because the later terms index into the block.
    return block.size() == k && k >= 21 && d.size() == 20 && block[k - 1] == 0xBC &&
                   memcmp(block.data() + k - 21, d.data(), 20) == 0
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
  }
  if (isHashSign(m)) {
    // A PKCS #1 signature is as long as the modulus.
    if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    // The data comes whole in this call, so the digest starts clean; the multi-part counterpart in
    // verifyFinal must not do this.
    op.digest->reset();
    if (ulDataLen) op.digest->update(pData, ulDataLen);
    std::unique_ptr<DigestInfo> d(op.digest->final());
    if (!d) return CKR_FUNCTION_FAILED;
    return verifyDigestInfo(h, key.get(), d.get(), pSignature, ulSignatureLen);
  }
  return CKR_MECHANISM_INVALID;
}

CK_RV PKCS11CryptoKi::C_VerifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return feedUpdate(h, VERIFY, pPart, ulPartLen);
}

CK_RV PKCS11CryptoKi::C_VerifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  CK_RV rv = beginStep(h, VERIFY, Step::Final, pSignature != nullptr);
  if (rv != CKR_OK) return rv;
  rv = verifyFinal(h, pSignature, ulSignatureLen);
  endOperation(&sessions[h]);
  return rv;
}

// Finishes the digest or HMAC fed by the updates and compares the outcome with the signature. It
// leaves the operation in place, and C_VerifyFinal ends it afterwards.
CK_RV PKCS11CryptoKi::verifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  const CK_MECHANISM_TYPE m = sessions[h].mechanism;
  if (isHMAC(m)) {
    std::vector<unsigned char> mac = digestBytes(operations[h].hmac->final());
    if (mac.empty()) return CKR_FUNCTION_FAILED;
    if (ulSignatureLen != mac.size()) return CKR_SIGNATURE_LEN_RANGE;
    return memcmp(mac.data(), pSignature, mac.size()) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
  }
  if (isRawRSA(m)) {
    // Refers to the session's own buffer and does not copy it, so the operation may be ended only
    // after verifyWhole has returned. The const_cast only fits the parameter type, as verifyWhole
    // just reads the data.
    const std::vector<unsigned char>& data = sessions[h].carry;
    return verifyWhole(h, const_cast<unsigned char*>(data.data()), data.size(), pSignature, ulSignatureLen);
  }
  // What is left over, CKM_RSA_9796 and CKM_RC2_MAC, works in a single part only.
  if (!isHashSign(m)) return CKR_MECHANISM_INVALID;
  unsigned int k = 0;
  std::unique_ptr<Key> key(rsaKey(objects[sessions[h].key].object, &k));
  if (!key) return CKR_FUNCTION_FAILED;
  if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
  std::unique_ptr<DigestInfo> d(operations[h].digest->final());
  if (!d) return CKR_FUNCTION_FAILED;
  return verifyDigestInfo(h, key.get(), d.get(), pSignature, ulSignatureLen);
}

CK_RV PKCS11CryptoKi::C_VerifyRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                      CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  CK_RV rv = beginStep(h, VERIFY_RECOVER, Step::Single, pSignature && pulDataLen);
  if (rv != CKR_OK) return rv;
  SessionRecord& s = sessions[h];
  // The recovered data is kept until it has been delivered, so a caller can ask for its length
  // first and fetch it with a second call.
  if (!s.verifyRecover.pending) {
    rv = verifyRecoverResult(h, pSignature, ulSignatureLen, &s.verifyRecover.bytes);
    if (rv != CKR_OK) return endOnError(h, rv);
    s.verifyRecover.pending = true;
  }
  return deliver(s.verifyRecover, pData, pulDataLen, &s, true);
}

// Opens the signature and returns the data found in it. For CKM_RSA_9796 this reverses block9796,
// while the other two mechanisms return what the RSA primitive yields.
CK_RV PKCS11CryptoKi::verifyRecoverResult(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                          std::vector<unsigned char>* out) {
  SessionRecord& s = sessions[h];
  PKCS11Object* o = objects[s.key].object;
  unsigned int k = 0;
  std::unique_ptr<Key> key(rsaKey(o, &k));
  if (!key) return CKR_FUNCTION_FAILED;
  if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
  SessionCrypto& c = *crypto[h];
  const CK_MECHANISM_TYPE m = s.mechanism;
  unsigned long n = ulSignatureLen;
  if (m == CKM_RSA_9796) {
    unsigned char* r = c.rsa->verifyISO9796(pSignature, &n, key.get());
    // A null result becomes an empty vector, which the size test on the next line rejects.
    std::vector<unsigned char> block = adopt(r, n);
    if (block.size() != k || k < 22 || block[k - 1] != 0xBC) return CKR_SIGNATURE_INVALID;
    unsigned int start = 0;
    // Finds where the data starts. After 0x41 it is byte 1; otherwise it follows the first 0x01,
    // as block9796 writes only zeros before that separator. With k = 64 and 10 bytes of data the
    // separator is byte 32 and start becomes 33.
    if (block[0] == 0x41) {
      start = 1;
    } else {
      for (unsigned int i = 1; i < k - 21; ++i)
        if (block[i] == 0x01) {
          start = i + 1;
          break;
        }
    }
    // start stays 0 if no separator was found. The value k - 21 is allowed and means empty data,
    // with the separator right before the hash.
    if (start == 0 || start > k - 21) return CKR_SIGNATURE_INVALID;
    c.sha1.reset();
    if (k - 21 > start) c.sha1.update(block.data() + start, k - 21 - start);
    std::vector<unsigned char> d = digestBytes(c.sha1.final());
    // The hash is compared before anything is copied to out, so data from a block that does not
    // match is not returned.
    if (d.size() != 20 || memcmp(d.data(), block.data() + k - 21, 20) != 0) return CKR_SIGNATURE_INVALID;
    out->assign(block.begin() + start, block.begin() + (k - 21));
    return CKR_OK;
  }
  unsigned char* r =
      m == CKM_RSA_PKCS ? c.rsa->decode(pSignature, &n, key.get()) : c.rsa->decodeX509(pSignature, &n, key.get());
  if (!r) return CKR_SIGNATURE_INVALID;
  *out = adopt(r, n);
  return CKR_OK;
}

// ---- dual-function calls ----

CK_RV PKCS11CryptoKi::dualFunction(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG_PTR pulOutLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pPart || !pulOutLen) return CKR_ARGUMENTS_BAD;
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV PKCS11CryptoKi::C_DigestEncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                            CK_ULONG_PTR pulOutLen) {
  return dualFunction(h, pPart, pulOutLen);
}
CK_RV PKCS11CryptoKi::C_DecryptDigestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                            CK_ULONG_PTR pulOutLen) {
  return dualFunction(h, pPart, pulOutLen);
}
CK_RV PKCS11CryptoKi::C_SignEncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                          CK_ULONG_PTR pulOutLen) {
  return dualFunction(h, pPart, pulOutLen);
}
CK_RV PKCS11CryptoKi::C_DecryptVerifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG, CK_BYTE_PTR,
                                            CK_ULONG_PTR pulOutLen) {
  return dualFunction(h, pPart, pulOutLen);
}
