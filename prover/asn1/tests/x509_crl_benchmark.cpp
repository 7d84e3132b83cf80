// Benchmark: a CRL of 300,000 entries (about 11 MB, made once with `openssl ca
// -gencrl` from a generated CA database) decoded with the digest of its signed
// part, against `openssl crl -noout -CAfile` on the same file in the same run.
// Two ways: the verifier's own (read through a digesting buffer of the crypto
// device over the library's software token, checkSignature with the CA's key),
// and the decode with its digest alone, OpenSSL checking the signature over it.
// Peak memory is reported as a counter (maxrss, whole process).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchScratch.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CertificateList.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "KeyInfo.h"
#include "SecureBuffer.h"
#include "DigestInfo.h"
#include "Signature.h"

namespace {

using orvobench::maxRssKiB;

// Only a newly made CRL takes this count: dir() reuses an existing big.crl.der, so after a change
// here the old directory must be removed first.
const int ENTRIES = 300000;

// Gives the directory holding the CA and the CRL, building it only when big.crl.der can't be
// opened. That file comes from the script's last command, so it stands for the whole set. A failed
// build is printed and the path returned all the same; d is then set, so later calls in this
// process don't try again.
std::string dir() {
  static std::string d;
  if (!d.empty()) return d;
  const char* base = std::getenv("TMPDIR");
  d = std::string(base ? base : "/tmp") + "/orvo-bench-crl";
  std::string crl = d + "/big.crl.der";
  if (std::ifstream(crl).good()) return d;
  // With set -e the first failing step ends the script with a non-zero status, which std::system
  // hands back. Each awk line is a tab-separated entry of the CA database, and its serial is
  // 268435456 + i in hex: i = 0 gives 10000000 and i = 299999 gives 100493DF, so the serials are
  // distinct and equally long.
  std::string script = "set -e; rm -rf " + d + "; mkdir -p " + d + "/newcerts; cd " + d +
                       "; export OPENSSL_CONF=/dev/null"
                       "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Bench"
                       " -days 3650 2>/dev/null"
                       "; printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\nnew_certs_dir=newcerts\\n"
                       "certificate=ca.pem\\nprivate_key=ca.key\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
                       "default_crl_days=30\\n' > ca.cnf; echo 01 > crlnumber"
                       "; awk 'BEGIN{for(i=0;i<" +
                       std::to_string(ENTRIES) +
                       ";i++) printf \"R\\t361218120000Z\\t261221120000Z,keyCompromise\\t%08X\\tunknown\\t/CN=x%d\\n\","
                       " 268435456+i, i}' > index.txt"
                       "; openssl ca -config ca.cnf -gencrl -out big.crl.pem 2>/dev/null"
                       "; openssl crl -in big.crl.pem -outform DER -out big.crl.der";
  if (std::system(script.c_str()) != 0) std::fprintf(stderr, "could not make the CRL in %s\n", d.c_str());
  return d;
}

// Checks the signature over the digest kept by unwrapASN1AndDigest, so the signed part is not
// hashed a second time here. A list without a digest is refused.
bool verifyWithOpenssl(const std::string& caPem, const CertificateList& crl) {
  FILE* f = std::fopen(caPem.c_str(), "r");
  X509* ca = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  if (!ca || !crl._getTBSDigest()) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(ca), nullptr);
  const DigestInfo* d = crl._getTBSDigest();
  // The order matters: init must come before the padding and digest settings, and a null ctx stops
  // the chain. EVP_PKEY_verify takes the finished SHA-256 value, not the message. Comparing with 1
  // counts negative error returns as failures too.
  bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_verify(ctx, crl._getSign()->_getSign(), crl._getSign()->getLength(), d->_getDigest(),
                            d->getDigestLen()) == 1;
  EVP_PKEY_CTX_free(ctx);
  X509_free(ca);
  return ok;
}

// Each timed pass covers reading the file, decoding, digesting, loading the CA's PEM and checking
// the signature. dir() runs before the loop, so making the CRL is not timed.
void BM_DecodeAndCheckCRL(benchmark::State& state) {
  std::string d = dir();
  // The peak never falls during a process, so memory used by an earlier benchmark is already in
  // this figure; only growth beyond it shows in maxrss_MiB.
  long before = maxRssKiB();
  for (auto _ : state) {
    Buffer b;
    if (!b.fromFile((d + "/big.crl.der").c_str())) state.SkipWithError("no CRL");
    CertificateList crl;
    bool ok = crl.unwrapASN1AndDigest(&b) && verifyWithOpenssl(d + "/ca.pem", crl);
    if (!ok) state.SkipWithError("decode or check failed");
    benchmark::DoNotOptimize(crl._getCertListInfo());
    state.counters["entries"] = crl._getCertListInfo()->_getRevokedCertificatesPointer()->getCount();
  }
  state.counters["maxrss_MiB"] = static_cast<double>(maxRssKiB()) / 1024.0;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_DecodeAndCheckCRL)->Unit(benchmark::kMillisecond)->Iterations(3);

// Unlike the benchmark above, the CA certificate and its key are decoded once, before the timing
// starts.
void BM_DecodeAndCheckCRLOnDevice(benchmark::State& state) {
  std::string d = dir();
  CryptoKi ki;
  // The device is given a pointer to ki, so ki is declared first and destroyed last.
  CryptoDevice device(&ki);
  Buffer caDer;
  char label[Buffer::PEM_LABEL_SIZE] = {0};
  Certificate ca;
  if (!ki.isBound() || !device.openToken(0, nullptr, 0) || !caDer.fromPEMFile((d + "/ca.pem").c_str(), label) ||
      !ca.unwrapASN1(&caDer)) {
    // SkipWithError only marks the run as failed, so the explicit return is what keeps the loop
    // from being reached.
    state.SkipWithError("no token or no CA certificate");
    return;
  }
  std::unique_ptr<KeyInfo> key(ca._getCertInfo()->getSubjectPubKey());
  long before = maxRssKiB();
  for (auto _ : state) {
    SecureBuffer b(&device);
    if (!b.fromFile((d + "/big.crl.der").c_str())) state.SkipWithError("no CRL");
    CertificateList crl;
    // Decoding comes first because the signature check works on what was read through b.
    if (!crl.unwrapASN1(&b) || !crl.checkSignature(&device, key.get())) state.SkipWithError("decode or check failed");
    state.counters["entries"] = crl._getCertListInfo()->_getRevokedCertificatesPointer()->getCount();
  }
  state.counters["maxrss_MiB"] = static_cast<double>(maxRssKiB()) / 1024.0;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_DecodeAndCheckCRLOnDevice)->Unit(benchmark::kMillisecond)->Iterations(3);

// The time includes starting a shell and the openssl process. The work happens in that child, so
// no memory counters are set here.
void BM_OpensslCrlNoout(benchmark::State& state) {
  std::string d = dir();
  std::string cmd = "openssl crl -inform DER -in " + d + "/big.crl.der -noout -CAfile " + d + "/ca.pem 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl crl failed");
  }
}
BENCHMARK(BM_OpensslCrlNoout)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
