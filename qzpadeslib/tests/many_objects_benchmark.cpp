// PAdES signing of an unsigned PDF of many objects with the default clean flag
// (the clean rewrite reads and writes every object), beside
// `pdfsig -add-signature` on the same file, in alternation: wall time, CPU time
// and peak resident memory of each, each run in a child of its own.
//
// Input: eight distinct copies of R's reference manual (Debian package
// r-doc-pdf, /usr/share/R/doc/manual/fullrefman.pdf), its streams uncompressed
// with `qpdf --stream-data=uncompress --object-streams=disable`, the copies
// joined under distinct names with `qpdf --empty --pages a.pdf b.pdf ... --`:
// about 86 MB and 256,000 objects (made once per run, which takes a minute).
// Without r-doc-pdf the benchmark is skipped: `apt-get install r-doc-pdf`.
//
// Ours: qz_pades_create_rev, `openssl cms` over the bytes to be signed and
// qz_pades_create_signed, with the test PKI's signer; pdfsig signs with the same
// key and certificate from an NSS database (certutil -N, pk12util). Peak memory
// counts the child and what it ran (openssl). Both signed files are then
// checked by pdfsig, ours by `qpdf --check` as well.
// Run: qzpdf_many_objects_benchmark; scratch files go to $TMPDIR or /tmp.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "BenchScratch.h"
#include "PdfFixtures.h"

namespace {

const char* const kManual = "/usr/share/R/doc/manual/fullrefman.pdf";
const int kCopies = 8;

using orvobench::sh;

std::string dir() { return orvobench::scratch().path(); }

// The joined document, or empty when the manual is not installed.
std::string manyObjectsPdf() {
  static std::string path;
  if (!path.empty() || access(kManual, R_OK) != 0) return path;
  const std::string d = dir();
  std::string cmd = "cd '" + d + "' && qpdf --stream-data=uncompress --object-streams=disable '" + kManual +
                    "' manual.pdf";
  std::string pages;
  for (int i = 1; i <= kCopies; ++i) {
    cmd += " && cp manual.pdf copy" + std::to_string(i) + ".pdf";
    pages += " copy" + std::to_string(i) + ".pdf";
  }
  cmd += " && qpdf --empty --pages" + pages + " -- many.pdf && rm -f manual.pdf" + pages;
  if (sh(cmd) != 0) return path;
  path = d + "/many.pdf";
  return path;
}

// The test PKI's signer in an NSS database for pdfsig (nickname "Firma").
bool nssDatabase() {
  static int made = -1;
  if (made < 0)
    made = sh("mkdir -p '" + dir() + "/nss' && certutil -N -d 'sql:" + dir() + "/nss' --empty-password && pk12util -i '" +
              orvotest::pki("signer.p12") + "' -d 'sql:" + dir() + "/nss' -W test -K '' >/dev/null 2>&1") == 0;
  return made == 1;
}

struct Figures {
  double seconds = 0, cpu = 0, peakMiB = 0;
};

// CPU seconds of the ended children so far.
double childrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class Run>
Figures measured(Run run) {
  double cpu0 = childrenCpu();
  orvobench::ChildRun r = run();
  Figures f;
  f.seconds = r.seconds;
  f.peakMiB = r.peakMiB;
  f.cpu = childrenCpu() - cpu0;
  if (r.reported != 0) f.seconds = -1;
  return f;
}

void BM_ManyObjectsSigning(benchmark::State& state) {
  const std::string in = manyObjectsPdf();
  if (in.empty()) {
    state.SkipWithError("r-doc-pdf is not installed (apt-get install r-doc-pdf): no input");
    return;
  }
  if (!nssDatabase()) {
    state.SkipWithError("the NSS database for pdfsig could not be made");
    return;
  }
  const std::string ours = dir() + "/ours.pdf", peer = dir() + "/pdfsig-out.pdf";
  std::vector<Figures> o, p;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      if (sh("cp '" + in + "' '" + ours + "' && rm -f '" + ours + "'.*") != 0) std::abort();
      o.push_back(measured([&] {
        return orvobench::inChild([&]() -> long {
          if (!std::freopen("/dev/null", "w", stdout)) return 1;
          pdftest::SignOptions opt;
          opt.signer = "ROSSI MARIO";
          opt.reason = "Benchmark";
          pdftest::SignResult r = pdftest::signPdf(ours, opt);
          return r.revRc != 0 ? r.revRc : r.signedRc;
        });
      }));
      p.push_back(measured([&] {
        return orvobench::command({"pdfsig", "-nssdir", "sql:" + dir() + "/nss", "-nick", "Firma", "-add-signature",
                                   "-reason", "Benchmark", in, peer});
      }));
      if (o.back().seconds < 0) {
        state.SkipWithError("our signing failed");
        return;
      }
    }
  }
  const std::string signedFile = ours + ".signed.pdf";
  auto valid = [](const std::string& f) {
    return sh("pdfsig '" + f + "' 2>/dev/null | grep -q 'Signature is Valid'") == 0 &&
           sh("pdfsig '" + f + "' 2>/dev/null | grep -q 'Total document signed'") == 0;
  };
  if (!valid(signedFile) || !valid(peer)) state.SkipWithError("a signed file is not valid for pdfsig");
  if (sh("qpdf --check '" + signedFile + "' >/dev/null 2>&1") != 0) state.SkipWithError("qpdf --check fails on ours");
  auto best = [](const std::vector<Figures>& v, double Figures::*field) {
    double m = v.front().*field;
    for (const Figures& f : v) m = std::min(m, f.*field);
    return m;
  };
  state.counters["input_MB"] = static_cast<double>(std::filesystem::file_size(in)) / 1e6;
  state.counters["ours_s"] = best(o, &Figures::seconds);
  state.counters["pdfsig_s"] = best(p, &Figures::seconds);
  state.counters["ours_cpu_s"] = best(o, &Figures::cpu);
  state.counters["pdfsig_cpu_s"] = best(p, &Figures::cpu);
  state.counters["ours_peak_MiB"] = best(o, &Figures::peakMiB);
  state.counters["pdfsig_peak_MiB"] = best(p, &Figures::peakMiB);
  state.counters["time_ratio_pdfsig_over_ours"] = best(p, &Figures::seconds) / best(o, &Figures::seconds);
}

}  // namespace

BENCHMARK(BM_ManyObjectsSigning)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
