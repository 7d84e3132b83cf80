// Verification of a large attached envelope and of many small ones through the
// API, side by side with openssl doing the same work:
//   200 MiB attached DER .p7m: verifyDocuments extracting into a folder vs
//   `openssl cms -verify -binary -inform DER -noverify -out FILE` there, and
//   with no folder vs `-out /dev/null`; time and peak RSS of each (every run in
//   a child process, its peak RSS from wait4);
//   200 MiB attached -cades .p7m with the real signer check (digests,
//   signingCertificateV2, signature, chain to the trusted test CAs): verifyDocument
//   vs `openssl cms -verify -binary -inform DER -CAfile chain.pem -out /dev/null`;
//   the child's signer status is checked (signerOK 1) so a refusal is never timed;
//   1,000 small .p7m: one process calling verifyDocument per file vs a shell
//   loop of `openssl cms -verify`; and the RSS growth from file 10 to 1,000;
//   the same 200 MiB as a detached document: a detached -cades .p7s with the
//   real signer check vs `openssl cms -verify -binary -content FILE -CAfile`,
//   and a time-stamp response over it vs `openssl ts -verify -data FILE`
//   (the document is digested from its file in pieces: growth_MiB is the
//   memory above the child's start);
//   an RFC 5544 .tsd of the large size (its own content, made apart so that
//   --benchmark_filter=TSD makes only it): the content inside the file, the
//   same extracted into a folder, and an external .tsd over the content file,
//   each with the real stamp check (stampOK 1), beside `openssl ts -verify
//   -data FILE` with the same token;
//   the crafted shapes of make-crafted-inputs.sh at full size (10,000
//   envelope levels, 100,000 signers, 100,001 certificates, a signer with
//   100,000 countersigners, a 1 GiB MIME line
//   with no boundary, a PDF of the large size whose 10,001 signatures cover
//   the same byte ranges), each refused or read within its limit, openssl's
//   `cms -verify -noverify` beside the envelopes;
//   a signer countersigned 1,000 levels deep (make-countersignature-chains.sh),
//   every level verified, beside `openssl cms -verify -CAfile`, which judges
//   the signer alone (its command line checks no countersignature).
// The inputs lie in a scratch folder under $TMPDIR: run with TMPDIR on a
// tmpfs (TMPDIR=/dev/shm) to measure without the disk. ORVO_BENCH_MIB sets the
// large file's size (default 200).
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
#include <iterator>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "benchmark_support.h"
#include "BenchScratch.h"
#include "ProVer.h"
#include "tsd_support.h"

extern char** environ;

namespace {

using vtest::c;

using orvobench::scratch;

using vbench::largeMiB;
using vbench::pki;
using vbench::sh;

struct Inputs {
  std::string large, largePEM, largeCades, small, outFolder, list, document, detached, documentTSR;
  unsigned long largeBytes = 0;
  Inputs() {
    const std::string& d = scratch().path();
    std::string sign = "OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -md sha256 -signer '" +
                       pki("signer.pem") + "' -inkey '" + pki("signer.key") + "' -outform DER";
    large = d + "/large.p7m";
    sh("head -c " + std::to_string(largeMiB()) + "M /dev/urandom > '" + d + "/large.bin'");
    sh(sign + " -in '" + d + "/large.bin' -out '" + large + "'");
    largeCades = d + "/large-cades.p7m";
    sh(sign + " -cades -in '" + d + "/large.bin' -out '" + largeCades + "'");
    document = d + "/large.bin";
    detached = d + "/large.p7s";
    sh("OPENSSL_CONF=/dev/null openssl cms -sign -binary -cades -md sha256 -signer '" + pki("signer.pem") +
       "' -inkey '" + pki("signer.key") + "' -outform DER -in '" + document + "' -out '" + detached + "'");
    documentTSR = d + "/large.tsr";
    sh("cd '" + d + "' && sed -e \"s|^serial = .*|serial = " + d + "/tsaserial|\" '" + pki("tsa.cnf") +
       "' > tsa.cnf && echo 01 > tsaserial && OPENSSL_CONF=/dev/null openssl ts -query -data large.bin -sha256 "
       "-cert -out large.tsq 2>/dev/null && OPENSSL_CONF=/dev/null openssl ts -reply -config tsa.cnf -queryfile "
       "large.tsq -out large.tsr 2>/dev/null");
    largePEM = d + "/large-pem.p7m";
    sh("(echo '-----BEGIN PKCS7-----'; openssl base64 -in '" + large + "'; echo '-----END PKCS7-----') > '" +
       largePEM + "'");
    std::ifstream in(large, std::ios::binary | std::ios::ate);
    largeBytes = static_cast<unsigned long>(in.tellg());
    small = d + "/small";
    sh("mkdir -p '" + small + "' && " + sign + " -in '" + pki("data.txt") + "' -out '" + small + "/f0000.p7m'");
    sh("cd '" + small + "' && for i in $(seq 1 999); do cp f0000.p7m f$(printf %04d $i).p7m; done");
    outFolder = d + "/out";
    sh("mkdir -p '" + outFolder + "'");
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

using orvobench::ChildRun;
using orvobench::command;
using orvobench::inChild;

long rssKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}


void report(benchmark::State& state, const ChildRun& r) { vbench::report(state, r, inputs().largeBytes); }

void Large_Verifier(benchmark::State& state, bool folder, bool pem = false) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long {
      vbench::startOffline();
      setOutput(c(scratch().path() + "/report.xml"));
      return verifyDocument(c(pem ? in.largePEM : in.large), folder ? c(in.outFolder) : nullptr, false);
    });
    report(state, r);
  }
}

void Large_Openssl(benchmark::State& state, bool folder, bool pem = false) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = command({"openssl", "cms", "-verify", "-binary", "-inform", pem ? "PEM" : "DER", "-noverify", "-in",
                          pem ? in.largePEM : in.large,
                          "-out", folder ? in.outFolder + "/large.openssl" : "/dev/null"});
    report(state, r);
  }
}

// The signer checked for real: trusted CAs, no revocation sources (openssl
// asks none either), the date rules in their default strong mode.
void BM_LargeCades_Verifier_Signer(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(in.largeCades, "cades-report.xml", true); });
    report(state, r);
    state.counters["signerOK"] = static_cast<double>(r.reported);
  }
}

void BM_LargeCades_Openssl_Signer(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = command({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-CAfile", pki("chain.pem"), "-in",
                          in.largeCades, "-out", "/dev/null"});
    report(state, r);
  }
}

void BM_Large_Verifier_Folder(benchmark::State& s) { Large_Verifier(s, true); }
void BM_Large_Openssl_Folder(benchmark::State& s) { Large_Openssl(s, true); }
void BM_Large_Verifier_NoFolder(benchmark::State& s) { Large_Verifier(s, false); }
void BM_Large_Openssl_DevNull(benchmark::State& s) { Large_Openssl(s, false); }
// The same envelope as PEM text: decoded into one buffer, the text never whole.
void BM_LargePEM_Verifier_NoFolder(benchmark::State& s) { Large_Verifier(s, false, true); }
void BM_LargePEM_Openssl_DevNull(benchmark::State& s) { Large_Openssl(s, false, true); }

void BM_Small1000_Verifier(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    long after10 = 0;
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    ChildRun r = inChild([&]() -> long {
      vbench::startOffline();
      setOutput(c(scratch().path() + "/small-report.xml"));
      char name[32];
      long at10 = 0;
      for (int i = 0; i < 1000; ++i) {
        std::snprintf(name, sizeof name, "/f%04d.p7m", i);
        verifyDocument(c(in.small + name), nullptr, false);
        if (i == 9) at10 = rssKiB();
      }
      if (write(fds[1], &at10, sizeof at10) != static_cast<ssize_t>(sizeof at10)) _exit(3);
      return rssKiB();
    });
    if (read(fds[0], &after10, sizeof after10) != static_cast<ssize_t>(sizeof after10)) after10 = 0;
    close(fds[0]);
    close(fds[1]);
    state.SetIterationTime(r.seconds);
    state.counters["rssGrowth10to1000_KiB"] = static_cast<double>(r.reported - after10);
    state.counters["peakRSS_MiB"] = r.peakMiB;
  }
}

void BM_Small1000_OpensslLoop(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = command({"sh", "-c",
                          "cd '" + in.small +
                              "' && for f in f*.p7m; do openssl cms -verify -binary -inform DER -noverify -in $f "
                              "-out /dev/null 2>/dev/null; done"});
    state.SetIterationTime(r.seconds);
  }
}

// The detached document read from its file in pieces, the signer checked.
void BM_Detached_Verifier_Signer(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = inChild(
        [&]() -> long { return vbench::verifyWithTestCAs(in.detached, "detached-report.xml", true, in.document); });
    report(state, r);
    state.counters["signerOK"] = static_cast<double>(r.reported);
  }
}

void BM_Detached_Openssl_Signer(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = command({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-CAfile", pki("chain.pem"), "-in",
                          in.detached, "-content", in.document, "-out", "/dev/null"});
    report(state, r);
  }
}

void BM_DetachedTSR_Verifier(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = inChild(
        [&]() -> long { return vbench::verifyWithTestCAs(in.documentTSR, "tsr-report.xml", false, in.document); });
    report(state, r);
    state.counters["stampOK"] = static_cast<double>(r.reported);
  }
}

void BM_DetachedTSR_Openssl(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = command({"openssl", "ts", "-verify", "-in", in.documentTSR, "-data", in.document, "-CAfile",
                          pki("chain.pem"), "-untrusted", pki("tsa.pem")});
    report(state, r);
  }
}

// The .tsd files over one content of the large size, stamped by the test TSA.
struct TSDInputs {
  std::string content, token, attached, external, outFolder;
  unsigned long bytes = 0;
  TSDInputs() {
    const std::string& d = scratch().path();
    content = d + "/tsd-content.bin";
    token = d + "/tsd-token.tst";
    attached = d + "/attached.tsd";
    external = d + "/external.tsd";
    outFolder = d + "/tsd-out";
    sh("head -c " + std::to_string(largeMiB()) + "M /dev/urandom > '" + content + "' && mkdir -p '" + outFolder + "'");
    sh(tsdfile::stampStep(d, pki("tsa.cnf"), "", content, token));
    std::ifstream t(token, std::ios::binary);
    const std::string tokenDER((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    if (!tsdfile::write(attached, "", content, tokenDER) || !tsdfile::write(external, "", "", tokenDER)) std::exit(2);
    std::ifstream in(attached, std::ios::binary | std::ios::ate);
    bytes = static_cast<unsigned long>(in.tellg());
  }
};

TSDInputs& tsdInputs() {
  static TSDInputs in;
  return in;
}

// A .tsd with the real stamp check; second is the external document or the
// folder the content is extracted into (none when empty).
void TSD_Verifier(benchmark::State& state, const std::string& tsd, const std::string& second) {
  TSDInputs& in = tsdInputs();
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(tsd, "tsd-report.xml", false, second); });
    vbench::report(state, r, in.bytes);
    state.counters["stampOK"] = static_cast<double>(r.reported);
  }
}

void BM_TSD_Verifier_Attached(benchmark::State& s) { TSD_Verifier(s, tsdInputs().attached, ""); }
void BM_TSD_Verifier_AttachedFolder(benchmark::State& s) {
  TSD_Verifier(s, tsdInputs().attached, tsdInputs().outFolder);
}
void BM_TSD_Verifier_External(benchmark::State& s) { TSD_Verifier(s, tsdInputs().external, tsdInputs().content); }

void BM_TSD_Openssl_Data(benchmark::State& state) {
  TSDInputs& in = tsdInputs();
  for (auto _ : state) {
    ChildRun r = command({"openssl", "ts", "-verify", "-in", in.token, "-token_in", "-data", in.content, "-CAfile",
                          pki("chain.pem"), "-untrusted", pki("tsa.pem")});
    vbench::report(state, r, in.bytes);
  }
}

// A crafted shape at full size (made once), verified in a child: the report's
// size beside the time and memory.
std::string craftedInput(const std::string& shape, long count) {
  std::string out = scratch().path() + "/crafted-" + shape;
  std::ifstream made(out);
  // The PDF as large as the large inputs.
  if (!made)
    sh("CRAFTED_PDF_MIB=" + std::to_string(largeMiB()) + " bash '" + std::string(ORVO_BENCH_CRAFTED_SCRIPT) + "' '" +
       pki("") + "' " + shape + " " + std::to_string(count) + " '" + out + "'");
  return out;
}

void Crafted_Verifier(benchmark::State& state, const std::string& shape, long count) {
  std::string input = craftedInput(shape, count);
  std::string reportFile = scratch().path() + "/crafted-report.xml";
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(input, "crafted-report.xml"); });
    std::ifstream f(input, std::ios::binary | std::ios::ate);
    vbench::report(state, r, static_cast<unsigned long>(f.tellg()));
    std::ifstream rep(reportFile, std::ios::binary | std::ios::ate);
    state.counters["report_KiB"] = static_cast<double>(rep.tellg()) / 1024.0;
  }
}

void Crafted_Openssl(benchmark::State& state, const std::string& shape, long count) {
  std::string input = craftedInput(shape, count);
  for (auto _ : state) {
    ChildRun r = command(
        {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-in", input, "-out", "/dev/null"});
    std::ifstream f(input, std::ios::binary | std::ios::ate);
    vbench::report(state, r, static_cast<unsigned long>(f.tellg()));
  }
}

void BM_Crafted_Nested10000_Verifier(benchmark::State& s) { Crafted_Verifier(s, "nested", 10000); }
void BM_Crafted_Nested10000_Openssl(benchmark::State& s) { Crafted_Openssl(s, "nested", 10000); }
void BM_Crafted_Signers100000_Verifier(benchmark::State& s) { Crafted_Verifier(s, "signers", 100000); }
void BM_Crafted_Signers100000_Openssl(benchmark::State& s) { Crafted_Openssl(s, "signers", 100000); }
void BM_Crafted_Certs100001_Verifier(benchmark::State& s) { Crafted_Verifier(s, "certs", 100001); }
void BM_Crafted_Certs100001_Openssl(benchmark::State& s) { Crafted_Openssl(s, "certs", 100001); }
void BM_Crafted_Countersigners100000_Verifier(benchmark::State& s) { Crafted_Verifier(s, "countersigners", 100000); }
void BM_Crafted_Countersigners100000_Openssl(benchmark::State& s) { Crafted_Openssl(s, "countersigners", 100000); }
void BM_Crafted_MIMELine1GiB_Verifier(benchmark::State& s) { Crafted_Verifier(s, "m7m-line", 1L << 30); }
void BM_Crafted_PDF10000Signatures_Verifier(benchmark::State& s) { Crafted_Verifier(s, "pdf", 10000); }

// The 1,000-level chain (made once), verified in a child; the child's
// verdict (signerOK 1: every status OK) is shown so a refusal is never timed.
std::string chainInput() {
  std::string folder = scratch().path() + "/chains";
  std::string out = folder + "/chain-1000.p7m";
  std::ifstream made(out);
  if (!made) sh("bash '" + std::string(ORVO_BENCH_CHAIN_SCRIPT) + "' '" + pki("") + "' '" + folder + "' 1000");
  return out;
}

void BM_CountersignatureChain1000_Verifier(benchmark::State& state) {
  std::string input = chainInput();
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(input, "chain-report.xml"); });
    std::ifstream f(input, std::ios::binary | std::ios::ate);
    vbench::report(state, r, static_cast<unsigned long>(f.tellg()));
    state.counters["signerOK"] = static_cast<double>(r.reported);
  }
}

void BM_CountersignatureChain1000_Openssl(benchmark::State& state) {
  std::string input = chainInput();
  for (auto _ : state) {
    ChildRun r = command({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", input, "-CAfile",
                          pki("chain.pem"), "-out", "/dev/null"});
    std::ifstream f(input, std::ios::binary | std::ios::ate);
    vbench::report(state, r, static_cast<unsigned long>(f.tellg()));
  }
}

}  // namespace

BENCHMARK(BM_Detached_Verifier_Signer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Detached_Openssl_Signer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DetachedTSR_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DetachedTSR_Openssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSD_Verifier_Attached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSD_Verifier_AttachedFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSD_Verifier_External)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSD_Openssl_Data)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crafted_Nested10000_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Nested10000_Openssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Signers100000_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Signers100000_Openssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Certs100001_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Certs100001_Openssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Countersigners100000_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_Countersigners100000_Openssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CountersignatureChain1000_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountersignatureChain1000_Openssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crafted_MIMELine1GiB_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Crafted_PDF10000Signatures_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeCades_Verifier_Signer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeCades_Openssl_Signer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Large_Verifier_Folder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Large_Openssl_Folder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Large_Verifier_NoFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Large_Openssl_DevNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargePEM_Verifier_NoFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargePEM_Openssl_DevNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Small1000_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Small1000_OpensslLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
