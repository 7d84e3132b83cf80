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

// A document of small elements (about 17 bytes each, up to kib KiB) signed
// through an XPath transform whose evaluation at each node walks the whole
// document: not(ancestor-or-self::dsig:Signature) and count(//node()) > 0,
// which keeps what the first half alone keeps. xmlsec1 signs with the first
// half (its cost grows with the square of the document: about 90 s at 300
// KiB); the expression is then completed and SignedInfo signed again with
// openssl over its canonical form (xmllint --c14n), the reference's digest
// unchanged.
struct XPathCountInputs {
  std::string signedXML;
  unsigned long bytes = 0;
  explicit XPathCountInputs(unsigned long kib) {
    const std::string& d = scratch().path();
    const std::string base = d + "/xpath-count.xml", cheap = d + "/xpath-count-cheap.xml";
    signedXML = d + "/xpath-count-" + std::to_string(kib) + "k.xml";
    std::string py =
        "import sys\n"
        "n=int(sys.argv[2])<<10\n"
        "sig=('<dsig:Signature xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"><dsig:SignedInfo>'\n"
        "  '<dsig:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>'\n"
        "  '<dsig:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>'\n"
        "  '<dsig:Reference URI=\"\"><dsig:Transforms><dsig:Transform "
        "Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><dsig:XPath>'\n"
        "  'not(ancestor-or-self::dsig:Signature)</dsig:XPath></dsig:Transform></dsig:Transforms>'\n"
        "  '<dsig:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><dsig:DigestValue/>'\n"
        "  '</dsig:Reference></dsig:SignedInfo><dsig:SignatureValue/><dsig:KeyInfo><dsig:X509Data/></dsig:KeyInfo>'\n"
        "  '</dsig:Signature>')\n"
        "body='';i=0\n"
        "while len(body)+len(sig)+40<n:\n"
        "  body+='<item>%d</item>\\n'%i;i+=1\n"
        "open(sys.argv[1],'w').write('<?xml version=\"1.0\"?>\\n<doc>\\n'+body+sig+'</doc>\\n')\n";
    std::ofstream(d + "/make-xpath-count.py") << py;
    std::string resign =
        "import base64,re,subprocess,sys\n"
        "src,out,key,tmp=sys.argv[1:5]\n"
        "t=open(src).read()\n"
        "t=t.replace('not(ancestor-or-self::dsig:Signature)</dsig:XPath>',"
        "'not(ancestor-or-self::dsig:Signature) and count(//node()) &gt; 0</dsig:XPath>',1)\n"
        "si=re.search(r'<dsig:SignedInfo>.*?</dsig:SignedInfo>',t,re.S).group(0)\n"
        "open(tmp,'w').write(si.replace('<dsig:SignedInfo>',"
        "'<dsig:SignedInfo xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">',1))\n"
        "c=subprocess.run(['xmllint','--c14n',tmp],check=True,capture_output=True).stdout\n"
        "v=subprocess.run(['openssl','dgst','-sha256','-sign',key,'-binary'],input=c,check=True,"
        "capture_output=True).stdout\n"
        "t=re.sub(r'(<dsig:SignatureValue>).*?(</dsig:SignatureValue>)',"
        "lambda m:m.group(1)+base64.b64encode(v).decode()+m.group(2),t,count=1,flags=re.S)\n"
        "open(out,'w').write(t)\n";
    std::ofstream(d + "/resign.py") << resign;
    sh("python3 '" + d + "/make-xpath-count.py' '" + base + "' " + std::to_string(kib));
    sh("xmlsec1 --sign --privkey-pem '" + pki("signer.key") + "," + pki("signer.pem") + "' --output '" + cheap +
       "' '" + base + "' 2>/dev/null");
    sh("python3 '" + d + "/resign.py' '" + cheap + "' '" + signedXML + "' '" + pki("signer.key") + "' '" + d +
       "/signedinfo.xml'");
    sh("rm -f '" + base + "' '" + cheap + "'");
    // xmlsec1 takes the file signed again (checked where it is quick)
    if (kib <= 100)
      sh("xmlsec1 --verify --trusted-pem '" + pki("root.pem") + "' --untrusted-pem '" + pki("ca.pem") + "' '" +
         signedXML + "' >/dev/null 2>&1");
    std::ifstream in(signedXML, std::ios::binary | std::ios::ate);
    bytes = static_cast<unsigned long>(in.tellg());
  }
};

XPathCountInputs& xpathCountInputs(const benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<XPathCountInputs>> made;
  std::unique_ptr<XPathCountInputs>& in = made[state.range(0)];
  if (!in) in.reset(new XPathCountInputs(static_cast<unsigned long>(state.range(0))));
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

// The XPath transform of quadratic cost: ours verifies the smaller document
// and refuses the larger one as too costly (reported: the result code,
// 0xFFFFFFFF when it verified, and the report's verdict).
void BM_XPathCount_Verifier(benchmark::State& state) {
  XPathCountInputs& in = xpathCountInputs(state);
  for (auto _ : state) {
    ChildRun r = inChild([&]() -> long {
      long ok = vbench::verifyWithTestCAs(in.signedXML);
      return ok == 1 ? 0 : static_cast<long>(getErrorCode());
    });
    vbench::report(state, r, in.bytes);
    state.counters["verified"] = r.reported == 0;
    state.counters["code"] = r.reported == 0 ? 0 : static_cast<double>(r.reported);
  }
}

void BM_XPathCount_Xmlsec1(benchmark::State& state) {
  XPathCountInputs& in = xpathCountInputs(state);
  for (auto _ : state)
    vbench::report(state,
                   command({"xmlsec1", "--verify", "--trusted-pem", pki("root.pem"), "--untrusted-pem", pki("ca.pem"),
                            in.signedXML}),
                   in.bytes);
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
  // The transform of quadratic cost at 40 and 300 KiB (xmlsec1 once at 300 KiB:
  // about 90 s a run).
  if (!std::getenv("ORVO_BENCH_MIB"))
    for (int64_t kib : {40, 300}) {
      benchmark::RegisterBenchmark("BM_XPathCount_Verifier", BM_XPathCount_Verifier)
          ->Arg(kib)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
      benchmark::RegisterBenchmark("BM_XPathCount_Xmlsec1", BM_XPathCount_Xmlsec1)
          ->Arg(kib)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kib > 100 ? 1 : 3);
    }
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
