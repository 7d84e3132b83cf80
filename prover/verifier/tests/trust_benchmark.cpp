// Benchmarks of the trust store, each beside its openssl reference in one run:
//  - the 300,000-entry CRL of the CRL benchmark fetched from the scripted HTTP
//    server by searchCRL, a serial looked up, against `openssl crl -noout
//    -CAfile ca.pem -in FILE` (peak memory: ours for the process, openssl's
//    for its child), then 10,000 lookups in the stored CRL and a cache load;
//  - a 512-entry CA list loaded plus one verify without status checks, against
//    `openssl verify -CAfile` with the same 512 certificates, and a further verify;
//  - a CA list file whose one entry holds 100,000 certificates (made by
//    make-crafted-inputs.sh): refused from the headers, before any certificate
//    is decoded (peak memory of the process).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchScratch.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DistributionPoint.h"
#include "PeerProcess.h"
#include "trust/CACache.h"
#include "trust/CertVerifier.h"

namespace {

using orvobench::maxRssKiB;

// Serials for indices 0 to 299999 are in the CRL, so each index passed to listed() must stay below
// this.
const int ENTRIES = 300000;

// Created on first use and shared by the benchmarks, which hand files to one another through it.
orvobench::ScratchDir& scratch() {
  static orvobench::ScratchDir d;
  return d;
}

// The device keeps a pointer to ki, so ki must stay declared first: members are built in that
// order and destroyed in reverse.
struct Env {
  CryptoKi ki;
  CryptoDevice device{&ki};
  Env() { device.openToken(0, nullptr, 0); }
};

Env& env() {
  static Env e;
  return e;
}

// The big CRL and its CA, made once (the same recipe as the CRL benchmark).
std::string crlDir() {
  // The path is kept after the first call, so the costly recipe runs once per process. Callers
  // fetch it before their timed loop.
  static std::string d;
  if (!d.empty()) return d;
  d = scratch().file("crl");
  // The awk step writes revoked entries straight into the index of openssl ca, so the CRL gets its
  // 300,000 serials without a certificate being issued for each. Numbering starts at 268435456,
  // hexadecimal 10000000, which makes each serial eight digits long.
  std::string script = "set -e; mkdir -p " + d + "/newcerts; cd " + d +
                       "; export OPENSSL_CONF=/dev/null"
                       "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Bench"
                       " -days 3650 -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
                       "; openssl x509 -in ca.pem -outform DER -out ca.der"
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

// Runs the HTTP server for as long as the object lives. The server reports its port through a
// file, and port stays 0 if none appears, which callers must check before using url().
class Peer {
 public:
  Peer() {
    std::string d = crlDir();
    std::string script = std::string(ORVO_BENCH_SOURCE_DIR) + "/tests/peers/http_server.py";
    // Each Peer uses the same directory, so a port file left by an earlier one would be read as
    // the new server's port.
    unlink((d + "/port").c_str());
    process.reset(new orvotest::Process({"python3", script, d + "/port", d + "/requests.log", d}, d + "/server.out"));
    // Waits at most 250 times 20 ms, about five seconds. A missing or still empty file leaves port
    // at 0 and the loop tries again.
    for (int i = 0; i < 250 && !port; ++i) {
      std::ifstream in(d + "/port");
      if (!(in >> port)) port = 0;
      if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/file/big.crl.der"; }
  int port = 0;
  std::unique_ptr<orvotest::Process> process;
};

// Encodes the name by hand as DER: the URI under tag 0x86, wrapped in the fullName tag 0xA0. Both
// lengths are single bytes, valid only up to 127, so the URL may have at most 125 characters. With
// a five-digit port it has 39, giving lengths 39 and 41.
std::unique_ptr<DistributionPointName> point(const std::string& u) {
  std::string names = std::string(1, char(0x86)) + char(u.size()) + u;
  std::string e = std::string(1, char(0xA0)) + char(names.size()) + names;
  Buffer b;
  b.fromByteArray(reinterpret_cast<const unsigned char*>(e.data()), static_cast<unsigned int>(e.size()));
  std::unique_ptr<DistributionPointName> p(new DistributionPointName());
  p->unwrapASN1(&b);
  return p;
}

// A serial listed in the CRL: 268435456 + i as upper-case hexadecimal.
std::string listed(int i) {
  // For example, i = 123456 gives 1001E240. Eight digits and the terminator fit easily.
  char s[16];
  std::snprintf(s, sizeof s, "%08X", 268435456 + i);
  return s;
}

void BM_SearchCRLFetchedOverHTTP(benchmark::State& state) {
  Peer peer;
  if (!peer.port) {
    state.SkipWithError("no http_server.py");
    return;
  }
  CACache cache(&env().device);
  // The store is static, shared by all CACache objects, so each benchmark starts it afresh before
  // adding its own certificates.
  CACache::init();
  cache.addCACert((crlDir() + "/ca.der").c_str());
  CACache::setDownloadCRL(3);  // fetched at every search
  std::unique_ptr<DistributionPointName> p = point(peer.url());
  for (auto _ : state) {
    if (!cache.searchCRL(p.get(), 0, listed(123456).c_str())) state.SkipWithError("serial not found");
  }
  // This is the high-water mark of the whole process, so setup and earlier benchmarks count too.
  state.counters["maxrss_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF)) / 1024.0;
  // The download mode is static as well; setting it to 2 keeps mode 3 from carrying over into
  // later benchmarks.
  CACache::setDownloadCRL(2);
}
BENCHMARK(BM_SearchCRLFetchedOverHTTP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpensslCrlNoout(benchmark::State& state) {
  std::string d = crlDir();
  std::string cmd = "openssl crl -inform DER -in " + d + "/big.crl.der -noout -CAfile " + d + "/ca.pem 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl crl failed");
  }
  state.counters["child_maxrss_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_CHILDREN)) / 1024.0;
}
BENCHMARK(BM_OpensslCrlNoout)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TenThousandLookups(benchmark::State& state) {
  Peer peer;
  CACache cache(&env().device);
  CACache::init();
  cache.addCACert((crlDir() + "/ca.der").c_str());
  CACache::setDownloadCRL(1);  // fetched once, then used as it is
  std::unique_ptr<DistributionPointName> p = point(peer.url());
  // This search makes the one download before timing starts. Its result is ignored because serial
  // 01 is not in the CRL.
  cache.searchCRL(p.get(), 0, "01");
  for (auto _ : state) {
    int found = 0;
    // The step of 29 spreads the lookups over nearly the whole CRL: the last index is 9999 * 29 =
    // 289971, still below ENTRIES, so all 10,000 must be found.
    for (int i = 0; i < 10000; ++i) found += cache.searchCRL(p.get(), 0, listed(i * 29).c_str()) ? 1 : 0;
    if (found != 10000) state.SkipWithError("serials not found");
  }
  std::string f = scratch().file("crlCache");
  // BM_LoadCRLCache reads this file, so this benchmark has to run before it in the same process.
  cache.saveCRLCache(f.c_str());
  CACache::setDownloadCRL(2);
}
BENCHMARK(BM_TenThousandLookups)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadCRLCache(benchmark::State& state) {
  std::string f = scratch().file("crlCache");
  CACache cache(&env().device);
  for (auto _ : state) {
    // Starting afresh in each round makes the expected count of 1 the result of that round's load
    // alone.
    CACache::init();
    if (!cache.loadCRLCache(f.c_str()) || CACache::getCRLCacheMax() != 1) state.SkipWithError("no cache");
  }
}
BENCHMARK(BM_LoadCRLCache)->Unit(benchmark::kMillisecond)->Iterations(3);

// 512 CA certificates of one key (distinct names), the leaf issued by the last.
std::string caDir() {
  static std::string d;
  if (!d.empty()) return d;
  d = scratch().file("ca512");
  // One key serves all 512 certificates, which saves generating 511 more; only names and serials
  // differ. The leaf comes from ca512.pem, the last one appended to all.pem.
  std::string script = "set -e; mkdir -p " + d + "; cd " + d +
                       "; export OPENSSL_CONF=/dev/null; openssl genrsa -out k 2048 2>/dev/null; : > all.pem"
                       "; for i in $(seq 1 512); do openssl req -x509 -key k -subj \"/O=Bench/CN=CA $i\" -days 3650"
                       " -addext keyUsage=critical,keyCertSign,cRLSign -set_serial $i -out ca$i.pem 2>/dev/null;"
                       " cat ca$i.pem >> all.pem; done"
                       "; openssl req -new -newkey rsa:2048 -nodes -keyout l.key -subj /CN=Leaf -out l.csr 2>/dev/null"
                       "; openssl x509 -req -in l.csr -CA ca512.pem -CAkey k -set_serial 9999 -days 365 -out leaf.pem"
                       " 2>/dev/null; openssl x509 -in leaf.pem -outform DER -out leaf.der";
  if (std::system(script.c_str()) != 0) std::fprintf(stderr, "could not make the CA list in %s\n", d.c_str());
  CACache cache(&env().device);
  // Converts the PEM bundle to the library's own list file. The store is started afresh so that
  // only these 512 are saved, and it stays filled afterwards, so callers call init() again after
  // caDir().
  CACache::init();
  cache.initCACertListPEM((d + "/all.pem").c_str());
  cache.saveCACertList((d + "/caCertsList").c_str());
  return d;
}

void BM_LoadCAListAndVerify(benchmark::State& state) {
  std::string d = caDir();
  Buffer b;
  b.fromFile((d + "/leaf.der").c_str());
  Certificate leaf;
  // The leaf is decoded once, outside the loop, so the timing covers only the list load and the
  // verify.
  leaf.unwrapASN1AndDigest(&b);
  CACache cache(&env().device);
  CertVerifier verifier(&env().device, &cache);
  verifier.setCheckCRL(0);
  verifier.setCheckCACRL(0);
  for (auto _ : state) {
    CACache::init();
    // The count is checked before verifying, so a list that loaded only in part ends as an error
    // and not as a faster time.
    if (!cache.loadCACertList((d + "/caCertsList").c_str()) || CACache::getCACertListMax() != 512 ||
        !verifier.verify(&leaf))
      state.SkipWithError("load or verify failed");
  }
}
BENCHMARK(BM_LoadCAListAndVerify)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FurtherVerify(benchmark::State& state) {
  std::string d = caDir();
  Buffer b;
  b.fromFile((d + "/leaf.der").c_str());
  Certificate leaf;
  leaf.unwrapASN1AndDigest(&b);
  CACache cache(&env().device);
  CACache::init();
  // Loading happens before the loop here, unlike in BM_LoadCAListAndVerify, so only the verify is
  // timed.
  cache.loadCACertList((d + "/caCertsList").c_str());
  CertVerifier verifier(&env().device, &cache);
  verifier.setCheckCRL(0);
  verifier.setCheckCACRL(0);
  for (auto _ : state) {
    if (!verifier.verify(&leaf)) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_FurtherVerify)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpensslVerify512(benchmark::State& state) {
  std::string d = caDir();
  // Every round starts a new process that reads the 512 certificates again, which is why it is set
  // beside the load plus verify and not the further verify.
  std::string cmd = "openssl verify -CAfile " + d + "/all.pem " + d + "/leaf.pem >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl verify failed");
  }
}
BENCHMARK(BM_OpensslVerify512)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadCAListEntryOf100000(benchmark::State& state) {
  std::string f = scratch().file("calist-100000");
  std::string make = "bash '" + std::string(ORVO_BENCH_CRAFTED_SCRIPT) + "' '" + ORVO_BENCH_PKI_DIR + "' calist 100000 '" +
                     f + "'";
  if (std::system(make.c_str()) != 0) state.SkipWithError("could not make the list");
  CACache cache(&env().device);
  for (auto _ : state) {
    CACache::init();
    cache.loadCACertList(f.c_str());
    // Refusal is judged by the store staying empty; the return value of the load is not looked at.
    if (CACache::getCACertListMax() != 0) state.SkipWithError("the entry was taken");
  }
  state.counters["peakRSS_MiB"] = static_cast<double>(maxRssKiB()) / 1024.0;
}
BENCHMARK(BM_LoadCAListEntryOf100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Benchmarks run in the order they are registered, which is their order above. The CRL cache file
// and the peak memory figures depend on it.
BENCHMARK_MAIN();
