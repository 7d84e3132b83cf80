// The PDF signing workflow on a 200 MB, 50-page PDF (the PDF library's
// benchmark file), placement given, signed on a SoftHSM2 token, timed in
// alternation with `pdfsig -add-signature` on the same file and key (NSS
// database); and the workflow's peak memory above the process's baseline.
// Run: signdesk_pdf_bench; scratch files go to $TMPDIR or /tmp and are removed.
#include "BenchPdf.h"
#include "BenchScratch.h"
#include "PdfSigning.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
// The token is made with this PIN in makeSigner and BenchHost::askPin answers with it, so changing
// the constant keeps both ends in step.
const char* const kPin = "12345678";

// The first call makes the folder and later calls return the same one. An empty TMPDIR counts as
// unset. mkdtemp overwrites the X's in place, so the template goes into a writable,
// null-terminated buffer.
std::string scratch() {
  static std::string dir;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/sdpdf-bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    dir = buf.data();
  }
  return dir;
}

using orvobench::sh;

std::string makeBigPdf() { return orvobench::bigImagePdf(scratch()); }

// One key and certificate, on a SoftHSM2 token (CKA_ID "ABC") and in an NSS
// database for pdfsig. Returns the token's slot.
unsigned long makeSigner(const std::string& sourceDir) {
  // ~0ul means "not made yet": the second benchmark gets the first one's slot without running the
  // tools again.
  static unsigned long slot = ~0ul;
  if (slot != ~0ul) return slot;
  const std::string d = scratch();
  // The PKCS#12 file carries the PEM key into the NSS database. Its name, bench, is the nickname
  // signWithPdfsig passes to -nick.
  if (sh("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -days 30 "
         "-subj '/CN=Bench Signer' >/dev/null 2>&1 && openssl x509 -in signer.pem -outform DER -out signer.der && "
         "openssl pkcs12 -export -in signer.pem -inkey signer.key -out signer.p12 -passout pass:test -name bench "
         ">/dev/null 2>&1 && mkdir -p nss && certutil -N -d sql:nss --empty-password && "
         "pk12util -i signer.p12 -d sql:nss -W test -K '' >/dev/null 2>&1") != 0)
    std::abort();
  const std::string out = d + "/slot";
  // 41 42 43 are the hex codes of A, B and C, the key identifier BenchHost returns. The script's
  // output goes to a file, from which the slot number is read below.
  if (sh("ORVO_TEST_PKI='" + d + "' bash '" + sourceDir + "/tests/peers/softhsm-token.sh' '" + d +
         "/hsm' Bench 87654321 " + kPin + " signer:414243 > '" + out + "'") != 0)
    std::abort();
  // SoftHSM finds its token through this variable, so it must be set before the module is
  // initialised; forked children inherit it.
  setenv("SOFTHSM2_CONF", (d + "/hsm/softhsm2.conf").c_str(), 1);
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f || std::fscanf(f, "%lu", &slot) != 1) std::abort();
  std::fclose(f);
  return slot;
}

// Answers each question at once with a fixed value, so no waiting for a user enters the timings.
class BenchHost : public signdesk::PdfSigningHost {
 public:
  explicit BenchHost(QByteArray pem) : pem_(std::move(pem)) {}
  int chooseCertificate(QByteArray& pem, QByteArray& keyId) override {
    pem = pem_;
    keyId = "ABC";
    return 1;
  }
  int stampAccount(signdesk::StampAccount&) override { return -1; }
  QString saveFileName(const QString&) override { return destination; }
  bool awareness() override { return true; }
  signdesk::PdfPlacement place(const QString&) override {
    signdesk::PdfPlacement p;
    p.accepted = true;
    p.page = 3;
    p.x = 300;
    p.y = 400;
    p.reason = "Benchmark";
    return p;
  }
  int askPin(QString& pin) override {
    pin = kPin;
    return 1;
  }
  void message(signdesk::Prompts::Kind kind, const QString& text) override {
    // ok starts false and is set by the latest message, so a run that ends without any message
    // counts as failed.
    ok = kind == signdesk::Prompts::Information;
    last = text;
  }
  void writeLog(const QString&) override {}
  void verify(const QString&) override {}
  void setWaitCursor(bool) override {}
  QString destination, last;
  bool ok = false;

 private:
  QByteArray pem_;
};

std::string sourceDir() {
  const char* s = std::getenv("ORVO_SOURCE_DIR");
  return s && *s ? s : SIGNDESK_SOURCE_DIR;
}

bool signThroughWorkflow(const std::string& in, unsigned long slot) {
  QFile pemFile(QString::fromStdString(scratch() + "/signer.pem"));
  if (!pemFile.open(QIODevice::ReadOnly)) return false;
  BenchHost host(pemFile.readAll());
  host.destination = QString::fromStdString(scratch() + "/ours-out.pdf");
  signdesk::PdfSigningInput input;
  input.file = QString::fromStdString(in);
  input.card.tokenMode = true;
  input.card.module = kSoftHsm;
  input.card.slot = static_cast<unsigned int>(slot);
  input.card.settingsPath = QString::fromStdString(scratch() + "/signdesk.ini");
  signdesk::PdfSigning signing(host);
  // The End value is not used: the run also gives Closing for refusals, so success is read from
  // the host's message.
  signing.run(input);
  if (!host.ok) std::fprintf(stderr, "workflow: %s\n", host.last.toLocal8Bit().constData());
  return host.ok;
}

bool signWithPdfsig(const std::string& in) {
  const std::string d = scratch();
  return sh("pdfsig -nssdir 'sql:" + d + "/nss' -nick bench -add-signature -reason Benchmark '" + in + "' '" + d +
            "/pdfsig-out.pdf' >/dev/null 2>&1") == 0;
}

double seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration signs once with the workflow and once with pdfsig, in turn; the
// counters are the mean times of each and their ratio.
void BM_WorkflowAgainstPdfsig(benchmark::State& state) {
  // The PDF and the signer are made ahead of the loop, which keeps their cost out of both measured
  // times.
  const std::string in = makeBigPdf();
  const unsigned long slot = makeSigner(sourceDir());
  {
    QFile ini(QString::fromStdString(scratch() + "/signdesk.ini"));
    if (ini.open(QIODevice::WriteOnly)) ini.write("notifyExpiryCert=0\n");
  }
  double ours = 0, theirs = 0;
  int rounds = 0;
  for (auto _ : state) {
    // Google Benchmark's own time covers the whole round, so each signer gets a clock of its own.
    auto t = std::chrono::steady_clock::now();
    if (!signThroughWorkflow(in, slot)) state.SkipWithError("workflow failed");
    ours += seconds(t);
    t = std::chrono::steady_clock::now();
    if (!signWithPdfsig(in)) state.SkipWithError("pdfsig failed");
    theirs += seconds(t);
    ++rounds;
  }
  // Without a completed round the means would divide by zero. With 6 s against 3 s over 3 rounds
  // the counters read 2, 1 and a ratio of 2.
  if (rounds) {
    state.counters["workflow_s"] = ours / rounds;
    state.counters["pdfsig_s"] = theirs / rounds;
    state.counters["ratio"] = ours / theirs;
  }
}

// Peak resident memory (MiB) of a forked child that runs work.
template <typename F>
double childPeakMiB(F work) {
  // A process's peak memory never goes down again, so each measurement needs a new child. It
  // starts with the parent's pages, which is why a child doing nothing gives the baseline. A
  // failed child gives -1.
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be flushed twice.
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  // wait4 reports the usage of this one child; Linux gives ru_maxrss in KiB, hence the division by
  // 1024.
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_WorkflowPeakMemory(benchmark::State& state) {
  const std::string in = makeBigPdf();
  const unsigned long slot = makeSigner(sourceDir());
  double baseline = 0, peak = 0;
  for (auto _ : state) {
    baseline = childPeakMiB([] { return true; });
    peak = childPeakMiB([&] { return signThroughWorkflow(in, slot); });
  }
  state.counters["baseline_MiB"] = baseline;
  state.counters["peak_MiB"] = peak;
  state.counters["above_baseline_MiB"] = peak - baseline;
}

}  // namespace

// Real time is used because pdfsig works in another process, whose CPU time is not counted here.
// The fixed count limits the runs on the large file.
BENCHMARK(BM_WorkflowAgainstPdfsig)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WorkflowPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The scratch folder holds about 1 GB of PDFs and the token.
  if (!scratch().empty()) sh("rm -rf '" + scratch() + "'");
  return 0;
}
