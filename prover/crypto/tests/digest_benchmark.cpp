// Throughput of the library's own digests on one 200 MiB buffer, and RSA-2048
// sign (CRT) and verify, each against OpenSSL's EVP in the same run; prints
// the ratios at the end.
//
// Run it twice: once as it is, and once with OPENSSL_ia32cap=":~0x20000000",
// which masks the SHA extensions for OpenSSL; this program then turns them off
// for the library too, so the portable SHA-1/SHA-256 path is compared.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Crypto.h"
#include "DigestCore.h"
#include "DigestInfo.h"
#include "MessageDigest.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"
#include "RandomGenerator.h"
#include "Buffer.h"

namespace {

const size_t SIZE = 200u << 20;

std::vector<unsigned char>& buffer() {
  static std::vector<unsigned char> b = [] {
    std::vector<unsigned char> v(SIZE);
    for (size_t i = 0; i < SIZE; ++i) v[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    return v;
  }();
  return b;
}

struct Algo {
  const char* name;
  const char* evp;
  MessageDigest* (*make)();
};
const Algo ALGOS[] = {
    {"MD5", "MD5", [] { return static_cast<MessageDigest*>(new class MD5()); }},
    {"SHA1", "SHA1", [] { return static_cast<MessageDigest*>(new class SHA1()); }},
    {"SHA256", "SHA256", [] { return static_cast<MessageDigest*>(new class SHA256()); }},
    {"SHA384", "SHA384", [] { return static_cast<MessageDigest*>(new class SHA384()); }},
    {"SHA512", "SHA512", [] { return static_cast<MessageDigest*>(new class SHA512()); }},
    {"RIPEMD160", "RIPEMD160", [] { return static_cast<MessageDigest*>(new class RIPEMD160()); }},
};

void ours(benchmark::State& st, const Algo* a) {
  std::unique_ptr<MessageDigest> d(a->make());
  auto& b = buffer();
  for (auto _ : st) {
    d->reset();
    d->update(b.data(), b.size());
    delete d->final();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(SIZE));
}

void theirs(benchmark::State& st, const Algo* a) {
  EVP_MD* md = EVP_MD_fetch(nullptr, a->evp, nullptr);
  if (!md) {
    st.SkipWithError("no such EVP digest");
    return;
  }
  auto& b = buffer();
  unsigned char out[64];
  unsigned int n;
  for (auto _ : st) EVP_Digest(b.data(), b.size(), out, &n, md, nullptr);
  EVP_MD_free(md);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(SIZE));
}

// One RSA-2048 key, in OpenSSL and in our classes. ("class SHA256": OpenSSL
// declares functions of the same names as the digest classes.)
struct RsaFixture {
  EVP_PKEY* pkey = nullptr;
  RSAPrivateKey priv;
  RSAPublicKey* pub = nullptr;
  std::vector<unsigned char> digestInfo, signature;
  RsaFixture() {
    pkey = EVP_RSA_gen(2048);
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(pkey, &der);  // PKCS#1 RSAPrivateKey for RSA
    Buffer b;
    b.fromByteArray(der, static_cast<unsigned int>(n));
    priv.unwrapASN1(&b);
    OPENSSL_free(der);
    pub = priv.extractPublicKey();
    class SHA256 sha;
    sha.reset();
    DigestInfo* d = sha.digest(reinterpret_cast<const unsigned char*>("benchmark"), 9);
    Buffer db;
    d->wrapASN1(&db);
    unsigned char* p;
    unsigned long len;
    db.toByteArray(&p, &len);
    digestInfo.assign(p, p + len);
    delete[] p;
    delete d;
    size_t sl = 256;
    signature.resize(sl);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_sign(ctx, signature.data(), &sl, digestInfo.data(), digestInfo.size());
    EVP_PKEY_CTX_free(ctx);
  }
  ~RsaFixture() {
    EVP_PKEY_free(pkey);
    delete pub;
  }
};

RsaFixture& rsa() {
  static RsaFixture f;
  return f;
}

void oursSign(benchmark::State& st) {
  auto& f = rsa();
  qxRSA engine;
  for (auto _ : st) {
    unsigned long n = f.digestInfo.size();
    unsigned char* s = engine.encode(f.digestInfo.data(), &n, &f.priv);
    if (!s || std::memcmp(s, f.signature.data(), 256) != 0) st.SkipWithError("signature differs from OpenSSL's");
    delete[] s;
  }
}

void theirsSign(benchmark::State& st) {
  auto& f = rsa();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  unsigned char sig[256];
  for (auto _ : st) {
    size_t sl = sizeof sig;
    EVP_PKEY_sign(ctx, sig, &sl, f.digestInfo.data(), f.digestInfo.size());
  }
  EVP_PKEY_CTX_free(ctx);
}

void oursVerify(benchmark::State& st) {
  auto& f = rsa();
  qxRSA engine;
  for (auto _ : st) {
    unsigned long n = f.signature.size();
    unsigned char* d = engine.decode(f.signature.data(), &n, f.pub);
    if (!d || n != f.digestInfo.size()) st.SkipWithError("verification failed");
    delete[] d;
  }
}

void theirsVerify(benchmark::State& st) {
  auto& f = rsa();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  for (auto _ : st)
    if (EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), f.digestInfo.data(), f.digestInfo.size()) != 1)
      st.SkipWithError("verification failed");
  EVP_PKEY_CTX_free(ctx);
}

// Keeps each run's rate: bytes per second for digests, items per second otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      double rate = it != r.counters.end() ? static_cast<double>(it->second) : 0;
      if (rate == 0 && r.iterations && r.real_accumulated_time > 0)
        rate = static_cast<double>(r.iterations) / r.real_accumulated_time;
      if (r.run_type == Run::RT_Aggregate) continue;
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find("/min_time"));
      name = name.substr(0, name.find("/repeats"));
      // The machine may be shared: keep the best of the repetitions.
      if (rate > rates[name]) rates[name] = rate;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const char* cap = std::getenv("OPENSSL_ia32cap");
  if (cap && std::strstr(cap, "~0x20000000")) digestcore::allowShaExtensions(false);
  buffer();
  for (const Algo& a : ALGOS) {
    benchmark::RegisterBenchmark((std::string("ours/") + a.name).c_str(), ours, &a)->Unit(benchmark::kMillisecond)->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("openssl/") + a.name).c_str(), theirs, &a)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  benchmark::RegisterBenchmark("ours/RSA2048-sign", oursSign)->Unit(benchmark::kMicrosecond)->Repetitions(3);
  benchmark::RegisterBenchmark("openssl/RSA2048-sign", theirsSign)->Unit(benchmark::kMicrosecond)->Repetitions(3);
  benchmark::RegisterBenchmark("ours/RSA2048-verify", oursVerify)->Unit(benchmark::kMicrosecond)->Repetitions(3);
  benchmark::RegisterBenchmark("openssl/RSA2048-verify", theirsVerify)->Unit(benchmark::kMicrosecond)->Repetitions(3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The ratios are measured again with the two sides alternating, so that a
  // change of load on a shared machine hits both alike: each pass digests the
  // whole 200 MiB on both sides in lock-step, 8 MiB turns each (ours, then
  // OpenSSL's update over the same 8 MiB); a turn's time is the best of its
  // nine passes, and the 200 MiB time the sum of the 25 turns. A burst of load
  // then spoils one turn of one pass, not the figure. The time is the thread's
  // processor time, which leaves out the time it waits for a processor.
  static const char* const levels[] = {"plain C", "SSSE3", "AVX with BMI2", "AVX2", "AVX-512VL"};
  std::printf("\nSHA extensions used by the library: %s; vector code: %s\n",
              digestcore::shaExtensionsInUse() ? "yes" : "no", levels[digestcore::simdLevelInUse()]);
  std::printf("%-16s %12s %12s %7s   (alternating in 8 MiB turns, best of 9 passes per turn)\n", "", "ours",
              "OpenSSL", "ratio");
  auto seconds = [](auto fn) {
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    fn();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  };
  auto& b = buffer();
  const size_t TURN = 8u << 20, TURNS = SIZE / TURN;
  for (const Algo& a : ALGOS) {
    std::unique_ptr<MessageDigest> d(a.make());
    EVP_MD* md = EVP_MD_fetch(nullptr, a.evp, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<double> bestOurs(TURNS, 1e9), bestTheirs(TURNS, 1e9);
    for (int pass = 0; pass < 9; ++pass) {
      d->reset();
      EVP_DigestInit_ex(ctx, md, nullptr);
      for (size_t k = 0; k < TURNS; ++k) {
        const unsigned char* at = b.data() + k * TURN;
        bestOurs[k] = std::min(bestOurs[k], seconds([&] { d->update(at, TURN); }));
        bestTheirs[k] = std::min(bestTheirs[k], seconds([&] { EVP_DigestUpdate(ctx, at, TURN); }));
      }
      delete d->final();
      unsigned char out[64];
      unsigned int n;
      EVP_DigestFinal_ex(ctx, out, &n);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    double ours = 0, theirs = 0;
    for (size_t k = 0; k < TURNS; ++k) ours += bestOurs[k], theirs += bestTheirs[k];
    std::printf("%-16s %9.1fM/s %9.1fM/s %7.2f\n", a.name, 200 / ours, 200 / theirs, theirs / ours);
  }
  for (const char* op : {"RSA2048-sign", "RSA2048-verify"}) {
    const double o = reporter.rates["ours/" + std::string(op)], t = reporter.rates["openssl/" + std::string(op)];
    if (t > 0) std::printf("%-16s %10.0f/s %10.0f/s %7.2f   (best of 3 runs)\n", op, o, t, o / t);
  }
  // The RSA operations alternating too, in short turns (100 signatures or
  // 1000 verifications a side), best of nine pairs.
  auto& f = rsa();
  qxRSA engine;
  EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
  EVP_PKEY_sign_init(sctx);
  EVP_PKEY_CTX_set_rsa_padding(sctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
  EVP_PKEY_verify_init(vctx);
  EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING);
  const struct {
    const char* name;
    int count;
    std::function<void()> ours, theirs;
  } ops[] = {
      {"RSA2048-sign", 100,
       [&] {
         unsigned long n = f.digestInfo.size();
         delete[] engine.encode(f.digestInfo.data(), &n, &f.priv);
       },
       [&] {
         unsigned char sig[256];
         size_t sl = sizeof sig;
         EVP_PKEY_sign(sctx, sig, &sl, f.digestInfo.data(), f.digestInfo.size());
       }},
      {"RSA2048-verify", 1000,
       [&] {
         unsigned long n = f.signature.size();
         delete[] engine.decode(f.signature.data(), &n, f.pub);
       },
       [&] {
         EVP_PKEY_verify(vctx, f.signature.data(), f.signature.size(), f.digestInfo.data(), f.digestInfo.size());
       }},
  };
  for (const auto& op : ops) {
    double bestOurs = 1e9, bestTheirs = 1e9;
    for (int i = 0; i < 9; ++i) {
      bestOurs = std::min(bestOurs, seconds([&] {
        for (int j = 0; j < op.count; ++j) op.ours();
      }));
      bestTheirs = std::min(bestTheirs, seconds([&] {
        for (int j = 0; j < op.count; ++j) op.theirs();
      }));
    }
    std::printf("%-16s %10.0f/s %10.0f/s %7.2f   (alternating, best of 9)\n", op.name, op.count / bestOurs,
                op.count / bestTheirs, bestTheirs / bestOurs);
  }
  EVP_PKEY_CTX_free(sctx);
  EVP_PKEY_CTX_free(vctx);
  return 0;
}
