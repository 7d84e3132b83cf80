// Time stamps of a 200 MiB envelope as the window's requests make them: the
// .tsd of kvMarkAttached (one round trip to the test time-stamping service) and
// the .m7m that association writes with kvMakeMIME from a detached reply, beside
// the reference work `openssl dgst -sha256` then `cp` of the same file, and one
// bare round trip. Counters: peak resident memory growth of the process, and the
// peak of the reference's children. Needs ORVO_TEST_PKI (the test PKI folder).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "HttpsClient.h"
#include "TestSupport.h"
#include "TimeStampClient.h"
#include "TsContainers.h"
#include "tsa_peers.h"

namespace {

const size_t kSize = 200u * 1024 * 1024;
constexpr long kReplySize = 16384;  // the window's reply buffer

long maxRssKiB(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

struct Fixture {
  orvotest::TempDir dir;
  std::unique_ptr<tsapeer::TsaService> tsa;
  std::string input, url, reply;
  bool ready = false;
  Fixture() {
    input = dir.file("big.p7m");
    orvotest::run("head -c " + std::to_string(kSize) + " /dev/urandom > '" + input + "'");
    tsa = std::make_unique<tsapeer::TsaService>(dir.file("tsa"));
    if (tsa->port() == 0) return;
    url = tsa->url("/cdie/DtsService");
    kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
    std::vector<char> buffer(kReplySize, 0);
    long length = kReplySize;
    ready = kvMarkFile(url.c_str(), input.c_str(), "good", "secret", "", "", "", "", buffer.data(), &length) == 0;
    reply = buffer.data();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_stampEnvelopeIntoTsd(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no time-stamping service");
  const std::string out = f.dir.file("big.tsd");
  std::vector<char> reply(kReplySize, 0);
  const long before = maxRssKiB(RUSAGE_SELF);
  for (auto _ : state) {
    if (kvMarkAttached(f.input.c_str(), out.c_str(), "TSD", "SHA256", f.url.c_str(), "good", "secret", "", "", "",
                       "", reply.data(), kReplySize, "SigndeskCades", false) != 0)
      state.SkipWithError("stamp failed");
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF) - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_associateIntoM7m(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no time-stamping service");
  const std::string out = f.dir.file("big.m7m");
  const long before = maxRssKiB(RUSAGE_SELF);
  for (auto _ : state) {
    if (kvMakeMIME(out.c_str(), f.input.c_str(), f.reply.c_str(), static_cast<long>(f.reply.size()), "Signdesk",
                   false) != 0)
      state.SkipWithError("container failed");
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_SELF) - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_roundTrip(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("no time-stamping service");
  const std::string tiny = f.dir.file("tiny.txt");
  orvotest::writeFile(tiny, "x");
  std::vector<char> reply(kReplySize, 0);
  for (auto _ : state) {
    long length = kReplySize;
    if (kvMarkFile(f.url.c_str(), tiny.c_str(), "good", "secret", "", "", "", "", reply.data(), &length) != 0)
      state.SkipWithError("stamp failed");
  }
}

void BM_opensslDigestThenCopy(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = "openssl dgst -sha256 '" + f.input + "' > /dev/null && cp '" + f.input + "' '" +
                              f.dir.file("copy.bin") + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("reference failed");
  }
  state.counters["child_peak_MiB"] = static_cast<double>(maxRssKiB(RUSAGE_CHILDREN)) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

}  // namespace

BENCHMARK(BM_opensslDigestThenCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_roundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_stampEnvelopeIntoTsd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_associateIntoM7m)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the time-stamp calls need one
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
