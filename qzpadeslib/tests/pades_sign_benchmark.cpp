// Signing a 200 MB, 50-page PDF end to end (qz_pades_create_rev, openssl cms,
// qz_pades_create_signed) against `pdfsig -add-signature` on the same file, and
// the peak memory of our signing against pdfsig's and qpdf opening the file,
// on that PDF and on one of 40,000 small objects.
// Run: qzpdf_bench [--benchmark_filter=...]; scratch files go to $TMPDIR or /tmp.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchPdf.h"
#include "BenchScratch.h"
#include "qzpdfsign.h"

namespace {

using orvobench::sh;

std::string scratch() {
  static std::string dir;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t ? t : "/tmp") + "/qzpdf-bench.XXXXXX";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", tmpl.c_str());
    if (!mkdtemp(buf)) std::abort();
    dir = buf;
  }
  return dir;
}

std::string makeBigPdf() { return orvobench::bigImagePdf(scratch()); }

// About 160 MB in 40,000 small streams and 200 pages: reading every object
// (the clean rewrite) touches the whole file in small steps.
std::string makeManyObjectsPdf() {
  std::string path = scratch() + "/many.pdf";
  if (access(path.c_str(), R_OK) == 0) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  const int pages = 200, streams = 40000;
  std::vector<long> offsets(static_cast<size_t>(3 + pages + streams), 0);
  long pos = 0;
  auto put = [&](const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    pos += static_cast<long>(s.size());
  };
  auto obj = [&](int n) {
    offsets[static_cast<size_t>(n)] = pos;
    put(std::to_string(n) + " 0 obj\n");
  };
  put("%PDF-1.4\n");
  obj(1);
  put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  obj(2);
  put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>\nendobj\n");
  for (int i = 0; i < pages; ++i) {
    obj(3 + i);
    put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n");
  }
  std::mt19937 rng(2);
  std::string body(4096, '\0');
  for (auto& c : body) c = static_cast<char>(rng());
  for (int k = 0; k < streams; ++k) {
    obj(3 + pages + k);
    put("<< /Length 4096 >>\nstream\n" + body + "\nendstream\nendobj\n");
  }
  long xref = pos;
  std::string table = "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t n = 1; n < offsets.size(); ++n) {
    std::snprintf(line, sizeof line, "%010ld 00000 n \n", offsets[n]);
    table += line;
  }
  put(table + "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
      std::to_string(xref) + "\n%%EOF\n");
  std::fclose(f);
  return path;
}

// A signer key and certificate for openssl, and the same in an NSS database for pdfsig.
void makeSigner() {
  std::string d = scratch();
  if (access((d + "/nss/cert9.db").c_str(), R_OK) == 0) return;
  sh("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.pem -days 30 "
     "-subj '/CN=Bench Signer' >/dev/null 2>&1 && openssl pkcs12 -export -in signer.pem -inkey signer.key "
     "-out signer.p12 -passout pass:test -name bench >/dev/null 2>&1 && mkdir -p nss && "
     "certutil -N -d sql:nss --empty-password && pk12util -i signer.p12 -d sql:nss -W test -K '' >/dev/null 2>&1");
}

int signOnce(const std::string& in) {
  qz_pades_ctx* ctx = qz_pades_create_ctx();
  qz_pades_set_pdf_in(ctx, in.c_str());
  qz_pades_set_signer(ctx, "Bench Signer");
  qz_pades_set_reason(ctx, "Benchmark");
  int rc = qz_pades_create_rev(ctx);
  if (rc == 0) {
    char tos[512], cms[512];
    qz_pades_get_pdf_tosig(ctx, tos, sizeof tos);
    qz_pades_get_cms(ctx, cms, sizeof cms);
    std::string d = scratch();
    rc = sh("openssl cms -sign -binary -cades -md sha256 -outform DER -signer '" + d + "/signer.pem' -inkey '" + d +
            "/signer.key' -in '" + tos + "' -out '" + cms + "'");
    if (rc == 0) rc = qz_pades_create_signed(ctx);
  }
  qz_pades_destroy_ctx(ctx);
  return rc;
}

// Peak resident memory (MiB) of a child that runs work.
template <typename F>
double childPeakMiB(F work) {
  pid_t pid = fork();
  if (pid == 0) _exit(work() == 0 ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_QzSignEndToEnd(benchmark::State& state) {
  std::string in = makeBigPdf();
  makeSigner();
  for (auto _ : state) {
    if (signOnce(in) != 0) state.SkipWithError("signing failed");
  }
  state.counters["MB"] = 200;
}

void BM_PdfsigAddSignature(benchmark::State& state) {
  std::string in = makeBigPdf();
  makeSigner();
  std::string d = scratch();
  for (auto _ : state) {
    if (sh("pdfsig -nssdir 'sql:" + d + "/nss' -nick bench -add-signature -reason Benchmark '" + in + "' '" + d +
           "/pdfsig-out.pdf' >/dev/null 2>&1") != 0)
      state.SkipWithError("pdfsig failed");
  }
}

// pdfsig signing in, exec'd in the child so that its own peak is measured.
int execPdfsig(const std::string& in) {
  std::string d = scratch();
  if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) return 1;
  std::string nss = "sql:" + d + "/nss", out = d + "/pdfsig-out.pdf";
  execlp("pdfsig", "pdfsig", "-nssdir", nss.c_str(), "-nick", "bench", "-add-signature", "-reason", "Benchmark",
         in.c_str(), out.c_str(), static_cast<char*>(nullptr));
  return 1;
}

void BM_PeakMemory(benchmark::State& state) {
  std::string in = makeBigPdf();
  std::string many = makeManyObjectsPdf();
  makeSigner();
  double base = 0, ours = 0, qpdf = 0, pdfsig = 0, oursMany = 0, pdfsigMany = 0;
  for (auto _ : state) {
    // What a child of this process holds before it does anything.
    base = childPeakMiB([] { return 0; });
    // The openssl child's memory is not counted: only the library's process.
    ours = childPeakMiB([&] { return signOnce(in); });
    oursMany = childPeakMiB([&] { return signOnce(many); });
    pdfsig = childPeakMiB([&] { return execPdfsig(in); });
    pdfsigMany = childPeakMiB([&] { return execPdfsig(many); });
    // qpdf itself in the child (exec), so its own peak is measured.
    qpdf = childPeakMiB([&] {
      if (!freopen("/dev/null", "w", stdout)) return 1;
      execlp("qpdf", "qpdf", "--show-npages", in.c_str(), static_cast<char*>(nullptr));
      return 1;
    });
  }
  state.counters["child_baseline_MiB"] = base;
  state.counters["ours_peak_MiB"] = ours;
  state.counters["pdfsig_peak_MiB"] = pdfsig;
  state.counters["ours_many_objects_peak_MiB"] = oursMany;
  state.counters["pdfsig_many_objects_peak_MiB"] = pdfsigMany;
  state.counters["qpdf_open_peak_MiB"] = qpdf;
}

}  // namespace

BENCHMARK(BM_QzSignEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PdfsigAddSignature)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The scratch folder holds about 2 GB of PDFs.
  if (!scratch().empty()) sh("rm -rf '" + scratch() + "'");
  return 0;
}
