// A parallel signer on a 200 MiB attached envelope (kvAddSignLite, SoftHSM2)
// beside `openssl cms -resign` with the key on disk, and backup encryption and
// decryption of 200 MiB (kvEncodeCert_AES, kvDecodeSC on SoftHSM2) beside
// `openssl cms -encrypt -aes256` / `-decrypt` (openssl -resign is given -nocerts:
// the signer's certificate is already in the envelope). Counters: peak resident memory
// growth of this process over its state before the first benchmark (ours), and
// the peak resident memory of the openssl children. Run one benchmark per
// process (--benchmark_filter) for separate memory figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Backup.h"
#include "BenchScratch.h"
#include "CadesAddSign.h"
#include "CadesSign.h"
#include "kvcrypto.h"

namespace {

using orvobench::maxRssKiB;
using orvobench::sh;

const size_t kSize = 200u * 1024 * 1024;
const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";

struct Fixture {
  std::string dir, input, envelope, backup, cert, key, certPem;
  bool ready = false;
  long baseline = 0;
  Fixture() {
    orvobench::ScratchDir& s = orvobench::scratch();
    dir = s.path();
    input = s.file("big.bin");
    envelope = s.file("big.p7m");
    backup = s.file("big.p7e");
    cert = s.file("signer.pem");
    key = s.file("signer.key");
    std::string source = std::getenv("ORVO_SOURCE_DIR") ? std::getenv("ORVO_SOURCE_DIR") : KVSIGN_SOURCE_DIR;
    // One RSA-2048 key for signing and decryption, its certificate self-issued.
    if (sh("cd '" + dir + "' && head -c " + std::to_string(kSize) + " /dev/urandom > big.bin && " +
           "openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -subj '/CN=Banco di prova' -days 2 " +
           "-addext keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment -out signer.pem 2>/dev/null && " +
           "openssl x509 -in signer.pem -outform DER -out signer.der") != 0)
      return;
    const int slot = static_cast<int>(orvobench::softHsmKeyToken(source, dir, "Bench", key, s.file("signer.der"),
                                                                 "414243", "--usage-sign --usage-decrypt"));
    std::FILE* c = std::fopen(cert.c_str(), "r");
    char buffer[8192];
    size_t n = c ? std::fread(buffer, 1, sizeof buffer, c) : 0;
    if (c) std::fclose(c);
    certPem.assign(buffer, n);
    char pin[] = "12345678";
    ready = slot >= 0 && kvOpenSessionLite(kModule, slot) == 0 && kvLogin(pin) == 0;
    // Taken before the inputs are made with the library itself, so the growth
    // also bounds those calls (an upper bound for the measured one).
    baseline = maxRssKiB(RUSAGE_SELF);
    ready = ready && kvSignFileLite("ABC", input.c_str(), envelope.c_str()) == 0 &&
            kvEncodeCert_AES(input.c_str(), backup.c_str(), cert.c_str()) == 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void finish(benchmark::State& state, bool child) {
  Fixture& f = fixture();
  if (child)
    state.counters["child_peak_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_CHILDREN)) / 1024.0;
  else
    state.counters["peak_growth_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF) - f.baseline) / 1024.0;
  if (!child) state.counters["peak_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF)) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_kvAddSignLite(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no SoftHSM2 session");
  std::string work = f.dir + "/work.p7m";
  for (auto _ : state) {
    state.PauseTiming();
    sh("cp '" + f.envelope + "' '" + work + "'");
    state.ResumeTiming();
    if (kvAddSignLite("ABC", work.c_str()) != 0) state.SkipWithError("kvAddSignLite failed");
  }
  finish(state, false);
}

void BM_opensslCmsResign(benchmark::State& state) {
  Fixture& f = fixture();
  std::string command = "openssl cms -resign -binary -nodetach -nocerts -inform DER -outform DER -md sha256 -in '" +
                        f.envelope + "' -signer '" + f.cert + "' -inkey '" + f.key + "' -out '" + f.dir +
                        "/resigned.p7m'";
  for (auto _ : state)
    if (sh(command) != 0) state.SkipWithError("openssl failed");
  finish(state, true);
}

void BM_kvEncodeCert_AES(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no fixture");
  std::string out = f.dir + "/ours.p7e";
  for (auto _ : state)
    if (kvEncodeCert_AES(f.input.c_str(), out.c_str(), f.cert.c_str()) != 0) state.SkipWithError("encryption failed");
  finish(state, false);
}

void BM_opensslCmsEncrypt(benchmark::State& state) {
  Fixture& f = fixture();
  std::string command = "openssl cms -encrypt -aes256 -binary -outform DER -in '" + f.input + "' -out '" + f.dir +
                        "/openssl.p7e' '" + f.cert + "'";
  for (auto _ : state)
    if (sh(command) != 0) state.SkipWithError("openssl failed");
  finish(state, true);
}

void BM_kvDecodeSC(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no fixture");
  std::string out = f.dir + "/ours.out";
  for (auto _ : state)
    if (kvDecodeSC(f.backup.c_str(), out.c_str(), "", f.certPem.data(), static_cast<int>(f.certPem.size()), "ABC") != 0)
      state.SkipWithError("decryption failed");
  finish(state, false);
}

void BM_opensslCmsDecrypt(benchmark::State& state) {
  Fixture& f = fixture();
  std::string command = "openssl cms -decrypt -inform DER -in '" + f.backup + "' -recip '" + f.cert + "' -inkey '" +
                        f.key + "' -out '" + f.dir + "/openssl.out'";
  for (auto _ : state)
    if (sh(command) != 0) state.SkipWithError("openssl failed");
  finish(state, true);
}

}  // namespace

BENCHMARK(BM_kvAddSignLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_opensslCmsResign)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_kvEncodeCert_AES)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_opensslCmsEncrypt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_kvDecodeSC)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_opensslCmsDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
