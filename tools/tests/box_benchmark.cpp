// sealBox and openBox on a 200 MiB file through the programs' runs (sealFiles,
// openFiles with the key on a SoftHSM2 token, boxes recorded), beside
// `openssl cms -encrypt -aes256 -binary -outform DER` and `openssl cms -decrypt`
// with the key on disk. Counters: peak resident memory growth of this process
// over its state before the first benchmark (ours), and the peak resident memory
// of the openssl children. Run one benchmark per process (--benchmark_filter) for
// separate memory figures; --benchmark_enable_random_interleaving alternates them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QFile>

#include "BenchScratch.h"
#include "BoxCore.h"
#include "Exception.h"
#include "ToolsTestSupport.h"

namespace {

using orvobench::maxRssKiB;
using orvobench::sh;

const size_t kSize = 200u * 1024 * 1024;
const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";

// Set-up shared by the four benchmarks: the random input, the key and certificate, the token and a
// settings file that points to it. A step that fails returns from the constructor with ready still
// false, and each benchmark then reports the failed set-up instead of running.
struct Fixture {
  std::string dir, input, sealed, opened, osslSealed, osslOpened, cert, key, ini;
  QByteArray pem;
  bool ready = false;
  long baseline = 0;
  Fixture() {
    orvobench::ScratchDir& s = orvobench::scratch();
    dir = s.path();
    input = s.file("big.bin");
    sealed = s.file("big.bin.p7e");
    opened = s.file("out/big.bin");
    osslSealed = s.file("ossl.p7e");
    osslOpened = s.file("ossl.out");
    cert = s.file("box.pem");
    key = s.file("box.key");
    ini = s.file("signdesk.ini");
    // One RSA-2048 key and its self-issued certificate (digitalSignature, so the
    // token's list holds it, and keyEncipherment without non-repudiation: the one
    // the programs choose).
    if (sh("cd '" + dir + "' && mkdir -p out && head -c " + std::to_string(kSize) + " /dev/urandom > big.bin && " +
           "openssl req -x509 -newkey rsa:2048 -nodes -keyout box.key -subj '/CN=Banco di prova' -days 2 " +
           "-addext keyUsage=critical,digitalSignature,keyEncipherment -out box.pem 2>/dev/null && " +
           "openssl x509 -in box.pem -outform DER -out box.der") != 0)
      return;
    // A negative slot means that the token could not be prepared; it is checked below together
    // with the certificate file.
    const long slot =
        orvobench::softHsmKeyToken(BOX_BENCH_SOURCE_DIR, dir, "Box", key, s.file("box.der"), "45464748", "--usage-decrypt");
    QFile pemFile(QString::fromStdString(cert));
    if (slot < 0 || !pemFile.open(QIODevice::ReadOnly)) return;
    pem = pemFile.readAll();
    toolstest::writeFile(QString::fromStdString(ini),
                         "[Settings]\np11lib=" + QByteArray(kModule) + "\np11slot=" + QByteArray::number(qlonglong(slot)) + "\n");
    // Taken last, so that memory used during the set-up is not counted as growth. Peak memory
    // doesn't fall again, so a later benchmark in the same process also shows what earlier ones
    // reached.
    baseline = maxRssKiB(RUSAGE_SELF);
    ready = true;
  }
  QStringList one(const std::string& path) const { return {QString::fromStdString(path)}; }
};

// The local static delays the set-up to the first benchmark that asks for it, after main has
// created the application, and runs it once per process.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The figures come in KiB and are divided by 1024: a growth of 51200 KiB is shown as 50. The value
// for children is the largest single one, not a sum. Three iterations count as 600 MiB processed.
void memoryCounters(benchmark::State& state, const Fixture& f) {
  state.counters["peak_rss_growth_MiB"] = double(maxRssKiB(RUSAGE_SELF) - f.baseline) / 1024.0;
  state.counters["children_peak_rss_MiB"] = double(maxRssKiB(RUSAGE_CHILDREN)) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// The recorder answers the message boxes, so no run waits for a click. The callback agrees to
// replace the output, which exists from the second iteration on.
void BM_SealBox(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed");
  toolstest::BoxRecorder boxes;
  for (auto _ : state)
    if (tools::sealFiles(f.one(f.input), f.one(f.sealed), f.pem, [](const QString&) { return true; }) !=
        tools::RunEnd::Finished)
      return state.SkipWithError("sealFiles failed");
  memoryCounters(state, f);
}

// Each iteration includes the start of a shell and of openssl. The output has its own name, so the
// file that BM_OpenBox reads stays untouched.
void BM_OpensslEncrypt(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (sh("openssl cms -encrypt -aes256 -binary -outform DER -in '" + f.input + "' -out '" + f.osslSealed + "' '" +
           f.cert + "'") != 0)
      return state.SkipWithError("openssl cms -encrypt failed");
  memoryCounters(state, f);
}

void BM_OpenBox(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed");
  toolstest::BoxRecorder boxes;
  // When a filter leaves BM_SealBox out, the sealed file isn't there yet. It is made here, before
  // the timed loop.
  if (!QFile::exists(QString::fromStdString(f.sealed)) &&
      tools::sealFiles(f.one(f.input), f.one(f.sealed), f.pem, [](const QString&) { return true; }) !=
          tools::RunEnd::Finished)
    return state.SkipWithError("sealFiles failed");
  tools::ToolSettings settings(QString::fromStdString(f.ini));
  try {
    tools::prepareStartup(settings, QString::fromStdString(f.dir));
  } catch (...) {
    return state.SkipWithError("the verification library did not start");
  }
  for (auto _ : state) {
    // openFiles has no PIN parameter; the PIN reaches it through this global.
    tools::pin = QStringLiteral("12345678");
    tools::RunEnd end = tools::RunEnd::Failed;
    try {
      end = tools::openFiles(settings, QString::fromStdString(f.dir + "/atr.ini"),
                             QString::fromStdString(f.dir + "/list.txt"), f.one(f.sealed), f.one(f.opened),
                             [](const QString&) { return true; });
    } catch (const Exception& e) {
      // Static, so the text outlives this block and the pointer handed over stays valid.
      static std::string why;
      why = "openFiles: exception " + std::to_string(static_cast<int>(e.getCode()));
      return state.SkipWithError(why.c_str());
    }
    if (end != tools::RunEnd::Finished) {
      static std::string why;
      // The text of the last recorded box tells why the run ended.
      why = "openFiles: " + (boxes.seen.empty() ? std::string("no box") : toolstest::str(boxes.seen.back().text));
      return state.SkipWithError(why.c_str());
    }
  }
  // Compares the restored file with the input after the loop, outside the measured time. A
  // difference drops the counters and reports an error.
  if (sh("cmp -s '" + f.input + "' '" + f.opened + "'") != 0) return state.SkipWithError("restored file differs");
  memoryCounters(state, f);
}

void BM_OpensslDecrypt(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed");
  // test -s fails for a missing or empty file, and only then does the shell encrypt the input,
  // before the timed loop.
  if (sh("test -s '" + f.osslSealed + "' || openssl cms -encrypt -aes256 -binary -outform DER -in '" + f.input +
         "' -out '" + f.osslSealed + "' '" + f.cert + "'") != 0)
    return state.SkipWithError("openssl cms -encrypt failed");
  for (auto _ : state)
    if (sh("openssl cms -decrypt -binary -inform DER -in '" + f.osslSealed + "' -recip '" + f.cert + "' -inkey '" +
           f.key + "' -out '" + f.osslOpened + "'") != 0)
      return state.SkipWithError("openssl cms -decrypt failed");
  memoryCounters(state, f);
}

// The fixed count gives all four the same amount of work. Real time is used because openssl works
// in child processes, whose CPU time isn't part of this process's own.
BENCHMARK(BM_SealBox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpensslEncrypt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenBox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpensslDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which chooses its platform plugin during construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
