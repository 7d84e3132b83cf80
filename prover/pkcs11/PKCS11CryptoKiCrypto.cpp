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

const CK_FLAGS D = CKF_DIGEST;
const CK_FLAGS EDWU = CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
const CK_FLAGS RSA_ALL = EDWU | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY | CKF_VERIFY_RECOVER;
const CK_FLAGS SV = CKF_SIGN | CKF_VERIFY;
const CK_FLAGS SVR = SV | CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;
const CK_FLAGS G = CKF_GENERATE;
const CK_FLAGS GP = CKF_GENERATE_KEY_PAIR;

// Kinds of operation; an operation is continued only by calls of its kind.
enum Kind { NONE = 0, ENCRYPT, DECRYPT, DIGEST, SIGN, VERIFY, SIGN_RECOVER, VERIFY_RECOVER };

const CK_OBJECT_HANDLE DIGEST_MARKER = 0xFFFFFFFFUL;

bool isHashSign(CK_MECHANISM_TYPE m) {
  return m == CKM_MD5_RSA_PKCS || m == CKM_SHA1_RSA_PKCS || m == CKM_SHA256_RSA_PKCS || m == CKM_SHA384_RSA_PKCS ||
         m == CKM_SHA512_RSA_PKCS;
}
bool isHMAC(CK_MECHANISM_TYPE m) { return m == CKM_MD5_HMAC || m == CKM_SHA_1_HMAC || m == CKM_RIPEMD160_HMAC; }
bool isRSA(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_RSA_9796; }
bool isPad(CK_MECHANISM_TYPE m) { return m == CKM_DES_CBC_PAD || m == CKM_DES3_CBC_PAD || m == CKM_RC2_CBC_PAD; }

std::vector<unsigned char> adopt(unsigned char* p, size_t n) {
  std::vector<unsigned char> v;
  if (p) {
    v.assign(p, p + n);
    memset(p, 0, n);
    delete[] p;
  }
  return v;
}

std::vector<unsigned char> digestBytes(DigestInfo* d) {
  std::vector<unsigned char> v;
  if (d && d->_getDigest()) v.assign(d->_getDigest(), d->_getDigest() + d->getDigestLen());
  delete d;
  return v;
}

// The DER of a DigestInfo, with the algorithm's NULL parameters (PKCS #1).
std::vector<unsigned char> encodeDigestInfo(DigestInfo* d) {
  Buffer b(4096);
  d->setUseAlgorithmParameters(0xFF);
  d->wrapASN1(&b);
  unsigned char* p = nullptr;
  unsigned int n = 0;
  b.toByteArray(&p, &n);
  return adopt(p, n);
}

}  // namespace

const PKCS11CryptoKi::MechanismEntry PKCS11CryptoKi::MECHANISMS[40] = {
    {CKM_MD5, 0, 0, D},
    {CKM_SHA_1, 0, 0, D},
    {CKM_DES_ECB, 8, 8, EDWU},
    {CKM_DES_CBC, 8, 8, EDWU},
    {CKM_DES_CBC_PAD, 8, 8, EDWU},
    {CKM_DES3_ECB, 16, 24, EDWU},
    {CKM_DES3_CBC, 16, 24, EDWU},
    {CKM_DES3_CBC_PAD, 16, 24, EDWU},
    {CKM_RC2_CBC, 1, 128, EDWU},
    {CKM_RC2_CBC_PAD, 1, 128, EDWU},
    {CKM_RC2_ECB, 1, 128, EDWU},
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

CK_RV PKCS11CryptoKi::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pList, CK_ULONG_PTR pulCount) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  if (!(slotInfo.flags & CKF_TOKEN_PRESENT)) return CKR_TOKEN_NOT_PRESENT;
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

CK_RV PKCS11CryptoKi::keyFor(CK_OBJECT_HANDLE hKey, PKCS11Object** out) const {
  if (hKey < 1 || hKey > MAX_OBJECTS || !objects[hKey].object) return CKR_KEY_HANDLE_INVALID;
  *out = objects[hKey].object;
  return CKR_OK;
}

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
  if (!p.bytes.empty()) memset(p.bytes.data(), 0, p.bytes.size());
  p.drop();
  if (endsOperation) {
    s->key = 0;
    s->rc2Bits = 0;
  }
  return CKR_OK;
}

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

// The usage attribute an Init asks for; a class that does not hold it passes.
static bool usageAllowed(PKCS11Object* o, CK_ATTRIBUTE_TYPE usage) {
  CK_BBOOL v = 0;
  CK_ATTRIBUTE a = {usage, &v, 1};
  PKCS11ReadResult r = o->getAttribute(&a);
  if (r == PKCS11ReadResult::TypeInvalid) return true;
  return r == PKCS11ReadResult::Ok && v;
}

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

CK_RV PKCS11CryptoKi::cryptoInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey, int kind) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!m) return CKR_ARGUMENTS_BAD;
  PKCS11Object* key = nullptr;
  rv = keyFor(hKey, &key);
  if (rv != CKR_OK) return rv;
  const ObjectRecord& rec = objects[hKey];
  // A private key is used only by a session of a logged-in user.
  if ((rec.isPrivate || rec.sealedPending) && !userFunctions(sessions[h].state)) return CKR_USER_NOT_LOGGED_IN;
  const CK_ATTRIBUTE_TYPE usage = kind == ENCRYPT                        ? CKA_ENCRYPT
                                  : kind == DECRYPT                      ? CKA_DECRYPT
                                  : kind == SIGN || kind == SIGN_RECOVER ? CKA_SIGN
                                                                         : CKA_VERIFY;
  if (!usageAllowed(key, usage)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  const CK_MECHANISM_TYPE mech = m->mechanism;
  if (!served(kind, mech)) return CKR_MECHANISM_INVALID;

  const CK_OBJECT_CLASS cls = key->getClass();
  const CK_ULONG type = key->getType();
  SessionRecord& s = sessions[h];
  SessionCrypto& c = *crypto[h];
  ActiveOperation& op = operations[h];
  unsigned char iv[8] = {0};
  CK_ULONG bits = 0;
  auto ulongParam = [&](CK_ULONG* out) {
    if (!m->pParameter || m->ulParameterLen != sizeof(CK_ULONG)) return false;
    memcpy(out, m->pParameter, sizeof(CK_ULONG));
    return true;
  };

  if (isRSA(mech) || isHashSign(mech)) {
    if (type != CKK_RSA || (cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY)) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (mech == CKM_DES_ECB || mech == CKM_DES_CBC || mech == CKM_DES_CBC_PAD) {
    if (cls != CKO_SECRET_KEY || type != CKK_DES) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (mech == CKM_DES3_ECB || mech == CKM_DES3_CBC || mech == CKM_DES3_CBC_PAD) {
    if (cls != CKO_SECRET_KEY || (type != CKK_DES2 && type != CKK_DES3)) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (mech == CKM_RC2_ECB || mech == CKM_RC2_CBC || mech == CKM_RC2_CBC_PAD || mech == CKM_RC2_MAC) {
    if (cls != CKO_SECRET_KEY || type != CKK_RC2) return CKR_KEY_TYPE_INCONSISTENT;
  } else if (isHMAC(mech)) {
    if (cls != CKO_SECRET_KEY || type != CKK_GENERIC_SECRET) return CKR_KEY_TYPE_INCONSISTENT;
  }

  if (mech == CKM_DES_CBC || mech == CKM_DES_CBC_PAD || mech == CKM_DES3_CBC || mech == CKM_DES3_CBC_PAD) {
    if (!m->pParameter || m->ulParameterLen != 8) return CKR_MECHANISM_PARAM_INVALID;
    memcpy(iv, m->pParameter, 8);
  } else if (mech == CKM_RC2_ECB || mech == CKM_RC2_MAC) {
    if (!ulongParam(&bits)) return CKR_MECHANISM_PARAM_INVALID;
  } else if (mech == CKM_RC2_CBC || mech == CKM_RC2_CBC_PAD) {
    if (!m->pParameter || m->ulParameterLen != sizeof(CK_ULONG) + 8) return CKR_MECHANISM_PARAM_INVALID;
    memcpy(&bits, m->pParameter, sizeof(CK_ULONG));
    memcpy(iv, static_cast<const unsigned char*>(m->pParameter) + sizeof(CK_ULONG), 8);
  }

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
  if (op.digest) op.digest->reset();

  s.mechanism = mech;
  s.key = hKey;
  memcpy(s.iv, iv, 8);
  s.rc2Bits = bits;
  s.opKind = kind;
  switch (kind) {
    case ENCRYPT:
      s.encrypt.drop();
      break;
    case DECRYPT:
      s.decrypt.drop();
      break;
    case SIGN:
    case SIGN_RECOVER:
      s.sign.drop();
      break;
    case VERIFY_RECOVER:
      s.verifyRecover.drop();
      break;
  }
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
// key, mode and initial vector (every call starts from that vector).
CK_RV PKCS11CryptoKi::runCipher(CK_SESSION_HANDLE h, const unsigned char* in, CK_ULONG len, bool encrypting,
                                std::vector<unsigned char>* out) {
  SessionRecord& s = sessions[h];
  SessionCrypto& c = *crypto[h];
  PKCS11Object* o = objects[s.key].object;
  const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(o)->_getValue();
  const CK_MECHANISM_TYPE m = s.mechanism;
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
  if (encrypting)
    cipher->initEncode(key.get(), mode);
  else
    cipher->initDecode(key.get(), mode);
  if (len == 0) {
    out->clear();
    return CKR_OK;
  }
  unsigned char* r = encrypting ? cipher->encode(in, len) : cipher->decode(in, len);
  if (!r) return CKR_FUNCTION_FAILED;
  *out = adopt(r, len);
  return CKR_OK;
}

static bool sameKind(const PKCS11CryptoKi::SessionRecord& s, int kind) { return s.key != 0 && s.opKind == kind; }

CK_RV PKCS11CryptoKi::C_Encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                                CK_ULONG_PTR pulOutLen) {
  return cipherWhole(h, pData, ulDataLen, pOut, pulOutLen, true);
}

CK_RV PKCS11CryptoKi::C_Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                                CK_ULONG_PTR pulOutLen) {
  return cipherWhole(h, pData, ulDataLen, pOut, pulOutLen, false);
}

CK_RV PKCS11CryptoKi::cipherWhole(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                                  CK_ULONG_PTR pulOutLen, bool encrypting) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if ((!pData && ulDataLen) || !pulOutLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, encrypting ? ENCRYPT : DECRYPT)) return CKR_OPERATION_NOT_INITIALIZED;
  PendingResult& result = encrypting ? s.encrypt : s.decrypt;
  if (!result.pending) {
    const CK_MECHANISM_TYPE m = s.mechanism;
    std::vector<unsigned char> out;
    if (m == CKM_RSA_PKCS || m == CKM_RSA_X_509) {
      unsigned int k = 0;
      std::unique_ptr<Key> key(rsaKey(objects[s.key].object, &k));
      if (!key) return CKR_FUNCTION_FAILED;
      // Encryption takes at most a block's room, decryption one whole block.
      if (encrypting ? ulDataLen > (m == CKM_RSA_PKCS ? (k > 11 ? k - 11 : 0) : k) : ulDataLen != k)
        return CKR_DATA_LEN_RANGE;
      unsigned long n = ulDataLen;
      qxRSA* rsa = crypto[h]->rsa;
      unsigned char* r = nullptr;
      if (encrypting)
        r = m == CKM_RSA_PKCS ? rsa->encode(pData, &n, key.get()) : rsa->encodeX509(pData, &n, key.get());
      else
        r = m == CKM_RSA_PKCS ? rsa->decode(pData, &n, key.get()) : rsa->decodeX509(pData, &n, key.get());
      if (!r) return CKR_FUNCTION_FAILED;
      out = adopt(r, n);
    } else if (encrypting) {
      std::vector<unsigned char> in(pData, pData + ulDataLen);
      if (isPad(m)) {
        const unsigned char p = static_cast<unsigned char>(8 - ulDataLen % 8);
        in.insert(in.end(), p, p);
      } else if (ulDataLen % 8) {
        return CKR_DATA_LEN_RANGE;
      }
      rv = runCipher(h, in.data(), in.size(), true, &out);
      if (!in.empty()) memset(in.data(), 0, in.size());
      if (rv != CKR_OK) return rv;
    } else {
      if (ulDataLen % 8 || (isPad(m) && ulDataLen == 0)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
      rv = runCipher(h, pData, ulDataLen, false, &out);
      if (rv != CKR_OK) return rv;
      if (isPad(m)) {
        const unsigned char c = out.back();
        if (c >= 9) {
          memset(out.data(), 0, out.size());
          return CKR_FUNCTION_FAILED;
        }
        out.resize(out.size() - c);
      }
    }
    // A decryption may come out empty (a padded empty text), an encryption not.
    if (encrypting && out.empty()) return CKR_FUNCTION_FAILED;
    result.bytes = out;
    result.pending = true;
  }
  return deliver(result, pOut, pulOutLen, &s, true);
}

static bool multiPartCipher(CK_MECHANISM_TYPE m) {
  return m == CKM_DES_ECB || m == CKM_DES_CBC || m == CKM_DES3_ECB || m == CKM_DES3_CBC;
}

CK_RV PKCS11CryptoKi::cipherUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                                   CK_ULONG_PTR pulOutLen, bool encrypting) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if ((!pPart && ulPartLen) || !pulOutLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, encrypting ? ENCRYPT : DECRYPT)) return CKR_OPERATION_NOT_INITIALIZED;
  if (!multiPartCipher(s.mechanism)) return CKR_MECHANISM_INVALID;
  PendingResult& result = encrypting ? s.encrypt : s.decrypt;
  if (!result.pending) {
    if (ulPartLen % 8) return encrypting ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    rv = runCipher(h, pPart, ulPartLen, encrypting, &result.bytes);
    if (rv != CKR_OK) return rv;
    result.pending = true;
  }
  return deliver(result, pOut, pulOutLen, &s, false);
}

CK_RV PKCS11CryptoKi::C_EncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                                      CK_ULONG_PTR pulOutLen) {
  return cipherUpdate(h, pPart, ulPartLen, pOut, pulOutLen, true);
}

CK_RV PKCS11CryptoKi::C_DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                                      CK_ULONG_PTR pulOutLen) {
  return cipherUpdate(h, pPart, ulPartLen, pOut, pulOutLen, false);
}

CK_RV PKCS11CryptoKi::C_EncryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR pulOutLen) {
  return cipherFinal(h, pulOutLen, true);
}

CK_RV PKCS11CryptoKi::C_DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR pulOutLen) {
  return cipherFinal(h, pulOutLen, false);
}

// Every part was delivered by its update: the final part is empty.
CK_RV PKCS11CryptoKi::cipherFinal(CK_SESSION_HANDLE h, CK_ULONG_PTR pulOutLen, bool encrypting) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pulOutLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, encrypting ? ENCRYPT : DECRYPT)) return CKR_OPERATION_NOT_INITIALIZED;
  if (!multiPartCipher(s.mechanism)) return CKR_MECHANISM_INVALID;
  *pulOutLen = 0;
  s.key = 0;
  return CKR_OK;
}

// ---- digesting ----

CK_RV PKCS11CryptoKi::C_DigestInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!m) return CKR_ARGUMENTS_BAD;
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
  operations[h] = ActiveOperation();
  operations[h].digest = d;
  SessionRecord& s = sessions[h];
  s.mechanism = m->mechanism;
  s.key = DIGEST_MARKER;
  s.opKind = DIGEST;
  s.digest.drop();
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_Digest(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                               CK_ULONG_PTR pulDigestLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if ((!pData && ulDataLen) || !pulDigestLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, DIGEST) || !operations[h].digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (!s.digest.pending) {
    MessageDigest* d = operations[h].digest;
    d->reset();
    if (ulDataLen) d->update(pData, ulDataLen);
    s.digest.bytes = digestBytes(d->final());
    if (s.digest.bytes.empty()) return CKR_FUNCTION_FAILED;
    s.digest.pending = true;
  }
  return deliver(s.digest, pDigest, pulDigestLen, &s, true);
}

CK_RV PKCS11CryptoKi::C_DigestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pPart && ulPartLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, DIGEST) || !operations[h].digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (ulPartLen) operations[h].digest->update(pPart, ulPartLen);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_DigestKey(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hKey) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (hKey < 1 || hKey > MAX_OBJECTS || !objects[hKey].object || objects[hKey].object->getClass() != CKO_SECRET_KEY)
    return CKR_KEY_HANDLE_INVALID;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, DIGEST) || !operations[h].digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (objects[hKey].isPrivate && !userFunctions(s.state)) return CKR_USER_NOT_LOGGED_IN;
  const CK_ULONG type = objects[hKey].object->getType();
  if (type != CKK_GENERIC_SECRET && type != CKK_DES && type != CKK_DES2 && type != CKK_DES3)
    return CKR_KEY_HANDLE_INVALID;
  const PKCS11Bytes& v = static_cast<PKCS11SecretKey*>(objects[hKey].object)->_getValue();
  if (v.size()) operations[h].digest->update(v.data(), v.size());
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_DigestFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pulDigestLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, DIGEST) || !operations[h].digest) return CKR_OPERATION_NOT_INITIALIZED;
  if (!s.digest.pending) {
    s.digest.bytes = digestBytes(operations[h].digest->final());
    if (s.digest.bytes.empty()) return CKR_FUNCTION_FAILED;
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
  if (k < 22 || len > k / 2 || len > k - 22) return false;
  block->assign(k, 0);
  sha.reset();
  if (len) sha.update(data, len);
  std::vector<unsigned char> d = digestBytes(sha.final());
  if (d.size() != 20) return false;
  (*block)[k - 1] = 0xBC;
  memcpy(block->data() + k - 21, d.data(), 20);
  const unsigned int p = k - 21 - static_cast<unsigned int>(len);
  if (len) memcpy(block->data() + p, data, len);
  if (p == 1) {
    (*block)[0] = 0x41;
  } else {
    (*block)[0] = 0x40;
    (*block)[p - 1] = 0x01;
  }
  return true;
}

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
    if (!finalOnly) {
      op.digest->reset();
      if (len) op.digest->update(data, len);
    }
    DigestInfo* d = op.digest->final();
    if (!d) return CKR_FUNCTION_FAILED;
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
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if ((!pData && ulDataLen) || !pulSignatureLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, SIGN)) return CKR_OPERATION_NOT_INITIALIZED;
  if (!s.sign.pending) {
    rv = signData(h, pData, ulDataLen, false, &s.sign.bytes);
    if (rv != CKR_OK) return rv;
    s.sign.pending = true;
  }
  return deliver(s.sign, pSignature, pulSignatureLen, &s, true);
}

CK_RV PKCS11CryptoKi::C_SignUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pPart && ulPartLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, SIGN) && !sameKind(s, VERIFY)) return CKR_OPERATION_NOT_INITIALIZED;
  if (isHashSign(s.mechanism)) {
    if (ulPartLen) operations[h].digest->update(pPart, ulPartLen);
  } else if (isHMAC(s.mechanism)) {
    if (ulPartLen) operations[h].hmac->update(pPart, static_cast<unsigned int>(ulPartLen));
  } else {
    return CKR_MECHANISM_INVALID;
  }
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_SignFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pulSignatureLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, SIGN)) return CKR_OPERATION_NOT_INITIALIZED;
  if (!isHashSign(s.mechanism) && !isHMAC(s.mechanism)) return CKR_MECHANISM_INVALID;
  if (!s.sign.pending) {
    rv = signData(h, nullptr, 0, true, &s.sign.bytes);
    if (rv != CKR_OK || s.sign.bytes.empty()) return CKR_SIGNATURE_INVALID;
    s.sign.pending = true;
  }
  return deliver(s.sign, pSignature, pulSignatureLen, &s, true);
}

CK_RV PKCS11CryptoKi::C_SignRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                    CK_ULONG_PTR pulSignatureLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if ((!pData && ulDataLen) || !pulSignatureLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, SIGN_RECOVER)) return CKR_OPERATION_NOT_INITIALIZED;
  if (!s.sign.pending) {
    rv = signData(h, pData, ulDataLen, false, &s.sign.bytes);
    if (rv == CKR_DATA_LEN_RANGE) return rv;
    if (rv != CKR_OK || s.sign.bytes.empty()) return rv == CKR_OK ? CKR_SIGNATURE_INVALID : rv;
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

CK_RV PKCS11CryptoKi::C_Verify(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                               CK_ULONG ulSignatureLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if ((!pData && ulDataLen) || !pSignature) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, VERIFY)) return CKR_OPERATION_NOT_INITIALIZED;
  const CK_MECHANISM_TYPE m = s.mechanism;
  SessionCrypto& c = *crypto[h];
  ActiveOperation& op = operations[h];
  PKCS11Object* o = objects[s.key].object;

  if (isHMAC(m) || m == CKM_RC2_MAC) {
    std::vector<unsigned char> mac;
    rv = signData(h, pData, ulDataLen, false, &mac);
    if (rv != CKR_OK) return rv;
    if (ulSignatureLen != mac.size()) return CKR_SIGNATURE_LEN_RANGE;
    rv = memcmp(mac.data(), pSignature, mac.size()) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
    s.key = 0;
    return rv;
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
    if (!r) {
      s.key = 0;
      return CKR_SIGNATURE_INVALID;
    }
    std::vector<unsigned char> got = adopt(r, n);
    rv = got.size() == ulDataLen && (ulDataLen == 0 || memcmp(got.data(), pData, ulDataLen) == 0)
             ? CKR_OK
             : CKR_SIGNATURE_INVALID;
    s.key = 0;
    return rv;
  }
  if (m == CKM_RSA_9796) {
    if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    if (ulDataLen > k / 2) return CKR_DATA_LEN_RANGE;
    c.sha1.reset();
    if (ulDataLen) c.sha1.update(pData, ulDataLen);
    std::vector<unsigned char> d = digestBytes(c.sha1.final());
    unsigned long n = ulSignatureLen;
    unsigned char* r = c.rsa->verifyISO9796(pSignature, &n, key.get());
    if (!r) {
      s.key = 0;
      return CKR_SIGNATURE_INVALID;
    }
    std::vector<unsigned char> block = adopt(r, n);
    rv = block.size() == k && k >= 21 && d.size() == 20 && block[k - 1] == 0xBC &&
                 memcmp(block.data() + k - 21, d.data(), 20) == 0
             ? CKR_OK
             : CKR_SIGNATURE_INVALID;
    s.key = 0;
    return rv;
  }
  if (isHashSign(m)) {
    op.digest->reset();
    if (ulDataLen) op.digest->update(pData, ulDataLen);
    std::unique_ptr<DigestInfo> d(op.digest->final());
    if (!d) return CKR_FUNCTION_FAILED;
    rv = verifyDigestInfo(h, key.get(), d.get(), pSignature, ulSignatureLen);
    s.key = 0;
    return rv;
  }
  return CKR_MECHANISM_INVALID;
}

CK_RV PKCS11CryptoKi::C_VerifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!sameKind(sessions[h], VERIFY)) return CKR_OPERATION_NOT_INITIALIZED;
  return C_SignUpdate(h, pPart, ulPartLen);
}

CK_RV PKCS11CryptoKi::C_VerifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pSignature) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, VERIFY)) return CKR_OPERATION_NOT_INITIALIZED;
  const CK_MECHANISM_TYPE m = s.mechanism;
  if (isHMAC(m)) {
    std::vector<unsigned char> mac = digestBytes(operations[h].hmac->final());
    if (mac.empty()) return CKR_FUNCTION_FAILED;
    if (ulSignatureLen != mac.size()) return CKR_SIGNATURE_LEN_RANGE;
    s.key = 0;
    return memcmp(mac.data(), pSignature, mac.size()) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
  }
  if (!isHashSign(m)) return CKR_MECHANISM_INVALID;
  unsigned int k = 0;
  std::unique_ptr<Key> key(rsaKey(objects[s.key].object, &k));
  if (!key) return CKR_FUNCTION_FAILED;
  std::unique_ptr<DigestInfo> d(operations[h].digest->final());
  if (!d) return CKR_FUNCTION_FAILED;
  rv = verifyDigestInfo(h, key.get(), d.get(), pSignature, ulSignatureLen);
  s.key = 0;
  return rv;
}

CK_RV PKCS11CryptoKi::C_VerifyRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                      CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pSignature || !pulDataLen) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (!sameKind(s, VERIFY_RECOVER)) return CKR_OPERATION_NOT_INITIALIZED;
  if (!s.verifyRecover.pending) {
    PKCS11Object* o = objects[s.key].object;
    unsigned int k = 0;
    std::unique_ptr<Key> key(rsaKey(o, &k));
    if (!key) return CKR_FUNCTION_FAILED;
    if (ulSignatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    SessionCrypto& c = *crypto[h];
    const CK_MECHANISM_TYPE m = s.mechanism;
    unsigned long n = ulSignatureLen;
    std::vector<unsigned char> result;
    if (m == CKM_RSA_9796) {
      unsigned char* r = c.rsa->verifyISO9796(pSignature, &n, key.get());
      std::vector<unsigned char> block = adopt(r, n);
      if (block.size() != k || k < 22 || block[k - 1] != 0xBC) return CKR_SIGNATURE_INVALID;
      unsigned int start = 0;
      if (block[0] == 0x41) {
        start = 1;
      } else {
        for (unsigned int i = 1; i < k - 21; ++i)
          if (block[i] == 0x01) {
            start = i + 1;
            break;
          }
      }
      if (start == 0 || start > k - 21) return CKR_SIGNATURE_INVALID;
      c.sha1.reset();
      if (k - 21 > start) c.sha1.update(block.data() + start, k - 21 - start);
      std::vector<unsigned char> d = digestBytes(c.sha1.final());
      if (d.size() != 20 || memcmp(d.data(), block.data() + k - 21, 20) != 0) return CKR_SIGNATURE_INVALID;
      result.assign(block.begin() + start, block.begin() + (k - 21));
    } else {
      unsigned char* r =
          m == CKM_RSA_PKCS ? c.rsa->decode(pSignature, &n, key.get()) : c.rsa->decodeX509(pSignature, &n, key.get());
      if (!r) return CKR_SIGNATURE_INVALID;
      result = adopt(r, n);
    }
    s.verifyRecover.bytes = result;
    s.verifyRecover.pending = true;
  }
  return deliver(s.verifyRecover, pData, pulDataLen, &s, true);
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
