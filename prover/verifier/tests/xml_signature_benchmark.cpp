// Verification of a large enveloped XML signature through the API, side by
// side with `xmlsec1 --verify` on the same file: a document of many small
// elements (50 MiB and 200 MiB, or ORVO_BENCH_MIB alone) with an enveloped RSA-SHA256 signature
// made by `xmlsec1 --sign` with the test PKI; time and peak RSS of each run in
// a child process (from wait4), and the peak as a multiple of the file's size. Both parse the document, canonicalise it
// without the signature, digest it and check the signature and the signer's
// certificate against the test root and CA (revocation off); ours reads the
// file twice (its Signature elements, then the canonical form as it is
// produced, into the digest), xmlsec1 builds the whole tree.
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
#include <map>
#include <memory>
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

using vbench::pki;
using vbench::sh;

// The forms of enveloped signature: the enveloped-signature transform over
// URI="", the root element by its Id, the XPath form.
enum Form { ENVELOPED = 0, ROOT_ID = 1, XPATH = 2 };
const char* const FORM_NAMES[] = {"enveloped", "rootid", "xpath"};

std::string referenceOf(int form) {
  switch (form) {
    case ROOT_ID:
      return "<ds:Reference URI=\"#doc\"><ds:Transforms><ds:Transform "
             "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><ds:Transform "
             "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>";
    case XPATH:
      return "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
             "Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>"
             "not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform></ds:Transforms>";
    default:
      return "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
             "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>";
  }
}

struct Inputs {
  std::string signedXML;
  unsigned long bytes = 0;
  Inputs(unsigned long mib, int form) {
    const std::string& d = scratch().path();
    std::string base = d + "/large.xml";
    std::string py =
        "import sys\n"
        "n=int(sys.argv[2])<<20\n"
        "f=open(sys.argv[1],'w')\n"
        "f.write('<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<doc Id=\"doc\">')\n"
        "i=0\n"
        "while f.tell()<n:\n"
        "  f.write('<item n=\"%d\" tipo=\"riga\">voce numero %d &amp; altro</item>\\n'%(i,i));i+=1\n"
        "f.write('<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        + referenceOf(form) + "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
        "</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>"
        "</ds:Signature></doc>\\n')\n";
    std::ofstream(d + "/make.py") << py;
    sh("python3 '" + d + "/make.py' '" + base + "' " + std::to_string(mib));
    signedXML = d + "/large-signed-" + std::to_string(mib) + "-" + FORM_NAMES[form] + ".xml";
    sh("xmlsec1 --sign --id-attr:Id doc --privkey-pem '" + pki("signer.key") + "," + pki("signer.pem") + "' --output '" + signedXML +
       "' '" + base + "' 2>/dev/null");
    sh("rm -f '" + base + "'");
    std::ifstream in(signedXML, std::ios::binary | std::ios::ate);
    bytes = static_cast<unsigned long>(in.tellg());
  }
};

// One signed file per size and form, made when first asked for.
Inputs& inputs(const benchmark::State& state) {
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Inputs>> made;
  std::unique_ptr<Inputs>& in = made[{state.range(0), state.range(1)}];
  if (!in) in.reset(new Inputs(static_cast<unsigned long>(state.range(0)), static_cast<int>(state.range(1))));
  return *in;
}

using orvobench::ChildRun;
using orvobench::command;
using orvobench::inChild;

void report(benchmark::State& state, const ChildRun& r, const Inputs& in) {
  vbench::report(state, r, in.bytes);
  state.counters["peak_per_file"] = r.peakMiB / (in.bytes / 1048576.0);
}

void BM_LargeXML_Verifier(benchmark::State& state) {
  Inputs& in = inputs(state);
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long { return vbench::verifyWithTestCAs(in.signedXML); });
    if (r.reported != 1) state.SkipWithError("the signature did not verify");
    report(state, r, in);
  }
}

void BM_LargeXML_Xmlsec1(benchmark::State& state) {
  Inputs& in = inputs(state);
  for (auto _ : state)
    report(state,
           command({"xmlsec1", "--verify", "--id-attr:Id", "doc", "--trusted-pem", pki("root.pem"), "--untrusted-pem", pki("ca.pem"),
                    in.signedXML}),
           in);
}

// Each size verified by both, one after the other, before the next size (the
// second argument is the form: 0 enveloped-signature transform, 1 the root by
// its Id, 2 the XPath form). The root by its Id at the first size; the XPath
// form at 2 MiB only: xmlsec1 evaluates that transform in time that grows
// with the square of the document (1 s to sign 400 KiB, more than ten
// minutes for 50 MiB).
const int64_t XPATH_MIB = 2;
std::vector<int64_t> sizes() {
  if (std::getenv("ORVO_BENCH_MIB")) return {static_cast<int64_t>(vbench::largeMiB())};
  return {50, 200};
}

[[maybe_unused]] const bool registered = [] {
  std::vector<std::pair<int64_t, int64_t>> runs;  // size, form
  for (int64_t mib : sizes()) {
    runs.push_back({mib, ENVELOPED});
    if (mib == sizes().front()) runs.push_back({mib, ROOT_ID});
  }
  if (!std::getenv("ORVO_BENCH_MIB")) runs.push_back({XPATH_MIB, XPATH});
  for (const auto& [mib, form] : runs) {
    benchmark::RegisterBenchmark("BM_LargeXML_Verifier", BM_LargeXML_Verifier)
        ->Args({mib, form})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_LargeXML_Xmlsec1", BM_LargeXML_Xmlsec1)
        ->Args({mib, form})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  return true;
}();

}  // namespace


BENCHMARK_MAIN();
