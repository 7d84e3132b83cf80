/*
 * Builds PKCS#7 SignedData files around a finished signature value, signs a file with a key taken
 * from a PKCS#12 file, and unpacks or lists such files through OpenSSL. The packing routes meet in
 * signedSkeleton, which makes the signer and certificate; streamContent then fills in the content
 * and writeDer puts the encoding out through AtomicFile. kvSignp12 collects a key and a
 * certificate with walkBags, signs in memory and hands the result to dopackPkcs7. The dump
 * functions walk the same PKCS#12 nesting but write PEM text to a BIO. Several failures also leave
 * a code through kvSetErr beside the return value.
 */
#include "LegacyPkcs7.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FileDigest.h"
#include "KvState.h"
#include "AtomicFile.h"
#include "FileRead.h"
#include "kvcrypto.h"

namespace {

// Read size for input files in packWith: a 10000-byte file passes as 8192 and then 1808 bytes.
const size_t kPackBlock = 8192;
// Step for content held in memory, for reading unpacked content and for copying the listing.
const size_t kBlock = 4096;

// The comparison is exact and case-sensitive, so "sha1" and a null name both select RIPEMD-160.
const EVP_MD* legacyDigest(const char* name) {
  return name && std::strcmp(name, "SHA1") == 0 ? EVP_sha1() : EVP_ripemd160();
}

// Declared first in a function, it is destroyed last, so kvCryptoShutdown runs on every return
// path and after the function's other locals are gone. Ignoring SIGPIPE applies to the whole
// process and is not undone by the destructor.
struct Startup {
  Startup() {
    std::signal(SIGPIPE, SIG_IGN);
    kvCryptoStartup();
  }
  ~Startup() { kvCryptoShutdown(); }
};

// The caller owns the returned certificate. bioFailed separates the two causes of null: true for a
// null or empty text or a failed BIO, false when the text was there but held no readable PEM
// certificate. packWith turns this into different error codes.
X509* pemCertificate(const char* pem, int length, bool& bioFailed) {
  bioFailed = false;
  BIO* bio = pem && length > 0 ? BIO_new_mem_buf(pem, length) : nullptr;
  if (!bio) {
    bioFailed = true;
    return nullptr;
  }
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// i2d_PKCS7 allocates the buffer itself because der starts as null, so it must go back through
// OPENSSL_free. The commit comes last and is reached only when the whole encoding was written.
bool writeDer(PKCS7* p7, const char* outPath) {
  unsigned char* der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  if (n <= 0) return false;
  AtomicFile out(outPath ? outPath : "");
  bool ok = out.open() && out.write(der, static_cast<size_t>(n)) && out.commit();
  OPENSSL_free(der);
  return ok;
}

// A SignedData with one signer holding the given signature, a data content and
// the certificate; null with the code set.
PKCS7* signedSkeleton(X509* cert, const EVP_MD* md, const unsigned char* signature, int signatureLength,
                      int (*fill)(PKCS7_SIGNER_INFO*, X509*, EVP_PKEY*, const EVP_MD*, const unsigned char*, int)) {
  // The returned structure belongs to the caller. fill has the signature shared by
  // kvPKCS7_SIGNER_INFO_set and iPKCS7_SIGNER_INFO_set, and gets a null key because the signature
  // already exists.
  PKCS7* p7 = PKCS7_new();
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  // fill must run before PKCS7_add_signer, which reads the digest algorithm out of si to enter it
  // in the SignedData's list of digests.
  if (!p7 || !si || !PKCS7_set_type(p7, NID_pkcs7_signed) || !fill(si, cert, nullptr, md, signature, signatureLength) ||
      !PKCS7_add_signer(p7, si)) {
    // si is still this function's own here. Once PKCS7_add_signer succeeds it belongs to p7, so
    // the later failure path frees p7 alone.
    PKCS7_SIGNER_INFO_free(si);
    PKCS7_free(p7);
    kvSetErr(0x9000003A);
    return nullptr;
  }
  if (!PKCS7_content_new(p7, NID_pkcs7_data) || !PKCS7_add_certificate(p7, cert)) {
    PKCS7_free(p7);
    kvSetErr(0x9000003A);
    return nullptr;
  }
  return p7;
}

// The content through the PKCS#7 content stream (the signer keeps its given
// signature: nothing is signed here).
bool streamContent(PKCS7* p7, const unsigned char* data, size_t length, std::FILE* file, size_t block,
                   unsigned long long* copied) {
  // With no BIO given, PKCS7_dataInit ends the chain in a memory BIO that gathers the content, so
  // the whole content is held in memory until it is encoded.
  BIO* chain = PKCS7_dataInit(p7, nullptr);
  if (!chain) return false;
  bool ok = true;
  std::vector<unsigned char> buffer(block);
  *copied = 0;
  if (file) {
    for (;;) {
      size_t n = std::fread(buffer.data(), 1, block, file);
      // A count of 0 means the end of the file or a read error; the ferror test after the loop
      // tells them apart.
      if (n == 0) break;
      if (BIO_write(chain, buffer.data(), static_cast<int>(n)) != static_cast<int>(n)) ok = false;
      *copied += n;
      if (!ok) break;
    }
    if (std::ferror(file)) ok = false;
  } else {
    // A block of 4096 and a length of 10000 give writes of 4096, 4096 and 1808 bytes. A length of
    // 0 writes nothing, and data may then be null.
    for (size_t off = 0; ok && off < length; off += block) {
      size_t n = std::min(block, length - off);
      ok = BIO_write(chain, data + off, static_cast<int>(n)) == static_cast<int>(n);
      *copied += n;
    }
  }
  // PKCS7_dataFinal moves the gathered bytes into the content and passes over signers without a
  // private key, which is how the supplied signature stays as it was.
  ok = ok && PKCS7_dataFinal(p7, chain) == 1;
  BIO_free_all(chain);
  return ok;
}

// Common route of packPkcs7bis and packPkcs7Detached. A null inPath skips the content step,
// leaving the empty data content made by signedSkeleton.
int packWith(const unsigned char* signature, int signatureLength, const char* certificatePem, int certificateLength,
             const char* inPath, const char* digestName, const char* outPath) {
  kvSetErr(0);
  Startup crypto;
  bool bioFailed = false;
  X509* cert = pemCertificate(certificatePem, certificateLength, bioFailed);
  if (!cert) {
    kvSetErr(bioFailed ? KVE_BIO_NEW : KVE_CERT_READ);
    return -1;
  }
  PKCS7* p7 = signedSkeleton(cert, legacyDigest(digestName), signature, signatureLength, kvPKCS7_SIGNER_INFO_set);
  // PKCS7_add_certificate took its own reference, so p7 keeps the certificate after this release.
  X509_free(cert);
  if (!p7) return -1;
  if (inPath) {
    long size = getFileSize(inPath);
    std::FILE* in = fileread::openRegularStream(inPath);
    if (!in || size < 0) {
      if (in) std::fclose(in);
      PKCS7_free(p7);
      kvSetErr(0x90000008);
      return -1;
    }
    unsigned long long copied = 0;
    bool ok = streamContent(p7, nullptr, 0, in, kPackBlock, &copied);
    std::fclose(in);
    // The size taken before reading must equal the bytes streamed, so a file that grew or shrank
    // in between is refused rather than packed.
    if (!ok || copied != static_cast<unsigned long long>(size)) {
      PKCS7_free(p7);
      kvSetErr(0x90000008);
      return -1;
    }
  }
  bool written = writeDer(p7, outPath);
  PKCS7_free(p7);
  if (!written) {
    kvSetErr(outPath && *outPath ? 0 : 0x90000007);
    return -1;
  }
  return 0;
}

// ---- PKCS#12 ----

struct FirstOf {
  // Both pointers are owned references that the holder must free; kvSignp12 does so through Owned.
  // failed ends the search at every nesting level.
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  bool failed = false;
};

// Keeps the first certificate and the first key met in bag order, across repeated calls on the
// same found. A null bag stack counts as -1, so the loop does not run.
void walkBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, FirstOf& found, int depth = 0) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags) && !found.failed; ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        if (!found.key) found.key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
        break;
      case NID_pkcs8ShroudedKeyBag: {
        // Once a key is held, later shrouded bags are not decrypted, so one under a different
        // password cannot fail the search.
        if (found.key) break;
        // The length -1 makes OpenSSL measure the password as a null-terminated string.
        PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, password, -1);
        if (!p8) {
          found.failed = true;
          break;
        }
        found.key = EVP_PKCS82PKEY(p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
        break;
      }
      case NID_certBag:
        if (!found.cert && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate)
          found.cert = PKCS12_SAFEBAG_get1_cert(bag);
        break;
      case NID_safeContentsBag:
        // The top bags are at depth 0 and calls go down to depth 8 at most; bags nested further
        // are passed over, which bounds the recursion.
        if (depth < 8) walkBags(PKCS12_SAFEBAG_get0_safes(bag), password, found, depth + 1);
        break;
      default:
        break;
    }
  }
}

// Made once, on first use, and kept for the life of the process. BIO_NOCLOSE leaves stderr itself
// open.
BIO* errorStream() {
  static BIO* err = BIO_new_fp(stderr, BIO_NOCLOSE);
  return err;
}

}  // namespace

// Everything is copied into si, so neither cert nor signature has to outlive the call. After a
// return of 0, si may be partly filled and should be dropped, as signedSkeleton does.
int kvPKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* cert, EVP_PKEY*, const EVP_MD* md,
                            const unsigned char* signature, int signatureLength) {
  if (!si || !cert || !md || !signature || signatureLength <= 0) return 0;
  if (!ASN1_INTEGER_set(si->version, 1) || !X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(cert)))
    return 0;
  // The serial made with si is released before its pointer is overwritten. A failed copy leaves
  // null here, which the return expression tests first.
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  si->issuer_and_serial->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
  int digest = EVP_MD_get_type(md);
  // RIPEMD-160 is entered with its combined signature identifier, while other digests get plain
  // rsaEncryption; SHA-1 thus gives the pair sha1 and rsaEncryption.
  int encryption = digest == NID_ripemd160 ? NID_ripemd160WithRSA : NID_rsaEncryption;
  return si->issuer_and_serial->serial && X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(digest), V_ASN1_NULL, nullptr) &&
                 X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(encryption), V_ASN1_NULL, nullptr) &&
                 ASN1_OCTET_STRING_set(si->enc_digest, signature, signatureLength)
             ? 1
             : 0;
}

int iPKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                           const unsigned char* signature, int signatureLength) {
  return kvPKCS7_SIGNER_INFO_set(si, cert, key, md, signature, signatureLength);
}

int packPkcs7bis(const unsigned char* signature, int signatureLength, const char* certificatePem, int certificateLength,
                 const char* inPath, const char* digestName, const char* outPath) {
  // A null path has to be stopped here, because packWith would take it as a request without
  // content.
  if (!inPath) {
    kvSetErr(0x90000008);
    return -1;
  }
  return packWith(signature, signatureLength, certificatePem, certificateLength, inPath, digestName, outPath);
}

int packPkcs7Detached(const unsigned char* signature, int signatureLength, const char* certificatePem,
                      int certificateLength, const char* digestName, const char* outPath) {
  return packWith(signature, signatureLength, certificatePem, certificateLength, nullptr, digestName, outPath);
}

// Packs content from memory under SHA-1, so the signature must have been made over a SHA-1 digest.
// signer stays the caller's, since p7 takes its own reference.
int dopackPkcs7(const unsigned char* signature, int signatureLength, const unsigned char* content, long contentLength,
                const char* outPath, X509* signer) {
  std::signal(SIGPIPE, SIG_IGN);
  kvCryptoStartup();
  // A negative length must be refused before the cast to size_t below, which would turn it into a
  // huge count. Null content is accepted with length 0.
  if (!signer || contentLength < 0 || (!content && contentLength > 0)) return -1;
  PKCS7* p7 = signedSkeleton(signer, EVP_sha1(), signature, signatureLength, iPKCS7_SIGNER_INFO_set);
  if (!p7) return -1;
  unsigned long long copied = 0;
  bool ok =
      streamContent(p7, content, static_cast<size_t>(contentLength), nullptr, kBlock, &copied) && writeDer(p7, outPath);
  PKCS7_free(p7);
  return ok ? 0 : -1;
}

// Works in three stages: find a key and certificate in the PKCS#12 file, read and sign the input
// in memory, then pack both with dopackPkcs7. Nothing is written before the last stage.
int kvSignp12(const char* p12Path, const char* password, const char* inPath, const char* outPath) {
  Startup crypto;
  std::FILE* f = p12Path ? fileread::openRegularStream(p12Path) : nullptr;
  if (!f) {
    kvSetErr(0x90000019);
    return -1;
  }
  PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
  std::fclose(f);
  if (!p12) {
    kvSetErr(0x9000001A);
    return -1;
  }
  FirstOf found;
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (!safes) {
    PKCS12_free(p12);
    kvSetErr(0x9000001A);
    return -1;
  }
  // Plain and encrypted parts are both unpacked to bag stacks; a part of another type is skipped.
  for (int i = 0; i < sk_PKCS7_num(safes) && !found.failed; ++i) {
    PKCS7* safe = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    int type = OBJ_obj2nid(safe->type);
    if (type == NID_pkcs7_data)
      bags = PKCS12_unpack_p7data(safe);
    else if (type == NID_pkcs7_encrypted)
      bags = PKCS12_unpack_p7encdata(safe, password, -1);
    else
      continue;
    if (!bags) {
      found.failed = true;
      break;
    }
    walkBags(bags, password, found);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_free(p12);
  // Declared right after the search, before the first return that could leave a certificate or key
  // behind, so each later exit frees them. Both free functions accept null.
  struct Owned {
    FirstOf& f;
    ~Owned() {
      X509_free(f.cert);
      EVP_PKEY_free(f.key);
    }
  } owned{found};
  if (found.failed) {
    // A part or key that does not decrypt: a wrong password.
    kvSetErr(0);
    return -1;
  }
  if (!found.cert || !found.key) return -1;

  long size = inPath ? getFileSize(inPath) : -1;
  // A null path gives size -1, so a missing path and an empty file both end in the read failure
  // below.
  std::FILE* in = size > 0 ? fileread::openRegularStream(inPath) : nullptr;
  std::vector<unsigned char> content(size > 0 ? static_cast<size_t>(size) : 0);
  bool read = in && std::fread(content.data(), 1, content.size(), in) == content.size();
  if (in) std::fclose(in);
  if (!read) {
    kvSetErr(KVE_TEMP_OPEN);
    return -1;
  }
  std::vector<unsigned char> signature(4096);
  unsigned int signatureLength = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest must match the EVP_sha1 that dopackPkcs7 records. EVP_PKEY_get_size gives the
  // largest signature the key can make and is checked before EVP_SignFinal writes: a 2048-bit RSA
  // key needs 256 of the 4096 bytes.
  bool signedOk = ctx && EVP_SignInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                  EVP_SignUpdate(ctx, content.data(), content.size()) == 1 &&
                  static_cast<size_t>(EVP_PKEY_get_size(found.key)) <= signature.size() &&
                  EVP_SignFinal(ctx, signature.data(), &signatureLength, found.key) == 1;
  EVP_MD_CTX_free(ctx);
  if (!signedOk) return -1;
  return dopackPkcs7(signature.data(), static_cast<int>(signatureLength), content.data(),
                     static_cast<long>(content.size()), outPath, found.cert);
}

// The listing text is gathered first but handed over only after the content file is committed, so
// a failed call leaves listing and *listingLength untouched.
int kvPKCS7UnPack(const char* inPath, const char* contentOut, char* listing, long* listingLength) {
  kvSetErr(0);
  if (!inPath) return 0x90000004;
  Startup crypto;
  BIO* in = BIO_new_file(inPath, "rb");
  if (!in) return 0x90000003;
  PKCS7* p7 = d2i_PKCS7_bio(in, nullptr);
  // When the input is not DER, the BIO goes back to its start and is read again as base64 text.
  if (!p7) {
    (void)BIO_reset(in);
    p7 = B64_read_PKCS7(in);
  }
  BIO_free(in);
  if (!p7) {
    kvSetErr(0x90000006);
    return -1;
  }
  std::string text;
  int type = OBJ_obj2nid(p7->type);
  // The stack is borrowed from p7, so its text must be taken before p7 is freed. Other content
  // types leave it null, and the loop below then does not run.
  STACK_OF(X509)* certs = type == NID_pkcs7_signed               ? p7->d.sign->cert
                          : type == NID_pkcs7_signedAndEnveloped ? p7->d.signed_and_enveloped->cert
                                                                 : nullptr;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* c = sk_X509_value(certs, i);
    char name[256];
    text += std::string("subject=") + X509_NAME_oneline(X509_get_subject_name(c), name, sizeof name) + "\n";
    text += std::string("issuer=") + X509_NAME_oneline(X509_get_issuer_name(c), name, sizeof name) + "\n";
    BIO* mem = BIO_new(BIO_s_mem());
    if (mem) {
      BIO_puts(mem, "notBefore=");
      ASN1_TIME_print(mem, X509_get0_notBefore(c));
      BIO_puts(mem, "\nnotAfter=");
      ASN1_TIME_print(mem, X509_get0_notAfter(c));
      BIO_puts(mem, "\n");
      char* p = nullptr;
      // The memory BIO's bytes carry no terminator and belong to it, so they are appended by
      // length before the BIO is freed.
      long n = BIO_get_mem_data(mem, &p);
      text.append(p, static_cast<size_t>(n));
      BIO_free(mem);
    }
  }
  AtomicFile out(contentOut ? contentOut : "");
  if (!out.open()) {
    PKCS7_free(p7);
    return 0x90000003;
  }
  BIO* content = PKCS7_dataInit(p7, nullptr);
  bool ok = content != nullptr;
  std::vector<char> buffer(kBlock);
  while (ok) {
    int n = BIO_read(content, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) break;
    ok = out.write(buffer.data(), static_cast<size_t>(n));
  }
  BIO_free_all(content);
  PKCS7_free(p7);
  if (!ok || !out.commit()) {
    kvSetErr(0x90000007);
    return -1;
  }
  if (listing && listingLength) {
    // Copying starts at the beginning of listing whatever *listingLength held, and no terminator
    // is added. For 5000 characters the steps are 4096 and 904, and the length grows by 5000.
    for (size_t off = 0; off < text.size(); off += kBlock) {
      size_t n = std::min(kBlock, text.size() - off);
      std::memcpy(listing + off, text.data() + off, n);
      *listingLength += static_cast<long>(n);
    }
  }
  return 0;
}

// On success the attribute takes over the time object; it is freed here only when adding fails.
int add_signed_time(PKCS7_SIGNER_INFO* si) {
  ASN1_UTCTIME* now = X509_gmtime_adj(nullptr, 0);
  if (now && !PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, now)) ASN1_UTCTIME_free(now);
  return 1;
}

int xadd_signed_time(PKCS7_SIGNER_INFO* si) {
  // The preset text, at most the 13 characters of a UTCTime; a text that is not
  // a UTCTime adds nothing.
  char preset[14] = {0};
  // Thirteen bytes are read whatever they hold, the length of YYMMDDHHMMSSZ; the fourteenth byte
  // of preset stays zero and ends the string.
  std::memcpy(preset, kvState().signingTime, 13);
  ASN1_UTCTIME* when = ASN1_UTCTIME_new();
  if (when && ASN1_UTCTIME_set_string(when, preset) &&
      PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, when))
    return 1;
  ASN1_UTCTIME_free(when);
  return 1;
}

// Creates the stack on first use and appends without looking for an attribute with the same nid,
// so repeated calls can add duplicates.
int kvadd_attribute(STACK_OF(X509_ATTRIBUTE) * *list, int nid, int type, void* value) {
  if (!list) return 1;
  if (!*list) *list = sk_X509_ATTRIBUTE_new_null();
  X509_ATTRIBUTE* attr = *list ? X509_ATTRIBUTE_create(nid, type, value) : nullptr;
  // A created attribute owns value, so freeing it after a failed push frees value as well.
  if (attr && !sk_X509_ATTRIBUTE_push(*list, attr)) X509_ATTRIBUTE_free(attr);
  return 1;
}

// The attribute goes among the unauthenticated ones, which the signature does not cover, so adding
// it leaves an existing signature valid.
int kvPKCS7_add_attribute(PKCS7_SIGNER_INFO* si, int nid, int type, void* value) {
  return si ? kvadd_attribute(&si->unauth_attr, nid, type, value) : 1;
}

// The result is 0 in every case and tells nothing about success; dump_certs_pkeys_bag ignores it.
int dump_cert_text(BIO* out, X509* cert) {
  char name[256];
  BIO_printf(out, "subject=%s\n", X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name));
  BIO_printf(out, "issuer=%s\n", X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof name));
  return 0;
}

int alg_print(BIO*, const X509_ALGOR* algorithm) {
  // The password-based-encryption parameters are decoded and not printed.
  if (!algorithm) return 0;
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, algorithm);
  if (type == V_ASN1_SEQUENCE && value) {
    const ASN1_STRING* params = static_cast<const ASN1_STRING*>(value);
    // d2i_PBEPARAM advances the pointer it is given, so it works on the local p and the parameter
    // string is left as it was.
    const unsigned char* p = ASN1_STRING_get0_data(params);
    PBEPARAM* pbe = d2i_PBEPARAM(nullptr, &p, ASN1_STRING_length(params));
    PBEPARAM_free(pbe);
  }
  return 0;
}

// Returns 0 only for a failure. A bag left out by the options or of an unsupported type gives 1,
// because dump_certs_pkeys_bags stops at the first 0.
int dump_certs_pkeys_bag(BIO* out, const PKCS12_SAFEBAG* bag, const char* password, int passwordLength, int options,
                         char* pemPassphrase) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag: {
      if (options & 1) return 1;
      EVP_PKEY* key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
      // With no key string and no callback, OpenSSL takes pemPassphrase as a null-terminated
      // passphrase for the AES-256 encryption, and asks on the terminal when it is null.
      int ok = key && PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, pemPassphrase);
      EVP_PKEY_free(key);
      return ok ? 1 : 0;
    }
    case NID_pkcs8ShroudedKeyBag: {
      // Comes before the test for skipping keys, so options 5 (4 and 1) still decodes the
      // parameters while no key is written.
      if (options & 4) {
        const X509_ALGOR* alg = nullptr;
        const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
        if (shrouded) X509_SIG_get0(shrouded, &alg, nullptr);
        alg_print(out, alg);
      }
      if (options & 1) return 1;
      PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, password, passwordLength);
      if (!p8) return 0;
      EVP_PKEY* key = EVP_PKCS82PKEY(p8);
      PKCS8_PRIV_KEY_INFO_free(p8);
      int ok = key && PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, pemPassphrase);
      EVP_PKEY_free(key);
      return ok ? 1 : 0;
    }
    case NID_certBag: {
      if (options & 2) return 1;
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return 1;
      bool hasKeyId = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID) != nullptr;
      // With options 0x18 both filters apply: a certificate without the id stops here and one with
      // it stops at the next test, so none is written.
      if ((options & 8) && !hasKeyId) return 1;
      if ((options & 0x10) && hasKeyId) return 1;
      X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
      if (!cert) return 0;
      dump_cert_text(out, cert);
      int ok = PEM_write_bio_X509(out, cert);
      X509_free(cert);
      return ok ? 1 : 0;
    }
    case NID_safeContentsBag:
      return dump_certs_pkeys_bags(out, PKCS12_SAFEBAG_get0_safes(bag), password, passwordLength, options,
                                   pemPassphrase);
    default: {
      BIO* err = errorStream();
      if (err) {
        BIO_printf(err, "Warning unsupported bag type: ");
        i2a_ASN1_OBJECT(err, PKCS12_SAFEBAG_get0_type(bag));
        BIO_printf(err, "\n");
      }
      return 1;
    }
  }
}

// Calls dump_certs_pkeys_bag for the bags in order, and that function calls back here for nested
// contents. Text written before a failure stays in out.
int dump_certs_pkeys_bags(BIO* out, const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, int passwordLength,
                          int options, char* pemPassphrase) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i)
    if (!dump_certs_pkeys_bag(out, sk_PKCS12_SAFEBAG_value(bags, i), password, passwordLength, options, pemPassphrase))
      return 0;
  return 1;
}

// An encrypted part that cannot be unpacked, as with a wrong password, ends the listing with 0,
// while parts of other types are skipped. The loop's exits all lead to the release of the safes.
int dump_certs_keys_p12(BIO* out, PKCS12* p12, const char* password, int passwordLength, int options,
                        char* pemPassphrase) {
  STACK_OF(PKCS7)* safes = p12 ? PKCS12_unpack_authsafes(p12) : nullptr;
  if (!safes) return 0;
  int ok = 1;
  for (int i = 0; i < sk_PKCS7_num(safes) && ok; ++i) {
    PKCS7* safe = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    int type = OBJ_obj2nid(safe->type);
    if (type == NID_pkcs7_data) {
      bags = PKCS12_unpack_p7data(safe);
    } else if (type == NID_pkcs7_encrypted) {
      if (options & 4) alg_print(out, safe->d.encrypted->enc_data->algorithm);
      bags = PKCS12_unpack_p7encdata(safe, password, passwordLength);
    } else {
      continue;
    }
    if (!bags) {
      ok = 0;
      break;
    }
    ok = dump_certs_pkeys_bags(out, bags, password, passwordLength, options, pemPassphrase);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  return ok;
}
