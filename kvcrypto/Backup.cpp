/*
 * Encrypts files into PKCS #7 envelopes for one certificate and decrypts them through a PKCS #11
 * token. Both encoders load a certificate and hand over to encryptFor, which writes a precomputed
 * DER head and then the ciphertext block by block. Decoding runs the other way: BackupFile locates
 * the ciphertext's pieces, setUpDecryption finds the recipient and has kvDecodificaKey unwrap the
 * content key, and decryptPiece turns each piece into plaintext for the output. kvPKCS7_dataDecode
 * uses the same key set-up for a BIO chain. The token session comes from kvState() and has to be
 * initialized before any unwrapping; failures are logged and signalled by the return value.
 */
#include "Backup.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CertFields.h"
#include "CmsEnvelope.h"
#include "DerBlocks.h"
#include "FileDigest.h"
#include "KvState.h"
#include "AtomicFile.h"
#include "FileRead.h"
#include "kvcrypto.h"

namespace {

const size_t kBlock = 4096;
const size_t kIdField = 64;
const long kOneKiloBitKey = 128;

// The envelope's DER as the crypto library writes it without its encrypted
// content, followed by the header of an encryptedContent of `size` bytes: what
// precedes the ciphertext in the file. The encryptedContent is the last element
// of every enclosing structure.
bool envelopeHead(const std::string& der, unsigned long long size, std::string& head) {
  DerTlv ci, oid, x0, ed, version, recipients, eci;
  // Each read starts at its parent's contents or where the previous sibling ended, so only this
  // exact order of elements passes. The closing end comparisons prove that nothing follows
  // encryptedContentInfo at any level; otherwise ciphertext appended to the head would land inside
  // the wrong structure.
  if (!derReadTlv(der, 0, der.size(), 0x30, ci) || !derReadTlv(der, ci.start(), ci.end(), 0x06, oid) ||
      !derReadTlv(der, oid.end(), ci.end(), 0xA0, x0) || !derReadTlv(der, x0.start(), x0.end(), 0x30, ed) ||
      !derReadTlv(der, ed.start(), ed.end(), 0x02, version) ||
      !derReadTlv(der, version.end(), ed.end(), 0x31, recipients) ||
      !derReadTlv(der, recipients.end(), ed.end(), 0x30, eci) || eci.end() != ed.end() || ed.end() != x0.end() ||
      x0.end() != ci.end())
    return false;
  // Lengths are worked out from the inside outwards, because the size of each header depends on
  // the length it announces. For 4112 bytes of ciphertext the innermost header is 80 82 10 10,
  // four bytes, so content is 4116.
  unsigned long long content = derTlvSize(size);
  unsigned long long eciContents = eci.length + content;
  unsigned long long edContents = (eci.offset - ed.start()) + derTlvSize(eciContents);
  unsigned long long x0Contents = derTlvSize(edContents);
  unsigned long long ciContents = (oid.end() - oid.offset) + derTlvSize(x0Contents);
  // Only the headers of the enclosing structures are rebuilt with the larger lengths. The OID, the
  // version, the recipients and the contents of encryptedContentInfo are copied byte for byte, and
  // the ciphertext has to follow directly after the last header.
  head = derHeader(0x30, ciContents) + der.substr(oid.offset, oid.end() - oid.offset) + derHeader(0xA0, x0Contents) +
         derHeader(0x30, edContents) + der.substr(ed.start(), eci.offset - ed.start()) + derHeader(0x30, eciContents) +
         der.substr(eci.start(), eci.length) + derHeader(0x80, size);
  return true;
}

// Streams inFile, encrypted for the certificate, into outFile; 0 / -1.
int encryptFor(X509* cert, const char* inFile, const char* outFile, const char* logName, bool zeroCodes) {
  // With zeroCodes the error code is set to 0 on these failures; without it this lambda leaves the
  // code alone. Paths that have a code of their own do not go through here.
  auto fail = [&](const char* text) {
    logit(logName, text);
    if (zeroCodes) kvSetErr(0);
    return -1;
  };
  // The size taken from this descriptor fixes every length in the head before any plaintext is
  // read, which is why only a regular file will do.
  int in = inFile ? fileread::openRegular(inFile) : -1;
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in >= 0) ::close(in);
    logit(logName, "error BIO_read_filename");
    kvSetErr(0x90000008);
    return -1;
  }
  // Takes over the descriptor only after the checks above, whose failure path closes it itself, so
  // it is closed exactly once.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  if (!cipher) {
    logit(logName, "error EVP_aes_256_cbc");
    kvSetErr(0x90000041);
    return -1;
  }
  PKCS7* p7 = PKCS7_new();
  // Releases the chain and the envelope on every return. Both free functions accept null, so a
  // failure before the chain exists needs no special case.
  struct P7 {
    PKCS7* p;
    BIO* chain = nullptr;
    ~P7() {
      BIO_free_all(chain);
      PKCS7_free(p);
    }
  } owned{p7};
  // The type comes first because it creates the enveloped structure that the cipher is stored in
  // and the recipient is added to.
  if (!p7 || !PKCS7_set_type(p7, NID_pkcs7_enveloped) || !PKCS7_set_cipher(p7, cipher))
    return fail("error PKCS7_set_cipher");
  if (!PKCS7_add_recipient(p7, cert)) return fail("error PKCS7_add_recipient");
  // A fresh key and IV; the key is wrapped for the recipient here.
  owned.chain = PKCS7_dataInit(p7, nullptr);
  if (!owned.chain) return fail("error PKCS7_dataInit");
  // Given no BIO of its own, PKCS7_dataInit ends the chain in a memory BIO. The cipher stage
  // leaves its output there for drain to collect.
  BIO* sink = BIO_find_type(owned.chain, BIO_TYPE_MEM);
  unsigned char* der = nullptr;
  // Serialized only after PKCS7_dataInit, since that call fills in the wrapped key and the IV that
  // the head must carry.
  int derLength = i2d_PKCS7(p7, &der);
  std::string head;
  unsigned long long plain = static_cast<unsigned long long>(st.st_size);
  // A size that is a multiple of 16 gains a whole block: 0 gives 16, 15 gives 16, 16 gives 32 and
  // 4100 gives 4112.
  unsigned long long cipherLength = (plain / 16 + 1) * 16;  // PKCS #7 padding, always at least one byte
  bool ok = sink && derLength > 0 &&
            envelopeHead(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(derLength)), cipherLength, head);
  OPENSSL_free(der);
  if (!ok) return fail("error i2d_PKCS7_bio");

  // Opened only once the head is ready, so a failure while building the envelope does not touch
  // the output.
  AtomicFile out(outFile ? outFile : "");
  if (!out.open()) {
    logit(logName, zeroCodes ? "error BIO_write_filename" : "error write filename");
    kvSetErr(0x90000007);
    return -1;
  }
  unsigned long long written = 0;
  // Moves the pending ciphertext to the file and empties the memory BIO after each block, so
  // memory use does not grow with the file. The running total in written is compared with the
  // announced length at the end.
  auto drain = [&]() {
    char* p = nullptr;
    long n = BIO_get_mem_data(sink, &p);
    if (n > 0) {
      if (!out.write(p, static_cast<size_t>(n))) return false;
      written += static_cast<unsigned long long>(n);
    }
    (void)BIO_reset(sink);
    return true;
  };
  ok = out.write(head.data(), head.size());
  std::vector<unsigned char> buffer(kBlock);
  unsigned long long read = 0;
  // The loop is skipped when writing the head failed. An interrupted read is repeated, 0 marks the
  // end of the file, and a negative result clears ok.
  while (ok) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    read += static_cast<unsigned long long>(n);
    ok = BIO_write(owned.chain, buffer.data(), static_cast<int>(n)) == n && drain();
  }
  // The head already announces a length derived from plain. A file that grew or shrank while it
  // was being read would not match it, so the output is given up without a commit.
  if (!ok || read != plain) {
    logit(logName, "error PKCS7_dataFinal");
    kvSetErr(0x90000008);
    return -1;
  }
  // The flush makes the cipher stage emit its last padded block, so one more drain is needed
  // before the totals can agree. An input of 4100 bytes must have produced 4112.
  if (BIO_flush(owned.chain) != 1 || !drain() || written != cipherLength) return fail("error PKCS7_dataFinal");
  if (!out.commit()) {
    logit(logName, "error i2d_PKCS7_bio");
    kvSetErr(0x90000007);
    return -1;
  }
  return 0;
}

// Chooses the recipient by the certificate's issuer and serial, unwraps the
// content key on the token and sets ctx up for decryption. false with the code
// set.
bool setUpDecryption(PKCS7* p7, EVP_PKEY* publicKey, X509* cert, const char* ckaid, EVP_CIPHER_CTX* ctx) {
  // Every refusal reports 0x90000042, even after kvDecodificaKey has reported a more specific code
  // of its own.
  auto refuse = [] {
    logit("kvPKCS7_dataDecode", "ERR_ENCR_DATA_DECODE");
    kvSetErr(0x90000042);
    return false;
  };
  if (!p7 || !publicKey || !cert || !ctx) return refuse();
  STACK_OF(PKCS7_RECIP_INFO)* recipients = nullptr;
  X509_ALGOR* algorithm = nullptr;
  int type = OBJ_obj2nid(p7->type);
  if (type == NID_pkcs7_enveloped && p7->d.enveloped && p7->d.enveloped->enc_data) {
    recipients = p7->d.enveloped->recipientinfo;
    algorithm = p7->d.enveloped->enc_data->algorithm;
  } else if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped &&
             p7->d.signed_and_enveloped->enc_data) {
    recipients = p7->d.signed_and_enveloped->recipientinfo;
    algorithm = p7->d.signed_and_enveloped->enc_data->algorithm;
  }
  // Any other content type, or an envelope without its encrypted content information, leaves
  // algorithm null and is refused here, before the recipients are walked.
  const EVP_CIPHER* cipher = algorithm ? EVP_get_cipherbyobj(algorithm->algorithm) : nullptr;
  if (!cipher) return refuse();
  PKCS7_RECIP_INFO* ri = nullptr;
  // Issuer and serial must both match, since a serial number is unique only within its issuer. The
  // first match ends the search.
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(recipients) && !ri; ++i) {
    PKCS7_RECIP_INFO* candidate = sk_PKCS7_RECIP_INFO_value(recipients, i);
    if (candidate->issuer_and_serial &&
        X509_NAME_cmp(candidate->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0 &&
        ASN1_INTEGER_cmp(candidate->issuer_and_serial->serial, X509_get0_serialNumber(cert)) == 0)
      ri = candidate;
  }
  if (!ri || !ri->enc_key) return refuse();
  // The 10 spare bytes mirror the capacity that kvEVP_PKEY_decrypt passes on, so the two must
  // change together or the token could be told of more room than there is. A 2048-bit key gives
  // 256 + 10 = 266.
  std::vector<unsigned char> key(static_cast<size_t>(EVP_PKEY_get_size(publicKey)) + 10);
  int keyLength = kvEVP_PKEY_decrypt(key.data(), ri->enc_key->data, ri->enc_key->length, publicKey, ckaid);
  if (keyLength < 1) return refuse();
  // The order matters: the cipher gives the context its IV size and default key length, the
  // algorithm parameters then supply the IV, and the key length is adjusted if the unwrapped key
  // differs. The key goes in last, with null for cipher and IV so that both stay as set.
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, 0) == 1 &&
            EVP_CIPHER_asn1_to_param(ctx, algorithm->parameter) > 0 &&
            (keyLength == EVP_CIPHER_CTX_get_key_length(ctx) || EVP_CIPHER_CTX_set_key_length(ctx, keyLength) == 1) &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 0) == 1;
  // Wiped on success and failure alike; the context has taken in the key by now and no longer
  // needs this buffer.
  OPENSSL_cleanse(key.data(), key.size());
  return ok || refuse();
}

// An enveloped-data file opened without reading its encrypted content: the
// envelope without it (for the recipients and the algorithm) and where the
// ciphertext's pieces lie.
class BackupFile {
 public:
  ~BackupFile() {
    PKCS7_free(p7);
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
  }
  // 0 read; 0x90000008 cannot open; 0x90000006 not an envelope.
  unsigned long long read(const char* path) {
    fd = path ? fileread::openRegular(path) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0x90000008;
    // The file is first tried as it stands. If that fails it is decoded from base64 into a
    // temporary file, which is then parsed in its place.
    if (parse()) return 0;
    ::close(fd);
    // Reset so that the destructor does not close the same number again if the fallback fails
    // before a new file is opened.
    fd = -1;
    temp = kvenv::makeTempFile();
    // The name is already in temp when decoding starts, so the destructor removes the temporary
    // file even if decoding fails.
    if (temp.empty() || kvFileToBase64(path, temp.c_str(), "d") != 0) return 0x90000006;
    fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && parse() ? 0 : 0x90000006;
  }

  PKCS7* p7 = nullptr;
  // Offsets into fd, which may be the decoded temporary file and not the path given to read, so
  // the two must be used together.
  kvenv::Pieces content;
  int fd = -1;

 private:
  // Fills content and p7 from the current descriptor. It can run twice on one object, hence the
  // release of an earlier p7 before the new one is stored.
  bool parse() {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    kvenv::EnvelopedLayout l;
    if (!kvenv::readEnvelopedLayout(kvenv::BerReader(fd, static_cast<uint64_t>(st.st_size)), l)) return false;
    content = std::move(l.content);
    // d2i_PKCS7 advances the pointer it is given, so it works on this separate one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(l.skeleton.data());
    PKCS7_free(p7);
    p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(l.skeleton.size()));
    return p7 != nullptr && OBJ_obj2nid(p7->type) == NID_pkcs7_enveloped;
  }
  std::string temp;
};

// Context that BerReader::stream passes to decryptPiece. The callback can only answer false, so
// writeFailed records whether the output or the decryption was at fault.
struct DecryptSink {
  EVP_CIPHER_CTX* ctx;
  AtomicFile* out;
  std::vector<unsigned char> buffer;
  bool writeFailed = false;
};

bool decryptPiece(void* context, const unsigned char* p, size_t n) {
  DecryptSink* s = static_cast<DecryptSink*>(context);
  // An update can return up to one block more than it was given, because bytes held back from the
  // previous piece come out with it. The buffer only grows, so later pieces reuse it.
  if (s->buffer.size() < n + 32) s->buffer.resize(n + 32);
  int got = 0;
  if (EVP_DecryptUpdate(s->ctx, s->buffer.data(), &got, p, static_cast<int>(n)) != 1) return false;
  // A piece too short to complete a block yields nothing yet; its bytes wait in the context for
  // the next call.
  if (got > 0 && !s->out->write(s->buffer.data(), static_cast<size_t>(got))) {
    s->writeFailed = true;
    return false;
  }
  return true;
}

}  // namespace

// DER is tried first and PEM second. Passing false as zeroCodes means that envelope failures in
// encryptFor do not reset the error code, unlike in kvEncodeHID_AES.
int kvEncodeCert_AES(const char* inFile, const char* outFile, const char* certificateFile) {
  X509* cert = load_cert(nullptr, certificateFile, KV_FORMAT_DER, nullptr, nullptr, nullptr);
  if (!cert) cert = load_cert(nullptr, certificateFile, KV_FORMAT_PEM, nullptr, nullptr, nullptr);
  if (!cert) {
    logit("kvEncodeCert_AES", "certificate not loaded");
    kvSetErr(0x9000003F);
    return -1;
  }
  int rc = encryptFor(cert, inFile, outFile, "kvEncodeCert_AES", false);
  X509_free(cert);
  return rc;
}

int kvEncodeHID_AES(const char* inFile, const char* outFile, const char* certificatePem, int certificateLength) {
  // PEM only; nothing is created before the certificate has been read.
  BIO* bio = certificatePem && certificateLength > 0 ? BIO_new_mem_buf(certificatePem, certificateLength) : nullptr;
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!cert) {
    logit("kvEncodeHID_AES", "error load_cert");
    kvSetErr(0x9000001B);
    return -1;
  }
  int rc = encryptFor(cert, inFile, outFile, "kvEncodeHID_AES", true);
  X509_free(cert);
  return rc;
}

// The caller must supply at least 128 readable bytes, because the length is assumed and not
// checked.
int kvDecodificaKey(const unsigned char* wrappedKey, unsigned char* out, long outCapacity, const char* ckaid) {
  return kvDecodificaKey(wrappedKey, kOneKiloBitKey, out, outCapacity, ckaid);
}

int kvDecodificaKey(const unsigned char* wrappedKey, long wrappedLength, unsigned char* out, long outCapacity,
                    const char* ckaid) {
  const char* name = "kvDecodificaKey";
  KvState& s = kvState();
  if (!s.p) {
    kvSetErr(KVE_NOT_INITIALIZED);
    return -1;
  }
  // The identifier goes into a 64-byte field with its terminator.
  if (!wrappedKey || wrappedLength <= 0 || !out || outCapacity <= 0 || !ckaid || std::strlen(ckaid) >= kIdField) {
    logit(name, "ERR_BAD_ARGUMENT");
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  char id[kIdField] = {0};
  std::memcpy(id, ckaid, std::strlen(ckaid));
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  // CKA_ID is matched against the characters of ckaid as they are, without hex decoding and
  // without the terminator. The zero-filled array makes strlen(id) equal the length of ckaid.
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id, std::strlen(id)}};
  auto failed = [&](const char* text, CK_RV rv) {
    logit(name, text);
    kvSetErr(rv);
    return -1;
  };
  CK_RV rv = s.p->C_FindObjectsInit(s.hSession, search, 2);
  if (rv != CKR_OK) return failed("C_FindObjectsInit error", rv);
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG count = 0;
  // Asks for a single handle, so the first private key with this identifier is used even if
  // several match.
  rv = s.p->C_FindObjects(s.hSession, &key, 1, &count);
  if (rv != CKR_OK) {
    // A session holds one active search at a time. Leaving it open would make the next
    // C_FindObjectsInit fail.
    s.p->C_FindObjectsFinal(s.hSession);
    return failed("C_FindObjects error", rv);
  }
  rv = s.p->C_FindObjectsFinal(s.hSession);
  if (rv != CKR_OK) return failed("C_FindObjectsFinal error", rv);
  // An absent key is not a token error, as the search itself returned CKR_OK, so the code is 0.
  if (count == 0) return failed("(hKey==NULL)", 0);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  rv = s.p->C_DecryptInit(s.hSession, &mechanism, key);
  if (rv != CKR_OK) return failed("C_DecryptInit error", rv);
  // Holds the capacity of out on entry to C_Decrypt and the length of the unwrapped key
  // afterwards.
  CK_ULONG length = static_cast<CK_ULONG>(outCapacity);
  rv = s.p->C_Decrypt(s.hSession, const_cast<unsigned char*>(wrappedKey), static_cast<CK_ULONG>(wrappedLength), out,
                      &length);
  if (rv == CKR_BUFFER_TOO_SMALL) {
    // The operation is still active: end it, so that the next one can start.
    std::vector<unsigned char> scratch(length + 1);
    // The token has put the size it needs into length, so this second call can complete and end
    // the operation. The extra byte keeps the buffer pointer from being null, which would only ask
    // for the size again. The result is wiped, since the caller's buffer cannot take it.
    CK_ULONG n = static_cast<CK_ULONG>(scratch.size());
    s.p->C_Decrypt(s.hSession, const_cast<unsigned char*>(wrappedKey), static_cast<CK_ULONG>(wrappedLength),
                   scratch.data(), &n);
    OPENSSL_cleanse(scratch.data(), scratch.size());
    return failed("C_Decrypt error CKR_BUFFER_TOO_SMALL", 0x150);
  }
  if (rv != CKR_OK) return failed("C_Decrypt error", rv);
  return static_cast<int>(length);
}

int kvEVP_PKEY_decrypt(unsigned char* out, const unsigned char* wrappedKey, int wrappedLength, EVP_PKEY* publicKey,
                       const char* ckaid) {
  if (!publicKey) return -1;
  return kvDecodificaKey(wrappedKey, wrappedLength, out, EVP_PKEY_get_size(publicKey) + 10, ckaid);
}

// On success the caller owns the chain, and freeing all of it also frees dataSource; on failure
// dataSource stays with the caller. Embedded content is read in place, not copied, so p7 must
// outlive a chain built on it.
BIO* kvPKCS7_dataDecode(PKCS7* p7, EVP_PKEY* publicKey, BIO* dataSource, X509* certificate, const char* ckaid) {
  if (!p7) return nullptr;
  int type = OBJ_obj2nid(p7->type);
  if (type == NID_pkcs7_signed) {
    // No decryption: a digest stage per digest algorithm over the content.
    BIO* chain = nullptr;
    STACK_OF(X509_ALGOR)* algorithms = p7->d.sign ? p7->d.sign->md_algs : nullptr;
    for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
      const EVP_MD* md = EVP_get_digestbyobj(sk_X509_ALGOR_value(algorithms, i)->algorithm);
      BIO* stage = md ? BIO_new(BIO_f_md()) : nullptr;
      // The new stage is not linked yet, so it is freed separately from the stages already
      // chained.
      if (!stage || BIO_set_md(stage, md) != 1) {
        BIO_free(stage);
        BIO_free_all(chain);
        return nullptr;
      }
      chain = chain ? BIO_push(chain, stage) : stage;
    }
    BIO* source = dataSource;
    ASN1_OCTET_STRING* data =
        p7->d.sign && p7->d.sign->contents && OBJ_obj2nid(p7->d.sign->contents->type) == NID_pkcs7_data
            ? p7->d.sign->contents->d.data
            : nullptr;
    if (!source) source = data ? BIO_new_mem_buf(data->data, data->length) : BIO_new(BIO_s_mem());
    if (!source) {
      BIO_free_all(chain);
      return nullptr;
    }
    return chain ? BIO_push(chain, source) : source;
  }
  if (type != NID_pkcs7_enveloped && type != NID_pkcs7_signedAndEnveloped) return nullptr;
  BIO* stage = BIO_new(BIO_f_cipher());
  EVP_CIPHER_CTX* ctx = nullptr;
  // The context belongs to the cipher stage, so it is set up in place and goes away with the
  // stage.
  if (!stage || BIO_get_cipher_ctx(stage, &ctx) != 1 || !setUpDecryption(p7, publicKey, certificate, ckaid, ctx)) {
    BIO_free(stage);
    return nullptr;
  }
  BIO* source = dataSource;
  if (!source) {
    // setUpDecryption succeeded, so the outer enc_data exists here; the ciphertext inside it may
    // still be absent, and an empty memory BIO then takes its place.
    ASN1_OCTET_STRING* encrypted = type == NID_pkcs7_enveloped ? p7->d.enveloped->enc_data->enc_data
                                                               : p7->d.signed_and_enveloped->enc_data->enc_data;
    source =
        encrypted && encrypted->length > 0 ? BIO_new_mem_buf(encrypted->data, encrypted->length) : BIO_new(BIO_s_mem());
  }
  if (!source) {
    BIO_free(stage);
    return nullptr;
  }
  return BIO_push(stage, source);
}

int kvDecodeSC(const char* inFile, const char* outFile, const char*, const char* certificatePem, int certificateLength,
               const char* ckaid) {
  const char* name = "kvDecodeSC";
  BIO* bio = certificatePem && certificateLength > 0 ? BIO_new_mem_buf(certificatePem, certificateLength) : nullptr;
  if (!bio) {
    logit(name, "error BIO_new_mem_buf");
    kvSetErr(KVE_BIO_NEW);
    return 1;
  }
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) {
    logit(name, "error PEM_read_bio_X509");
    kvSetErr(KVE_CERT_READ);
    return 1;
  }
  struct CertOwner {
    X509* c;
    ~CertOwner() { X509_free(c); }
  } owner{cert};
  BackupFile backup;
  unsigned long long code = backup.read(inFile);
  if (code) {
    logit(name, code == 0x90000008 ? "error BIO_read_filename" : "error d2i_PKCS7_bio");
    kvSetErr(code);
    return 1;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  struct CtxOwner {
    EVP_CIPHER_CTX* c;
    ~CtxOwner() { EVP_CIPHER_CTX_free(c); }
  } ctxOwner{ctx};
  // The public key only gives the buffer size; the private key is found on the token by ckaid. A
  // null ctx is refused in there too.
  if (!setUpDecryption(backup.p7, X509_get0_pubkey(cert), cert, ckaid, ctx)) {
    logit(name, "error kvPKCS7_dataDecode");
    kvSetErr(0x90000042);
    return 1;
  }
  // The plaintext goes beside the output and replaces it only once the last
  // block has been checked: a failure leaves no partial plaintext, and an output
  // named like the input never destroys the backup.
  AtomicFile out(outFile ? outFile : "");
  if (!out.open()) {
    logit(name, "error BIO_new_file");
    kvSetErr(KVE_BIO_NEW);
    return 1;
  }
  DecryptSink sink{ctx, &out, {}};
  // The size can be 0 because stream works from the absolute offsets in content and does not
  // consult it.
  kvenv::BerReader reader(backup.fd, 0);
  bool ok = reader.stream(backup.content, decryptPiece, &sink);
  if (ok) {
    unsigned char last[64];
    int n = 0;
    // The last block is held back until now because it carries the padding. With 4112 bytes of
    // ciphertext the pieces yield 4096 bytes and this call the remaining 4.
    ok = EVP_DecryptFinal_ex(ctx, last, &n) == 1;
    if (ok && n > 0 && !out.write(last, static_cast<size_t>(n))) ok = !(sink.writeFailed = true);
  }
  if (!ok || !out.commit()) {
    // If ok is still true, the commit was what failed, which counts as a write error like
    // writeFailed. Anything else, including a failed read of the ciphertext, is reported as a
    // decoding error.
    bool writing = sink.writeFailed || ok;
    logit(name, writing ? "error BIO_write" : "error kvPKCS7_dataDecode");
    kvSetErr(writing ? 0x90000007 : 0x90000042);
    return 1;
  }
  return 0;
}
