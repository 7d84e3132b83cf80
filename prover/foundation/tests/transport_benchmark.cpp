// Benchmarks of file reading, the MIME reader and C14N against a reference
// doing the same work on the same input in the same run:
//   Buffer::fromFile of a 1000 MiB file vs one read() of it into a plain array
//   reading and decoding the base64 part of a 283 MB .m7m (200 MiB payload):
//     MIME::readDecodedAttachment (decoded as it is read), and readAttachment
//     followed by Buffer::decodePEM (the text first, decoded in place), vs
//     `openssl base64 -d` on the same base64 text
//   C14N of a 50 MB document vs `xmllint --c14n`
// Counter peak_MiB: the peak resident memory of one run of the work in a
// process of its own (for openssl, of the openssl process).
// The inputs lie in a mkdtemp folder under $TMPDIR, removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "Buffer.h"
#include "MIME.h"
#include "XMLFile.h"

namespace {

using orvobench::scratch;

const unsigned long PAYLOAD = 200UL << 20;
const unsigned long BIG_FILE = 1000UL << 20;

std::string shellWord(const std::string& s) { return "'" + s + "'"; }

bool sh(const std::string& cmd) {
  if (system(cmd.c_str()) == 0) return true;
  fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

// Peak resident memory in MiB of a child process that runs work, or that
// executes argv when work is empty; negative when the child failed.
double childPeakMiB(const std::function<bool()>& work, const std::vector<std::string>& argv = {}) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!work) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_maxrss) / 1024;
}

// A .m7m whose first part is the base64 text of a 200 MiB payload that begins
// like a DER SEQUENCE (so its text begins with 'M'), in 64-column lines as
// `openssl base64` writes them; the text alone is part.b64.
const std::string& m7m() {
  static std::string path = [] {
    std::string payload = scratch().file("payload"), part = scratch().file("part.b64"),
                out = scratch().file("big.m7m");
    if (!sh("{ printf '\\060\\204'; head -c " + std::to_string(PAYLOAD - 2) + " /dev/urandom; } > " +
            shellWord(payload) + " && openssl base64 -in " + shellWord(payload) + " -out " + shellWord(part)))
      return std::string();
    std::ofstream head(out, std::ios::binary);
    head << "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"----=_bench\"\n\n"
            "------=_bench\nContent-Type: application/pkcs7-mime\nContent-Transfer-Encoding: base64\n\n";
    head.close();
    if (!sh("cat " + shellWord(part) + " >> " + shellWord(out) + " && printf '\\n------=_bench--\\n' >> " + shellWord(out)))
      return std::string();
    return out;
  }();
  return path;
}

// True when b holds exactly the payload.
bool holdsPayload(Buffer& b) {
  Buffer expected;
  if (!expected.fromFile(scratch().file("payload").c_str())) return false;
  unsigned char *ours = nullptr, *theirs = nullptr;
  unsigned int n = 0, m = 0;
  b.toByteArray(&ours, &n);
  expected.toByteArray(&theirs, &m);
  bool same = n == m && std::memcmp(ours, theirs, n) == 0;
  delete[] ours;
  delete[] theirs;
  return same;
}

// The two ways of reading the first part decoded; false when the part is
// missing or does not decode.
bool readDecoded(const std::string& path, Buffer* b) {
  MIME mime;
  mime.setFile(path.c_str());
  return mime.seekAttachment() && mime.readDecodedAttachment(b);
}

bool readThenDecode(const std::string& path, Buffer* b) {
  MIME mime;
  mime.setFile(path.c_str());
  if (!mime.seekAttachment()) return false;
  mime.readAttachment(b);
  return b->decodePEM() != 0;
}

void runMimeCase(benchmark::State& state, bool (*read)(const std::string&, Buffer*)) {
  const std::string& path = m7m();
  if (path.empty()) {
    state.SkipWithError("could not make the .m7m");
    return;
  }
  double peak = childPeakMiB([&] {
    Buffer b;
    return read(path, &b);
  });
  std::unique_ptr<Buffer> last;
  for (auto _ : state) {
    last.reset();
    last.reset(new Buffer);
    if (!read(path, last.get())) {
      state.SkipWithError("the part did not decode");
      return;
    }
    benchmark::DoNotOptimize(last->getWritePos());
  }
  if (!holdsPayload(*last)) state.SkipWithError("the decoded part differs from the payload");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PAYLOAD));
  state.counters["peak_MiB"] = peak;
}

void BM_MimeReadDecoded(benchmark::State& state) { runMimeCase(state, readDecoded); }

void BM_MimeReadThenDecodePEM(benchmark::State& state) { runMimeCase(state, readThenDecode); }

void BM_OpensslBase64Decode(benchmark::State& state) {
  if (m7m().empty()) {
    state.SkipWithError("could not make the .m7m");
    return;
  }
  std::vector<std::string> argv = {"openssl", "base64", "-d", "-in", scratch().file("part.b64"), "-out", "/dev/null"};
  double peak = 0;
  for (auto _ : state) {
    peak = childPeakMiB(nullptr, argv);
    if (peak < 0) {
      state.SkipWithError("openssl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PAYLOAD));
  state.counters["peak_MiB"] = peak;
}

// A 1000 MiB file of a repeating pattern.
const std::string& bigFile() {
  static std::string path = [] {
    std::string p = scratch().file("big.bin");
    std::vector<char> block(8 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + (i >> 12));
    std::ofstream out(p, std::ios::binary);
    for (unsigned long done = 0; done < BIG_FILE; done += block.size()) out.write(block.data(), block.size());
    return out ? p : std::string();
  }();
  return path;
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = bigFile();
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      state.SkipWithError("cannot open the file");
      return;
    }
    size_t size = static_cast<size_t>(st.st_size), got = 0;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    while (got < size) {
      ssize_t r = read(fd, bytes.get() + got, size - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    close(fd);
    if (got != size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(bytes.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BIG_FILE));
}

void BM_BufferFromFile(benchmark::State& state) {
  const std::string& path = bigFile();
  for (auto _ : state) {
    Buffer b;
    if (!b.fromFile(path.c_str()) || b.getWritePos() != BIG_FILE) {
      state.SkipWithError("fromFile failed");
      return;
    }
    benchmark::DoNotOptimize(b.getWritePos());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BIG_FILE));
}

const std::string& bigXml() {
  static std::string path = [] {
    std::string p = scratch().file("big.xml");
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\"?>\n<r:report xmlns:r=\"urn:report\" xmlns=\"urn:default\" b=\"2\" a=\"1\">\n";
    size_t written = 0;
    for (int i = 0; written < 50u * 1000 * 1000; ++i) {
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

void BM_C14nOfDocument(benchmark::State& state) {
  XMLFile x;
  if (!x.fromFile(bigXml().c_str())) state.SkipWithError("parse failed");
  for (auto _ : state) {
    x.rewind();
    const char* out = x.canonizeC14n(1);
    benchmark::DoNotOptimize(out);
    state.counters["bytes"] = x.getCanonicalLen();
  }
}

void BM_ParseAndC14n(benchmark::State& state) {
  for (auto _ : state) {
    XMLFile x;
    x.fromFile(bigXml().c_str());
    x.rewind();
    benchmark::DoNotOptimize(x.canonizeC14n(1));
  }
}

void BM_XmllintC14n(benchmark::State& state) {
  bigXml();
  for (auto _ : state) sh("xmllint --c14n " + shellWord(bigXml()) + " > /dev/null");
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BufferFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpensslBase64Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MimeReadDecoded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MimeReadThenDecodePEM)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_XmllintC14n)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_C14nOfDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseAndC14n)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
