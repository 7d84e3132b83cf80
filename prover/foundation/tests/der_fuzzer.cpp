// libFuzzer target of the DER/BER reader: walks headers and lengths
// recursively, tries every value codec of the buffer at the first offsets of the
// input, and reads the input as PEM (from a file descriptor and in place).
//
// The seed corpus in fuzz/der was made with openssl: a small EC self-signed
// certificate (req -x509), its CRL (ca -gencrl), CMS signed data in DER and
// streamed BER (cms -sign, -stream), the certificate as PEM, and a few
// asn1parse -genconf values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Base64.h"
#include "Buffer.h"
#include "OID.h"

namespace {

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

// Generic recursive TLV walk; every element must move the read position. The
// offsets of the elements met are kept (up to 64) for the value readers.
bool walk(Buffer& b, unsigned long end, bool indefinite, int depth, std::vector<unsigned int>* offsets) {
  if (depth > 40) return false;
  for (;;) {
    unsigned int at = b.getReadPos();
    if (indefinite) {
      if (at >= b.getWritePos()) return false;
      if (b.peekByte() == 0) return b.readEOC() != 0;
    } else if (at >= end) {
      return at == end;
    }
    if (offsets && offsets->size() < 64) offsets->push_back(at);
    unsigned char tag = 0, definite = 0;
    unsigned int len = 0;
    if (!b.readASN1Header(&tag, &len, &definite)) return false;
    CHECK(b.getReadPos() <= b.getMaxSize());
    if (b.getReadPos() == at) return false;  // the sentinel at the limit
    if (tag & 0x20) {
      if (definite) {
        unsigned long inner = static_cast<unsigned long>(b.getReadPos()) + len;
        if (inner > b.getWritePos() || (!indefinite && inner > end)) return false;
        if (!walk(b, inner, false, depth + 1, offsets)) return false;
      } else if (!walk(b, 0, true, depth + 1, offsets)) {
        return false;
      }
    } else {
      if (!definite) return false;
      unsigned long next = static_cast<unsigned long>(b.getReadPos()) + len;
      if (next > b.getWritePos()) return false;
      b.setReadPos(static_cast<unsigned int>(next));
    }
  }
}

void checkWritten(Buffer& out, unsigned int before, unsigned int expected) {
  CHECK(out.getWritePos() - before == expected);
}

// Every value reader at the current position of a buffer viewing `base`;
// successful values are written again and read back.
void tryValues(Buffer& b, const unsigned char* base, unsigned int size, unsigned int at) {
  Buffer out;
  auto restart = [&]() { b.setReadPos(at); };
  auto inside = [&](const unsigned char* p, unsigned int n) {
    CHECK(p >= base && p + n <= base + size);
  };

  restart();
  int i32 = 0;
  if (b.readASN1(&i32)) {
    unsigned int w = out.getWritePos();
    out.writeASN1(i32);
    checkWritten(out, w, out.lenASN1(i32));
    int back = 0;
    out.setReadPos(w);
    CHECK(out.readASN1(&back) && back == i32);
  }
  CHECK(b.getReadPos() <= b.getMaxSize());
  restart();
  if (b.readASN1(&i32, static_cast<unsigned char>(0x80))) {
    unsigned int w = out.getWritePos();
    out.writeASN1(i32, static_cast<unsigned char>(0x80));
    checkWritten(out, w, out.lenASN1(i32, static_cast<unsigned char>(0x80)));
  }
  restart();
  long i64 = 0;
  if (b.readLong(&i64)) {
    unsigned int w = out.getWritePos();
    out.writeLong(i64);
    checkWritten(out, w, out.lenLong(i64));
    long back = 0;
    out.setReadPos(w);
    CHECK(out.readLong(&back) && back == i64);
  }
  restart();
  b.readLong(&i64, 0x81);
  unsigned char byte = 0;
  restart();
  b.readASN1(&byte);
  restart();
  b.readASN1Enum(&byte);
  restart();
  b.readBoolean(&byte);
  restart();
  b.readBoolean(&byte, 0x81);
  restart();
  b.readNULL();
  restart();
  b.readNULL(0x80);
  restart();
  b.readASN1();

  unsigned char* data = nullptr;
  unsigned int n = 0;
  restart();
  if (b.readASN1(&data, &n)) {
    unsigned int w = out.getWritePos();
    out.writeASN1(data, n);
    checkWritten(out, w, out.lenASN1(data, n));
  }
  delete[] data;
  restart();
  unsigned char r = b._readASN1(&data, &n);
  if (r == 1 && data) inside(data, n);
  if (r == 2) delete[] data;
  for (unsigned char tag : {0x04, 0x80, 0x86}) {
    restart();
    if (b.readASN1(&data, &n, tag)) delete[] data;
    restart();
    if (b._readASN1(&data, &n, tag) && data) inside(data, n);
  }
  char* text = nullptr;
  restart();
  if (b.readASN1(&text)) {
    if (text) CHECK(text[std::strlen(text)] == 0);
    delete[] text;
  }
  restart();
  if (b.readASN1(&text, &n)) delete[] text;
  restart();
  if (b.readASN1(&text, static_cast<unsigned char>(0x0C))) {
    unsigned int w = out.getWritePos();
    out.writeASN1(text, static_cast<unsigned char>(0x0C));
    checkWritten(out, w, out.lenASN1(text, static_cast<unsigned char>(0x0C)));
    delete[] text;
  }
  unsigned char unused = 0;
  restart();
  if (b.readASN1BitString(&data, &n, &unused)) {
    unsigned int w = out.getWritePos();
    out.writeASN1BitString(data, n, unused);
    checkWritten(out, w, out.lenASN1BitString(n));
    delete[] data;
  }
  restart();
  if (b.readASN1BitString(&data, &n, &unused, 0x81)) delete[] data;
  restart();
  b.readASN1BitStringHeader(&n, &unused);
  restart();
  OID oid;
  if (b.readASN1(&oid)) {
    unsigned int w = out.getWritePos();
    out.writeASN1(&oid);
    checkWritten(out, w, out.lenASN1(&oid));
    char* dotted = oid.getValue();
    delete[] dotted;
    if (!oid.getError() && oid.getLength() >= 2) {
      OID back;
      out.setReadPos(w);
      CHECK(out.readASN1(&back) && back.isEqual(&oid));
    }
  }
  restart();
  b.readASN1(&oid, 0x80);
  restart();
  OIDList list;
  if (list.unwrapASN1(&b)) {
    unsigned int w = out.getWritePos();
    list.wrapASN1(&out);
    checkWritten(out, w, list.getWrapLength(&out));
  }
  unsigned char tag = 0, definite = 0;
  unsigned int len = 0;
  restart();
  b.peekASN1Header(&tag, &len, &definite);
  CHECK(b.getReadPos() == at);
  b.peekASN1Header(&tag);
  b.readASN1Sequence();
  restart();
  b.readASN1Sequence(&len, &definite);
  restart();
  b.readASN1Set(&len, &definite);
  restart();
  b.readEOC();
  CHECK(b.getReadPos() <= b.getMaxSize());
}

void tryPem(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz_der", 0);
  if (fd < 0) return;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    char label[Buffer::PEM_LABEL_SIZE];
    lseek(fd, 0, SEEK_SET);
    Buffer pem;
    if (pem.fromPEMFile(fd, label)) CHECK(std::strlen(label) < sizeof label);
    lseek(fd, 0, SEEK_SET);
    Buffer blocks;
    for (int i = 0; i < 8 && blocks.fromPEMFiles(fd, label); ++i) CHECK(std::strlen(label) < sizeof label);
    lseek(fd, 0, SEEK_SET);
    pem.fromPEMFile(fd, nullptr);
  }
  close(fd);

  Buffer inPlace;
  inPlace.fromByteArray(data, static_cast<unsigned int>(size));
  if (inPlace.decodePEM()) CHECK(inPlace.getWritePos() <= size);

  unsigned int n = 0;
  unsigned char* lenient = Base64::decode(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size), &n);
  if (lenient) {
    char* again = Base64::encode(lenient, n);
    delete[] again;
  }
  delete[] lenient;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned int n = static_cast<unsigned int>(size);

  // A buffer larger than its content (unwritten storage) and one viewing an
  // exactly sized array without a sentinel of its own.
  Buffer roomy(n + 64);
  roomy.fromByteArray(data, n);
  walk(roomy, n, false, 0, nullptr);

  unsigned char* exact = new unsigned char[n ? n : 1];
  if (n) std::memcpy(exact, data, n);
  Buffer view;
  view.useByteArray(exact, n);  // the buffer releases it
  std::vector<unsigned int> offsets;
  walk(view, n, false, 0, &offsets);
  // Every value reader at the first offsets and at the elements the walk met.
  for (unsigned int at = 0; at <= n && at < 16; ++at) tryValues(view, exact, n, at);
  for (unsigned int at : offsets)
    if (at >= 16) tryValues(view, exact, n, at);

  // Constructed OCTET STRING joining from the start, definite and indefinite.
  view.setReadPos(0);
  unsigned char* joined = nullptr;
  unsigned int len = 0;
  if (view._readASN1(&joined, &len) == 2) delete[] joined;

  tryPem(data, size);
  return 0;
}
