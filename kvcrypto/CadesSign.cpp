/*
 * Signs files into CMS envelopes with a key that stays on a PKCS#11 token. The usual path finds
 * key and certificate on the token by id, checks the certificate's date, digests the input, builds
 * a detached CMS in memory and has the token sign the hash of the signed attributes; for the
 * attached form the input is then copied in while writing. The kvcms functions also serve
 * envelopes that already have signers. Key id, login, signing-time switches and error code are
 * shared state, not arguments, so they have to be in place before signing starts.
 */
#include "CadesSign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "CadesT.h"
#include "CmsEnvelope.h"
#include "DerBlocks.h"
#include "HashSign.h"
#include "KvState.h"
#include "AtomicFile.h"
#include "FileRead.h"
#include "kvcrypto.h"

namespace {

const CK_ULONG kValueField = 16384;
// Upper bound for the PEM text including its terminating zero; signWith sizes its buffer by it and
// signFileSigningTime refuses longer texts.
const size_t kCertTextCapacity = 4096;
const unsigned int kFlags = CMS_BINARY | CMS_NOSMIMECAP;  // 0x280
// The signingCertificateV2 attribute, which ties the signature to one certificate by its hash.
const char kSigningCertV2Oid[] = "1.2.840.113549.1.9.16.2.47";

void logSign(const QString& text) { logit("signFileSigningTime", text); }

// Reads in 64 KiB steps, so the file size does not matter for memory. The size is counted from the
// bytes digested, not asked of the file system, so digest and size describe the same bytes;
// writeEnvelope relies on that pair.
bool sha256File(const char* path, unsigned char* digest, unsigned long long* size) {
  std::FILE* in = fileread::openRegularStream(path);
  if (!in) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 16);
  *size = 0;
  while (ok) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx, buffer.data(), n);
    *size += n;
  }
  // fread gives 0 at the end of the file and on a read error alike; ferror tells them apart, so a
  // partly read file does not pass as a shorter one.
  ok = ok && !std::ferror(in) && EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
  std::fclose(in);
  return ok;
}

// ContentChanged is kept apart from Failed so that cms_create can report a modified input under
// its own code.
enum class Written { Ok, Failed, ContentChanged };

// Writes the envelope: the detached DER as it is, or, for the attached form, the
// same envelope with the input file streamed into encapContentInfo. The content
// never sits in memory whole; the bytes copied are digested as they go and must
// be those digested and signed (the file may have changed in between).
Written writeEnvelope(const std::string& der, const char* inPath, unsigned long long contentSize,
                      const unsigned char* signedDigest, bool detached, AtomicFile& out) {
  if (detached) return out.write(der.data(), der.size()) ? Written::Ok : Written::Failed;
  // The callback can return just true or false, so the reason for a false is carried out through
  // this variable.
  bool changed = false;
  bool ok = kvenv::writeAttached(der, contentSize, [&]() {
    std::FILE* in = fileread::openRegularStream(inPath);
    if (!in) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool fine = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    unsigned long long copied = 0;
    while (fine && copied < contentSize) {
      // Reads no further than the size given to writeAttached. For 100000 bytes the first read
      // asks for 65536 and the second for 34464.
      size_t want = static_cast<size_t>(std::min<unsigned long long>(buffer.size(), contentSize - copied));
      size_t n = std::fread(buffer.data(), 1, want, in);
      // An input that has become shorter ends the loop here with copied below contentSize, which
      // is judged as a change further down.
      if (n == 0) break;
      fine = out.write(buffer.data(), n) && EVP_DigestUpdate(md, buffer.data(), n);
      copied += n;
    }
    unsigned char digest[32];
    // A size that changed is a changed file too.
    bool longer = fine && copied == contentSize && std::fgetc(in) != EOF;
    if (fine && EVP_DigestFinal_ex(md, digest, nullptr))
      changed = longer || copied != contentSize || std::memcmp(digest, signedDigest, sizeof digest) != 0;
    else
      fine = false;
    EVP_MD_CTX_free(md);
    std::fclose(in);
    return fine && !changed;
  }, out);
  // Tested before ok, because a changed input also makes the callback return false and would
  // otherwise look like a plain write failure.
  if (changed) return Written::ContentChanged;
  return ok ? Written::Ok : Written::Failed;
}

}  // namespace

namespace kvcms {

// Has the name of the OpenSSL function it wraps, so callers pick it by the kvcms qualifier. The
// key argument is ignored. On a null result the SignerInfo may already have been put into cms, so
// the caller has to give up the whole structure rather than write it or try again on it.
CMS_SignerInfo* CMS_add1_signer(CMS_ContentInfo* cms, X509* signer, EVP_PKEY*, const EVP_MD* md,
                                unsigned int flags) {
  if (!cms || !signer) return nullptr;
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) return nullptr;
  if (!md) md = EVP_get_digestbyname("SHA256");
  if (!md) {
    ERR_raise_data(ERR_LIB_CMS, CMS_R_NO_DEFAULT_DIGEST, "no default digest");
    return nullptr;
  }
  // The key stays on the token: the crypto library is given the certificate's
  // public key only, and never asked to sign (CMS_PARTIAL). Certificates are added
  // here, so one already in the envelope does not fail the call.
  EVP_PKEY* publicKey = X509_get0_pubkey(signer);
  if (!publicKey) return nullptr;
  // Just two of the caller's flags reach the library. CMS_PARTIAL stops it from signing, and
  // CMS_NOCERTS from adding the certificate, which is done below after a check for duplicates.
  unsigned int libraryFlags = (flags & (CMS_USE_KEYID | CMS_NOATTR)) | CMS_PARTIAL | CMS_NOCERTS | CMS_NOSMIMECAP;
  CMS_SignerInfo* si = ::CMS_add1_signer(cms, signer, publicKey, md, libraryFlags);
  if (!si) return nullptr;
  X509_ALGOR* digestAlg = nullptr;
  X509_ALGOR* signatureAlg = nullptr;
  // Both pointers lead into si itself, so setting the algorithms through them changes the
  // SignerInfo in place.
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &signatureAlg);
  // digestAlgorithm with explicit NULL parameters, signatureAlgorithm
  // rsaEncryption with explicit NULL parameters.
  if (!digestAlg || !signatureAlg ||
      !X509_ALGOR_set0(digestAlg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) ||
      !X509_ALGOR_set0(signatureAlg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr))
    return nullptr;
  if (!(flags & CMS_NOCERTS)) {
    // CMS_get1_certs returns a stack with its own references, hence the pop_free. The certificate
    // is added only if no equal one is found, so signing twice with one certificate leaves a
    // single copy.
    STACK_OF(X509)* present = CMS_get1_certs(cms);
    bool there = false;
    for (int i = 0; present && i < sk_X509_num(present); ++i)
      if (X509_cmp(sk_X509_value(present, i), signer) == 0) there = true;
    sk_X509_pop_free(present, X509_free);
    if (!there && !CMS_add1_cert(cms, signer)) return nullptr;
  }
  return si;
}

// Completes the signed attributes, hashes them and puts the token's signature into si.
// messageDigest, and contentType where it applies, must be there beforehand: an attribute added
// after the hash would not match the signature. Returns 1 or 0.
int CMS_SignerInfo_sign(CMS_SignerInfo* si) {
  X509* signer = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
  if (!signer) return 0;
  unsigned char* certDer = nullptr;
  int certLength = i2d_X509(signer, &certDer);
  if (certLength <= 0) return 0;
  unsigned char certHash[32];
  makehash256frombuffer(certDer, certLength, certHash);
  OPENSSL_free(certDer);

  KvState& state = kvState();
  // An index below 0 means the attribute is absent; a signingTime already present is kept and no
  // second one is added.
  if (!state.PKCS7SkipSigningTime && CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1) < 0) {
    ASN1_TIME* when = nullptr;
    if (state.PKCS7SigningTime) {
      // 15 bytes are copied into 16 zeroed ones, so the text is terminated whatever the state
      // holds. Text that is not a valid UTCTime leaves when null, and signing stops instead of
      // falling back to the clock.
      char preset[16] = {0};
      std::memcpy(preset, state.signingTime, 15);
      when = ASN1_UTCTIME_new();
      if (when && !ASN1_UTCTIME_set_string(when, preset)) {
        ASN1_UTCTIME_free(when);
        when = nullptr;
      }
    } else {
      // UTCTime for 1950-2049, GeneralizedTime otherwise.
      when = ASN1_TIME_adj(nullptr, std::time(nullptr), 0, 0);
    }
    if (!when) return 0;
    // A length of -1 tells OpenSSL that the data is an ASN.1 object to be duplicated, so when is
    // still freed here. Its type is passed along because it can be UTCTime or GeneralizedTime.
    int ok = CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, when->type, when, -1);
    ASN1_TIME_free(when);
    if (!ok) return 0;
  }
  kvadd_signed_seq2string(si, certHash);

  // The DER SET OF the signed attributes: each attribute's encoding, sorted.
  std::vector<std::string> encodings;
  for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
    unsigned char* der = nullptr;
    int n = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
    if (n <= 0) return 0;
    encodings.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
  }
  // DER orders a SET OF by the encoded bytes, and std::string compares chars as unsigned, so this
  // gives that order. A verifier hashes the attributes in their DER form, so another order would
  // give another hash.
  std::sort(encodings.begin(), encodings.end());
  std::string contents;
  for (const std::string& e : encodings) contents += e;
  // The signature covers the attributes under the SET tag 0x31, not under the [0] tag they have
  // inside the SignerInfo. In DER, 200 bytes of attributes get the header 31 81 C8, so 203 bytes
  // are hashed.
  std::string set = derHeader(0x31, contents.size()) + contents;
  unsigned char hash[32];
  makehash256frombuffer(reinterpret_cast<const unsigned char*>(set.data()), static_cast<int>(set.size()), hash);

  // 256 bytes is the size of a signature made with a 2048-bit RSA key.
  char signature[256];
  int length = kvSignHash(getCKAID(), reinterpret_cast<const char*>(hash), signature, "SHA256");
  if (length < 0) return 0;
  ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
  // ASN1_STRING_set copies the bytes, so the local array may go. A value that is no longer empty
  // is also what makes cms_SignedData_final pass over this signer in later calls.
  return value && ASN1_STRING_set(value, signature, length) ? 1 : 0;
}

// Signs the signers that have no signature value yet. contentDigest is the SHA-256 of content that
// is not held in cms and may be null if it is. A 0 can come after some signers were already
// completed, so the structure is not to be written then.
int cms_SignedData_final(CMS_ContentInfo* cms, const unsigned char* contentDigest) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  if (!content) return 0;
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
    ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (signature && ASN1_STRING_length(signature) > 0) continue;  // an existing signer stays untouched
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const ASN1_OBJECT* algorithm = nullptr;
    if (digestAlg) X509_ALGOR_get0(&algorithm, nullptr, nullptr, digestAlg);
    // The digests here are SHA-256 in 32-byte arrays, so a signer still to be signed that names
    // another algorithm ends the call.
    if (!algorithm || OBJ_obj2nid(algorithm) != NID_sha256) return 0;
    if (CMS_signed_get_attr_count(si) < 0) continue;  // no signed attributes: left unsigned
    unsigned char digest[32];
    // ASN1_STRING_FLAG_CONT marks a string whose content is not complete, so its bytes cannot be
    // digested and the caller's digest is used. In a detached envelope *content is null, which
    // leads to the same branch.
    if (*content && ASN1_STRING_get0_data(*content) && (*content)->flags != ASN1_STRING_FLAG_CONT) {
      // Embedded content: the digest is taken over it.
      makehash256frombuffer(ASN1_STRING_get0_data(*content), ASN1_STRING_length(*content), digest);
    } else if (contentDigest) {
      std::memcpy(digest, contentDigest, 32);
    } else {
      return 0;
    }
    // The operands run from left to right: both attributes are in place before CMS_SignerInfo_sign
    // hashes the set.
    if (!CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest, 32) ||
        !CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                     const_cast<ASN1_OBJECT*>(CMS_get0_eContentType(cms)), -1) ||
        !kvcms::CMS_SignerInfo_sign(si))
      return 0;
  }
  // Cleared once the signers are done, so that the encoder no longer takes the content for one
  // still to be completed.
  if (*content && (*content)->flags == ASN1_STRING_FLAG_CONT) (*content)->flags &= ~ASN1_STRING_FLAG_CONT;
  return 1;
}

}  // namespace kvcms

// Builds the attribute from the inside out out of DER pieces: the certificate hash, then issuer
// and serial taken from the SignerInfo. It therefore has to run before the attributes are encoded
// and hashed.
void kvadd_signed_seq2string(CMS_SignerInfo* si, const unsigned char* certHash) {
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  // The three pointers are owned by si and are not freed. A signer identified by key id has no
  // issuer and serial here, and gets no attribute.
  if (!CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) || !issuer || !serial) return;
  unsigned char* nameDer = nullptr;
  int nameLength = i2d_X509_NAME(issuer, &nameDer);
  if (nameLength <= 0) return;
  unsigned char* serialDer = nullptr;
  int serialLength = i2d_ASN1_INTEGER(serial, &serialDer);
  if (serialLength <= 0) {
    OPENSSL_free(nameDer);
    return;
  }
  // This null pointer closes each argument list below. The tag 0xA4 is the [4] choice of
  // GeneralName, wrapped around the complete Name, and 0x04 makes the 32 hash bytes an OCTET
  // STRING: 04 20 and the hash, 34 bytes.
  ADATA* end = nullptr;
  // SigningCertificateV2 { certs { ESSCertIDv2 { certHash, IssuerSerial {
  // GeneralNames { [4] Name }, serial } } } }, hashAlgorithm left at its SHA-256
  // default, no policies.
  ADATA* value = SEQUENCE(
      SEQUENCE(SEQUENCE(var_tlv(0x04, CreateADATA(certHash, 32, 32), end),
                        SEQUENCE(SEQUENCE(var_tlv(0xA4, CreateADATA(nameDer, nameLength, nameLength), end), end),
                                 CreateADATA(serialDer, serialLength, serialLength), end),
                        end),
               end),
      end);
  OPENSSL_free(nameDer);
  OPENSSL_free(serialDer);
  if (!value) return;
  ASN1_OBJECT* oid = OBJ_txt2obj(kSigningCertV2Oid, 1);
  if (oid) CMS_signed_add1_attr_by_OBJ(si, oid, V_ASN1_SEQUENCE, value->data, static_cast<int>(value->length));
  ASN1_OBJECT_free(oid);
  FreeADATA(value);
}

// Gives 0 or 1 and signs with the key id already in shared state. The input is read once for the
// digest and, in the attached form, again while writing; size and digest of the first reading are
// what the second is held against. The signer stays the caller's.
int cms_create(X509* signer, const char* inPath, const char* outPath, bool detached) {
  kvCryptoStartup();
  int result = 1;
  unsigned char digest[32];
  unsigned long long size = 0;
  CMS_ContentInfo* cms = nullptr;
  std::string der;
  if (!inPath || !sha256File(inPath, digest, &size)) {
    kvSetErr(0x90000019);
    kvCryptoShutdown();
    return 1;
  }
  // The envelope is made in its detached form; the attached form gets the
  // content streamed in when it is written.
  unsigned int flags = kFlags | CMS_DETACHED;
  // With no signer and CMS_DETACHED, the structure has no embedded content, so
  // cms_SignedData_final uses the digest passed to it.
  cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL);
  if (cms && kvcms::CMS_add1_signer(cms, signer, nullptr, nullptr, flags) &&
      kvcms::cms_SignedData_final(cms, digest)) {
    unsigned char* p = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &p);
    if (n > 0) der.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    if (der.empty()) kvSetErr(0x90000032);
  } else if (kvState().ErrNum == 0) {
    kvSetErr(0x90000032);
  }
  CMS_ContentInfo_free(cms);
  if (!der.empty()) {
    // Only now is the output touched, and it replaces the final name only when
    // complete.
    AtomicFile out(outPath ? outPath : "");
    Written w = out.open() ? writeEnvelope(der, inPath, size, digest, detached, out) : Written::Failed;
    if (w == Written::ContentChanged) {
      logSign("input changed while it was signed");
      kvSetErr(KVE_CONTENT_CHANGED);
    } else if (w != Written::Ok || !out.commit()) {
      kvSetErr(KVE_WRITE_SIGNED);
    } else {
      result = 0;
    }
  }
  kvCryptoShutdown();
  return result;
}

// A failure in the checks and token steps here gives -1; from cms_create on, the result is its 0
// or 1. certText may be null, otherwise it needs room for kCertTextCapacity bytes.
int signFileSigningTime(const char* keyId, const char* inPath, const char* outPath, bool detached,
                        char* certText) {
  KvState& s = kvState();
  char id[32] = {0};
  if (keyId) std::strncpy(id, keyId, sizeof id - 1);
  setCKAID(id);
  kvSetErr(0);
  if (!s.logged || !s.p) {
    logSign("User not logged in");
    kvSetErr(0x90000034);
    return -1;
  }
  // The search is by id alone, without a class, because private key and certificate are expected
  // under the same id and one pass is to find both. The length leaves out the terminating zero,
  // which is not part of the id.
  CK_ATTRIBUTE search[] = {{CKA_ID, id, std::strlen(id)}};
  CK_RV rv = s.p->C_FindObjectsInit(s.hSession, search, 1);
  if (rv != CKR_OK) {
    logSign(kvRcText("C_FindObjectsInit", rv));
    kvSetErr(rv);
    return -1;
  }
  bool keyFound = false;
  std::vector<unsigned char> certificate;
  std::vector<unsigned char> value(kValueField);
  // Fetches one object per round until count is 0. A PKCS#11 session holds one active search, so
  // each way out of the loop ends it with C_FindObjectsFinal; otherwise the next C_FindObjectsInit
  // would fail.
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG count = 0;
    rv = s.p->C_FindObjects(s.hSession, &object, 1, &count);
    if (rv != CKR_OK) {
      logSign(kvRcText("C_FindObjects", rv));
      kvSetErr(rv);
      s.p->C_FindObjectsFinal(s.hSession);
      return -1;
    }
    if (count == 0) break;
    // Starts as a value that equals neither class tested below, so an object whose class was not
    // delivered counts as neither key nor certificate.
    CK_OBJECT_CLASS objectClass = ~0UL;
    std::fill(value.begin(), value.end(), 0);
    CK_ATTRIBUTE read[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_VALUE, value.data(), kValueField}};
    rv = s.p->C_GetAttributeValue(s.hSession, object, read, 2);
    // A private key does not give out CKA_VALUE, but the token still fills in the class requested
    // in the same call. These codes are therefore let through, and the certificate test further
    // down asks for CKR_OK itself.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID &&
        rv != CKR_BUFFER_TOO_SMALL) {
      logSign(kvRcText("C_GetAttributeValue", rv));
      kvSetErr(rv);
      s.p->C_FindObjectsFinal(s.hSession);
      return -1;
    }
    if (objectClass == CKO_PRIVATE_KEY) keyFound = true;
    // ulValueLen now holds the real length of the value. If several certificates share the id, the
    // last one found is used.
    if (objectClass == CKO_CERTIFICATE && rv == CKR_OK && read[1].ulValueLen <= kValueField)
      certificate.assign(value.begin(), value.begin() + static_cast<long>(read[1].ulValueLen));
  }
  rv = s.p->C_FindObjectsFinal(s.hSession);
  if (rv != CKR_OK) {
    logSign(kvRcText("C_FindObjectsFinal", rv));
    kvSetErr(rv);
    return -1;
  }
  if (!keyFound) {
    logSign("Key not found");
    kvSetErr(0x90000062);
    return -1;
  }
  if (certificate.empty()) {
    logSign("Certificate missing");
    kvSetErr(0x90000037);
    return -1;
  }
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and
  // certificate.data() stays usable for the conversion below.
  const unsigned char* p = certificate.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (!cert) {
    logSign("Error d2i_X509_bio");
    kvSetErr(0x90000037);
    return -1;
  }
  std::vector<char> pem(4 * kValueField);
  // Goes in as the capacity of pem, 65536, and is used afterwards as the length of the text.
  unsigned int pemLength = static_cast<unsigned int>(pem.size());
  char der[] = "DER";
  char pemName[] = "PEM";
  if (ConvertFormat(reinterpret_cast<char*>(certificate.data()), static_cast<unsigned int>(certificate.size()),
                    pem.data(), &pemLength, der, pemName) != 0 ||
      pemLength >= kCertTextCapacity) {
    logSign("Error ConvertFormat");
    kvSetErr(0x90000063);
    X509_free(cert);
    return -1;
  }
  // The check above keeps pemLength at 4095 or less, so text and terminator come to at most 4096
  // bytes, which is what signWith provides.
  pem[pemLength] = '\0';
  if (certText) std::memcpy(certText, pem.data(), pemLength + 1);
  if (CheckCertDate(pem.data()) != 0) {
    logSign("Error ERR_CERT_EXPIRED");
    kvSetErr(0x9000003B);
    X509_free(cert);
    return -1;
  }
  int result = cms_create(cert, inPath, outPath, detached);
  X509_free(cert);
  return result;
}

namespace {

// The certificate text is received into scratch and dropped. With noSigningTime the shared switch
// is on just for this call and is false afterwards, whatever it was before; without it the switch
// is not touched.
int signWith(const char* keyId, const char* inPath, const char* outPath, bool detached, bool noSigningTime) {
  std::vector<char> scratch(kCertTextCapacity);
  KvState& s = kvState();
  if (noSigningTime) s.PKCS7SkipSigningTime = true;
  int result = signFileSigningTime(keyId, inPath, outPath, detached, scratch.data());
  if (noSigningTime) s.PKCS7SkipSigningTime = false;
  return result;
}

}  // namespace

int kvSignFileLite(const char* keyId, const char* inPath, const char* outPath) {
  return signWith(keyId, inPath, outPath, false, false);
}

int kvSignFile(const char* keyId, const char* inPath, const char* outPath) {
  return signWith(keyId, inPath, outPath, false, false);
}

int kvSignFileDetached(const char* keyId, const char* inPath, const char* outPath) {
  return signWith(keyId, inPath, outPath, true, false);
}

int kvSignFileDetachedNoSTime(const char* keyId, const char*, const char* inPath, const char* outPath) {
  return signWith(keyId, inPath, outPath, true, true);
}

int kvSignFileDetached_T(const char* inPath, const char* outPath, const char* keyId, const char*, const char*,
                         const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                         long) {
  logit("kvSignFileDetached_T", "inizio");
  return signWith(keyId, inPath, outPath, true, false);
}

// Signs without signingTime into a work file, reads that back, finds the new signer and hands it
// over with the time stamp settings. outPath is not touched by the steps shown here; it is passed
// on to stampSignerAndWrite, whose result is returned.
int kvSignFileDetached_TNoSTime(const char* inPath, const char* outPath, const char* keyId, const char* digestName,
                                const char* url, const char* user, const char* password, const char* proxyHost,
                                const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                                long replyLength) {
  // The PDF signature's CMS with a time stamp of its signature value: signed into
  // a work file first, so that without a time stamp no CMS is written at all.
  std::string work = kvenv::makeTempFile();
  if (work.empty()) {
    kvSetErr(KVE_TEMP_OPEN);
    return -1;
  }
  std::vector<char> certText(4 * kValueField, 0);
  KvState& s = kvState();
  s.PKCS7SkipSigningTime = true;
  int result = signFileSigningTime(keyId, inPath, work.c_str(), true, certText.data());
  // Reset before the result is looked at, so that a failed signing does not leave later calls
  // without signingTime.
  s.PKCS7SkipSigningTime = false;
  if (result != 0) {
    std::remove(work.c_str());
    return result;
  }
  kvenv::SignedEnvelope envelope;
  kvenv::ReadResult read = envelope.read(work.c_str());
  // The work file is removed before the read result is tested, so neither outcome leaves it
  // behind.
  std::remove(work.c_str());
  if (read != kvenv::ReadResult::Ok) {
    kvSetErr(0x90000006);
    return -1;
  }
  // A length of -1 makes OpenSSL measure the text with strlen; certText is zero-filled and
  // signFileSigningTime terminates what it writes.
  BIO* bio = BIO_new_mem_buf(certText.data(), -1);
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  CMS_SignerInfo* si = kvenv::signerFor(envelope.cms(), cert);
  // The certificate served just to find the signer. si belongs to the envelope and stays valid as
  // long as that does.
  X509_free(cert);
  if (!si) {
    kvSetErr(0x9000006A);
    return -1;
  }
  kvsign::StampRequest request{digestName,    url,       user,  password, proxyHost,   proxyUser,
                               proxyPassword, proxyPort, false, reply,    replyLength, "kvSignFileDetached_TNoSTime"};
  return kvsign::stampSignerAndWrite(envelope, si, request, outPath);
}
