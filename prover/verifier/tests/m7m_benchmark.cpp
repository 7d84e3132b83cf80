// Verification of a large .m7m beside the same work done by openssl:
//   a 200 MiB attached -cades envelope (ORVO_BENCH_MIB sets the size) kept as
//   base64 text in 64-column lines (`openssl base64`), stamped over that text
//   by `openssl ts -reply`, and joined with its reply by the card library's own
//   writer (kvMakeMIME, base64 flag set: about 287 MB for 200 MiB);
//   verifyDocument on the .m7m (time stamp and signer checked against the
//   trusted test CAs), verifyDocument on the plain DER .p7m of the same
//   envelope, `openssl base64 -d` alone over the envelope text, and
//   `openssl base64 -d | openssl cms -verify -binary -inform DER -CAfile`
//   (decoding and verifying, the work of the .m7m's envelope).
// Each run in a child process: its time and peak RSS (of the largest process
// of the pipeline for the shell). signerOK/stampOK 1 when the report says OK,
// so a refusal is never timed. Run with TMPDIR on a tmpfs (TMPDIR=/dev/shm) to
// measure without the disk.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "BenchChild.h"
#include "BenchScratch.h"
#include "TsContainers.h"
#include "benchmark_support.h"

namespace {

using orvobench::ChildRun;
using orvobench::scratch;
using vbench::pki;
using vbench::sh;

struct Inputs {
  std::string p7m, text, m7m;
  unsigned long m7mBytes = 0;
  Inputs() {
    const std::string& d = scratch().path();
    p7m = d + "/large.p7m";
    text = d + "/large-b64.p7m";
    m7m = d + "/large.m7m";
    sh("head -c " + std::to_string(vbench::largeMiB()) + "M /dev/urandom > '" + d + "/large.bin'");
    sh("OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -cades -md sha256 -signer '" + pki("signer.pem") +
       "' -inkey '" + pki("signer.key") + "' -outform DER -in '" + d + "/large.bin' -out '" + p7m + "'");
    sh("rm -f '" + d + "/large.bin' && openssl base64 -in '" + p7m + "' -out '" + text + "'");
    // The stamp covers the envelope file as the container holds it.
    sh("cd '" + d + "' && sed -e \"s|^serial = .*|serial = " + d + "/tsaserial|\" '" + pki("tsa.cnf") +
       "' > tsa.cnf && echo 01 > tsaserial && OPENSSL_CONF=/dev/null openssl ts -query -data large-b64.p7m -sha256 "
       "-cert -out large.tsq 2>/dev/null && OPENSSL_CONF=/dev/null openssl ts -reply -config tsa.cnf -queryfile "
       "large.tsq -out large.tsr 2>/dev/null && openssl base64 -A -in large.tsr -out large.tsr.b64");
    std::ifstream r(d + "/large.tsr.b64");
    const std::string reply((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
    if (reply.empty() ||
        kvMakeMIME(m7m.c_str(), text.c_str(), reply.c_str(), static_cast<long>(reply.size()), "OrvoBench", true) != 0) {
      std::fprintf(stderr, "failed: kvMakeMIME\n");
      std::exit(2);
    }
    std::ifstream in(m7m, std::ios::binary | std::ios::ate);
    m7mBytes = static_cast<unsigned long>(in.tellg());
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

// 1 when every signer and time stamp of the report is OK.
void verified(benchmark::State& state, const ChildRun& r) {
  vbench::report(state, r, inputs().m7mBytes);
  state.counters["verifiedOK"] = static_cast<double>(r.reported);
}

void BM_M7M_Verifier(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state)
    verified(state, orvobench::inChild([&]() -> long { return vbench::verifyWithTestCAs(in.m7m, "m7m.xml", true); }));
}

void BM_P7M_Verifier(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state)
    verified(state, orvobench::inChild([&]() -> long { return vbench::verifyWithTestCAs(in.p7m, "p7m.xml", true); }));
}

void BM_OpensslBase64Decode(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state)
    vbench::report(state, orvobench::command({"openssl", "base64", "-d", "-in", in.text, "-out", "/dev/null"}),
                   in.m7mBytes);
}

void BM_OpensslBase64DecodeThenVerify(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state)
    vbench::report(state,
                   orvobench::command({"sh", "-c",
                                       "openssl base64 -d -in '" + in.text +
                                           "' | openssl cms -verify -binary -inform DER -CAfile '" + pki("chain.pem") +
                                           "' -out /dev/null"}),
                   in.m7mBytes);
}

}  // namespace

BENCHMARK(BM_M7M_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_P7M_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpensslBase64Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpensslBase64DecodeThenVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
