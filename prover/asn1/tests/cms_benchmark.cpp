// Zero-copy decoding of a large attached CAdES envelope: a 200 MiB document
// signed by `openssl cms -sign -nodetach`, read into a Buffer and decoded with
// ContentInfo::_unwrapASN1, against `openssl cms -cmsout -noout` on the same
// file. Counters: the peak resident memory of this process beyond the file
// size (goal: at most 32 MiB) and openssl's time for comparison. The envelope
// lies in a mkdtemp folder under $TMPDIR, removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchScratch.h"
#include "Buffer.h"
#include "ContentInfo.h"
#include "SignedData.h"

namespace {

const unsigned long DOCUMENT = 200UL << 20;

std::string pkiDir() {
  const char* p = std::getenv("ORVO_TEST_PKI");
  return p ? p : ORVO_BENCH_PKI_DIR;
}

// Makes the envelope once in the program's scratch folder (removed at the
// end); empty on failure.
const std::string& envelope() {
  static std::string path;
  if (!path.empty()) return path;
  std::string doc = orvobench::scratch().file("doc.bin"), out = orvobench::scratch().file("doc.p7m");
  std::string cmd = "head -c " + std::to_string(DOCUMENT) + " /dev/urandom > '" + doc +
                    "' && openssl cms -sign -binary -nodetach -in '" + doc + "' -signer '" + pkiDir() +
                    "/signer.pem' -inkey '" + pkiDir() + "/signer.key' -md sha256 -outform DER -out '" + out +
                    "' && rm -f '" + doc + "'";
  if (std::system(cmd.c_str()) == 0) path = out;
  return path;
}

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ZeroCopyDecode(benchmark::State& state) {
  const std::string& file = envelope();
  if (file.empty()) {
    state.SkipWithError("could not make the envelope");
    return;
  }
  struct stat st {};
  stat(file.c_str(), &st);
  long before = peakKiB();
  for (auto _ : state) {
    Buffer b;
    if (!b.fromFile(file.c_str())) {
      state.SkipWithError("cannot read the envelope");
      return;
    }
    ContentInfo ci;
    unsigned char r = ci._unwrapASN1(&b);
    if (r != 1) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(ci._getContent());
  }
  long growth = peakKiB() - before;
  state.counters["file_MiB"] = static_cast<double>(st.st_size) / (1 << 20);
  state.counters["peak_beyond_file_MiB"] = static_cast<double>(peakKiB()) / 1024 - static_cast<double>(st.st_size) / (1 << 20);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024;
}
BENCHMARK(BM_ZeroCopyDecode)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpensslCmsout(benchmark::State& state) {
  const std::string& file = envelope();
  if (file.empty()) {
    state.SkipWithError("could not make the envelope");
    return;
  }
  std::string cmd = "openssl cms -cmsout -noout -inform DER -in '" + file + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("openssl failed");
      return;
    }
  }
}
BENCHMARK(BM_OpensslCmsout)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
