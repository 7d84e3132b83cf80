// Folder signing of 1,000 files of 1 KiB through the loop's class inside one
// card session on SoftHSM2 (one login), beside a shell loop running
// `openssl cms -sign -binary -nodetach -md sha256 -outform DER` once per file
// with the key on disk. Both write one attached envelope per file;
// --benchmark_enable_random_interleaving alternates the two.
#include <benchmark/benchmark.h>

#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include "BenchScratch.h"
#include "CardSession.h"
#include "MultiSigning.h"

namespace {

using orvobench::sh;

const int kFiles = 1000;
const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kPin[] = "12345678";

// Set-up shared by both benchmarks. Any failed step returns early and leaves ready false, which
// each benchmark checks before it starts timing.
struct Fixture {
  std::string dir, src, ours, theirs, cert, key;
  QByteArray pem;
  signdesk::CardSettings settings;
  bool ready = false;
  Fixture() {
    orvobench::ScratchDir& s = orvobench::scratch();
    dir = s.path();
    src = s.file("src");
    ours = s.file("ours");
    theirs = s.file("theirs");
    cert = s.file("signer.pem");
    key = s.file("signer.key");
    // seq -w pads the numbers to equal width, so with 1000 files the names run from doc0001.bin to
    // doc1000.bin. The certificate is written as PEM for the session and the shell loop, and as
    // DER for the token import.
    if (sh("cd '" + dir + "' && mkdir -p src ours theirs && for i in $(seq -w 1 " + std::to_string(kFiles) +
           "); do head -c 1024 /dev/urandom > src/doc$i.bin; done && "
           "openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -subj '/CN=Banco di prova' -days 30 "
           "-addext keyUsage=critical,digitalSignature,nonRepudiation -out signer.pem 2>/dev/null && "
           "openssl x509 -in signer.pem -outform DER -out signer.der") != 0)
      return;
    // 414243 is the hex form of the bytes "ABC", the same id BM_FolderSigning hands to
    // MultiSigner; the two must change together.
    const long slot =
        orvobench::softHsmKeyToken(SD_BENCH_SOURCE_DIR, dir, "Bench", key, s.file("signer.der"), "414243", "--usage-sign", kPin);
    QFile pemFile(QString::fromStdString(cert));
    if (slot < 0 || !pemFile.open(QIODevice::ReadOnly)) return;
    pem = pemFile.readAll();
    const QString ini = QString::fromStdString(s.file("signdesk.ini"));
    // The temporary QSettings is destroyed at the end of this statement, which writes the file out
    // before a session is given its path.
    QSettings(ini, QSettings::IniFormat).setValue("notifyExpiryCert", "0");
    settings.tokenMode = true;
    settings.module = kModule;
    settings.slot = static_cast<unsigned int>(slot);
    settings.settingsPath = ini;
    ready = true;
  }
};

// Built on the first call, ahead of the timed loop, so key generation and token set-up stay out of
// the results.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FolderSigning(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    // A new signer and session per iteration puts one login and one session close in each
    // measurement, spread over 1000 files, and the signed list starts empty for the count below.
    signdesk::MultiSigner signer("ABC", [](const QString&) { return true; });
    signdesk::CardSession session(f.settings, {});
    QString message;
    if (session.open(kPin, f.pem, message) != 0) return state.SkipWithError("the card session did not open");
    signer.signFolder(QString::fromStdString(f.src), QString::fromStdString(f.ours));
    if (signer.signedList().size() != kFiles) return state.SkipWithError("not every file was signed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

void BM_OpensslShellLoop(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed");
  // ${f#src/} drops the folder, so src/doc0001.bin becomes theirs/doc0001.bin.p7m. Without the
  // exit, the loop's status would be that of the last file alone and earlier failures would go
  // unseen.
  const std::string loop = "cd '" + f.dir + "' && for f in src/*; do openssl cms -sign -binary -nodetach -md sha256 "
                           "-outform DER -in \"$f\" -signer signer.pem -inkey signer.key "
                           "-out \"theirs/${f#src/}.p7m\" || exit 1; done";
  for (auto _ : state)
    if (sh(loop) != 0) return state.SkipWithError("openssl cms -sign failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

// Wall time is what counts here: the shell loop's work happens in child processes, which this
// process's own CPU time would leave out.
BENCHMARK(BM_FolderSigning)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_OpensslShellLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
