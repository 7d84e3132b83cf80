// Benchmarks of the MIME reader and of C14N against the outside tools on the
// same input in the same run:
//   MIME reader on a 283 MB base64 .m7m (200 MiB payload) vs `openssl base64 -d`
//   C14N of a 50 MB document vs `xmllint --c14n`
// The inputs are made once into $TMPDIR (or /tmp) and removed at the end.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Buffer.h"
#include "MIME.h"
#include "XMLFile.h"

namespace {

// The folder is made on the first call, and later calls return the same one, so the input
// builders, the benchmarks and the cleanup in main agree on the path.
std::string scratch() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t ? t : "/tmp") + "/orvo-bench.XXXXXX";
    // mkdtemp writes the final name over the six X characters, so it needs the string's own
    // writable storage.
    char* d = mkdtemp(&tmpl[0]);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

void sh(const std::string& cmd) {
  if (system(cmd.c_str()) != 0) fprintf(stderr, "failed: %s\n", cmd.c_str());
}

const std::string& m7m() {
  static std::string path = [] {
    std::string d = scratch();
    // 209715200 bytes are 200 MiB. Base64 makes four characters of three bytes and openssl adds a
    // newline after every 64, which gives about 283 MB. The text is also kept alone in part.b64,
    // the input of the openssl benchmark.
    sh("head -c 209715200 /dev/urandom > " + d + "/payload && openssl base64 -in " + d + "/payload -out " + d +
       "/part.b64");
    std::ofstream out(d + "/big.m7m", std::ios::binary);
    out << "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"----=_bench\"\n\n"
           "------=_bench\nContent-Type: application/pkcs7-mime\nContent-Transfer-Encoding: base64\n\n";
    // The headers must be on disk before the shell appends to the same file; still buffered, they
    // could land after the base64 text.
    out.close();
    sh("cat " + d + "/part.b64 >> " + d + "/big.m7m && printf '\\n------=_bench--\\n' >> " + d + "/big.m7m");
    return d + "/big.m7m";
  }();
  return path;
}

const std::string& bigXml() {
  static std::string path = [] {
    std::string p = scratch() + "/big.xml";
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\"?>\n<r:report xmlns:r=\"urn:report\" xmlns=\"urn:default\" b=\"2\" a=\"1\">\n";
    size_t written = 0;
    for (int i = 0; written < 50u * 1000 * 1000; ++i) {
      // Each record gives C14N something to rewrite: attributes out of order, and an empty element
      // that becomes a start and end tag.
      std::string rec = "  <r:entry id=\"e" + std::to_string(i) +
                        "\" z=\"last\" a=\"first\"><name xmlns:x=\"urn:x\" x:k=\"v\">Certificato n. " +
                        std::to_string(i) + " &amp; firma</name><!-- note " + std::to_string(i) +
                        " --><empty/><value>" + std::string(40, static_cast<char>('a' + i % 26)) +
                        "</value></r:entry>\n";
      out << rec;
      written += rec.size();
    }
    out << "</r:report>\n";
    return p;
  }();
  return path;
}

void BM_MimeReadAttachment(benchmark::State& state) {
  // Called ahead of the loop so that making the input is not timed.
  const std::string& path = m7m();
  for (auto _ : state) {
    MIME mime;
    mime.setFile(path.c_str());
    if (!mime.seekAttachment()) state.SkipWithError("no part");
    Buffer b;
    mime.readAttachment(&b);
    benchmark::DoNotOptimize(b.getWritePos());
    state.counters["bytes"] = b.getWritePos();
  }
}

void BM_OpensslBase64Decode(benchmark::State& state) {
  // Called only so that part.b64 exists; the returned path is not needed.
  m7m();
  std::string part = scratch() + "/part.b64";
  for (auto _ : state) sh("openssl base64 -d -in " + part + " -out /dev/null");
}

void BM_C14nOfDocument(benchmark::State& state) {
  XMLFile x;
  if (!x.fromFile(bigXml().c_str())) state.SkipWithError("parse failed");
  for (auto _ : state) {
    // The document is parsed once, outside the timing, and every pass starts again from its
    // beginning.
    x.rewind();
    const char* out = x.canonizeC14n(1);
    benchmark::DoNotOptimize(out);
    state.counters["bytes"] = x.getCanonicalLen();
  }
}

void BM_ParseAndC14n(benchmark::State& state) {
  // Parsing is inside the loop here, which makes this the counterpart of xmllint, which also reads
  // the file on each run.
  for (auto _ : state) {
    XMLFile x;
    x.fromFile(bigXml().c_str());
    x.rewind();
    benchmark::DoNotOptimize(x.canonizeC14n(1));
  }
}

void BM_XmllintC14n(benchmark::State& state) {
  bigXml();
  for (auto _ : state) sh("xmllint --c14n " + bigXml() + " > /dev/null");
}

}  // namespace

// The openssl and xmllint work is done in child processes, which the CPU column leaves out, so
// compare the elapsed times.
BENCHMARK(BM_OpensslBase64Decode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MimeReadAttachment)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XmllintC14n)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_C14nOfDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseAndC14n)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removed after the last benchmark because the inputs are shared between them.
  sh("rm -rf " + scratch());
  return 0;
}
