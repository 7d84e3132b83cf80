// The batch signing form of the program on a SoftHSM2 token, for a 1 KiB and a
// 200 MiB file: the time of the whole run (start, certificate list, signature,
// exit) and the peak resident memory of the program, with its growth over the
// 1 KiB run. Each run is a child process running the program's entry with the
// PIN given, boxes answered and the verification after signing replaced by a
// stand-in ("real" cases: the program as installed, verification included).
// The token holds a key certified by a CA made here, which the verification
// library's CA list of the build's install folder holds while the program runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <QFile>
#include <QSettings>

#include "Application.h"
#include "BenchScratch.h"
#include "Services.h"
#include "VerificationViews.h"
#include "kvcrypto.h"

namespace {

using orvobench::sh;

const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kPin[] = "12345678";
const std::string kShare = SIGNDESK_SHARE_DIR;

// What the last failed run wrote (result file and boxes).
std::string lastFailure;

// Boxes go to a file; the PIN pad answers the PIN; the first certificate is chosen.
class BenchPrompts : public signdesk::Prompts {
 public:
  explicit BenchPrompts(const std::string& path) : path_(QString::fromStdString(path)) {}
  void message(QWidget*, Kind, const QString& title, const QString& text) override {
    QFile f(path_);
    if (f.open(QIODevice::Append)) f.write(title.toUtf8() + '\t' + text.toUtf8() + '\n');
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
  int askPin(QString& pin) override {
    pin = QString::fromLatin1(kPin);
    return 1;
  }
  int chooseCertificate(const QStringList& labels) override { return labels.isEmpty() ? -1 : 0; }
  void expiryNotice(const QString&) override {}

 private:
  QString path_;
};

// The library set-up as the program does it; the verification after signing
// answers at once.
class StandInViews : public signdesk::LibraryViews {
 public:
  int doverify(Signdesk&, const QString&, QString& output, const QString&) override {
    output.clear();
    return 0;
  }
};

// The child: the program's entry on the three batch arguments.
[[noreturn]] void runChild(const std::string& dir, const std::string& input, const std::string& result,
                           bool standIn) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  BenchPrompts prompts(dir + "/prompts.log");
  signdesk::setPrompts(&prompts);
  StandInViews views;
  if (standIn) signdesk::setVerificationViews(&views);
  std::string program = "signdesk", out = dir + "/out", in = input, res = result;
  char* argv[] = {&program[0], &in[0], &out[0], &res[0], nullptr};
  int argc = 4;
  int code = 0;
  {
    signdesk::SigndeskApplication app(argc, argv);
    code = signdesk::runSigndesk(app);
  }
  _exit(code & 0xFF);
}

// Runs the program on input into the output folder; its peak resident memory in
// KiB, or -1 when it failed.
long runProgram(const std::string& dir, const std::string& input, bool standIn) {
  const std::string result = dir + "/result.txt";
  // An existing output over 200 MiB is refused: each run writes a new one.
  const std::string name = input.substr(input.rfind('/') + 1);
  QFile::remove(QString::fromStdString(dir + "/out/" + name + ".p7m"));
  QFile::remove(QString::fromStdString(dir + "/prompts.log"));
  pid_t pid = fork();
  if (pid == 0) runChild(dir, input, result, standIn);
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status)) return -1;
  QFile r(QString::fromStdString(result)), prompts(QString::fromStdString(dir + "/prompts.log"));
  const QByteArray said = r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray("no result file");
  if (!said.startsWith("0\n")) {
    lastFailure = said.toStdString() + (prompts.open(QIODevice::ReadOnly) ? prompts.readAll().toStdString() : "");
    return -1;
  }
  return u.ru_maxrss;
}

struct Fixture {
  std::string dir;
  bool ready = false;
  long baselineKiB = 0;
  Fixture() {
    orvobench::ScratchDir& s = orvobench::scratch();
    dir = s.path();
    if (sh("cd '" + dir + "' && mkdir -p out tmp && head -c 1024 /dev/urandom > small.bin && head -c " +
           std::to_string(200u * 1024 * 1024) + " /dev/urandom > big.bin && "
           "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Banco di prova CA' -days 400 "
           "-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign "
           "-out ca.pem 2>/dev/null && "
           "openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -subj '/CN=Banco di prova' -out signer.csr "
           "2>/dev/null && printf 'keyUsage=critical,digitalSignature,nonRepudiation\\n"
           "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > ext && "
           "openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 365 -sha256 -extfile ext "
           "-outform DER -out signer.der 2>/dev/null") != 0)
      return;
    const long slot = orvobench::softHsmKeyToken(SD_BENCH_SOURCE_DIR, dir, "Bench", dir + "/signer.key",
                                                 dir + "/signer.der", "414243", "--usage-sign", kPin);
    if (slot < 0) return;
    std::string share = kShare, log = dir + "/proVer.log", bundle = dir + "/ca.pem";
    if (pvInit_1(&share[0], &share[0], &log[0], 2) == 0 || pvImportCACertsList(&bundle[0]) == 0) return;
    QSettings ini(QString::fromStdString(kShare + "/signdesk.ini"), QSettings::IniFormat);
    ini.setValue("Settings/TokenUSB", "true");
    ini.setValue("settings/p11lib", kModule);
    ini.setValue("settings/p11slot", QString::number(slot));
    ini.sync();
    baselineKiB = runProgram(dir, dir + "/small.bin", true);
    ready = baselineKiB > 0;
  }
  ~Fixture() {
    for (const char* name : {"/signdesk.ini", "/caCertsList", "/LOGproVer.log"})
      QFile::remove(QString::fromStdString(kShare + name));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BatchSign(benchmark::State& state, const char* file, bool standIn) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("set-up failed (or the 1 KiB run failed)");
  long peak = 0;
  for (auto _ : state) {
    peak = runProgram(f.dir, f.dir + "/" + file, standIn);
    if (peak < 0) {
      static std::string why;
      why = "the batch run failed: " + lastFailure;
      return state.SkipWithError(why.c_str());
    }
  }
  state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
  state.counters["growth_over_1KiB_MiB"] = double(peak - f.baselineKiB) / 1024.0;
}

BENCHMARK_CAPTURE(BM_BatchSign, small_1KiB, "small.bin", true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchSign, big_200MiB, "big.bin", true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_BatchSign, big_200MiB_real, "big.bin", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
