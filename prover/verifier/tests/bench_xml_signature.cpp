// Verification of a large enveloped XML signature through the API, side by
// side with `xmlsec1 --verify` on the same file: a document of many small
// elements (ORVO_BENCH_MIB, default 50) with an enveloped RSA-SHA256 signature
// made by `xmlsec1 --sign` with the test PKI; time and peak RSS of each run in
// a child process (from wait4). Both parse the document, canonicalise it
// without the signature, digest it and check the signature and the signer's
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
#include <iterator>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "bench_support.h"
#include "BenchScratch.h"
#include "ProVer.h"

extern char** environ;

namespace {

using vtest::c;

using orvobench::scratch;

using vbench::pki;
using vbench::sh;

unsigned long largeMiB() { return vbench::largeMiB(50); }

struct Inputs {
  std::string signedXML;
  unsigned long bytes = 0;
  Inputs() {
    const std::string& d = scratch().path();
    std::string base = d + "/large.xml";
    std::string py =
        "import sys\n"
        "n=int(sys.argv[2])<<20\n"
        "f=open(sys.argv[1],'w')\n"
        "f.write('<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<doc>')\n"
        "i=0\n"
        "while f.tell()<n:\n"
        "  f.write('<item n=\"%d\" tipo=\"riga\">voce numero %d &amp; altro</item>\\n'%(i,i));i+=1\n"
        "f.write('<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
        "</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>"
        "</ds:Signature></doc>\\n')\n";
    std::ofstream(d + "/make.py") << py;
    sh("python3 '" + d + "/make.py' '" + base + "' " + std::to_string(largeMiB()));
    signedXML = d + "/large-signed.xml";
    sh("xmlsec1 --sign --privkey-pem '" + pki("signer.key") + "," + pki("signer.pem") + "' --output '" + signedXML +
       "' '" + base + "' 2>/dev/null");
    sh("rm -f '" + base + "'");
    std::ifstream in(signedXML, std::ios::binary | std::ios::ate);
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

void BM_LargeXML_Verifier(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(in.signedXML); });
    if (r.reported != 1) state.SkipWithError("the signature did not verify");
    report(state, r);
  }
}

void BM_LargeXML_Xmlsec1(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state)
    report(state, command({"xmlsec1", "--verify", "--trusted-pem", pki("root.pem"), "--untrusted-pem", pki("ca.pem"),
                           in.signedXML}));
}

}  // namespace

BENCHMARK(BM_LargeXML_Verifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeXML_Xmlsec1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
