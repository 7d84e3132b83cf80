// kvSignFileLite of a 200 MiB file, attached, on a SoftHSM2 token, beside
// `openssl cms -sign -binary -nodetach -md sha256 -outform DER` with the same key
// on disk. Counters: peak resident memory growth of the process (ours) and the
// peak resident memory of the openssl child.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "BenchScratch.h"
#include "CadesSign.h"
#include "TestSupport.h"
#include "kvcrypto.h"

namespace {

using orvobench::maxRssKiB;

// Measures time and memory for signing one random file of this size in two ways: inside the
// process through the token, and in an openssl child process. Both benchmarks share a fixture
// built on first use, before the timed loop, which makes the input and opens the logged-in
// session. Only the token benchmark needs that session, so the openssl one runs without checking
// it.
const size_t kSize = 200u * 1024 * 1024;

struct Fixture {
  orvotest::TempDir dir;
  std::string input;
  bool ready = false;
  Fixture() {
    input = dir.file("big.bin");
    orvotest::run("head -c " + std::to_string(kSize) + " /dev/urandom > '" + input + "'");
    std::string source = orvotest::env("ORVO_SOURCE_DIR", KVSIGN_SOURCE_DIR);
    orvotest::CommandResult r = orvotest::run("bash '" + source + "/tests/peers/softhsm-token.sh' '" +
                                              dir.file("hsm") + "' TestCard 87654321 12345678 signer:414243");
    if (r.status != 0) return;
    // Must be set before the module is opened, since SoftHSM2 finds its token folder through this
    // variable.
    setenv("SOFTHSM2_CONF", dir.file("hsm/softhsm2.conf").c_str(), 1);
    char pin[] = "12345678";
    // The script's output is read as the slot number. The login runs only if the session opened,
    // and ready stays false if either fails.
    ready = kvOpenSessionLite("/usr/lib/softhsm/libsofthsm2.so", static_cast<int>(std::stoul(r.output))) == 0 &&
            kvLogin(pin) == 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_kvSignFileLite(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no SoftHSM2 session");
    return;
  }
  // The peak never falls, so the difference counts only growth beyond what the process had already
  // reached.
  long before = maxRssKiB(RUSAGE_SELF);
  for (auto _ : state) {
    if (kvSignFileLite("ABC", f.input.c_str(), f.dir.file("out.p7m").c_str()) != 0)
      state.SkipWithError("signing failed");
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF) - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_opensslCmsSign(benchmark::State& state) {
  Fixture& f = fixture();
  std::string pki = orvotest::pki();
  std::string command = "openssl cms -sign -binary -nodetach -md sha256 -outform DER -in '" + f.input +
                        "' -signer '" + pki + "/signer.pem' -inkey '" + pki + "/signer.key' -out '" +
                        f.dir.file("openssl.p7m") + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
  }
  // For children the system reports the largest single process waited for, not a sum.
  state.counters["child_peak_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_CHILDREN)) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

}  // namespace

// A fixed count stops the library from choosing its own: three rounds sign 600 MiB in total.
BENCHMARK(BM_kvSignFileLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_opensslCmsSign)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
