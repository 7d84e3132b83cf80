// Crypto device: symmetric ciphers with secret keys on the token, cipher-key
// management, password-based encryption, and private-key export and import as
// PKCS#8 encrypted private-key information.
#include <string.h>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "CryptoDevice.h"
#include "CryptoDeviceCalls.h"
#include "CryptoKi.h"
#include "ISO10646.h"
#include "PrivateKeyInfo.h"

namespace {

// Marks a mechanism with no matching key type. The callers of cipherKeyType and passwordKeyType
// test for it first, so it does not reach a token template as CKA_KEY_TYPE.
const CK_KEY_TYPE NO_KEY_TYPE = ~0UL;

using devicecalls::bytes;

// PKCS#12 password-based algorithms.
struct PKCS12Row {
  // Dotted form, compared through AlgorithmIdentifier::isEqual in derivePasswordKey.
  const char* oid;
  CK_MECHANISM_TYPE keyGen;
  CK_KEY_TYPE keyType;
  // A non-zero value also becomes ulEffectiveBits in the RC2 parameters.
  CK_ULONG rc2Bits;  // 0: triple DES with the IV as parameter
};

// Searched by derivePasswordKey. A row with rc2Bits 0 is ciphered with CKM_DES3_CBC_PAD, two-key
// triple DES included, so a cipher outside triple DES and RC2 needs more than a new row here.
const PKCS12Row pkcs12Rows[] = {
    {"1.2.840.113549.1.12.1.3", CKM_PBE_SHA1_DES3_EDE_CBC, CKK_DES3, 0},
    {"1.2.840.113549.1.12.1.4", CKM_PBE_SHA1_DES2_EDE_CBC, CKK_DES2, 0},
    {"1.2.840.113549.1.12.1.6", CKM_PBE_SHA1_RC2_40_CBC, CKK_RC2, 40},
    {"1.2.840.113549.1.12.1.5", CKM_PBE_SHA1_RC2_128_CBC, CKK_RC2, 128},
};

// Serves passwordCrypt, which starts from the mechanism selected in keyGenMechanism instead of an
// algorithm identifier. It therefore does not use pkcs12Rows, and it also accepts the MD5 and DES
// mechanism, which has no row there.
CK_KEY_TYPE passwordKeyType(CK_MECHANISM_TYPE keyGen) {
  switch (keyGen) {
    case CKM_PBE_MD5_DES_CBC: return CKK_DES;
    case CKM_PBE_SHA1_DES3_EDE_CBC: return CKK_DES3;
    case CKM_PBE_SHA1_DES2_EDE_CBC: return CKK_DES2;
    case CKM_PBE_SHA1_RC2_128_CBC:
    case CKM_PBE_SHA1_RC2_40_CBC: return CKK_RC2;
    default: return NO_KEY_TYPE;
  }
}

// Password as PKCS#12 wants it: BMPString bytes and two zero bytes (new[]).
unsigned char* bmpPassword(Unicode* password, unsigned int* n) {
  // A null password counts as zero characters and gives just the two zero bytes, while a password
  // of 2 characters gives 2 * 2 + 2 = 6 bytes. The qualified call picks ISO10646's getLen even if
  // Unicode declares its own.
  unsigned int chars = password ? password->ISO10646::getLen() : 0;
  unsigned short* units = password ? password->getValue() : nullptr;
  *n = 2 * chars + 2;
  // The trailing () zeroes the buffer, and that is where the two terminating bytes come from;
  // nothing writes them later.
  unsigned char* out = new unsigned char[*n]();
  // The units are copied as they lie in memory, with no byte swap here, so the byte order of the
  // result is the one getValue delivers.
  if (units) memcpy(out, units, 2 * chars);
  // The array from getValue is freed here; deleting null is harmless, so the null password needs
  // no branch.
  delete[] units;
  return out;
}

// Overwrites a password before its buffer is freed. The writes go through a volatile pointer
// because a compiler may drop plain stores to memory that is about to be deleted.
void wipe(unsigned char* p, unsigned int n) {
  if (p == nullptr) return;
  volatile unsigned char* v = p;
  for (unsigned int i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

// The selected key-generation mechanism decides which kind of secret key the cipher-key methods
// look for, create, wrap and remove. Any mechanism but these three gives NO_KEY_TYPE, and those
// methods then refuse to work.
CK_KEY_TYPE CryptoDevice::cipherKeyType() const {
  switch (keyGenMechanism.mechanism) {
    case CKM_DES_KEY_GEN: return CKK_DES;
    case CKM_DES2_KEY_GEN: return CKK_DES2;
    case CKM_DES3_KEY_GEN: return CKK_DES3;
    default: return NO_KEY_TYPE;
  }
}

// ---------------------------------------------------------------- symmetric encryption

unsigned char* CryptoDevice::encode(const unsigned char* data, unsigned long length, unsigned long* outLength,
                                    unsigned long key) {
  // The encode overloads that take no password and no KeyInfo end here, and those of decode in its
  // twin below; they differ in who supplies the key handle and whether the output length is
  // reported. The first argument of twoStepCrypt gives the direction.
  return twoStepCrypt(true, &cipherMechanism, key, data, length, outLength, true);
}
unsigned char* CryptoDevice::decode(const unsigned char* data, unsigned long length, unsigned long* outLength,
                                    unsigned long key) {
  return twoStepCrypt(false, &cipherMechanism, key, data, length, outLength, true);
}
unsigned char* CryptoDevice::encode(const unsigned char* data, unsigned long length, unsigned long key) {
  // With a null outLength the caller gets the buffer but not its length.
  return encode(data, length, static_cast<unsigned long*>(nullptr), key);
}
unsigned char* CryptoDevice::decode(const unsigned char* data, unsigned long length, unsigned long key) {
  return decode(data, length, static_cast<unsigned long*>(nullptr), key);
}
unsigned char* CryptoDevice::encode(const unsigned char* data, unsigned long length) {
  // Without a key argument the current cipher key is used: the one chosen by setCipherKey, or the
  // one last generated or unwrapped, which adoptCipherKey makes current.
  return encode(data, length, static_cast<unsigned long*>(nullptr), cipherKeyHandle);
}
unsigned char* CryptoDevice::decode(const unsigned char* data, unsigned long length) {
  return decode(data, length, static_cast<unsigned long*>(nullptr), cipherKeyHandle);
}
unsigned char* CryptoDevice::encode(const unsigned char* data, unsigned long length, unsigned long* outLength) {
  return encode(data, length, outLength, cipherKeyHandle);
}
unsigned char* CryptoDevice::decode(const unsigned char* data, unsigned long length, unsigned long* outLength) {
  return decode(data, length, outLength, cipherKeyHandle);
}
unsigned char* CryptoDevice::encode(const unsigned char*, unsigned long, const KeyInfo*) { return nullptr; }
unsigned char* CryptoDevice::decode(const unsigned char*, unsigned long, const KeyInfo*) { return nullptr; }

// ---------------------------------------------------------------- cipher keys

bool CryptoDevice::setCipherKey(const unsigned char* id, unsigned int idLen) {
  // A null secretKeys list is taken to mean that no user is logged in.
  if (secretKeys == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  // An unsupported mechanism is passed on as a null entry, so selectKey handles it in the same way
  // as a key that was not found.
  return selectKey(cipherKeyType() == NO_KEY_TYPE ? nullptr : findKey(secretKeys, id, idLen, cipherKeyType()),
                   &cipherKeyHandle);
}

bool CryptoDevice::setCipherKey(const char* label) {
  if (secretKeys == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  return selectKey(cipherKeyType() == NO_KEY_TYPE ? nullptr : findKeyByLabel(secretKeys, label, cipherKeyType()),
                   &cipherKeyHandle);
}

// Gate for creating a cipher key: the list must exist, no key of the same id and type may be in
// it, and wrapper must be set. A key of another type does not block the id, so a DES and a DES3
// key can share one. The three refusals set the same code, so lastRV does not tell a duplicate id
// from a missing login.
bool CryptoDevice::cipherKeyIdFree(const unsigned char* id, unsigned int idLen, CK_KEY_TYPE type) {
  if (secretKeys != nullptr && findKey(secretKeys, id, idLen, type) == nullptr && wrapper != nullptr) return true;
  lastRV = CKR_USER_NOT_LOGGED_IN;
  return false;
}

// Must directly follow the token call that created the key, because it reads that call's result
// from lastRV. On failure the current cipher key stays selected. On success the new key becomes
// current and the lists are reloaded; the return value reports the creation, not the reload.
bool CryptoDevice::adoptCipherKey(CK_OBJECT_HANDLE key) {
  if (lastRV != CKR_OK) return false;
  cipherKeyHandle = key;
  updateObjectLists();
  return true;
}

bool CryptoDevice::generateCipherKey(const unsigned char* id, unsigned int idLen, const char* label,
                                     unsigned char token) {
  CK_KEY_TYPE type = cipherKeyType();
  if (type == NO_KEY_TYPE) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  // This also establishes that wrapper is not null, which the C_GenerateKey call below relies on.
  if (!cipherKeyIdFree(id, idLen, type)) return false;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  // Any non-zero argument, such as 2, becomes exactly CK_TRUE, since PKCS#11 booleans are one byte
  // holding 0 or 1.
  CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
  // The template stores addresses, not values, so cls, type and onToken must stay in scope until
  // C_GenerateKey returns. The label length leaves out the terminating zero, and a null label or
  // id becomes an empty attribute.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &onToken, sizeof onToken},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_ENCRYPT, &isTrue, sizeof isTrue},
                      {CKA_DECRYPT, &isTrue, sizeof isTrue},
                      {CKA_WRAP, &isTrue, sizeof isTrue},
                      {CKA_UNWRAP, &isTrue, sizeof isTrue},
                      {CKA_EXTRACTABLE, &isTrue, sizeof isTrue},
                      {CKA_LABEL, const_cast<char*>(label ? label : ""), label ? strlen(label) : 0},
                      {CKA_ID, bytes(id), id ? idLen : 0}};
  CK_OBJECT_HANDLE key = 0;
  lastRV = wrapper->C_GenerateKey(sessionHandle, &keyGenMechanism, t, sizeof t / sizeof t[0], &key);
  return adoptCipherKey(key);
}

bool CryptoDevice::generateCipherKey(const unsigned char* id, unsigned int idLen, unsigned char token) {
  const char* label = nullptr;
  // Supplies a label by mechanism and leaves the rest to the labelled overload. An unsupported
  // mechanism is refused here with CKR_MECHANISM_INVALID, before that overload could answer
  // CKR_ARGUMENTS_BAD.
  switch (keyGenMechanism.mechanism) {
    case CKM_DES_KEY_GEN: label = "DES Key"; break;
    case CKM_DES2_KEY_GEN: label = "DES2 Key"; break;
    case CKM_DES3_KEY_GEN: label = "DES3 Key"; break;
    default: lastRV = CKR_MECHANISM_INVALID; return false;
  }
  return generateCipherKey(id, idLen, label, token);
}

// Wraps a listed secret key under the public key in publicKeyHandle with cryptoMechanism, so both
// must be selected beforehand. The result is a new[] buffer that the caller frees, or null with
// the reason in lastRV.
unsigned char* CryptoDevice::wrapCipherKey(const unsigned char* id, unsigned int idLen) {
  CK_KEY_TYPE type = cipherKeyType();
  if (type == NO_KEY_TYPE) {
    lastRV = CKR_MECHANISM_INVALID;
    return nullptr;
  }
  const KeyEntry* e = findKey(secretKeys, id, idLen, type);
  if (e == nullptr || wrapper == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return nullptr;
  }
  CK_ULONG n = 0;
  // The lambda runs twice, first with a null buffer to learn the length and then to fill it.
  // lastRV is passed by reference and ends up with the result of the last call made.
  return devicecalls::twoCallOutput<unsigned char>(lastRV, &n, [&](CK_BYTE_PTR out, CK_ULONG* len) {
    return wrapper->C_WrapKey(sessionHandle, &cryptoMechanism, publicKeyHandle, e->handle, out, len);
  });
}

// Wraps under a public key given by the caller: it is loaded as a temporary object, put in place
// of publicKeyHandle for one call of the overload above, and destroyed again.
unsigned char* CryptoDevice::wrapCipherKey(const unsigned char* id, unsigned int idLen, const KeyInfo* key) {
  CK_KEY_TYPE type = cipherKeyType();
  if (type == NO_KEY_TYPE) {
    lastRV = CKR_MECHANISM_INVALID;
    return nullptr;
  }
  // Tested before the public key is loaded, so that an unknown id does not create a temporary
  // object.
  if (findKey(secretKeys, id, idLen, type) == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return nullptr;
  }
  // A zero handle means that the key could not be loaded; nothing has been swapped yet, so there
  // is nothing to undo.
  CK_OBJECT_HANDLE wrapping = sessionPublicKey(key, false, true);
  if (wrapping == 0) return nullptr;
  // The other overload takes its wrapping key from the member, hence the swap. The old handle is
  // put back whether or not the wrap worked. Until then, any other use of this object would see
  // the temporary key.
  CK_OBJECT_HANDLE saved = publicKeyHandle;
  publicKeyHandle = wrapping;
  unsigned char* out = wrapCipherKey(id, idLen);
  publicKeyHandle = saved;
  destroyKeepingRV(wrapping);
  return out;
}

// Counterpart of wrapCipherKey: the key in privateKeyHandle opens the blob with cryptoMechanism.
// The type of the new key comes from keyGenMechanism, not from the blob, so the mechanism that
// fits the wrapped key must be selected first.
bool CryptoDevice::unwrapCipherKey(const unsigned char* id, unsigned int idLen, const char* label,
                                   const unsigned char* wrapped, unsigned long wrappedLen, unsigned char token,
                                   unsigned char extractable) {
  CK_KEY_TYPE type = cipherKeyType();
  if (type == NO_KEY_TYPE) {
    lastRV = CKR_MECHANISM_INVALID;
    return false;
  }
  if (!cipherKeyIdFree(id, idLen, type)) return false;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
  CK_BBOOL canExtract = extractable ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &onToken, sizeof onToken},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_ENCRYPT, &isTrue, sizeof isTrue},
                      {CKA_DECRYPT, &isTrue, sizeof isTrue},
                      {CKA_WRAP, &isTrue, sizeof isTrue},
                      {CKA_UNWRAP, &isTrue, sizeof isTrue},
                      {CKA_MODIFIABLE, &isTrue, sizeof isTrue},
                      {CKA_EXTRACTABLE, &canExtract, sizeof canExtract},
                      {CKA_LABEL, const_cast<char*>(label ? label : ""), label ? strlen(label) : 0},
                      {CKA_ID, bytes(id), id ? idLen : 0}};
  CK_OBJECT_HANDLE key = 0;
  lastRV = wrapper->C_UnwrapKey(sessionHandle, &cryptoMechanism, privateKeyHandle, bytes(wrapped), wrappedLen, t,
                                sizeof t / sizeof t[0], &key);
  return adoptCipherKey(key);
}

bool CryptoDevice::unwrapCipherKey(const unsigned char* id, unsigned int idLen, const char* label,
                                   const unsigned char* wrapped, unsigned long wrappedLen, unsigned char token) {
  // Keys unwrapped through this shorter form are extractable.
  return unwrapCipherKey(id, idLen, label, wrapped, wrappedLen, token, 1);
}

bool CryptoDevice::removeCipherKey(const unsigned char* id, unsigned int idLen) {
  CK_KEY_TYPE type = cipherKeyType();
  const KeyEntry* e = requireKey(type == NO_KEY_TYPE ? nullptr : findKey(secretKeys, id, idLen, type));
  // The && keeps a null entry from being dereferenced, so true means that the key was both found
  // and destroyed.
  return e != nullptr && C_DestroyObject(e->handle) == CKR_OK;
}

bool CryptoDevice::removeCipherKey(const char* label) {
  CK_KEY_TYPE type = cipherKeyType();
  const KeyEntry* e = requireKey(type == NO_KEY_TYPE ? nullptr : findKeyByLabel(secretKeys, label, type));
  return e != nullptr && C_DestroyObject(e->handle) == CKR_OK;
}

// ---------------------------------------------------------------- password-based encryption

CK_OBJECT_HANDLE CryptoDevice::PBEKeyGen(CK_KEY_TYPE keyType, CK_BBOOL token, CK_MECHANISM* keyGen) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return 0;
  }
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  static const char label[] = "PBE Secret Key";
  // Encrypt and decrypt serve pbeCrypt, while wrap and unwrap serve the private-key export and
  // import; both get their keys here through derivePasswordKey.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &keyType, sizeof keyType},
                      {CKA_TOKEN, &token, sizeof token},
                      {CKA_LABEL, const_cast<char*>(label), sizeof label},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_ENCRYPT, &isTrue, sizeof isTrue},
                      {CKA_DECRYPT, &isTrue, sizeof isTrue},
                      {CKA_EXTRACTABLE, &isTrue, sizeof isTrue},
                      {CKA_WRAP, &isTrue, sizeof isTrue},
                      {CKA_UNWRAP, &isTrue, sizeof isTrue}};
  CK_OBJECT_HANDLE key = 0;
  lastRV = wrapper->C_GenerateKey(sessionHandle, keyGen, t, sizeof t / sizeof t[0], &key);
  return lastRV == CKR_OK ? key : 0;
}

// Encodes or decodes under a key derived from the password with the selected
// password-based mechanism; the key is destroyed and the cipher IV dropped after.
unsigned char* CryptoDevice::passwordCrypt(bool enc, const unsigned char* data, unsigned long* length,
                                           const unsigned char* password, unsigned int passwordLen) {
  // length is both input and output: the data length on entry, the result length afterwards. If
  // wrapper and length are both null, the missing wrapper decides the error code.
  if (length == nullptr || wrapper == nullptr) {
    lastRV = wrapper == nullptr ? CKR_CRYPTOKI_NOT_INITIALIZED : CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  // The key type follows keyGenMechanism while the cipher is taken from cipherMechanism, so the
  // caller must have selected a matching pair. The salt and iteration count must be set beforehand
  // as well; only the password and the IV buffer are filled in here.
  CK_KEY_TYPE type = passwordKeyType(keyGenMechanism.mechanism);
  if (type == NO_KEY_TYPE) {
    lastRV = CKR_MECHANISM_INVALID;
    return nullptr;
  }
  // Receives the IV that the token derives along with the key. Eight bytes is the block size of
  // DES, triple DES and RC2.
  unsigned char iv[8] = {0};
  pbeParams.pInitVector = iv;
  pbeParams.pPassword = const_cast<CK_UTF8CHAR_PTR>(password);
  pbeParams.ulPasswordLen = passwordLen;
  CK_MECHANISM keyGen = {keyGenMechanism.mechanism, &pbeParams, sizeof pbeParams};
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  // Wrap and unwrap are not requested, unlike in PBEKeyGen, because this key is used by
  // twoStepCrypt alone. It is a session object, so it is not stored on the token.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},       {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &isFalse, sizeof isFalse}, {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_ENCRYPT, &isTrue, sizeof isTrue}, {CKA_DECRYPT, &isTrue, sizeof isTrue}};
  CK_OBJECT_HANDLE key = 0;
  lastRV = wrapper->C_GenerateKey(sessionHandle, &keyGen, t, sizeof t / sizeof t[0], &key);
  // Cleared before the result is tested, so that on both outcomes the member keeps no pointer to
  // the caller's password or to the local iv.
  pbeParams.pPassword = nullptr;
  pbeParams.ulPasswordLen = 0;
  pbeParams.pInitVector = nullptr;
  if (lastRV != CKR_OK) return nullptr;
  // The old parameter is freed only after the key exists, so a failed generation leaves
  // cipherMechanism untouched. Both branches below assign a new one.
  delete[] static_cast<unsigned char*>(cipherMechanism.pParameter);
  // The RC2 ciphers take their effective key bits with the IV.
  if (cipherMechanism.mechanism == CKM_RC2_CBC_PAD || cipherMechanism.mechanism == CKM_RC2_CBC) {
    CryptoDeviceRC2CBCParams rc2;
    // CKM_PBE_SHA1_RC2_40_CBC gives 40 and CKM_PBE_SHA1_RC2_128_CBC gives 128. The number must
    // agree with the one used for the other direction, or the data will not decrypt.
    rc2.ulEffectiveBits = keyGenMechanism.mechanism == CKM_PBE_SHA1_RC2_40_CBC ? 40 : 128;
    memcpy(rc2.iv, iv, 8);
    // The struct is copied into an unsigned char array because pParameter is released as such an
    // array; allocating it as the struct type would not match that delete[].
    unsigned char* p = new unsigned char[sizeof rc2];
    memcpy(p, &rc2, sizeof rc2);
    cipherMechanism.pParameter = p;
    cipherMechanism.ulParameterLen = sizeof rc2;
  } else {
    unsigned char* p = new unsigned char[8];
    memcpy(p, iv, 8);
    cipherMechanism.pParameter = p;
    cipherMechanism.ulParameterLen = 8;
  }
  // *length is passed by value as the input size before the same variable receives the output
  // size.
  unsigned char* out = twoStepCrypt(enc, &cipherMechanism, key, data, *length, length, true);
  destroyKeepingRV(key);
  setCipherParameter(nullptr);
  return out;
}

unsigned char* CryptoDevice::encode(const unsigned char* data, unsigned long* length, const unsigned char* password,
                                    unsigned int passwordLen) {
  return passwordCrypt(true, data, length, password, passwordLen);
}

unsigned char* CryptoDevice::decode(const unsigned char* data, unsigned long* length, const unsigned char* password,
                                    unsigned int passwordLen) {
  return passwordCrypt(false, data, length, password, passwordLen);
}

// Turns a PKCS#12 algorithm identifier and a password into a key and a ready cipher mechanism. On
// success the caller must destroy *key; on failure *key is 0 and lastRV holds the reason. cipher
// may point to iv or to the member rc2Params, so iv must outlive its use, and another RC2
// derivation overwrites the parameters of an earlier one.
bool CryptoDevice::derivePasswordKey(AlgorithmIdentifier* a, const unsigned char* password,
                                     unsigned int passwordLen, unsigned char* iv, CK_MECHANISM* cipher,
                                     CK_OBJECT_HANDLE* key, bool rc2Pad) {
  *key = 0;
  // Stays null for a null identifier as well as for an unlisted one, and both end as
  // CKR_MECHANISM_INVALID. The identifiers in the table differ, so at most one row matches.
  const PKCS12Row* row = nullptr;
  for (const PKCS12Row& r : pkcs12Rows)
    if (a != nullptr && a->isEqual(r.oid)) row = &r;
  if (row == nullptr) {
    lastRV = CKR_MECHANISM_INVALID;
    return false;
  }
  AlgorithmParameter* p = a->getParameters();
  // The cast gives null for parameters of another kind and for absent ones alike, so one test
  // covers both.
  PBEParameter* pbe = dynamic_cast<PBEParameter*>(p);
  if (pbe == nullptr) {
    delete p;
    lastRV = CKR_MECHANISM_PARAM_INVALID;
    return false;
  }
  // The salt belongs to the parameter object, so it has to be handed over before p is deleted. A
  // negative iteration count is passed as 0.
  setPBESalt(pbe->_getSalt(), pbe->getSaltLen(), pbe->getCount() > 0 ? pbe->getCount() : 0);
  delete p;
  memset(iv, 0, 8);
  pbeParams.pInitVector = iv;
  pbeParams.pPassword = const_cast<CK_UTF8CHAR_PTR>(password);
  pbeParams.ulPasswordLen = passwordLen;
  CK_MECHANISM keyGen = {row->keyGen, &pbeParams, sizeof pbeParams};
  *key = PBEKeyGen(row->keyType, CK_FALSE, &keyGen);
  // The key has been generated, so the pointers to the password and the IV buffer are dropped, on
  // failure too.
  pbeParams.pPassword = nullptr;
  pbeParams.ulPasswordLen = 0;
  pbeParams.pInitVector = nullptr;
  if (*key == 0) return false;
  // The IV just derived becomes the cipher parameter, alone for triple DES or beside the key bits
  // for RC2. For example, the row ending in 12.1.6 has rc2Bits 40 and fills rc2Params with 40 and
  // the IV, while the one ending in 12.1.3 passes iv itself.
  if (row->rc2Bits == 0) {
    cipher->mechanism = CKM_DES3_CBC_PAD;
    cipher->pParameter = iv;
    cipher->ulParameterLen = 8;
  } else {
    rc2Params.ulEffectiveBits = row->rc2Bits;
    memcpy(rc2Params.iv, iv, 8);
    // pbeCrypt asks for the padding form, the private-key wrap and unwrap for the plain one.
    // Triple DES ignores the flag and uses CKM_DES3_CBC_PAD for both.
    cipher->mechanism = rc2Pad ? CKM_RC2_CBC_PAD : CKM_RC2_CBC;
    cipher->pParameter = &rc2Params;
    cipher->ulParameterLen = sizeof rc2Params;
  }
  return true;
}

unsigned char* CryptoDevice::pbeCrypt(bool enc, AlgorithmIdentifier* a, const unsigned char* password,
                                      unsigned int passwordLen, const unsigned char* data, unsigned long* length) {
  // This exit leaves lastRV unchanged; the failures inside derivePasswordKey set it.
  if (length == nullptr) return nullptr;
  // Declared here and not in derivePasswordKey because cipher may point to it until twoStepCrypt
  // has finished.
  unsigned char iv[8];
  CK_MECHANISM cipher;
  CK_OBJECT_HANDLE key;
  if (!derivePasswordKey(a, password, passwordLen, iv, &cipher, &key, true)) return nullptr;
  unsigned char* out = twoStepCrypt(enc, &cipher, key, data, *length, length, false);
  // Called on wrapper directly with its result ignored, so lastRV still holds the outcome of the
  // encryption or decryption.
  wrapper->C_DestroyObject(sessionHandle, key);
  return out;
}

unsigned char* CryptoDevice::pbeEncode(AlgorithmIdentifier* a, const unsigned char* password,
                                       unsigned int passwordLen, const unsigned char* data, unsigned long* length) {
  return pbeCrypt(true, a, password, passwordLen, data, length);
}

unsigned char* CryptoDevice::pbeDecode(AlgorithmIdentifier* a, const unsigned char* password,
                                       unsigned int passwordLen, const unsigned char* data, unsigned long* length) {
  return pbeCrypt(false, a, password, passwordLen, data, length);
}

// ---------------------------------------------------------------- private-key export

EncryptPrivateKeyInfo* CryptoDevice::wrapWith(CK_MECHANISM* m, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key,
                                              AlgorithmIdentifier* a) {
  CK_ULONG n = 0;
  // Asks for the length, then wraps. If either call fails, null is returned with that call's code
  // in lastRV and no info object is created.
  unsigned char* out = devicecalls::twoCallOutput<unsigned char>(lastRV, &n, [&](CK_BYTE_PTR buffer, CK_ULONG* len) {
    return wrapper->C_WrapKey(sessionHandle, m, wrappingKey, key, buffer, len);
  });
  if (out == nullptr) return nullptr;
  EncryptPrivateKeyInfo* info = new EncryptPrivateKeyInfo;
  info->setEncryptData(out, n);
  info->setAlgorithmIdentifier(a);
  delete[] out;
  return info;
}

// Exports an RSA private key under the current cipher key, so a cipher key must be selected first.
// The password overloads below derive a temporary key instead.
EncryptPrivateKeyInfo* CryptoDevice::wrapPrivateKey(const unsigned char* id, unsigned int idLen,
                                                    AlgorithmIdentifier* a) {
  if (privateKeys == nullptr || wrapper == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return nullptr;
  }
  // An unknown id is not refused here: it goes on as handle 0, which is no valid object, and the
  // token's answer lands in lastRV.
  const KeyEntry* e = findKey(privateKeys, id, idLen, CKK_RSA);
  // Has to precede wrapWith, which is handed the member cipherMechanism. The device keeps this
  // cipher after the call.
  setCipherAlgorithm(a);
  return wrapWith(&cipherMechanism, cipherKeyHandle, e ? e->handle : 0, a);
}

// The other password overloads end here. The password is borrowed: it is neither changed nor
// freed, so wiping it is up to the caller.
EncryptPrivateKeyInfo* CryptoDevice::wrapPrivateKey(const unsigned char* password, unsigned int passwordLen,
                                                    CK_OBJECT_HANDLE key, AlgorithmIdentifier* a) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  unsigned char iv[8];
  CK_MECHANISM cipher;
  CK_OBJECT_HANDLE derived;
  if (!derivePasswordKey(a, password, passwordLen, iv, &cipher, &derived, false)) return nullptr;
  EncryptPrivateKeyInfo* info = wrapWith(&cipher, derived, key, a);
  destroyKeepingRV(derived);
  return info;
}

// Takes over the password buffer, which must come from new[]: it is wiped and deleted on each
// path, and the caller must not touch it afterwards.
EncryptPrivateKeyInfo* CryptoDevice::wrapPrivateKey(unsigned char* password, unsigned int passwordLen,
                                                    const unsigned char* id, unsigned int idLen,
                                                    AlgorithmIdentifier* a) {
  EncryptPrivateKeyInfo* info = nullptr;
  // There is no early return for a missing login, because the wipe and delete below must run in
  // that case too.
  if (privateKeys == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
  } else {
    const KeyEntry* e = findKey(privateKeys, id, idLen, CKK_RSA);
    info = wrapPrivateKey(static_cast<const unsigned char*>(password), passwordLen, e ? e->handle : 0, a);
  }
  wipe(password, passwordLen);
  delete[] password;
  return info;
}

EncryptPrivateKeyInfo* CryptoDevice::wrapPrivateKey(Unicode* password, CK_OBJECT_HANDLE key,
                                                    AlgorithmIdentifier* a) {
  unsigned int n = 0;
  unsigned char* pw = bmpPassword(password, &n);
  // This overload borrows the buffer, so it is wiped and freed here.
  EncryptPrivateKeyInfo* info = wrapPrivateKey(static_cast<const unsigned char*>(pw), n, key, a);
  wipe(pw, n);
  delete[] pw;
  return info;
}

EncryptPrivateKeyInfo* CryptoDevice::wrapPrivateKey(Unicode* password, const unsigned char* id, unsigned int idLen,
                                                    AlgorithmIdentifier* a) {
  unsigned int n = 0;
  unsigned char* pw = bmpPassword(password, &n);
  // Nothing is freed here because the non-const overload takes over pw; a delete after this call
  // would free it twice.
  return wrapPrivateKey(pw, n, id, idLen, a);
}

// ---------------------------------------------------------------- private-key import

namespace {
// Reads the first byte of an X.509 key usage bit string, whose first bit is 0x80. The mask is 0x80
// + 0x40 + 0x04 + 0x02 = 0xC6, so any one of the four usages permits signing.
CK_BBOOL signUsage(const unsigned char* usage, unsigned int n) {
  // digitalSignature, nonRepudiation, keyCertSign or cRLSign
  return n > 0 && usage != nullptr && (usage[0] & 0xC6) ? CK_TRUE : CK_FALSE;
}
// Tests one usage: 0x20 is keyEncipherment and 0x10 dataEncipherment. A usage byte of 0xA0 thus
// allows signing and unwrapping but not decrypting, while null or empty usage allows none of the
// three.
CK_BBOOL usageBit(const unsigned char* usage, unsigned int n, unsigned char bit) {
  return n > 0 && usage != nullptr && (usage[0] & bit) ? CK_TRUE : CK_FALSE;
}
// Id for password imports that are given none. It has static storage, so a pointer to it stays
// valid after privateKeyImportAllowed returns.
const unsigned char DEFAULT_ID = 0xFF;
}  // namespace

// Imports an RSA private key that was encrypted under the current cipher key, which must be
// selected beforehand. A null id is stored as an empty one, since the default id applies to the
// password imports.
bool CryptoDevice::unwrapPrivateKey(const unsigned char* id, unsigned int idLen, const char* label,
                                    EncryptPrivateKeyInfo* info, unsigned char token, unsigned char extractable,
                                    const unsigned char* usage, unsigned int usageLen) {
  // A missing login, a missing wrapper and an id already in use all report the same code here.
  if (privateKeys == nullptr || wrapper == nullptr || findKey(privateKeys, id, idLen, CKK_RSA) != nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  if (info == nullptr || info->_getEncryptData() == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  AlgorithmIdentifier* a = info->getAlgorithmIdentifier();
  // Sets cipherMechanism, which C_UnwrapKey uses below, from the algorithm named in the encrypted
  // data.
  setCipherAlgorithm(a);
  delete a;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
  CK_BBOOL canExtract = extractable ? CK_TRUE : CK_FALSE;
  CK_BBOOL decrypt = usageBit(usage, usageLen, 0x10);
  CK_BBOOL sign = signUsage(usage, usageLen);
  CK_BBOOL unwrap = usageBit(usage, usageLen, 0x20);
  // What the key may do follows the usage bits, so without usage it can neither sign, decrypt nor
  // unwrap. The key is also marked sensitive, which the password imports leave to the token.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &onToken, sizeof onToken},
                      {CKA_LABEL, const_cast<char*>(label ? label : ""), label ? strlen(label) : 0},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_DECRYPT, &decrypt, sizeof decrypt},
                      {CKA_SIGN, &sign, sizeof sign},
                      {CKA_UNWRAP, &unwrap, sizeof unwrap},
                      {CKA_EXTRACTABLE, &canExtract, sizeof canExtract},
                      {CKA_SENSITIVE, &isTrue, sizeof isTrue},
                      {CKA_MODIFIABLE, &isTrue, sizeof isTrue},
                      {CKA_ID, bytes(id), id ? idLen : 0}};
  CK_OBJECT_HANDLE key = 0;
  lastRV = wrapper->C_UnwrapKey(sessionHandle, &cipherMechanism, cipherKeyHandle, bytes(info->_getEncryptData()),
                                info->getEncryptDataLen(), t, sizeof t / sizeof t[0], &key);
  if (lastRV != CKR_OK) return false;
  // True needs both the import and the reload of the lists, so false can also follow a successful
  // import.
  return updateObjectLists();
}

// Shared entry check of the two password imports. id and idLen are passed by address because a
// null id is replaced here, and the callers then store the replacement as CKA_ID.
bool CryptoDevice::privateKeyImportAllowed(const unsigned char** id, unsigned int* idLen,
                                           EncryptPrivateKeyInfo* info) {
  // The default id takes part in the duplicate check as well, so a second import without an id is
  // refused while the first key is still listed.
  if (*id == nullptr) {
    *id = &DEFAULT_ID;
    *idLen = 1;
  }
  if (privateKeys == nullptr || wrapper == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  // Checked before anything is derived: a refused import leaves no object behind.
  if (findKey(privateKeys, *id, *idLen, CKK_RSA) != nullptr) {
    // A duplicate has its own code here, so lastRV tells it apart from a missing login.
    lastRV = CKR_ATTRIBUTE_VALUE_INVALID;
    return false;
  }
  if (info == nullptr || info->_getEncryptData() == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  return true;
}

// Uses up the derived key: it is destroyed whether the unwrap worked or not, and callers must not
// use the handle again.
CK_RV CryptoDevice::unwrapWithDerived(CK_MECHANISM* cipher, CK_OBJECT_HANDLE derived, EncryptPrivateKeyInfo* info,
                                      CK_ATTRIBUTE* t, CK_ULONG count, CK_OBJECT_HANDLE* key) {
  lastRV = wrapper->C_UnwrapKey(sessionHandle, cipher, derived, bytes(info->_getEncryptData()),
                                info->getEncryptDataLen(), t, count, key);
  destroyKeepingRV(derived);
  return lastRV;
}

CK_OBJECT_HANDLE CryptoDevice::unwrapPrivateKey(EncryptPrivateKeyInfo* info, const unsigned char* password,
                                                unsigned int passwordLen, const unsigned char* id,
                                                unsigned int idLen, unsigned char token, unsigned char extractable) {
  // Also replaces a null id with the default one, which is why CKA_ID below needs no null test.
  if (!privateKeyImportAllowed(&id, &idLen, info)) return 0;
  unsigned char iv[8];
  CK_MECHANISM cipher;
  CK_OBJECT_HANDLE derived;
  if (!derivePasswordKey(const_cast<AlgorithmIdentifier*>(info->_getAlgorithmIdentifier()), password, passwordLen,
                         iv, &cipher, &derived, false))
    return 0;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
  CK_BBOOL canExtract = extractable ? CK_TRUE : CK_FALSE;
  // The attribute length is sizeof label - 1 = 15, which leaves out the terminating zero.
  static const char label[] = "RSA Private Key";
  // This overload takes no usage argument, so the key may sign, decrypt and unwrap.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &onToken, sizeof onToken},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_SIGN, &isTrue, sizeof isTrue},
                      {CKA_DECRYPT, &isTrue, sizeof isTrue},
                      {CKA_UNWRAP, &isTrue, sizeof isTrue},
                      {CKA_EXTRACTABLE, &canExtract, sizeof canExtract},
                      {CKA_LABEL, const_cast<char*>(label), sizeof label - 1},
                      {CKA_ID, bytes(id), idLen}};
  CK_OBJECT_HANDLE key = 0;
  CK_RV rv = unwrapWithDerived(&cipher, derived, info, t, sizeof t / sizeof t[0], &key);
  if (rv != CKR_OK) return 0;
  updateObjectLists();
  // Reloading the lists may change lastRV, so the result of the import is put back to agree with
  // the returned handle.
  lastRV = rv;
  return key;
}

bool CryptoDevice::unwrapPrivateKey(const unsigned char* id, unsigned int idLen, const char* label,
                                    Unicode* password, EncryptPrivateKeyInfo* info, unsigned char token,
                                    unsigned char extractable, const unsigned char* usage, unsigned int usageLen) {
  // Done before the password is converted, so a refusal leaves no password copy to clean up.
  if (!privateKeyImportAllowed(&id, &idLen, info)) return false;
  unsigned int pwLen = 0;
  unsigned char* pw = bmpPassword(password, &pwLen);
  unsigned char iv[8];
  CK_MECHANISM cipher;
  CK_OBJECT_HANDLE derived;
  // The result is stored and not tested at once, so that the password copy is wiped and freed
  // before either exit. The derived key no longer needs it.
  bool ok = derivePasswordKey(const_cast<AlgorithmIdentifier*>(info->_getAlgorithmIdentifier()), pw, pwLen, iv,
                              &cipher, &derived, false);
  wipe(pw, pwLen);
  delete[] pw;
  if (!ok) return false;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
  CK_BBOOL canExtract = extractable ? CK_TRUE : CK_FALSE;
  CK_BBOOL sign = signUsage(usage, usageLen);
  CK_BBOOL decrypt = usageBit(usage, usageLen, 0x10);
  CK_BBOOL unwrap = usageBit(usage, usageLen, 0x20);
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &onToken, sizeof onToken},
                      {CKA_PRIVATE, &isTrue, sizeof isTrue},
                      {CKA_SIGN, &sign, sizeof sign},
                      {CKA_DECRYPT, &decrypt, sizeof decrypt},
                      {CKA_UNWRAP, &unwrap, sizeof unwrap},
                      {CKA_EXTRACTABLE, &canExtract, sizeof canExtract},
                      {CKA_LABEL, const_cast<char*>(label ? label : ""), label ? strlen(label) : 0},
                      {CKA_ID, bytes(id), idLen}};
  CK_OBJECT_HANDLE key = 0;
  CK_RV rv = unwrapWithDerived(&cipher, derived, info, t, sizeof t / sizeof t[0], &key);
  if (rv != CKR_OK) return false;
  // Unlike the overload that returns a handle, this one reports a failed reload as false although
  // the key has been imported.
  return updateObjectLists();
}
