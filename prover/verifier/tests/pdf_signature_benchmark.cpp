// Verification of a large signed PDF through the API, side by side with
// `pdfsig -nocert` on the same file: a PDF with one page and a stream of
// random bytes (ORVO_BENCH_MIB, default 200), signed by `pdfsig
// -add-signature` (adbe.pkcs7.detached, SHA-256) with the test PKI; time and
// peak RSS of each run in a child process (from wait4), and for the library
// the resident size its child starts with (a forked child starts with the
// benchmark's pages), so growth_MiB is what the verification added (goal: at
// most the time of pdfsig, at most 100 MiB of growth). Both digest the whole
// signed ranges and check the signature; the library also checks the signer's
// certificate against the test root and CA (revocation off).
// The inputs lie in a scratch folder under $TMPDIR (TMPDIR=/dev/shm measures
// without the disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "benchmark_support.h"
#include "BenchScratch.h"
#include "ProVer.h"

extern char** environ;

namespace {

using vtest::c;

using orvobench::scratch;

using vbench::largeMiB;
using vbench::pki;
using vbench::sh;

struct Inputs {
  std::string signedPDF;
  unsigned long bytes = 0;
  Inputs() {
    const std::string& d = scratch().path();
    std::string base = d + "/large.pdf";
    // catalog, pages, one page, and a stream object of random bytes; a classic
    // cross-reference table with the real offsets
    std::string py =
        "import os,sys\n"
        "n=int(sys.argv[2])<<20\n"
        "objs=[b'<< /Type /Catalog /Pages 2 0 R >>',b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',"
        "b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>',None]\n"
        "f=open(sys.argv[1],'wb');f.write(b'%PDF-1.4\\n');offs=[]\n"
        "for i,o in enumerate(objs):\n"
        "  offs.append(f.tell());f.write(b'%d 0 obj\\n'%(i+1))\n"
        "  if o is None:\n"
        "    f.write(b'<< /Length %d >>\\nstream\\n'%n)\n"
        "    left=n\n"
        "    while left:\n"
        "      k=min(left,1<<24);f.write(os.urandom(k));left-=k\n"
        "    f.write(b'\\nendstream')\n"
        "  else: f.write(o)\n"
        "  f.write(b'\\nendobj\\n')\n"
        "x=f.tell();f.write(b'xref\\n0 5\\n0000000000 65535 f\\r\\n')\n"
        "for o in offs: f.write(b'%010d 00000 n\\r\\n'%o)\n"
        "f.write(b'trailer\\n<< /Size 5 /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n'%x)\n";
    std::ofstream(d + "/make.py") << py;
    sh("python3 '" + d + "/make.py' '" + base + "' " + std::to_string(largeMiB()));
    std::string nss = d + "/nss";
    sh("mkdir -p '" + nss + "' && certutil -N -d 'sql:" + nss + "' --empty-password && pk12util -i '" +
       pki("signer.p12") + "' -d 'sql:" + nss + "' -W test -K '' >/dev/null");
    signedPDF = d + "/large-signed.pdf";
    sh("pdfsig -add-signature -nssdir 'sql:" + nss + "' -nick Firma '" + base + "' '" + signedPDF +
       "' 2>/dev/null");
    sh("rm -f '" + base + "'");
    std::ifstream in(signedPDF, std::ios::binary | std::ios::ate);
    bytes = static_cast<unsigned long>(in.tellg());
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

using orvobench::ChildRun;
using orvobench::command;
using orvobench::inChild;

void report(benchmark::State& state, const ChildRun& r) { vbench::report(state, r, inputs().bytes); }

void BM_LargePDF_Verifier(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(in.signedPDF); });
    if (r.reported != 1) state.SkipWithError("the signature did not verify");
    report(state, r);
  }
}

void BM_LargePDF_Pdfsig(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) report(state, command({"pdfsig", "-nocert", in.signedPDF}));
}

}  // namespace

BENCHMARK(BM_LargePDF_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargePDF_Pdfsig)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
