// Key management of the software token: secret-key generation (random and
// password-based), RSA key-pair generation, key wrapping and unwrapping, key
// derivation by digest, and the random-number functions. Key material comes
// from the library's own key classes and derivation functions; every random
// byte comes from the token's generator, which draws from the operating system.
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "Buffer.h"
#include "Crypto.h"
#include "DESKey.h"
#include "DigestInfo.h"
#include "PKCS11CryptoKi.h"
#include "PrivateKeyInfo.h"
#include "RC2Key.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"

namespace {

// Turns templates, mechanism parameters and existing keys into new key objects, and key objects
// into wrapped bytes. A template is read into a Scan, the raw bytes are made or recovered, and
// makeSecret or an RSA class builds the object. The object then takes its template and goes to
// placeKey, which owns it from there and writes token objects to disk. Wrapping runs the other way
// and parks its result in the session until it is delivered. Cipher, digest and password engines
// belong to the session in crypto[h], so checkSession must succeed before sessions[h] or crypto[h]
// is used, and ownObject before a caller's handle indexes objects.
const char* const kRSAEncryption = "1.2.840.113549.1.1.1";

// Longest keys the generators make (the mechanism table's limits): RC2 keys
// of RFC 2268 have at most 128 bytes, generic secrets here at most 1024.
const CK_ULONG kMaxRC2Key = 128;
// Bounds the length a caller may ask for, both in C_GenerateKey and in pbkdf2Key, before a buffer
// of that size is made.
const CK_ULONG kMaxGenericKey = 1024;
// With the multiple-of-8 rule in C_GenerateKeyPair these limits allow moduli of 64 to 256 bytes.
const CK_ULONG kMinModulusBits = 512;
const CK_ULONG kMaxModulusBits = 2048;

using Bytes = std::vector<unsigned char>;

// The bytes are zeroed before clear, because clear only sets the size to 0 and leaves the old
// contents in the vector's storage. An empty vector skips memset, since its data pointer may be
// null.
void wipe(Bytes* v) {
  if (!v->empty()) memset(v->data(), 0, v->size());
  v->clear();
}

// Takes a new[] array of n bytes into a vector, wiping and freeing it.
Bytes adopt(unsigned char* p, size_t n) {
  Bytes v;
  // A null array gives an empty vector whatever n says, so callers find a failed engine call by
  // testing the size and need no separate null check.
  if (p) {
    v.assign(p, p + n);
    memset(p, 0, n);
    delete[] p;
  }
  return v;
}

// Key::getKey hands over a new[] array here, so the copy inside the library object and the
// returned vector are separate; the caller still has to wipe the vector.
Bytes keyBytes(const Key& k) { return adopt(k.getKey(), k.getKeyLen()); }

// Template entries of the key functions: numbers are whole CK_ULONGs, flags
// one byte, as C_CreateObject reads them.
CK_RV readNumber(const CK_ATTRIBUTE& a, CK_ULONG* out) {
  // The length must match exactly, so a 4-byte number is refused where CK_ULONG has 8 bytes. The
  // value is copied with memcpy because a caller's pointer need not be aligned for CK_ULONG.
  if (!a.pValue || a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
  memcpy(out, a.pValue, sizeof(CK_ULONG));
  return CKR_OK;
}

CK_RV readFlag(const CK_ATTRIBUTE& a, CK_BBOOL* out) {
  // Longer values are accepted, but only the first byte counts. That byte is passed on as it is,
  // so a set flag may hold a value other than 1 and should be tested for non-zero.
  if (!a.pValue || a.ulValueLen < 1) return CKR_ATTRIBUTE_VALUE_INVALID;
  *out = *static_cast<const CK_BYTE*>(a.pValue);
  return CKR_OK;
}

// A 32-bit number given as a CK_ULONG or as 4 bytes (the low 32 bits count).
CK_RV readNumber32(const CK_ATTRIBUTE& a, CK_ULONG* out) {
  // Where CK_ULONG has 8 bytes, 0x100000400 is read as 0x400, that is 1024, because the upper half
  // is masked off.
  if (a.pValue && a.ulValueLen == sizeof(CK_ULONG)) {
    CK_ULONG v;
    memcpy(&v, a.pValue, sizeof v);
    *out = v & 0xFFFFFFFFUL;
    return CKR_OK;
  }
  // Reached with a 4-byte value only where CK_ULONG is wider than that; the local variable of 4
  // bytes keeps memcpy from filling just part of the result.
  if (a.pValue && a.ulValueLen == 4) {
    unsigned int v;
    memcpy(&v, a.pValue, 4);
    *out = v;
    return CKR_OK;
  }
  return CKR_ATTRIBUTE_VALUE_INVALID;
}

// What a key function needs to know from a template before it builds the object. The have flags
// are needed because 0 is a real value: CKO_DATA and CKK_RSA are both 0, so an absent class or
// type could not be told from them. Flags that are left out stay 0 unless the caller presets them,
// as C_GenerateKeyPair does.
struct Scan {
  bool haveClass = false, haveType = false, haveValueLen = false;
  CK_ULONG cls = 0, type = 0, valueLen = 0;
  CK_BBOOL token = 0, priv = 0, modifiable = 0;
};

// Names the attributes that make up an RSA key's value. Templates for generated private keys and
// for unwrapped keys may not carry them, as the value there comes from the engine or from the
// wrapped bytes.
bool isComponent(CK_ATTRIBUTE_TYPE t) {
  return t == CKA_MODULUS || t == CKA_PUBLIC_EXPONENT || t == CKA_PRIVATE_EXPONENT || t == CKA_PRIME_1 ||
         t == CKA_PRIME_2 || t == CKA_EXPONENT_1 || t == CKA_EXPONENT_2 || t == CKA_COEFFICIENT;
}

// The common scan of C_GenerateKey, C_UnwrapKey and C_DeriveKey templates.
CK_RV scanCommon(const CK_ATTRIBUTE& a, Scan* s) {
  // Types not listed return CKR_OK and are left to the object's fromTemplate, which sees the whole
  // template later. If an attribute is repeated, the last entry wins.
  switch (a.type) {
    case CKA_CLASS:
      s->haveClass = true;
      return readNumber(a, &s->cls);
    case CKA_KEY_TYPE:
      s->haveType = true;
      return readNumber(a, &s->type);
    case CKA_TOKEN:
      return readFlag(a, &s->token);
    case CKA_PRIVATE:
      return readFlag(a, &s->priv);
    case CKA_MODIFIABLE:
      return readFlag(a, &s->modifiable);
  }
  return CKR_OK;
}

// An attribute of a boolean kind: true when present and set.
bool flagSet(PKCS11Object* o, CK_ATTRIBUTE_TYPE t) { return PKCS11UseAllowed(o, t) == CKR_OK; }

// Serves both as a length and as a test: 0 means the type is not of the DES family. Many callers
// rely on that zero to choose their branch, so a new type added here also changes which keys can
// be wrapped, unwrapped and derived from.
unsigned int desWidth(CK_ULONG type) {
  switch (type) {
    case CKK_DES:
      return 8;
    case CKK_DES2:
      return 16;
    case CKK_DES3:
      return 24;
  }
  return 0;
}

// A new secret-key object of the type holding the bytes (the DES family takes
// its width from the front, through the library's key classes so that the
// parity bits are set as everywhere else); null when they do not suffice.
PKCS11Object* makeSecret(CK_ULONG type, const unsigned char* p, size_t n) {
  const unsigned int width = desWidth(type);
  if (width) {
    if (n < width) return nullptr;
    std::unique_ptr<Key> k;
    if (type == CKK_DES)
      k.reset(new DESKey(p));
    else if (type == CKK_DES2)
      k.reset(new DES2Key(p));
    else
      k.reset(new DES3Key(p));
    Bytes v = keyBytes(*k);
    // fromKeyBytes takes no length, so this test is what guarantees that it finds width bytes to
    // read.
    if (v.size() != width) return nullptr;
    auto* o = static_cast<PKCS11DESFamilyKey*>(PKCS11MakeObject(CKO_SECRET_KEY, type));
    o->fromKeyBytes(v.data());
    wipe(&v);
    return o;
  }
  if (type == CKK_GENERIC_SECRET) {
    auto* o = new PKCS11GenericSecretKey();
    o->fromByteArray(p, n);
    return o;
  }
  if (type == CKK_RC2) {
    auto* o = new PKCS11RC2SecretKey();
    o->fromRC2Key(p, n);
    return o;
  }
  return nullptr;
}

// A DES-family key object for a cipher run: value of the right width, else null.
std::unique_ptr<Key> desKeyOf(const PKCS11SecretKey* k, const unsigned char iv[8]) {
  const PKCS11Bytes& v = k->_getValue();
  const unsigned int width = desWidth(k->getType());
  // A key object can exist without a value, and the DES constructors below take a bare pointer
  // with no length. Checking held and the size here keeps them from reading past the stored bytes.
  if (!width || !v.held || v.size() != width) return nullptr;
  if (width == 8) return std::unique_ptr<Key>(new DESKey(v.data(), iv));
  if (width == 16) return std::unique_ptr<Key>(new DES2Key(v.data(), iv));
  return std::unique_ptr<Key>(new DES3Key(v.data(), iv));
}

// PKCS #5 padding (1 to 8 bytes) or zero padding up to a multiple of 8.
void pad(Bytes* b, bool pkcs5) {
  // PKCS #5 padding always adds something, so a 24-byte key becomes 32 bytes. Zero padding adds
  // only what is missing: 20 bytes become 24, and 24 stay 24.
  if (pkcs5)
    PKCS11Padding::add(b);
  else if (b->size() % 8)
    b->insert(b->end(), 8 - b->size() % 8, 0);
}

// The 8-byte IV of a DES or triple-DES CBC parameter.
bool ivParam(const CK_MECHANISM* m, unsigned char iv[8]) {
  if (!m->pParameter || m->ulParameterLen != 8) return false;
  memcpy(iv, m->pParameter, 8);
  return true;
}

// CK_RC2_CBC_PARAMS: effective key bits and IV.
bool rc2CbcParam(const CK_MECHANISM* m, CK_ULONG* bits, unsigned char iv[8]) {
  // The size has to equal the structure exactly, since the copy below takes all of it. It is
  // copied out first so that no field is read through a caller's pointer that may be unaligned.
  if (!m->pParameter || m->ulParameterLen != sizeof(CK_RC2_CBC_PARAMS)) return false;
  CK_RC2_CBC_PARAMS p;
  memcpy(&p, m->pParameter, sizeof p);
  *bits = p.ulEffectiveBits;
  memcpy(iv, p.iv, 8);
  return true;
}

// Gates the block-cipher part of wrapBytes and unwrapBytes. blockCipherOf treats whatever is
// neither RC2 nor single DES as triple-DES CBC, so a mechanism added here needs its own branch
// there as well.
bool isWrapMechanism(CK_MECHANISM_TYPE m) {
  switch (m) {
    case CKM_RSA_PKCS:
    case CKM_RSA_X_509:
    case CKM_RC2_CBC:
    case CKM_RC2_CBC_PAD:
    case CKM_DES_ECB:
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
      return true;
  }
  return false;
}

// The block cipher, mode and key of a DES, triple-DES or RC2 wrapping
// mechanism over the secret key k. A key of another kind is refused with the
// wrapping or unwrapping error (triple DES answers CKR_KEY_TYPE_INCONSISTENT
// either way, and when unwrapping reads its IV before it looks at the key).
CK_RV blockCipherOf(PKCS11CryptoKi::SessionCrypto& c, const CK_MECHANISM* m, PKCS11Object* k, bool unwrapping,
                    std::unique_ptr<Key>* key, Cipher** cipher, unsigned char* mode) {
  const CK_MECHANISM_TYPE mech = m->mechanism;
  const CK_OBJECT_CLASS cls = k->getClass();
  const CK_ULONG type = k->getType();
  // Only the RC2 and single-DES branches use this code; triple DES answers with its own, as
  // described above.
  const CK_RV wrongKey = unwrapping ? CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT : CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
  unsigned char iv[8] = {0};
  *cipher = &c.des;
  if (mech == CKM_RC2_CBC || mech == CKM_RC2_CBC_PAD) {
    // The class is tested together with the type because the cast to PKCS11SecretKey below holds
    // only for a secret-key object.
    if (cls != CKO_SECRET_KEY || type != CKK_RC2) return wrongKey;
    CK_ULONG bits = 0;
    if (!rc2CbcParam(m, &bits, iv)) return CKR_MECHANISM_PARAM_INVALID;
    const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(k)->_getValue();
    auto* rc2 = new RC2Key();
    rc2->setKey(v.data(), static_cast<unsigned int>(v.size()));
    // The engine takes an int. A count above INT_MAX is passed as 0, so the conversion cannot turn
    // it into a negative or unrelated number.
    rc2->setEffectiveKeyBits(bits > INT_MAX ? 0 : static_cast<int>(bits));
    rc2->setIV(iv);
    // The unique_ptr takes the RC2 key here, so the caller's key pointer must outlive the cipher
    // run that uses it.
    key->reset(rc2);
    *cipher = &c.rc2;
    *mode = 2;
    return CKR_OK;
  }
  if (mech == CKM_DES_ECB || mech == CKM_DES_CBC || mech == CKM_DES_CBC_PAD) {
    if (cls != CKO_SECRET_KEY || type != CKK_DES) return wrongKey;
    // ECB does not chain blocks, so its parameter is not looked at and the IV stays zero. The CBC
    // variants need exactly 8 bytes.
    if (mech != CKM_DES_ECB && !ivParam(m, iv)) return CKR_MECHANISM_PARAM_INVALID;
    *mode = mech == CKM_DES_ECB ? DES::ECB : DES::CBC;
  } else {
    // The triple-DES mechanisms serve both two-key and three-key objects. The key's type, not the
    // mechanism, then picks the EDE2 or EDE3 mode.
    const bool desKey = cls == CKO_SECRET_KEY && (type == CKK_DES2 || type == CKK_DES3);
    if (!unwrapping && !desKey) return CKR_KEY_TYPE_INCONSISTENT;
    if (!ivParam(m, iv)) return CKR_MECHANISM_PARAM_INVALID;
    if (!desKey) return CKR_KEY_TYPE_INCONSISTENT;
    *mode = type == CKK_DES2 ? DES::EDE2_CBC : DES::EDE3_CBC;
  }
  *key = desKeyOf(static_cast<PKCS11SecretKey*>(k), iv);
  // A null key here means that the object's type was right but its value is absent or of the wrong
  // width.
  return *key ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace

// ---- shared parts ----

unsigned int PKCS11CryptoKi::freeRecord(unsigned int from) const {
  // Records are numbered from 1, which leaves 0 free to mean that none is available. Nothing is
  // reserved: the number stays free until a caller puts an object into the record, so two searches
  // from the same start give the same answer.
  for (unsigned int r = from < 1 ? 1 : from; r <= MAX_OBJECTS; ++r)
    if (!objects[r].object) return r;
  return 0;
}

CK_RV PKCS11CryptoKi::usableBy(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) const {
  // Both handles index their tables directly, so the caller must have run checkSession and
  // ownObject first.
  const ObjectRecord& rec = objects[o];
  if ((rec.isPrivate || rec.sealedPending) && !userFunctions(sessions[h].state)) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

// Slot 0 keeps its objects in memory only: a key function asked for a token
// object there is refused for what its template asks.
CK_RV PKCS11CryptoKi::tokenKeyAllowed(CK_SESSION_HANDLE h, bool token) const {
  return token && !isDisk(sessions[h].slotID) ? CKR_TEMPLATE_INCONSISTENT : CKR_OK;
}

CK_RV PKCS11CryptoKi::placeKey(CK_SESSION_HANDLE h, PKCS11Object* o, bool token, bool isPrivate, bool modifiable,
                               CK_OBJECT_HANDLE* placed) {
  // Takes ownership of o whatever the outcome. It is deleted here as long as no record holds it;
  // once it is in the table, clearRecord undoes the placement. Callers must not touch or delete o
  // after the call, not even on an error.
  const CK_SLOT_ID slot = sessions[h].slotID;
  std::optional<FileLock> lock;
  // Only a token object on a disk slot needs the file lock. It is held until the function returns,
  // so it covers both the choice of a record and the write to the token.
  if (token && isDisk(slot)) {
    lock.emplace(*this, slot, FileLock::EXCLUSIVE, h);
    if (lock->timedOut()) {
      delete o;
      return CKR_DEVICE_ERROR;
    }
  }
  // Callers test freeRecord earlier so as not to make a key for nothing, but the record is really
  // chosen here.
  const unsigned int r = freeRecord();
  if (!r) {
    delete o;
    return CKR_DEVICE_MEMORY;
  }
  // The record is filled before DumpOnToken runs, because that call is given the record's number
  // and works on an entry that must already be complete.
  ObjectRecord& rec = objects[r];
  rec.object = o;
  rec.owner = h;
  rec.slot = sessions[h].slotID;
  rec.isPrivate = isPrivate;
  rec.modifiable = modifiable;
  if (token) {
    CK_RV rv = DumpOnToken(r, h, o->getClass(), o->getType(), isPrivate, modifiable);
    // If the write fails, the key does not stay behind as a memory-only object that its creator
    // believes to be on the token.
    if (rv != CKR_OK) {
      clearRecord(r);
      return rv;
    }
  }
  *placed = r;
  return CKR_OK;
}

// ---- random numbers ----

CK_RV PKCS11CryptoKi::C_GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  // A null buffer is refused even for length 0. With a valid pointer, length 0 skips the loop and
  // succeeds.
  if (!pRandomData) return CKR_ARGUMENTS_BAD;
  // The generator takes 32-bit lengths.
  while (ulRandomLen) {
    // Long requests are cut into pieces of at most 0x40000000 bytes. A request for 0x50000000
    // makes two calls, the first for 0x40000000 bytes and the second for the remaining 0x10000000.
    const unsigned int n = ulRandomLen > 0x40000000UL ? 0x40000000U : static_cast<unsigned int>(ulRandomLen);
    random.random(pRandomData, n);
    pRandomData += n;
    ulRandomLen -= n;
  }
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_SeedRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR pSeed, CK_ULONG) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  // Session and argument errors are reported first; a well-formed call then gets the fixed answer
  // below. The length is unnamed because nothing reads it.
  if (!pSeed) return CKR_ARGUMENTS_BAD;
  // The generator draws from the operating system and takes no outside seed.
  return CKR_RANDOM_SEED_NOT_SUPPORTED;
}

// ---- secret-key generation ----

// CK_PBE_PARAMS mechanisms: PKCS #5 v1.5 PBKDF1 with MD5 for single DES, the
// PKCS #12 derivation with SHA-1 for the others.
CK_RV PKCS11CryptoKi::passwordKey(CK_SESSION_HANDLE h, const CK_MECHANISM* m, CK_ULONG type, bool haveType,
                                  CK_ULONG valueLen, bool haveValueLen, PKCS11Object** out, unsigned char iv[8],
                                  bool* haveIv) {
  // The mechanism alone fixes the key type and length; the template may only agree with it. The
  // result goes to out, and the IV with haveIv set, only after the derivation has succeeded.
  CK_ULONG want = 0;   // key type the mechanism makes
  unsigned int n = 0;  // key bytes
  switch (m->mechanism) {
    case CKM_PBE_MD5_DES_CBC:
      want = CKK_DES;
      n = 8;
      break;
    case CKM_PBE_SHA1_DES3_EDE_CBC:
      want = CKK_DES3;
      n = 24;
      break;
    case CKM_PBE_SHA1_DES2_EDE_CBC:
      want = CKK_DES2;
      n = 16;
      break;
    case CKM_PBE_SHA1_RC2_128_CBC:
      want = CKK_RC2;
      n = 16;
      break;
    case CKM_PBE_SHA1_RC2_40_CBC:
      want = CKK_RC2;
      n = 5;
      break;
    case CKM_PBA_SHA1_WITH_SHA1_HMAC:
      want = CKK_GENERIC_SECRET;
      n = 20;
      // A stated length is compared only for the HMAC key, which has the 20 bytes of a SHA-1
      // digest.
      if (haveValueLen && valueLen != 20) return CKR_TEMPLATE_INCONSISTENT;
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  if (haveType && type != want) return CKR_TEMPLATE_INCONSISTENT;
  // A parameter longer than the structure is accepted, and just the structure is read from it.
  if (!m->pParameter || m->ulParameterLen < sizeof(CK_PBE_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
  CK_PBE_PARAMS p;
  memcpy(&p, m->pParameter, sizeof p);
  // An empty password or salt is allowed, but a null pointer with a length is not. The INT_MAX
  // limits come before the casts to int below, which would otherwise change large values.
  if ((!p.pPassword && p.ulPasswordLen) || (!p.pSalt && p.ulSaltLen) || p.ulPasswordLen > INT_MAX ||
      p.ulSaltLen > INT_MAX || p.ulIteration > INT_MAX)
    return CKR_MECHANISM_PARAM_INVALID;

  SessionCrypto& c = *crypto[h];
  PBEParameter param;
  param.setSalt(p.pSalt, static_cast<unsigned int>(p.ulSaltLen));
  param.setCount(static_cast<int>(p.ulIteration));
  c.pbe.init(p.pPassword, static_cast<int>(p.ulPasswordLen), &param);
  Bytes key, vector;
  if (m->mechanism == CKM_PBE_MD5_DES_CBC) {
    // 16 bytes: the DES key, then its IV.
    Bytes t = adopt(c.pbe.PBKDF1(&c.md5, 16), 16);
    // PBKDF1 with MD5 yields 16 bytes at most, which is exactly one DES key and one IV. If the
    // derivation fails, t is empty, both vectors stay empty, and the size test further down
    // refuses the call.
    if (t.size() == 16) {
      key.assign(t.begin(), t.begin() + 8);
      vector.assign(t.begin() + 8, t.end());
    }
    wipe(&t);
  } else {
    // The second argument is the PKCS #12 purpose number: 1 derives an encryption key, 2 an IV and
    // 3 a MAC key. One password and salt thus give unrelated bytes for each use, and the IV needs
    // a run of its own.
    key = adopt(c.pbe.P12KDF(static_cast<int>(n), m->mechanism == CKM_PBA_SHA1_WITH_SHA1_HMAC ? 3 : 1, &c.sha1), n);
    if (m->mechanism != CKM_PBA_SHA1_WITH_SHA1_HMAC) vector = adopt(c.pbe.P12KDF(8, 2, &c.sha1), 8);
  }
  // The engine belongs to the session and outlives this call. Initialising it again with no
  // password means it does not stay set up with the caller's. This has to come after the last
  // derivation and before the returns that follow.
  c.pbe.init(nullptr, 0, &param);
  const bool needIv = m->mechanism != CKM_PBA_SHA1_WITH_SHA1_HMAC;
  if (key.size() != n || (needIv && vector.size() != 8)) {
    wipe(&key);
    return CKR_FUNCTION_FAILED;
  }
  // A weak DES key from a password is no key: the derivation is refused.
  if (desWidth(want)) {
    bool weak = false;
    // Each 8-byte part is a DES key of its own and is tested separately: a 24-byte key is looked
    // at from offsets 0, 8 and 16, and one weak part is enough to refuse the whole.
    for (unsigned int i = 0; i < n; i += 8) weak = weak || DESKeyFamily::isWeak(key.data() + i);
    if (weak) {
      wipe(&key);
      return CKR_FUNCTION_FAILED;
    }
  }
  *out = makeSecret(want, key.data(), key.size());
  wipe(&key);
  if (!*out) return CKR_FUNCTION_FAILED;
  // The IV is only handed back here. C_GenerateKey writes it to the caller's pInitVector later,
  // once the object has accepted its template.
  if (needIv) {
    memcpy(iv, vector.data(), 8);
    *haveIv = true;
  }
  return CKR_OK;
}

// CKM_PKCS5_PBKD2 as this token reads its parameter: the password pointer and
// length travel in the two fields that follow the pseudo-random function.
CK_RV PKCS11CryptoKi::pbkdf2Key(CK_SESSION_HANDLE h, const CK_MECHANISM* m, CK_ULONG type, bool haveType,
                                CK_ULONG valueLen, bool haveValueLen, PKCS11Object** out) {
  // Unlike the mechanisms in passwordKey, this one does not imply a key type, so the template has
  // to name it.
  if (!haveType) return CKR_TEMPLATE_INCOMPLETE;
  // Counts the parameter up to and including ulPrfDataLen. A shorter one is refused; anything
  // after that field is ignored, and the rest of the local copy stays zero.
  const size_t fields = offsetof(CK_PKCS5_PBKD2_PARAMS, ulPrfDataLen) + sizeof(CK_ULONG);
  if (!m->pParameter || m->ulParameterLen < fields) return CKR_MECHANISM_PARAM_INVALID;
  CK_PKCS5_PBKD2_PARAMS p;
  memset(&p, 0, sizeof p);
  memcpy(&p, m->pParameter, fields);
  // The password may not be empty here, although passwordKey accepts an empty one. An empty salt
  // is allowed. The INT_MAX limits protect the casts to int below.
  if (p.saltSource != CKZ_SALT_SPECIFIED || p.prf != CKP_PKCS5_PBKD2_HMAC_SHA1 || !p.pPrfData || !p.ulPrfDataLen ||
      (!p.pSaltSourceData && p.ulSaltSourceDataLen) || p.ulPrfDataLen > INT_MAX || p.ulSaltSourceDataLen > INT_MAX ||
      p.iterations > INT_MAX)
    return CKR_MECHANISM_PARAM_INVALID;
  // DES types bring their own length, and a CKA_VALUE_LEN in the template does not change it.
  // Generic secrets have no natural length and must state one; other types are refused.
  CK_ULONG n = desWidth(type);
  if (type == CKK_GENERIC_SECRET) {
    if (!haveValueLen) return CKR_TEMPLATE_INCOMPLETE;
    if (valueLen == 0 || valueLen > kMaxGenericKey) return CKR_KEY_SIZE_RANGE;
    n = valueLen;
  } else if (!n) {
    return CKR_DEVICE_ERROR;
  }
  SessionCrypto& c = *crypto[h];
  PBEParameter param;
  param.setSalt(static_cast<const unsigned char*>(p.pSaltSourceData), static_cast<unsigned int>(p.ulSaltSourceDataLen));
  param.setCount(static_cast<int>(p.iterations));
  c.pbe.init(static_cast<const unsigned char*>(p.pPrfData), static_cast<int>(p.ulPrfDataLen), &param);
  // The 20 is the output size of HMAC with SHA-1, the block in which PBKDF2 produces bytes. A
  // 32-byte key therefore takes two blocks, with 12 bytes used from the second.
  Bytes key = adopt(c.pbe.PBKDF2(::SHA1HMAC, 20, static_cast<unsigned int>(n)), n);
  c.pbe.init(nullptr, 0, &param);
  if (key.size() != n) return CKR_FUNCTION_FAILED;
  *out = makeSecret(type, key.data(), key.size());
  wipe(&key);
  return *out ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV PKCS11CryptoKi::C_GenerateKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                                    CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pMechanism || (ulCount && !pTemplate) || !phKey) return CKR_ARGUMENTS_BAD;
  // The template is read twice: here for what decides the key and its placement, and later by
  // fromTemplate for the attributes of the finished object.
  Scan s;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    switch (a.type) {
      case CKA_VALUE:
        // The token makes the value itself, so a template that brings one contradicts the call.
        return CKR_TEMPLATE_INCONSISTENT;
      case CKA_LOCAL:
      case CKA_NEVER_EXTRACTABLE:
      case CKA_ALWAYS_SENSITIVE:
        return CKR_ATTRIBUTE_READ_ONLY;
      case CKA_VALUE_LEN:
        s.haveValueLen = true;
        rv = readNumber(a, &s.valueLen);
        break;
      default:
        rv = scanCommon(a, &s);
    }
    if (rv != CKR_OK) return rv;
  }
  if (s.haveClass && s.cls != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
  // Access, slot and table space are settled before any key material is made, so a refused request
  // costs no generation and leaves no secret to clean up.
  rv = accessRules(h, s.priv, s.token);
  if (rv == CKR_OK) rv = tokenKeyAllowed(h, s.token);
  if (rv != CKR_OK) return rv;
  if (!freeRecord()) return CKR_DEVICE_MEMORY;

  // A template without a key type passes, since the mechanism decides it. Mechanisms with a single
  // type pass the same constant twice.
  auto typeIs = [&](CK_ULONG a, CK_ULONG b) { return !s.haveType || s.type == a || s.type == b; };
  PKCS11Object* o = nullptr;
  unsigned char iv[8] = {0};
  bool haveIv = false;
  switch (pMechanism->mechanism) {
    case CKM_RC2_KEY_GEN: {
      // A length is required and cannot be 0, as RC2 keys have no fixed size. Too long a key gets
      // a different error from a missing length.
      if (!typeIs(CKK_RC2, CKK_RC2) || !s.haveValueLen || s.valueLen == 0) return CKR_TEMPLATE_INCONSISTENT;
      if (s.valueLen > kMaxRC2Key) return CKR_KEY_SIZE_RANGE;
      RC2Key k;
      k.generate(&random, s.valueLen);
      Bytes v = keyBytes(k);
      o = makeSecret(CKK_RC2, v.data(), v.size());
      wipe(&v);
      break;
    }
    case CKM_DES_KEY_GEN:
    case CKM_DES2_KEY_GEN:
    case CKM_DES3_KEY_GEN: {
      const CK_MECHANISM_TYPE m = pMechanism->mechanism;
      // Both triple-DES generators accept a template that names either CKK_DES2 or CKK_DES3; the
      // type passed to makeSecret follows the mechanism.
      if (m == CKM_DES_KEY_GEN ? !typeIs(CKK_DES, CKK_DES) : !typeIs(CKK_DES2, CKK_DES3))
        return CKR_TEMPLATE_INCONSISTENT;
      std::unique_ptr<DESKeyFamily> k;
      if (m == CKM_DES_KEY_GEN)
        k.reset(new DESKey());
      else if (m == CKM_DES2_KEY_GEN)
        k.reset(new DES2Key());
      else
        k.reset(new DES3Key());
      k->generate(&random);
      Bytes v = keyBytes(*k);
      // The temporary vector is wiped straight after makeSecret, before the result is tested, so
      // it is cleared even when no object came back.
      o = makeSecret(m == CKM_DES_KEY_GEN ? CKK_DES : m == CKM_DES2_KEY_GEN ? CKK_DES2 : CKK_DES3, v.data(), v.size());
      wipe(&v);
      break;
    }
    case CKM_GENERIC_SECRET_KEY_GEN: {
      if (!typeIs(CKK_GENERIC_SECRET, CKK_GENERIC_SECRET) || !s.haveValueLen || s.valueLen == 0)
        return CKR_TEMPLATE_INCONSISTENT;
      if (s.valueLen > kMaxGenericKey) return CKR_KEY_SIZE_RANGE;
      Bytes v(s.valueLen);
      random.random(v.data(), static_cast<unsigned int>(v.size()));
      o = makeSecret(CKK_GENERIC_SECRET, v.data(), v.size());
      wipe(&v);
      break;
    }
    case CKM_PBE_MD5_DES_CBC:
    case CKM_PBE_SHA1_DES3_EDE_CBC:
    case CKM_PBE_SHA1_DES2_EDE_CBC:
    case CKM_PBE_SHA1_RC2_128_CBC:
    case CKM_PBE_SHA1_RC2_40_CBC:
    case CKM_PBA_SHA1_WITH_SHA1_HMAC:
      rv = passwordKey(h, pMechanism, s.type, s.haveType, s.valueLen, s.haveValueLen, &o, iv, &haveIv);
      if (rv != CKR_OK) return rv;
      break;
    case CKM_PKCS5_PBKD2:
      rv = pbkdf2Key(h, pMechanism, s.type, s.haveType, s.valueLen, s.haveValueLen, &o);
      if (rv != CKR_OK) return rv;
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  if (!o) return CKR_FUNCTION_FAILED;
  // The object's own CKA_MODIFIABLE follows the record's default of this
  // function (false) unless the template says otherwise.
  static_cast<PKCS11Storage*>(o)->modifiable = s.modifiable;
  // Until placeKey is called this function owns the object, so an error from the template must
  // delete it here.
  rv = o->fromTemplate(pTemplate, ulCount);
  if (rv != CKR_OK) {
    delete o;
    return rv;
  }
  // Runs after fromTemplate, so that the flags are settled from attributes already in place. The
  // last argument is true for keys that originate in the token; C_UnwrapKey passes false.
  PKCS11SettleKeyFlags(o, pTemplate, ulCount, true);
  static_cast<PKCS11Key*>(o)->local = 1;
  static_cast<PKCS11Key*>(o)->keyGenMechanism = pMechanism->mechanism;
  if (haveIv) {
    // haveIv is set only by passwordKey, which has already checked that the parameter is present
    // and large enough. The IV goes back through the caller's own structure, and a null
    // pInitVector means the caller does not receive it.
    auto* p = static_cast<CK_PBE_PARAMS*>(pMechanism->pParameter);
    if (p->pInitVector) memcpy(p->pInitVector, iv, 8);
  }
  return placeKey(h, o, s.token, s.priv, s.modifiable, phKey);
}

// ---- RSA key pairs ----

CK_RV PKCS11CryptoKi::C_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism,
                                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                        CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pMechanism || !pPublicKeyTemplate || ulPublicKeyAttributeCount == 0 ||
      (ulPrivateKeyAttributeCount && !pPrivateKeyTemplate) || !phPublicKey || !phPrivateKey)
    return CKR_ARGUMENTS_BAD;

  // Both keys are modifiable unless their templates say otherwise; the private
  // key is private and the public key public unless theirs do.
  Scan pub, prv;
  pub.modifiable = prv.modifiable = 1;
  prv.priv = 1;
  bool haveBits = false;
  CK_ULONG bits = 0;
  Bytes exponent;
  for (CK_ULONG i = 0; i < ulPublicKeyAttributeCount; ++i) {
    const CK_ATTRIBUTE& a = pPublicKeyTemplate[i];
    switch (a.type) {
      case CKA_CLASS:
      case CKA_TOKEN:
      case CKA_KEY_TYPE:
      case CKA_PRIVATE:
      case CKA_MODIFIABLE:
        // Attribute types without a case leave rv at CKR_OK and are judged later by fromTemplate.
        rv = scanCommon(a, &pub);
        if (rv == CKR_OK && a.type == CKA_CLASS && pub.cls != CKO_PUBLIC_KEY) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_MODULUS:
        return CKR_TEMPLATE_INCONSISTENT;
      case CKA_MODULUS_BITS:
        rv = readNumber32(a, &bits);
        // The engine is asked for whole bytes, so 1024 is accepted while 1020, which leaves 4
        // over, is refused. The range itself is checked after both templates have been read.
        if (rv == CKR_OK && bits % 8) rv = CKR_ATTRIBUTE_VALUE_INVALID;
        haveBits = true;
        break;
      case CKA_PUBLIC_EXPONENT: {
        const unsigned char* p = static_cast<const unsigned char*>(a.pValue);
        // The exponent is big-endian, so the lowest bit is in the last byte. An even exponent has
        // no inverse modulo (p-1)(q-1), and no private exponent could exist for it.
        if (!p || a.ulValueLen == 0 || !(p[a.ulValueLen - 1] & 1)) return CKR_ATTRIBUTE_VALUE_INVALID;
        exponent.assign(p, p + a.ulValueLen);
        break;
      }
      case CKA_LOCAL:
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    if (rv != CKR_OK) return rv;
  }
  for (CK_ULONG i = 0; i < ulPrivateKeyAttributeCount; ++i) {
    const CK_ATTRIBUTE& a = pPrivateKeyTemplate[i];
    // Refuses every RSA component, because the values come from the generation itself.
    if (isComponent(a.type)) return CKR_TEMPLATE_INCONSISTENT;
    switch (a.type) {
      case CKA_CLASS:
      case CKA_TOKEN:
      case CKA_KEY_TYPE:
      case CKA_PRIVATE:
      case CKA_MODIFIABLE:
        rv = scanCommon(a, &prv);
        if (rv == CKR_OK && a.type == CKA_CLASS && prv.cls != CKO_PRIVATE_KEY) rv = CKR_TEMPLATE_INCONSISTENT;
        break;
      case CKA_LOCAL:
      case CKA_NEVER_EXTRACTABLE:
      case CKA_ALWAYS_SENSITIVE:
      case CKA_AUTH_PIN_FLAGS:
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    if (rv != CKR_OK) return rv;
  }
  const CK_STATE state = sessions[h].state;
  // A logged-in user is required for any pair, even when both templates ask for public session
  // objects.
  if (!userFunctions(state)) return CKR_USER_NOT_LOGGED_IN;
  if (state == CKS_RO_USER_FUNCTIONS && (pub.token || prv.token)) return CKR_SESSION_READ_ONLY;
  rv = tokenKeyAllowed(h, pub.token || prv.token);
  if (rv != CKR_OK) return rv;
  // Two different records are needed, so the second search starts after the first hit. If the only
  // free record is MAX_OBJECTS, that search starts beyond the table and returns 0. The numbers are
  // just a test of space; placeKey searches again.
  const unsigned int rPriv = freeRecord();
  const unsigned int rPub = rPriv ? freeRecord(rPriv + 1) : 0;
  if (!rPriv || !rPub) return CKR_DEVICE_MEMORY;
  // The mechanism is looked at only now, so errors in the templates, the login state or the table
  // space are reported before an unsuitable mechanism.
  if (pMechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
  if ((pub.haveType && pub.type != CKK_RSA) || (prv.haveType && prv.type != CKK_RSA)) return CKR_TEMPLATE_INCONSISTENT;
  if (!haveBits) return CKR_TEMPLATE_INCOMPLETE;
  if (bits < kMinModulusBits || bits > kMaxModulusBits) return CKR_KEY_SIZE_RANGE;
  // The default is 65537 in big-endian bytes.
  if (exponent.empty()) exponent = {0x01, 0x00, 0x01};
  {
    // An exponent of 1 would make the private operation the identity.
    size_t first = 0;
    while (first < exponent.size() && exponent[first] == 0) ++first;
    if (exponent.size() - first == 1 && exponent.back() == 1) return CKR_ATTRIBUTE_VALUE_INVALID;
  }

  RSAPrivateKey engine;
  const int k = static_cast<int>(bits / 8);
  engine.generateNewKey(k, exponent.data(), exponent.size(), &random);
  // The engine makes its primes of whole 64-bit words: a size it cannot make
  // exactly is refused rather than handed out with another length.
  if (static_cast<int>(engine.getModulusLen()) != k) return CKR_KEY_SIZE_RANGE;
  // The public half is taken from the engine itself, so both objects share one modulus and
  // exponent.
  std::unique_ptr<RSAPublicKey> enginepublic(engine.extractPublicKey());
  if (!enginepublic) return CKR_FUNCTION_FAILED;

  // Both objects stay in unique_ptrs until they are placed, so an error from either template frees
  // the two together.
  std::unique_ptr<PKCS11RSAPrivateKey> po(new PKCS11RSAPrivateKey());
  std::unique_ptr<PKCS11RSAPublicKey> pu(new PKCS11RSAPublicKey());
  po->fromRSAPrivateKey(&engine);
  pu->fromRSAPublicKey(enginepublic.get());
  // The objects read what their records are.
  po->isPrivate = prv.priv;
  po->modifiable = prv.modifiable;
  pu->isPrivate = pub.priv;
  pu->modifiable = pub.modifiable;
  rv = po->fromTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  if (rv == CKR_OK) rv = pu->fromTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount);
  if (rv != CKR_OK) return rv;
  // Only the private key goes through this step; it is the half that carries the sensitivity and
  // extractability flags.
  PKCS11SettleKeyFlags(po.get(), pPrivateKeyTemplate, ulPrivateKeyAttributeCount, true);
  po->local = 1;
  pu->local = 1;
  po->keyGenMechanism = pu->keyGenMechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;

  // On a disk token a private key is stored sealed, a public one in the clear.
  // The two are placed under one lock of the token file (taken only now: the
  // key's generation keeps no other process waiting).
  std::optional<FileLock> lock;
  if ((pub.token || prv.token) && isDisk(sessions[h].slotID)) {
    // placeKey asks for the same lock again for each half that is a token object, so FileLock has
    // to let one session take it twice. Holding it here keeps other processes from seeing or
    // changing the file between the two writes.
    lock.emplace(*this, sessions[h].slotID, FileLock::EXCLUSIVE, h);
    if (lock->timedOut()) return CKR_DEVICE_ERROR;
  }
  CK_OBJECT_HANDLE placedPriv = 0, placedPub = 0;
  // release is right even if the call fails, because placeKey disposes of the object itself.
  rv = placeKey(h, po.release(), prv.token, prv.priv, prv.modifiable, &placedPriv);
  if (rv != CKR_OK) return rv;
  rv = placeKey(h, pu.release(), pub.token, pub.priv, pub.modifiable, &placedPub);
  if (rv != CKR_OK) {
    // If the public key cannot be placed, the private key must go too, or the caller would have
    // half a pair without a handle. The directory index is read before clearRecord gives the
    // record up. An index of 0 means there is no token entry to delete.
    const unsigned int index = objects[placedPriv].directoryIndex;
    clearRecord(placedPriv);
    if (index) DeleteFrom(h, index);
    return rv;
  }
  *phPrivateKey = placedPriv;
  *phPublicKey = placedPub;
  return CKR_OK;
}

// ---- wrapping ----

CK_RV PKCS11CryptoKi::wrapBytes(CK_SESSION_HANDLE h, const CK_MECHANISM* m, PKCS11Object* wrapping,
                                bool wrappedIsPrivate, const std::vector<unsigned char>& in,
                                std::vector<unsigned char>* out) {
  // A return of CKR_OK does not promise any bytes: when an engine gives no result, out stays
  // empty. C_WrapKey tests for that.
  SessionCrypto& c = *crypto[h];
  const CK_MECHANISM_TYPE mech = m->mechanism;
  const CK_OBJECT_CLASS cls = wrapping->getClass();
  const CK_ULONG type = wrapping->getType();
  out->clear();
  if (mech == CKM_RSA_PKCS || mech == CKM_RSA_X_509) {
    // RSA wraps only with a public key and only secret keys. A PKCS #8 private key is refused here
    // whatever its size.
    if (cls != CKO_PUBLIC_KEY || type != CKK_RSA || wrappedIsPrivate) return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    std::unique_ptr<RSAPublicKey> key(static_cast<PKCS11RSAPublicKey*>(wrapping)->toRSAPublicKey());
    if (!key) return CKR_FUNCTION_FAILED;
    // Goes in as the input length and comes back as the result's length, so adopt may read n only
    // after the encoding call has finished.
    unsigned long n = in.size();
    unsigned char* r =
        mech == CKM_RSA_PKCS ? c.rsa->encode(in.data(), &n, key.get()) : c.rsa->encodeX509(in.data(), &n, key.get());
    *out = adopt(r, n);
    return CKR_OK;
  }
  if (!isWrapMechanism(mech)) return CKR_MECHANISM_INVALID;
  // Padding changes the data, so it works on a copy that is wiped after the run.
  Bytes data(in);
  std::unique_ptr<Key> key;
  Cipher* cipher = nullptr;
  unsigned char mode = 0;
  CK_RV rv = blockCipherOf(c, m, wrapping, false, &key, &cipher, &mode);
  if (rv != CKR_OK) return rv;
  pad(&data, mech == CKM_RC2_CBC_PAD || mech == CKM_DES_CBC_PAD || mech == CKM_DES3_CBC_PAD);
  cipher->initEncode(key.get(), mode);
  // After padding the length is a multiple of 8, and the ciphertext is just as long. Zero padding
  // leaves an empty input empty, and then nothing is encoded; PKCS #5 padding turns it into one
  // full block.
  if (!data.empty()) *out = adopt(cipher->encode(data.data(), data.size()), data.size());
  wipe(&data);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_WrapKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                                CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pMechanism || !pulWrappedKeyLen) return CKR_ARGUMENTS_BAD;
  if (!ownObject(h, hWrappingKey)) return CKR_WRAPPING_KEY_HANDLE_INVALID;
  if (!ownObject(h, hKey)) return CKR_KEY_HANDLE_INVALID;
  // Neither key of a private record leaves the token through a session without
  // a logged-in user.
  rv = usableBy(h, hWrappingKey);
  if (rv == CKR_OK) rv = usableBy(h, hKey);
  if (rv != CKR_OK) return rv;
  PKCS11Object* wrapping = objects[hWrappingKey].object;
  PKCS11Object* key = objects[hKey].object;
  // Missing permission on the wrapping key is reported as a bad handle for that key, while a key
  // that is not extractable has an error code of its own.
  if (!flagSet(wrapping, CKA_WRAP)) return CKR_WRAPPING_KEY_HANDLE_INVALID;
  if (!flagSet(key, CKA_EXTRACTABLE)) return CKR_KEY_NOT_WRAPPABLE;

  SessionRecord& s = sessions[h];
  // A caller usually asks for the length first and for the bytes in a second call. The result is
  // therefore made once and kept: PKCS #1 encryption padding is random, so wrapping again would
  // give different bytes.
  if (!s.wrap.pending) {
    Bytes plain;
    const bool isPrivate = key->getClass() == CKO_PRIVATE_KEY;
    if (isPrivate) {
      if (key->getType() != CKK_RSA) return CKR_KEY_HANDLE_INVALID;
      std::unique_ptr<RSAPrivateKey> k(static_cast<PKCS11RSAPrivateKey*>(key)->toRSAPrivateKey());
      if (!k) return CKR_FUNCTION_FAILED;
      // The PKCS #8 PrivateKeyInfo of the key, as RFC 5208 gives it.
      PrivateKeyInfo info;
      info.setAlgorithm(kRSAEncryption);
      info.setKey(k.get());
      Buffer b(4096);
      info.wrapASN1(&b);
      // The key belongs to k. It is taken out of info before either goes out of scope, so that it
      // has one owner.
      info.setKey(nullptr);
      unsigned char* p = nullptr;
      unsigned int n = 0;
      b.toByteArray(&p, &n);
      plain = adopt(p, n);
    } else if (key->getClass() == CKO_SECRET_KEY &&
               (desWidth(key->getType()) || key->getType() == CKK_GENERIC_SECRET)) {
      const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(key)->_getValue();
      // The value is copied without its type or length, so whoever unwraps it has to state the
      // type in the template.
      plain.assign(v.data(), v.data() + v.size());
    } else {
      // Certificates, data objects, public keys and RC2 secrets end here.
      return CKR_KEY_HANDLE_INVALID;
    }
    Bytes wrapped;
    rv = wrapBytes(h, pMechanism, wrapping, isPrivate, plain, &wrapped);
    wipe(&plain);
    if (rv != CKR_OK) return rv;
    // Catches an engine that returned nothing, and also a key without a value under zero padding.
    // Nothing is stored as pending in that case.
    if (wrapped.empty()) return CKR_FUNCTION_FAILED;
    s.wrap.bytes = wrapped;
    s.wrap.pending = true;
  }
  return deliver(s.wrap, pWrappedKey, pulWrappedKeyLen, &s, false);
}

// ---- unwrapping ----

CK_RV PKCS11CryptoKi::unwrapBytes(CK_SESSION_HANDLE h, const CK_MECHANISM* m, PKCS11Object* unwrapping,
                                  const unsigned char* in, CK_ULONG len, std::vector<unsigned char>* out) {
  SessionCrypto& c = *crypto[h];
  const CK_MECHANISM_TYPE mech = m->mechanism;
  const CK_OBJECT_CLASS cls = unwrapping->getClass();
  const CK_ULONG type = unwrapping->getType();
  out->clear();
  if (mech == CKM_RSA_PKCS || mech == CKM_RSA_X_509) {
    // The class is tested before the cast below, which holds only for an RSA private-key object.
    if (cls != CKO_PRIVATE_KEY || type != CKK_RSA) return CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    auto* po = static_cast<PKCS11RSAPrivateKey*>(unwrapping);
    std::unique_ptr<RSAPrivateKey> key(po->toRSAPrivateKey());
    if (!key) return CKR_FUNCTION_FAILED;
    // The wrapped length goes in and the recovered length comes back in the same variable.
    unsigned long n = len;
    // The engine sets the length along with the result: taken apart.
    if (mech == CKM_RSA_PKCS) {
      unsigned char* r = c.rsa->decode(in, &n, key.get());
      *out = adopt(r, n);
    } else {
      // Raw RSA gives the whole block, which is held at the modulus length.
      unsigned char* p = c.rsa->decodeX509(in, &n, key.get());
      Bytes r = adopt(p, n);
      const size_t k = po->getModulusLen();
      // The result is filled with zeros on the left up to the modulus length: for a 128-byte
      // modulus, a 126-byte result gets two zero bytes in front. An empty or oversized result
      // leaves out empty, which C_UnwrapKey reports as a failure.
      if (!r.empty() && r.size() <= k) {
        out->assign(k - r.size(), 0);
        out->insert(out->end(), r.begin(), r.end());
      }
      wipe(&r);
    }
    return CKR_OK;
  }
  if (!isWrapMechanism(mech)) return CKR_MECHANISM_INVALID;
  std::unique_ptr<Key> key;
  Cipher* cipher = nullptr;
  unsigned char mode = 0;
  CK_RV rv = blockCipherOf(c, m, unwrapping, true, &key, &cipher, &mode);
  if (rv != CKR_OK) return rv;
  // Block ciphers open whole blocks only.
  if (len == 0 || len % 8) return CKR_WRAPPED_KEY_LEN_RANGE;
  cipher->initDecode(key.get(), mode);
  *out = adopt(cipher->decode(in, len), len);
  // The padding of every _PAD mechanism is removed (a key value must not keep
  // it); for a PKCS #8 key it would only trail the DER.
  if (!out->empty() && (mech == CKM_DES_CBC_PAD || mech == CKM_DES3_CBC_PAD || mech == CKM_RC2_CBC_PAD) &&
      !PKCS11Padding::remove(out)) {
    wipe(out);
    return CKR_FUNCTION_FAILED;
  }
  // Zero padding carries no length and stays in place. A 20-byte generic secret wrapped with
  // CKM_DES_CBC therefore comes back as 24 bytes, whereas the DES family takes only its own width
  // from the front.
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_UnwrapKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                                  CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                  CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pMechanism || !pWrappedKey || !pTemplate || ulAttributeCount == 0 || !phKey) return CKR_ARGUMENTS_BAD;
  // The handle is checked first, because the right-hand side already uses it to index the table.
  if (!ownObject(h, hUnwrappingKey) || !flagSet(objects[hUnwrappingKey].object, CKA_UNWRAP))
    return CKR_UNWRAPPING_KEY_HANDLE_INVALID;
  rv = usableBy(h, hUnwrappingKey);
  if (rv != CKR_OK) return rv;

  // Declared before the wiper that keeps its address, so it is destroyed after the wiper has run.
  Bytes plain;
  rv = unwrapBytes(h, pMechanism, objects[hUnwrappingKey].object, pWrappedKey, ulWrappedKeyLen, &plain);
  if (rv != CKR_OK) return rv;
  // unwrapBytes can report success with no bytes, for example when an engine returned null, so
  // emptiness is tested separately.
  if (plain.empty()) return CKR_FUNCTION_FAILED;
  // Wiped on every way out.
  struct Wiper {
    Bytes* b;
    ~Wiper() { wipe(b); }
  } wiper{&plain};

  Scan s;
  for (CK_ULONG i = 0; i < ulAttributeCount; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    if (a.type == CKA_VALUE || isComponent(a.type)) return CKR_TEMPLATE_INCONSISTENT;
    if (a.type == CKA_LOCAL || a.type == CKA_NEVER_EXTRACTABLE || a.type == CKA_ALWAYS_SENSITIVE ||
        a.type == CKA_AUTH_PIN_FLAGS)
      return CKR_ATTRIBUTE_READ_ONLY;
    // The unwrapping is already done by now, so a wrong key or damaged input is reported before an
    // error in the template.
    rv = scanCommon(a, &s);
    if (rv != CKR_OK) return rv;
  }
  rv = accessRules(h, s.priv, s.token);
  if (rv == CKR_OK) rv = tokenKeyAllowed(h, s.token);
  if (rv != CKR_OK) return rv;
  if (!freeRecord()) return CKR_DEVICE_MEMORY;

  PKCS11Object* o = nullptr;
  // The class has to be stated, since the wrapped bytes do not show what they hold. Without it the
  // last branch refuses the call.
  if (s.haveClass && s.cls == CKO_PRIVATE_KEY) {
    Buffer b(4096);
    b.fromByteArray(plain.data(), static_cast<unsigned int>(plain.size()));
    PrivateKeyInfo info;
    const bool parsed = info.unwrapASN1(&b);
    // The parsed key is taken over before the result is tested, so a key left by a failed parse is
    // freed as well. Clearing info's pointer keeps it from being owned twice.
    std::unique_ptr<Key> contained(info.getKey());
    info.setKey(nullptr);
    if (!parsed) return CKR_FUNCTION_FAILED;
    // haveType matters because CKK_RSA is 0: without it, a missing key type would pass for RSA.
    if (!s.haveType || s.type != CKK_RSA) return CKR_ATTRIBUTE_TYPE_INVALID;
    // Gives null both when the structure held no key and when it held one of another kind.
    auto* engine = dynamic_cast<RSAPrivateKey*>(contained.get());
    if (!engine) return CKR_FUNCTION_FAILED;
    auto* po = new PKCS11RSAPrivateKey();
    po->fromRSAPrivateKey(engine);
    o = po;
  } else if (s.haveClass && s.cls == CKO_SECRET_KEY) {
    const unsigned int width = desWidth(s.type);
    if (width) {
      // Raw RSA leaves the key at the end of the block.
      const size_t at = pMechanism->mechanism == CKM_RSA_X_509 && plain.size() > width ? plain.size() - width : 0;
      // With raw RSA and a 128-byte modulus, a 24-byte triple-DES key starts at offset 104, after
      // the zeros that fill the block. For the other mechanisms the key starts at 0, and bytes
      // beyond its width are ignored.
      o = makeSecret(s.type, plain.data() + at, plain.size() - at);
      if (!o) return CKR_WRAPPED_KEY_LEN_RANGE;
    } else if (s.type == CKK_GENERIC_SECRET || s.type == CKK_RC2) {
      // Neither type has a fixed width, so the whole plaintext becomes the value, including any
      // padding still in it.
      o = makeSecret(s.type, plain.data(), plain.size());
    } else {
      return CKR_ATTRIBUTE_TYPE_INVALID;
    }
  } else {
    return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  static_cast<PKCS11Storage*>(o)->modifiable = s.modifiable;
  rv = o->fromTemplate(pTemplate, ulAttributeCount);
  if (rv != CKR_OK) {
    delete o;
    return rv;
  }
  // The key was in the clear outside the token before it was wrapped.
  PKCS11SettleKeyFlags(o, pTemplate, ulAttributeCount, false);
  return placeKey(h, o, s.token, s.priv, s.modifiable, phKey);
}

// ---- derivation ----

CK_RV PKCS11CryptoKi::C_DeriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!ownObject(h, hBaseKey)) return CKR_KEY_HANDLE_INVALID;
  if (!pMechanism || ulAttributeCount == 0 || !pTemplate || !phKey) return CKR_ARGUMENTS_BAD;
  rv = usableBy(h, hBaseKey);
  if (rv != CKR_OK) return rv;
  SessionCrypto& c = *crypto[h];
  MessageDigest* digest = nullptr;
  if (pMechanism->mechanism == CKM_MD5)
    digest = &c.md5;
  else if (pMechanism->mechanism == CKM_SHA_1)
    digest = &c.sha1;
  else
    return CKR_MECHANISM_INVALID;

  PKCS11Object* base = objects[hBaseKey].object;
  const CK_OBJECT_CLASS baseClass = base->getClass();
  const CK_ULONG baseType = base->getType();
  if (baseClass == CKO_PUBLIC_KEY || baseClass == CKO_PRIVATE_KEY) return CKR_KEY_TYPE_INCONSISTENT;
  // Only a secret value derives: a data object or certificate would give the
  // digest of nothing, a key every caller could compute.
  if (baseClass != CKO_SECRET_KEY || (!desWidth(baseType) && baseType != CKK_GENERIC_SECRET))
    return CKR_KEY_HANDLE_INVALID;
  auto* baseSecret = static_cast<PKCS11SecretKey*>(base);
  // A key created without a value would derive the same constant.
  if (!baseSecret->_getValue().held || baseSecret->_getValue().size() == 0) return CKR_KEY_HANDLE_INVALID;
  // The permission is tested only after the object is known to be a secret key with a value, so
  // unsuitable objects get the more exact error.
  if (!flagSet(base, CKA_DERIVE)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  if (!freeRecord()) return CKR_DEVICE_MEMORY;

  const PKCS11Bytes& v = baseSecret->_getValue();
  // The digest object is shared by the whole session; passwordKey uses the same ones. Starting
  // from a reset keeps earlier input out of the derived key.
  digest->reset();
  Bytes d;
  {
    DigestInfo* di = digest->digest(v.data(), v.size());
    // The digest bytes belong to the DigestInfo, so they are copied before it is deleted. A
    // missing result leaves d empty and is refused below.
    if (di && di->_getDigest()) d.assign(di->_getDigest(), di->_getDigest() + di->getDigestLen());
    delete di;
  }
  if (d.empty()) return CKR_FUNCTION_FAILED;
  struct Wiper {
    Bytes* b;
    ~Wiper() { wipe(b); }
  } wiper{&d};

  Scan s;
  // The new key takes the base key's class and type unless the template names others. The have
  // flags stay false, so they still tell what the template itself said.
  s.cls = baseClass;
  s.type = baseType;
  for (CK_ULONG i = 0; i < ulAttributeCount; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    if (a.type == CKA_VALUE_LEN) {
      s.haveValueLen = true;
      rv = readNumber(a, &s.valueLen);
    } else {
      rv = scanCommon(a, &s);
    }
    if (rv != CKR_OK) return rv;
  }
  // A request for an asymmetric key has its own error; other classes that are not secret keys
  // count as a contradiction in the template.
  if (s.cls == CKO_PUBLIC_KEY || s.cls == CKO_PRIVATE_KEY) return CKR_KEY_TYPE_INCONSISTENT;
  if (s.cls != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
  rv = accessRules(h, s.priv, s.token);
  if (rv == CKR_OK) rv = tokenKeyAllowed(h, s.token);
  if (rv != CKR_OK) return rv;

  PKCS11Object* o = nullptr;
  if (s.type == CKK_DES || s.type == CKK_DES2) {
    // MD5 gives 16 bytes and SHA-1 gives 20. A DES key takes the first 8 and a two-key triple-DES
    // key the first 16, which is the whole of an MD5 digest.
    o = makeSecret(s.type, d.data(), d.size());
    if (!o) return CKR_KEY_SIZE_RANGE;
  } else if (s.type == CKK_DES3) {
    // Three-key triple DES needs 24 bytes, more than either digest has. A CKK_DES3 base key also
    // ends here when the template names no other type, because the type is inherited.
    return CKR_KEY_SIZE_RANGE;
  } else {
    if (s.type == CKK_GENERIC_SECRET && !s.haveValueLen) return CKR_TEMPLATE_INCOMPLETE;
    // The digest is never stretched: with MD5 a length of 16 is accepted and 20 is refused, while
    // SHA-1 allows 20.
    if (s.haveValueLen && (s.valueLen == 0 || s.valueLen > d.size())) return CKR_KEY_SIZE_RANGE;
    // The value is as long as CKA_VALUE_LEN says (the digest's start), so that
    // the value and its length attribute agree.
    const size_t n = s.haveValueLen ? s.valueLen : d.size();
    o = makeSecret(CKK_GENERIC_SECRET, d.data(), n);
  }
  static_cast<PKCS11Storage*>(o)->modifiable = s.modifiable;
  rv = o->fromTemplate(pTemplate, ulAttributeCount);
  if (rv != CKR_OK) {
    delete o;
    return rv;
  }
  PKCS11SettleKeyFlags(o, pTemplate, ulAttributeCount, true);
  auto* derived = static_cast<PKCS11SecretKey*>(o);
  // A derived key is no better protected than its base. If the base was once not sensitive or was
  // extractable, the new key may not claim the opposite. This must follow PKCS11SettleKeyFlags,
  // whose result it can only lower.
  if (!baseSecret->alwaysSensitive) derived->alwaysSensitive = 0;
  if (!baseSecret->neverExtractable) derived->neverExtractable = 0;
  return placeKey(h, o, s.token, s.priv, s.modifiable, phKey);
}
