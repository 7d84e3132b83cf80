// Buffer: storage and sentinel rules, headers and lengths, value codecs, byte
// arrays, files, locks and PEM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Buffer.h"
#include "BufferBytes.h"
#include "OID.h"
#include "SharedFolders.h"
#include "TestSupport.h"

using orvotest::Bytes;
using orvotest::bytesOf;
using orvotest::hex;
using orvotest::unhex;

namespace {

// Each writer runs on a fresh buffer, so the text shows just the bytes that it added.
std::string written(const std::function<void(Buffer&)>& write) {
  Buffer b;
  write(b);
  return hex(bytesOf(b));
}

// The loaded bytes replace earlier content, and the read position starts at 0 again. The local
// vector ends with this function, so the buffer has to hold its own copy.
void load(Buffer& b, const std::string& hexText) {
  Bytes bytes = unhex(hexText);
  b.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

}  // namespace

// ---------------------------------------------------------------- storage

TEST(CodecBuffer, ConstructionAndGrowth) {
  // A default-constructed buffer has no storage until the first write.
  Buffer empty;
  EXPECT_EQ(empty.getMaxSize(), 0u);
  empty.writeByte(0x30);
  EXPECT_EQ(empty.getWritePos(), 1u);
  EXPECT_EQ(empty.getMaxSize(), 4096u) << "a first single-byte append grows by 4096";

  // Filling the capacity exactly does not grow the buffer. The next single byte adds a block of
  // 4096 to the present size, which gives 4100.
  Buffer exact(4);
  const unsigned char four[4] = {1, 2, 3, 4};
  exact.writeBytes(four, 4);
  EXPECT_EQ(exact.getMaxSize(), 4u);
  EXPECT_TRUE(exact.isFull());
  exact.writeByte(5);
  EXPECT_EQ(exact.getMaxSize(), 4 + 4096u);
  EXPECT_EQ(hex(bytesOf(exact)), "01 02 03 04 05");

  Buffer bulk(2);
  const unsigned char ten[10] = {0};
  bulk.writeBytes(ten, 10);
  EXPECT_EQ(bulk.getMaxSize(), 10u) << "bulk appends grow to the exact size";

  // Building from a pointer to another buffer takes over its capacity and none of its content.
  Buffer same(&bulk);
  EXPECT_EQ(same.getMaxSize(), 10u);
  EXPECT_EQ(same.getWritePos(), 0u);

  // rewind sets both positions back to 0 and keeps the storage, so the buffer can be filled again
  // without allocating.
  bulk.setReadPos(3);
  bulk.rewind();
  EXPECT_EQ(bulk.getReadPos(), 0u);
  EXPECT_EQ(bulk.getWritePos(), 0u);
  EXPECT_EQ(bulk.getMaxSize(), 10u);
  EXPECT_TRUE(bulk.isEmpty());

  bulk.enlarge(5);
  EXPECT_EQ(bulk.getMaxSize(), 10u) << "enlarge never shrinks";
  bulk.setMaxSize(100);
  EXPECT_EQ(bulk.getMaxSize(), 10u) << "setMaxSize is bounded by the capacity";
  // Lowering the limit below the capacity also bounds the positions: asking for 9 or 8 afterwards
  // gives 6.
  bulk.setMaxSize(6);
  bulk.setReadPos(9);
  EXPECT_EQ(bulk.getReadPos(), 6u);
  bulk.setWritePos(8);
  EXPECT_EQ(bulk.getWritePos(), 6u);
}

TEST(CodecBuffer, ReadsAtTheLimitYieldTheSentinel) {
  Buffer b(16);
  // Position 16 is the end of a 16-byte buffer. Reading there gives the byte 1 again and again,
  // and the position stays where it is.
  b.setReadPos(16);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.readByte(), 1);
  EXPECT_EQ(b.getReadPos(), 16u);
  EXPECT_EQ(b.peekByte(), 1);
  EXPECT_EQ(b.peekByte(5), 1);

  // A header read at the limit gives tag 1, length 1 and stays there.
  unsigned char tag = 0;
  // Reading a header at the limit succeeds, with the sentinel as both tag and length. A decoder
  // loop therefore cannot rely on this return value to notice the end and has to look at the tag,
  // as readASN1Sequence does when it refuses tag 1.
  unsigned int len = 0;
  EXPECT_TRUE(b.readASN1Header(&tag, &len));
  EXPECT_EQ(tag, 1);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(b.getReadPos(), 16u);
  EXPECT_FALSE(b.readASN1Sequence(&len));
  EXPECT_FALSE(b.readEOC());

  // A read that cannot be met in full fails without touching the target, which still holds its 9s.
  unsigned char out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(b.readBytes(out, 4));
  EXPECT_EQ(hex(out, 4), "09 09 09 09");
}

TEST(CodecBuffer, UnwrittenStorageReadsAsSentinelNotZero) {
  // A truncated indefinite-length input in a larger buffer: the bytes after it
  // were never written. They must read as 1 (not 00 00, which would close the
  // SEQUENCE), so a decoder loop ends in failure.
  Buffer b(64);
  // Five bytes are loaded into 64 bytes of storage, so 59 bytes were not written by the test and
  // have to read as 1.
  load(b, "30 80 04 01 61");
  for (unsigned int k = 0; k < 64; ++k) EXPECT_EQ(b.peekByte(k), k < 5 ? unhex("3080040161")[k] : 1) << k;
  ASSERT_TRUE(b.readASN1Sequence());
  unsigned char* p = nullptr;
  unsigned int n = 0;
  ASSERT_TRUE(b.readASN1(&p, &n));
  delete[] p;
  // After the one segment the input just stops. Were the next bytes 00 00, the open SEQUENCE would
  // seem to be properly closed.
  EXPECT_NE(b.peekByte(), 0) << "the end of a truncated input looks like an end-of-contents";
  EXPECT_FALSE(b.readEOC());

  // The same after growth: the grown storage beyond the content is 1s too.
  Buffer g(2);
  // Three bytes do not fit in the capacity of 2, and the byte written next makes the buffer grow
  // again, so the check below looks at storage that came from growth.
  load(g, "30 80 02");
  g.writeByte(0x01);
  for (unsigned int k = 4; k < 200; ++k) EXPECT_EQ(g.peekByte(k), 1) << k;

  // This form of readBytes returns a new array that the caller deletes. It does not stop at the
  // end of the content: four written bytes are followed by six sentinels.
  unsigned char* copy = g.readBytes(10);
  EXPECT_EQ(hex(copy, 10), "30 80 02 01 01 01 01 01 01 01");
  delete[] copy;
}

TEST(CodecBuffer, AdoptedArrayEndsWithAVirtualSentinel) {
  // The array must come from new[], because useByteArray hands it over to the buffer and the test
  // does not delete it.
  unsigned char* array = new unsigned char[3]{0x02, 0x01, 0x05};
  Buffer b;
  b.useByteArray(array, 3);
  EXPECT_EQ(b.getWritePos(), 3u);
  // The capacity is exactly the array's size, so there is no spare byte in which a real sentinel
  // could be stored. Reads past the end have to supply the 1 themselves.
  EXPECT_EQ(b.getMaxSize(), 3u);
  int v = 0;
  EXPECT_TRUE(b.readASN1(&v));
  EXPECT_EQ(v, 5);
  // Nothing beyond the 3 bytes is touched (AddressSanitizer checks this).
  EXPECT_EQ(b.readByte(), 1);
  EXPECT_EQ(b.peekByte(100), 1);
  unsigned char tag;
  unsigned int len;
  EXPECT_TRUE(b.readASN1Header(&tag, &len));
  EXPECT_EQ(tag, 1);
  // Growth releases the adopted array and keeps the content.
  b.writeByte(0x30);
  EXPECT_EQ(hex(bytesOf(b)), "02 01 05 30");
}

// ---------------------------------------------------------------- lengths and headers

TEST(CodecBuffer, LengthEncodingEdges) {
  // Values below 0x80 take a single byte. From 0x80 on, the first byte is 0x80 plus the number of
  // length bytes, which follow with the highest first: 0x100 becomes 82 01 00. The rows stand on
  // both sides of the values where another byte is needed.
  struct Row {
    unsigned int value;
    const char* bytes;
  } rows[] = {{0, "00"},
              {0x7F, "7F"},
              {0x80, "81 80"},
              {0xFF, "81 FF"},
              {0x100, "82 01 00"},
              {0xFFFF, "82 FF FF"},
              {0x10000, "83 01 00 00"},
              {0xFFFFFF, "83 FF FF FF"},
              {0x1000000, "84 01 00 00 00"},
              {0xFFFFFFFF, "84 FF FF FF FF"}};
  for (const Row& r : rows) {
    Buffer b;
    b.writeASN1Length(r.value);
    EXPECT_EQ(hex(bytesOf(b)), r.bytes) << r.value;
    EXPECT_EQ(b.lenASN1Length(r.value), unhex(r.bytes).size()) << r.value;
    // The start value 12345 is none of the table's values, so a read that leaves the output alone
    // would be noticed.
    unsigned int back = 12345;
    EXPECT_TRUE(b.readASN1Length(&back));
    EXPECT_EQ(back, r.value);
  }
}

TEST(CodecBuffer, LengthAndHeaderReads) {
  // definite is 0xFF for a definite length and 0 for the indefinite form. readPos is where the
  // reader stops after a failure too: with 04 85 it has taken the tag and the first length byte,
  // so 2, and the five bytes behind them are left.
  struct Row {
    const char* input;
    bool ok;
    unsigned char tag;
    unsigned int len;
    unsigned char definite;
    unsigned int readPos;
  } rows[] = {
      {"30 05", true, 0x30, 5, 0xFF, 2},
      {"30 80", true, 0x30, 0, 0, 2},
      {"00 00 30 03 02 01 05", true, 0x30, 3, 0xFF, 4},  // end-of-contents pairs are skipped
      {"04 81 05", true, 0x04, 5, 0xFF, 3},              // non-minimal long forms are accepted
      {"04 82 00 10", true, 0x04, 0x10, 0xFF, 4},
      {"04 84 01 02 03 04", true, 0x04, 0x01020304, 0xFF, 6},
      {"04 85 01 02 03 04 05", false, 0x04, 0, 0xFF, 2},  // more than four length bytes
      {"04 FF", false, 0x04, 0, 0xFF, 2},
      {"00 00 00", true, 0x01, 1, 0xFF, 3},  // nothing but zeros: the sentinel
  };
  for (const Row& r : rows) {
    Buffer b;
    load(b, r.input);
    // The start values differ from the expected ones, so the table also shows that a failed header
    // read still sets its outputs: len becomes 0 and definite 0xFF.
    unsigned char tag = 0, definite = 7;
    unsigned int len = 99;
    unsigned char peekTag = 0, peekDefinite = 7;
    unsigned int peekLen = 99;
    // The peek comes first on the same buffer. It must give the same answer as the read that
    // follows and leave the position at 0 for it.
    EXPECT_EQ(b.peekASN1Header(&peekTag, &peekLen, &peekDefinite) != 0, r.ok) << r.input;
    EXPECT_EQ(b.getReadPos(), 0u) << "peek moved: " << r.input;
    EXPECT_EQ(b.readASN1Header(&tag, &len, &definite) != 0, r.ok) << r.input;
    EXPECT_EQ(tag, r.tag) << r.input;
    EXPECT_EQ(len, r.len) << r.input;
    EXPECT_EQ(definite, r.definite) << r.input;
    EXPECT_EQ(b.getReadPos(), r.readPos) << r.input;
    EXPECT_EQ(peekTag, tag) << r.input;
    EXPECT_EQ(peekLen, len) << r.input;
  }
}

TEST(CodecBuffer, ElementsStayInsideTheirContainers) {
  // Each input: an outer SEQUENCE, then the headers a decoder reads inside it
  // (the first `reads` headers, in order). A definite length that reaches
  // past the content holding it makes its header read false, however many
  // bytes the buffer holds after it (X.690 8.1.1).
  struct Row {
    // reads counts the headers up to the one under test, the outer SEQUENCE included. The result
    // of that last header is the one compared with the table.
    const char* der;
    int reads;
    bool last;  // the result of the last header read
  } rows[] = {
      {"30 03 04 01 41 05 00", 2, true},           // a value inside, a sibling after
      {"30 03 04 05 41 05 00 00 00", 2, false},    // the value claims bytes after its SEQUENCE
      {"30 06 30 02 04 03 41 42 43", 3, false},    // two levels: past the inner one
      {"30 06 03 04 00 30 03 02 01 05", 3, false}, // DER read in place inside a BIT STRING
      {"30 08 03 06 00 30 03 02 01 05", 4, true},
      {"30 80 30 02 04 05 41 42 43 44 45", 3, false},  // an indefinite one bounds nothing itself
      {"30 80 04 02 41 42 00 00", 2, true},
      {"30 04 30 80 04 09 41 42 00 00", 3, false},  // an indefinite one ends with its holder
  };
  // In 30 03 04 05 41 and so on, the SEQUENCE content ends at offset 5. The inner header ends at
  // offset 4 and claims five more bytes, up to 9, so its read gives false although those bytes are
  // in the buffer.
  for (const Row& r : rows) {
    Buffer b;
    load(b, r.der);
    unsigned char tag = 0, definite = 0;
    unsigned int len = 0;
    unsigned char ok = 0;
    for (int i = 0; i < r.reads; ++i) {
      // A primitive's content is skipped unless a container is read inside
      // it (the BIT STRING rows read its unused-bits byte, then DER).
      ok = b.readASN1Header(&tag, &len, &definite);
      // After a BIT STRING header the unused-bits byte is taken, so that the next header read
      // falls inside its content. Other primitives of definite length are jumped over. Tags with
      // bit 0x20 set are constructed, and there the position stays at the first inner element.
      if (tag == 0x03) b.readByte();
      else if (!(tag & 0x20) && definite) b.setReadPos(b.getReadPos() + len);
    }
    EXPECT_EQ(ok != 0, r.last) << r.der;
  }

  // A peek is held to the container too, and remembers nothing; going back
  // and reading again (a decoder trying another form) is judged afresh.
  Buffer p;
  // The SEQUENCE holds two bytes, just enough for the inner header 04 05, whose five content bytes
  // then reach past it.
  load(p, "30 02 04 05 41 42 43 44 45");
  unsigned char tag = 0;
  unsigned int len = 0;
  ASSERT_TRUE(p.readASN1Header(&tag, &len));
  EXPECT_FALSE(p.peekASN1Header(&tag, &len));
  // Going back to the start and loading a longer SEQUENCE must drop the old bound at offset 4.
  // With 30 07 the same inner element fits exactly.
  p.setReadPos(0);
  load(p, "30 07 04 05 41 42 43 44 45");
  ASSERT_TRUE(p.readASN1Header(&tag, &len));
  EXPECT_TRUE(p.peekASN1Header(&tag, &len));
  // Reading the outer header a second time sets the bound again, and the inner header then passes
  // as a read and not just as a peek.
  p.setReadPos(0);
  ASSERT_TRUE(p.readASN1Header(&tag, &len));
  EXPECT_TRUE(p.readASN1Header(&tag, &len));
  EXPECT_EQ(len, 5u);
}

TEST(CodecBuffer, HeaderWritersAndLengths) {
  // Each row ties a writer to its length function, because the length of an outer element is
  // computed before its content is written and the two have to agree.
  struct Row {
    const char* name;
    std::function<void(Buffer&)> write;
    // The length functions do not all count the same thing. lenASN1Sequence(3) and
    // lenASN1Set(0x80) include the content, so the rows subtract it, while lenASN1Header(0xA1,
    // 300) counts the four header bytes alone. lenTLV counts the whole element and lenTLVHeader
    // its header.
    std::function<unsigned int(Buffer&)> len;
    // A tag of several bytes is passed as one integer and written with its highest byte first, so
    // 0xBF20 gives BF 20. With null data writeTLV stops after the header, though the length still
    // says 200.
    const char* bytes;
  } rows[] = {
      {"indefinite header", [](Buffer& b) { b.writeASN1Header(0xA0); }, [](Buffer& b) { return b.lenASN1Header(0xA0); },
       "A0 80"},
      {"definite header", [](Buffer& b) { b.writeASN1Header(0xA1, 300); },
       [](Buffer& b) { return b.lenASN1Header(0xA1, 300); }, "A1 82 01 2C"},
      {"indefinite SEQUENCE", [](Buffer& b) { b.writeASN1Sequence(); }, [](Buffer& b) { return b.lenASN1Sequence(); },
       "30 80"},
      {"SEQUENCE", [](Buffer& b) { b.writeASN1Sequence(3); }, [](Buffer& b) { return b.lenASN1Sequence(3) - 3; },
       "30 03"},
      {"SET", [](Buffer& b) { b.writeASN1Set(0x80); }, [](Buffer& b) { return b.lenASN1Set(0x80) - 0x80; },
       "31 81 80"},
      {"EOC", [](Buffer& b) { b.writeEOC(); }, [](Buffer& b) { return b.lenEOC(); }, "00 00"},
      {"TLV two-byte tag", [](Buffer& b) { b.writeTLV(0xBF20, 2, reinterpret_cast<const unsigned char*>("ab")); },
       [](Buffer& b) { return b.lenTLV(0xBF20, 2); }, "BF 20 02 61 62"},
      {"TLV four-byte tag, header only", [](Buffer& b) { b.writeTLV(0x1F818001, 200, nullptr); },
       [](Buffer& b) { return b.lenTLVHeader(0x1F818001, 200); }, "1F 81 80 01 81 C8"},
      {"TLV three-byte tag", [](Buffer& b) { b.writeTLV(0x5F8101, 0, reinterpret_cast<const unsigned char*>("")); },
       [](Buffer& b) { return b.lenTLV(0x5F8101, 0); }, "5F 81 01 00"},
  };
  for (const Row& r : rows) {
    Buffer b;
    r.write(b);
    EXPECT_EQ(hex(bytesOf(b)), r.bytes) << r.name;
    EXPECT_EQ(r.len(b), unhex(r.bytes).size()) << r.name;
  }
}

TEST(CodecBuffer, SequenceSetAndEndOfContentsReads) {
  // len and definite are shared by the reads below, while each case has a buffer of its own.
  unsigned int len = 0;
  unsigned char definite = 0;
  Buffer a;
  load(a, "30 80");
  EXPECT_TRUE(a.readASN1Sequence());
  Buffer b;
  load(b, "30 03");
  // The form without arguments accepts nothing but an indefinite SEQUENCE. With 30 03 it fails
  // after it has already taken the two header bytes.
  EXPECT_FALSE(b.readASN1Sequence());
  EXPECT_EQ(b.getReadPos(), 2u);
  Buffer c;
  load(c, "31 80 00 00");
  // The form with outputs reports the kind of length through definite, 0 here. The header read
  // leaves the two end bytes in place for readEOC.
  EXPECT_TRUE(c.readASN1Set(&len, &definite));
  EXPECT_EQ(definite, 0);
  EXPECT_TRUE(c.readEOC());
  Buffer d;
  load(d, "31 02");
  EXPECT_FALSE(d.readASN1Sequence(&len)) << "a SET is not a SEQUENCE";
  Buffer e;
  load(e, "01 00");
  EXPECT_FALSE(e.readEOC());
  EXPECT_EQ(e.getReadPos(), 1u) << "the second byte is read only when the first was 0";
  Buffer f;
  load(f, "00 01");
  EXPECT_FALSE(f.readEOC());
  // Here the first byte was 0, so the second was taken as well before the read failed. A failed
  // readEOC can therefore have moved the position by one or by two.
  EXPECT_EQ(f.getReadPos(), 2u);
}

// ---------------------------------------------------------------- value codecs

TEST(CodecBuffer, IntegerEncodings) {
  // The rows stand at the points where the shortest two's complement form gains a byte. The 00 in
  // 02 02 00 80 keeps 128 positive, and the FF in FF 00 00 00 00 keeps -4294967296 negative.
  struct Row {
    long value;
    const char* bytes;
    // Rows that fit in an int go through both the int and the long functions, which have to
    // produce the same bytes. The wider ones go through the long functions alone.
    bool fits32;
  } rows[] = {
      {0, "02 01 00", true},
      {127, "02 01 7F", true},
      {128, "02 02 00 80", true},
      {256, "02 02 01 00", true},
      {-1, "02 01 FF", true},
      {-128, "02 01 80", true},
      {-129, "02 02 FF 7F", true},
      {2147483647L, "02 04 7F FF FF FF", true},
      {-2147483648L, "02 04 80 00 00 00", true},
      {4294967296L, "02 05 01 00 00 00 00", false},
      {-4294967296L, "02 05 FF 00 00 00 00", false},
      {0x7FFFFFFFFFFFFFFFL, "02 08 7F FF FF FF FF FF FF FF", false},
      {-0x7FFFFFFFFFFFFFFFL - 1, "02 08 80 00 00 00 00 00 00 00", false},
  };
  for (const Row& r : rows) {
    if (r.fits32) {
      int v = static_cast<int>(r.value);
      EXPECT_EQ(written([&](Buffer& b) { b.writeASN1(v); }), r.bytes) << r.value;
      // The length functions are members, so an empty buffer serves just to call them.
      Buffer l;
      EXPECT_EQ(l.lenASN1(v), unhex(r.bytes).size()) << r.value;
      Buffer in;
      load(in, r.bytes);
      // 42 is not among the table's values, so an output that was not set shows up as a mismatch.
      int back = 42;
      EXPECT_TRUE(in.readASN1(&back)) << r.value;
      EXPECT_EQ(back, v);
      // Under a context tag.
      std::string tagged = std::string("85") + (r.bytes + 2);
      // The expected text replaces the first two characters: r.bytes + 2 starts at the blank after
      // "02", so "02 01 7F" becomes "85 01 7F". The cast picks the overload that takes a tag.
      EXPECT_EQ(written([&](Buffer& b) { b.writeASN1(v, static_cast<unsigned char>(0x85)); }), tagged);
      Buffer tin;
      load(tin, tagged);
      EXPECT_TRUE(tin.readASN1(&back, static_cast<unsigned char>(0x85)));
      EXPECT_EQ(back, v);
    }
    EXPECT_EQ(written([&](Buffer& b) { b.writeLong(r.value); }), r.bytes) << r.value;
    Buffer l;
    EXPECT_EQ(l.lenLong(r.value), unhex(r.bytes).size()) << r.value;
    Buffer in;
    load(in, r.bytes);
    long back = 42;
    EXPECT_TRUE(in.readLong(&back)) << r.value;
    EXPECT_EQ(back, r.value);
  }
}

// Every reader on malformed or mismatching input: the result, and where the
// read position is left.
TEST(CodecBuffer, ReadFailuresAndEdgeResults) {
  using Reader = std::function<unsigned char(Buffer&)>;
  // These outputs are shared by all the reader lambdas through references, and the lambdas free
  // what they were given. The table can thus hold readers of quite different types behind one
  // signature.
  int i32 = 0;
  long i64 = 0;
  unsigned char byte = 0;
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  unsigned char unused = 0;
  char* text = nullptr;
  OID oid;
  Reader int32 = [&](Buffer& b) { return b.readASN1(&i32); };
  Reader int64 = [&](Buffer& b) { return b.readLong(&i64); };
  Reader one = [&](Buffer& b) { return b.readASN1(&byte); };
  Reader boolean = [&](Buffer& b) { return b.readBoolean(&byte); };
  // The pointer is deleted whatever the result. The loop sets it to null before each row, and
  // deleting null does nothing.
  Reader octets = [&](Buffer& b) {
    unsigned char r = b.readASN1(&bytes, &n);
    delete[] bytes;
    return r;
  };
  // Result 2 means that the caller owns a joined copy. Result 1 means that the pointer lies inside
  // the buffer's storage, and deleting it would corrupt the heap.
  Reader zeroCopy = [&](Buffer& b) {
    unsigned char r = b._readASN1(&bytes, &n);
    if (r == 2) delete[] bytes;
    return r;
  };
  Reader bits = [&](Buffer& b) {
    unsigned char r = b.readASN1BitString(&bytes, &n, &unused);
    delete[] bytes;
    return r;
  };
  Reader str = [&](Buffer& b) {
    unsigned char r = b.readASN1(&text);
    delete[] text;
    return r;
  };
  Reader object = [&](Buffer& b) { return b.readASN1(&oid); };
  Reader null = [&](Buffer& b) { return b.readNULL(); };

  struct Row {
    const char* what;
    // The rows point to the lambdas above, which therefore have to outlive the table.
    Reader* reader;
    const char* input;
    unsigned char result;
    // The resting place after a failure depends on the reader. The int and long readers step over
    // an element of a wrong tag or size, so 0A 01 05 leaves position 3, at the next element. Most
    // of the others stop behind the header, at 2. Truncated content ends at the last loaded byte
    // and not at the claimed length.
    unsigned int readPos;
  } rows[] = {
      {"INTEGER of 5 bytes is skipped", &int32, "02 05 01 02 03 04 05", 0, 7},
      {"INTEGER of 9 bytes is skipped", &int64, "02 09 01 02 03 04 05 06 07 08 09", 0, 11},
      {"INTEGER wrong tag is skipped", &int32, "0A 01 05 02 01 07", 0, 3},
      {"INTEGER empty content is refused", &int32, "02 00 02 01 07", 0, 2},
      {"INTEGER (64) empty content is refused", &int64, "02 00", 0, 2},
      {"INTEGER truncated", &int32, "02 04 01 02", 0, 4},
      {"INTEGER huge length", &int32, "02 84 FF FF FF FF 01", 0, 7},
      {"INTEGER indefinite", &int32, "02 80 01 00 00", 0, 2},
      {"one-byte INTEGER empty reads 0, next byte kept", &one, "02 00 05 00", 1, 2},
      {"one-byte INTEGER of 2 bytes", &one, "02 02 01 00", 0, 2},
      {"one-byte INTEGER truncated", &one, "02 01", 0, 2},
      {"BOOLEAN wrong tag", &boolean, "02 01 FF", 0, 2},
      {"OCTET STRING truncated", &octets, "04 05 61 62", 0, 4},
      {"OCTET STRING length past everything", &octets, "04 84 7F FF FF FF 61", 0, 7},
      {"zero-copy truncated gives no pointer", &zeroCopy, "04 05 61 62", 0, 4},
      {"zero-copy of another tag", &zeroCopy, "0C 01 61", 0, 2},
      {"constructed without end", &zeroCopy, "24 80 04 01 61", 0, 5},
      {"nested constructed segment past the outer length", &zeroCopy, "24 05 24 80 04 01 61 00 00", 0, 9},
      {"nested constructed segment without end", &zeroCopy, "24 80 24 80 04 01 61", 0, 7},
      {"nested segment longer than its constructed parent", &octets, "24 07 24 03 04 02 61 62 00", 0, 6},
      {"constructed segment past the outer length", &zeroCopy, "24 04 04 03 61 62 63", 0, 4},
      {"constructed with a non-OCTET segment", &octets, "24 03 0C 01 61", 0, 4},
      {"constructed segment truncated", &octets, "24 80 04 05 61", 0, 4},
      {"NULL with content", &octets, "05 01 00", 0, 2},
      {"BIT STRING without the unused-bit byte", &bits, "03 00", 0, 2},
      {"BIT STRING unused bits without bits", &bits, "03 01 03", 0, 3},
      {"BIT STRING unused bits above 7", &bits, "03 02 08 FF", 0, 4},
      {"BIT STRING truncated", &bits, "03 05 00 FF", 0, 4},
      {"BIT STRING wrong tag", &bits, "04 02 00 FF", 0, 2},
      {"text truncated", &str, "04 03 61", 0, 3},
      {"text wrong tag", &str, "0C 01 61", 0, 2},
      {"OID truncated", &object, "06 05 2A 86", 0, 4},
      {"OID wrong tag", &object, "0D 01 2A", 0, 2},
      {"OID length past everything", &object, "06 84 FF FF FF FF", 0, 6},
      {"NULL wrong length", &null, "05 01 00", 0, 2},
      {"NULL", &null, "05 00", 1, 2},
      {"garbage", &object, "FF FF FF FF FF FF", 0, 2},
      {"empty input", &int32, "", 0, 0},
      {"only zeros", &octets, "00 00 00 00", 0, 4},
  };
  for (const Row& r : rows) {
    Buffer b;
    load(b, r.input);
    // Both pointers are cleared because the lambdas delete them even after a failure. A pointer
    // left from the row before would be freed twice.
    bytes = nullptr;
    text = nullptr;
    EXPECT_EQ((*r.reader)(b), r.result) << r.what << " [" << r.input << "]";
    EXPECT_EQ(b.getReadPos(), r.readPos) << r.what << " [" << r.input << "]";
  }
}

TEST(CodecBuffer, OctetStringsBytesAndText) {
  // Null data is written as NULL and read back as absent.
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1(static_cast<const unsigned char*>(nullptr), 7u); }), "05 00");
  // Null octet data gives a plain NULL even when a tag was passed: the 0x81 does not appear in the
  // output.
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1(static_cast<const unsigned char*>(nullptr), 7u, 0x81); }), "05 00");
  {
    Buffer b;
    EXPECT_EQ(b.lenASN1(static_cast<const unsigned char*>(nullptr), 7u), 2u);
    load(b, "05 00");
    // p starts as some address that is not null, so the check below proves that the reader itself
    // sets it to null for an absent value. The address is not read or freed.
    unsigned char* p = reinterpret_cast<unsigned char*>(&b);
    unsigned int n = 9;
    EXPECT_TRUE(b.readASN1(&p, &n));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
  }
  // Zero-copy: a pointer into the storage for a primitive, an owned copy (2)
  // for a constructed one, definite or indefinite.
  {
    // The array holds two elements, "abc" at offsets 0 to 4 and an empty string at 5 and 6. The
    // buffer takes it over, so the test does not delete it.
    unsigned char* array = new unsigned char[7]{0x04, 0x03, 'a', 'b', 'c', 0x04, 0x00};
    Buffer b;
    b.useByteArray(array, 7);
    unsigned char* p = nullptr;
    unsigned int n = 0;
    ASSERT_EQ(b._readASN1(&p, &n), 1);
    EXPECT_EQ(p, array + 2) << "the pointer lies in the storage, at the content";
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(b.getReadPos(), 5u);
    ASSERT_EQ(b._readASN1(&p, &n), 1);
    // The empty element's content would begin right behind the array. The pointer still has to
    // differ from null, since null stands for an absent value.
    EXPECT_NE(p, nullptr) << "an empty OCTET STRING is present, not absent";
    EXPECT_EQ(n, 0u);
  }
  // BER lets segments be constructed in turn: joined in order at any depth.
  for (const char* input : {"24 80 04 01 61 04 02 62 63 00 00", "24 07 04 01 61 04 02 62 63", "24 80 00 00 04 03 61 62 63",
                            "24 80 24 80 04 01 61 00 00 24 04 04 02 62 63 00 00",
                            "24 11 24 07 04 01 61 24 02 04 00 24 80 04 02 62 63 00 00"}) {
    Buffer b;
    load(b, input);
    unsigned char* p = nullptr;
    unsigned int n = 0;
    unsigned char r = b._readASN1(&p, &n);
    // This input is recognised by its first four bytes. Its constructed string is closed at once,
    // and the 04 03 element behind it belongs to whatever is read next, so the checks for "abc"
    // are passed over.
    if (std::string(input).rfind("24 80 00 00", 0) == 0) {
      // an empty constructed string followed by another element
      ASSERT_EQ(r, 2) << input;
      EXPECT_EQ(n, 0u);
      // An empty result still comes as an owned copy, so it is deleted like the others.
      delete[] p;
      continue;
    }
    ASSERT_EQ(r, 2) << input;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), "abc") << input;
    // The position has to end behind the closing 00 00 pairs too, or the next read would start
    // inside this element.
    EXPECT_EQ(b.getReadPos(), unhex(input).size()) << input;
    delete[] p;
    // The copying reader gets the same input in a buffer of its own. It reports 1 for constructed
    // strings as well, and here the caller owns the array in spite of the 1.
    Buffer c;
    load(c, input);
    ASSERT_EQ(c.readASN1(&p, &n), 1) << input;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), "abc") << input;
    delete[] p;
  }
  // Text forms.
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1(static_cast<const char*>(nullptr)); }), "05 00");
  // With a tag of its own, null text becomes an empty element under that tag, whereas without one
  // it becomes NULL. Null octet data behaves differently and gives NULL in both cases.
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1(static_cast<const char*>(nullptr), static_cast<unsigned char>(0x80)); }),
            "80 00");
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1("ciao"); }), "04 04 63 69 61 6F");
  // The type of the second argument chooses the overload: an unsigned int limits the number of
  // characters, while an unsigned char, as in the next line, is a tag. Without the cast 0x0C would
  // be an int.
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1("ciao", 2u); }), "04 02 63 69");
  EXPECT_EQ(written([](Buffer& b) { b.writeASN1("ciao", static_cast<unsigned char>(0x0C)); }), "0C 04 63 69 61 6F");
  {
    Buffer b;
    EXPECT_EQ(b.lenASN1(static_cast<const char*>(nullptr), static_cast<unsigned char>(0x80)), 2u);
    EXPECT_EQ(b.lenASN1("ciao", 2u), 4u);
    // An empty element under the requested tag reads as an empty string that the caller has to
    // delete, and not as null.
    load(b, "80 00");
    char* s = nullptr;
    ASSERT_TRUE(b.readASN1(&s, static_cast<unsigned char>(0x80)));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    delete[] s;
    Buffer c;
    // Two elements follow each other: NULL, which gives a null pointer and length 0, and then
    // "hi". n starts at 5 so that the reset to 0 can be seen.
    load(c, "05 00 04 02 68 69");
    unsigned int n = 5;
    ASSERT_TRUE(c.readASN1(&s, &n));
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(c.readASN1(&s, &n));
    // The copy ends in a zero byte that the length of 2 does not count, so it can be used as a C
    // string.
    EXPECT_STREQ(s, "hi");
    EXPECT_EQ(n, 2u);
    delete[] s;
  }
}

TEST(CodecBuffer, BitStrings) {
  struct Row {
    // With four unused bits the last byte FF reads as F0. An empty bit string and a NULL both give
    // a null pointer, length 0 and no unused bits.
    const char* input;
    bool ok;
    const char* bits;
    unsigned char unused;
  } rows[] = {
      {"03 03 04 FF FF", true, "FF F0", 4},  // the unused low bits are cleared
      {"03 01 00", true, "", 0},
      {"05 00", true, "", 0},
      {"03 02 07 80", true, "80", 7},
  };
  for (const Row& r : rows) {
    Buffer b;
    load(b, r.input);
    // As with the octet strings, the pointer starts with a value that is not null, which shows
    // whether the reader set it. It is safe to delete below because the reader has replaced it by
    // then.
    unsigned char* bits = reinterpret_cast<unsigned char*>(&b);
    unsigned int n = 9;
    unsigned char unused = 9;
    EXPECT_EQ(b.readASN1BitString(&bits, &n, &unused) != 0, r.ok) << r.input;
    EXPECT_EQ(bits ? hex(bits, n) : "", r.bits) << r.input;
    if (!*r.bits) {
      EXPECT_EQ(bits, nullptr) << r.input;
    }
    EXPECT_EQ(unused, r.unused) << r.input;
    delete[] bits;
  }
  // Writers agree with lenASN1BitString, null data included.
  const unsigned char two[2] = {0xFF, 0xF0};
  // Without data bytes the unused-bits byte is written as 0 whatever was passed, since there are
  // no bits that could be unused. Null data with a length of 2 is written as two zero bytes, so
  // the element keeps its announced size.
  struct W {
    const unsigned char* data;
    unsigned int len;
    unsigned char unused;
    const char* bytes;
  } writes[] = {{two, 2, 4, "03 03 04 FF F0"},
                {nullptr, 0, 0, "03 01 00"},
                {nullptr, 0, 5, "03 01 00"},
                {two, 0, 3, "03 01 00"},
                {nullptr, 2, 0, "03 03 00 00 00"}};
  for (const W& w : writes) {
    Buffer b;
    b.writeASN1BitString(w.data, w.len, w.unused);
    EXPECT_EQ(hex(bytesOf(b)), w.bytes);
    EXPECT_EQ(b.lenASN1BitString(w.len), b.getWritePos()) << w.bytes;
  }
  EXPECT_EQ(written([&](Buffer& b) { b.writeASN1BitString(two, 2, 4, 0x81); }), "81 03 04 FF F0");
  // Writing the header and then the raw bytes gives the same element as the single call. The
  // header takes the number of data bytes, 2, and adds the unused-bits byte itself, which makes
  // the length 3.
  EXPECT_EQ(written([&](Buffer& b) {
              b.writeASN1BitStringHeader(2, 4);
              b.writeBytes(two, 2);
            }),
            "03 03 04 FF F0");
  // The header reader undoes this: it reports 3 - 1 = 2 data bytes and stops at the first of them.
  Buffer h;
  load(h, "03 03 04 FF F0");
  unsigned int len = 0;
  unsigned char unused = 0;
  ASSERT_TRUE(h.readASN1BitStringHeader(&len, &unused));
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(unused, 4);
  EXPECT_EQ(h.getReadPos(), 3u);
  Buffer h0;
  load(h0, "03 00");
  EXPECT_FALSE(h0.readASN1BitStringHeader(&len, &unused)) << "no unused-bit byte";
  Buffer t;
  // The tag replaces the 03 and nothing else, so the first content byte is still the count of
  // unused bits.
  load(t, "81 02 00 AA");
  unsigned char* bits = nullptr;
  unsigned int n = 0;
  ASSERT_TRUE(t.readASN1BitString(&bits, &n, &unused, 0x81));
  EXPECT_EQ(hex(bits, n), "AA");
  delete[] bits;
}

TEST(CodecBuffer, NullBooleanAndOneByteValues) {
  struct Row {
    const char* name;
    std::function<void(Buffer&)> write;
    const char* bytes;
    // The read functions check the value along with the result. Where 0 is expected the variable
    // starts at 9, so that an output left alone does not pass.
    std::function<unsigned char(Buffer&)> read;
  } rows[] = {
      {"NULL", [](Buffer& b) { b.writeASN1(); }, "05 00", [](Buffer& b) { return b.readASN1(); }},
      {"tagged NULL", [](Buffer& b) { b.writeNULL(0x82); }, "82 00", [](Buffer& b) { return b.readNULL(0x82); }},
      {"INTEGER byte", [](Buffer& b) { b.writeASN1(static_cast<unsigned char>(0xFF)); }, "02 01 FF",
       [](Buffer& b) { unsigned char v = 0; return static_cast<unsigned char>(b.readASN1(&v) && v == 0xFF); }},
      {"ENUMERATED", [](Buffer& b) { b.writeASN1Enum(3); }, "0A 01 03",
       [](Buffer& b) { unsigned char v = 0; return static_cast<unsigned char>(b.readASN1Enum(&v) && v == 3); }},
      {"BOOLEAN", [](Buffer& b) { b.writeBoolean(0xFF); }, "01 01 FF",
       [](Buffer& b) { unsigned char v = 0; return static_cast<unsigned char>(b.readBoolean(&v) && v == 0xFF); }},
      {"tagged BOOLEAN", [](Buffer& b) { b.writeBoolean(0, 0x81); }, "81 01 00",
       [](Buffer& b) { unsigned char v = 9; return static_cast<unsigned char>(b.readBoolean(&v, 0x81) && v == 0); }},
      {"tagged long", [](Buffer& b) { b.writeLong(-2, 0x82); }, "82 01 FE",
       [](Buffer& b) { long v = 0; return static_cast<unsigned char>(b.readLong(&v, 0x82) && v == -2); }},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(written(r.write), r.bytes) << r.name;
    Buffer b;
    load(b, r.bytes);
    EXPECT_TRUE(r.read(b)) << r.name;
    EXPECT_EQ(b.getReadPos(), unhex(r.bytes).size()) << r.name;
  }
  Buffer l;
  EXPECT_EQ(l.lenASN1(), 2u);
  EXPECT_EQ(l.lenNULL(), 2u);
  EXPECT_EQ(l.lenBoolean(), 3u);
  EXPECT_EQ(l.lenBoolean(0x81), 3u);
  // The cast picks the overload for one-byte values, which is a different function from the one
  // for int.
  EXPECT_EQ(l.lenASN1(static_cast<unsigned char>(5)), 3u);
  EXPECT_EQ(l.lenASN1Enum(5), 3u);
  EXPECT_EQ(l.lenLong(-2, 0x82), 3u);
}

// ---------------------------------------------------------------- byte arrays and files

TEST(CodecBuffer, ByteArrays) {
  Buffer b(2);
  b.fromByteArray(nullptr, 5);
  EXPECT_EQ(b.getWritePos(), 0u) << "null is ignored";
  const unsigned char abc[3] = {'a', 'b', 'c'};
  // fromByteArray replaces what is there, so the x is gone afterwards, whereas appendByteArray
  // keeps the content and adds to it.
  b.writeByte('x');
  b.fromByteArray(abc, 3);
  EXPECT_EQ(hex(bytesOf(b)), "61 62 63");
  EXPECT_EQ(b.getReadPos(), 0u);
  b.appendByteArray(abc, 2);
  b.appendByteArray(nullptr, 2);
  EXPECT_EQ(hex(bytesOf(b)), "61 62 63 61 62");
  unsigned char* p = nullptr;
  unsigned long n = 0;
  // toByteArray hands out a separate array that the caller deletes. Its length comes back as an
  // unsigned long, unlike the unsigned int of the readers.
  b.toByteArray(&p, &n);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(hex(p, n), "61 62 63 61 62");
  delete[] p;
  // readBytes stops at the limit.
  unsigned char out[8];
  EXPECT_TRUE(b.readBytes(out, 2));
  EXPECT_EQ(hex(out, 2), "61 62");
}

TEST(CodecBuffer, FilesAndDescriptors) {
  orvotest::TempDir tmp;
  std::string path = tmp.file("data.bin");
  // The 12305 bytes are no multiple of 4096, so the file ends in a partial block.
  Bytes big(3 * 4096 + 17);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  Buffer out;
  out.fromByteArray(big.data(), static_cast<unsigned int>(big.size()));
  ASSERT_TRUE(out.toFile(path.c_str()));
  EXPECT_EQ(out.getReadPos(), big.size()) << "toFile advances the read position by what it wrote";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The process mask can be read only by setting it, so it is set to 0 and put back at once. The
  // file mode expected below then follows whatever mask the test runs under.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);

  // The buffer starts far too small, so fromFile has to enlarge it to the size of the file.
  Buffer in(8);
  ASSERT_TRUE(in.fromFile(path.c_str()));
  EXPECT_TRUE(bytesOf(in) == big);
  Buffer locked;
  ASSERT_TRUE(locked.fromLockedFile(path.c_str()));
  EXPECT_TRUE(bytesOf(locked) == big);

  EXPECT_FALSE(in.fromFile(tmp.file("missing").c_str()));
  EXPECT_FALSE(in.fromFile(-1));
  EXPECT_FALSE(in.toFile(-1));
  EXPECT_FALSE(in.toFile(tmp.file("no/such/dir").c_str()));

  // fromFile(fd, n): appends n bytes, starting one byte before the position.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  unsigned char first;
  // The test takes one byte itself. The call below steps back over it, so the part begins with
  // big[0] and not with big[1].
  ASSERT_EQ(read(fd, &first, 1), 1);
  Buffer part;
  part.writeByte(0xEE);
  ASSERT_TRUE(part.fromFile(fd, 5000));
  Bytes expect = {0xEE};
  // The 0xEE written before stays in front, which shows that this form appends where fromFile
  // without a count replaces.
  expect.insert(expect.end(), big.begin(), big.begin() + 5000);
  EXPECT_TRUE(bytesOf(part) == expect);
  Buffer tooMuch;
  // More bytes than the whole file holds can't be delivered from any position, and the shortage is
  // a failure and not a shorter read.
  EXPECT_FALSE(tooMuch.fromFile(fd, static_cast<int>(big.size() + 1)));
  close(fd);

  // A pipe has no size: the content still arrives whole.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // Nobody reads yet, so the amount has to fit in the pipe's own buffer, or this write would wait
  // for ever.
  ASSERT_EQ(write(pipefd[1], big.data(), 5000), 5000);
  // Closing the write end is what lets the reader see the end of the data. With it open, fromFile
  // would go on waiting.
  close(pipefd[1]);
  Buffer fromPipe;
  ASSERT_TRUE(fromPipe.fromFile(pipefd[0]));
  close(pipefd[0]);
  EXPECT_EQ(fromPipe.getWritePos(), 5000u);

  // A write that fails is reported.
  int full = open("/dev/full", O_WRONLY);
  // /dev/full is a Linux device on which writes fail for lack of space. Where it cannot be opened
  // the check is left out.
  if (full >= 0) {
    EXPECT_FALSE(out.toFile(full));
    close(full);
  }
  // dumpPacket(path) writes the content with mode 0600.
  EXPECT_EQ(out.dumpPacket(tmp.file("dump").c_str()), 0);
  EXPECT_TRUE(orvotest::readFile(tmp.file("dump")) == big);
  EXPECT_EQ(out.dumpPacket(tmp.file("no/dir").c_str()), -1);
}

TEST(CodecBuffer, FromFileOnEveryKindOfDescriptor) {
  // fromFile takes everything from the descriptor's position to its end: a
  // regular file read in large blocks, a pipe (no size: the storage grows on
  // the way) whose writer trickles (short reads), into a fresh, a small or a
  // reused buffer; storage beyond the content reads as the sentinel, never as
  // bytes of the earlier content.
  orvotest::TempDir tmp;
  // The seed gives each source bytes of its own. The i >> 9 term makes neighbouring 512-byte
  // stretches differ, so a block that is lost, doubled or out of place shows in the comparison.
  auto pattern = [](size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed) ^ (i >> 9));
    return b;
  };
  struct Source {
    const char* name;
    Bytes content;
    size_t skip;   // file rows: bytes read before the call
    size_t chunk;  // 0: a regular file; otherwise a pipe fed in writes of this size
  } sources[] = {
      {"empty file", {}, 0, 0},
      {"one byte", {0x30}, 0, 0},
      {"large file", pattern((8u << 20) + 3, 1), 0, 0},
      {"from the position", pattern(10000, 2), 1234, 0},
      {"empty pipe", {}, 0, 1},
      {"pipe in large writes", pattern((3u << 20) + 5, 3), 0, 1u << 20},
      {"pipe trickling", pattern(100000, 4), 0, 777},
  };
  const char* starts[] = {"fresh", "small", "reused"};
  for (const Source& s : sources) {
    for (const char* start : starts) {
      std::string where = std::string(s.name) + ", " + start + " buffer";
      Buffer fresh, small(8), reused;
      // The reused buffer first holds 5000 bytes more than the source will deliver, with another
      // seed. Old bytes left behind the new content would therefore show in the sentinel check at
      // the end.
      Bytes earlier = pattern(s.content.size() + 5000, 9);
      reused.fromByteArray(earlier.data(), static_cast<unsigned int>(earlier.size()));
      // The first letter of the name selects the buffer, so a new kind of start needs a different
      // first letter.
      Buffer& b = start[0] == 'f' ? fresh : start[0] == 's' ? small : reused;

      int fd = -1;
      std::thread writer;
      if (s.chunk == 0) {
        orvotest::writeFile(tmp.file("source"), s.content);
        fd = open(tmp.file("source").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << where;
        ASSERT_EQ(lseek(fd, static_cast<off_t>(s.skip), SEEK_SET), static_cast<off_t>(s.skip)) << where;
      } else {
        int p[2];
        ASSERT_EQ(pipe(p), 0) << where;
        fd = p[0];
        // The writer needs a thread of its own, because a pipe holds a limited amount: writing 3
        // MiB before anyone reads would block for ever. The descriptor is copied into the lambda,
        // since the array p ends with this block.
        writer = std::thread([&s, out = p[1]] {
          for (size_t at = 0; at < s.content.size();) {
            size_t n = std::min(s.chunk, s.content.size() - at);
            // write may take fewer bytes than offered, so the loop goes on from what was accepted.
            ssize_t w = write(out, s.content.data() + at, n);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
            // The short pause after a small write gives the reader time to empty the pipe, so that
            // it meets many short reads.
            if (s.chunk < 4096) usleep(50);
          }
          // The reader sees the end of its input when this last write end closes.
          close(out);
        });
      }
      bool ok = b.fromFile(fd);
      // A std::thread that is destroyed while still joinable ends the program, so the join comes
      // before the end of the loop body. For regular files no thread was started.
      if (writer.joinable()) writer.join();
      close(fd);

      // A file is taken from the descriptor's position on, so the skipped bytes are missing from
      // the expected content.
      Bytes expect(s.content.begin() + static_cast<long>(s.skip), s.content.end());
      EXPECT_TRUE(ok) << where;
      Bytes got = bytesOf(b);
      EXPECT_EQ(got.size(), expect.size()) << where;
      EXPECT_TRUE(got == expect) << where;
      EXPECT_EQ(b.getReadPos(), 0u) << where;
      EXPECT_GE(b.getMaxSize(), b.getWritePos()) << where;
      // Peeks count from the read position, so it is moved to the end of the content first.
      b.setReadPos(b.getWritePos());
      for (unsigned int k = 0; k < 16; ++k) EXPECT_EQ(b.peekByte(k), 1) << where << ": byte " << k << " past the content";
    }
  }

  // A read error is reported: a directory opens but does not read.
  int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  // The folder itself opens without trouble. The failure comes when it is read.
  ASSERT_GE(dir, 0);
  Buffer fromDir;
  EXPECT_FALSE(fromDir.fromFile(dir));
  close(dir);

  // The zero-copy readers point into the storage fromFile filled.
  Bytes der = {0x04, 0x82, 0x27, 0x10};
  Bytes value = pattern(10000, 5);
  der.insert(der.end(), value.begin(), value.end());
  orvotest::writeFile(tmp.file("octets.der"), der);
  Buffer octets;
  ASSERT_TRUE(octets.fromFile(tmp.file("octets.der").c_str()));
  unsigned char* view = nullptr;
  unsigned int len = 0;
  // The result 1 stands for a view into the buffer, so the pointer is not deleted. It holds as
  // long as octets keeps its storage.
  ASSERT_EQ(octets._readASN1(&view, &len), 1);
  ASSERT_EQ(len, value.size());
  EXPECT_TRUE(Bytes(view, view + len) == value);
}

// By name, only a regular file is read: a FIFO (no writer, or a writer that
// sends nothing) or a folder gives 0 at once, where an open or a read would
// wait for ever.
TEST(CodecBuffer, FromFileByNameReadsRegularFilesOnly) {
  orvotest::TempDir tmp;
  const std::string fifo = tmp.file("pipe"), held = tmp.file("held");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
  // A writer that keeps its end of the second FIFO open and sends nothing.
  const int keep = open(held.c_str(), O_RDWR);
  // On Linux, opening a FIFO for reading and writing returns at once. One opened just for writing
  // would wait for a reader.
  ASSERT_GE(keep, 0);
  struct Reader {
    const char* name;
    std::function<unsigned char(Buffer&, const char*)> read;
  };
  const Reader readers[] = {
      {"fromFile", [](Buffer& b, const char* p) { return b.fromFile(p); }},
      {"fromLockedFile", [](Buffer& b, const char* p) { return b.fromLockedFile(p); }},
      {"fromPEMFile", [](Buffer& b, const char* p) { return b.fromPEMFile(p, nullptr); }},
      {"fromPEMFiles", [](Buffer& b, const char* p) { return b.fromPEMFiles(p, nullptr); }},
  };
  for (const Reader& r : readers) {
    for (const std::string& path : {fifo, held, tmp.path()}) {
      // The attempt runs under a time limit, so a reader that hangs gives kTimedOut instead of
      // stopping the whole test run. The code 1 would mean that the read claimed success.
      const int code = orvotest::runBounded([&] {
        Buffer b;
        return r.read(b, path.c_str()) ? 1 : 0;
      });
      EXPECT_EQ(code, 0) << r.name << " on " << path << ": 1 read, " << orvotest::kTimedOut << " waited";
    }
  }
  // The descriptor stays open through all the attempts, because the second FIFO has a writer just
  // as long as this one exists.
  close(keep);
}

TEST(CodecBuffer, LockedWriteTruncatesOnlyUnderTheLock) {
  // A reader holds the shared lock; the writer must wait for it before the
  // file changes at all (no truncation at open, before the lock).
  orvotest::TempDir tmp;
  std::string path = tmp.file("locked.bin");
  orvotest::writeFile(path, std::string("old content"));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct flock fl;
  // The zeroed start and length mean from the beginning to the end of the file, however far it
  // grows, so the lock covers the whole file.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLKW, &fl), 0);

  // The writer has to be another process. POSIX record locks belong to the process, so a thread of
  // this one would not be held up by the lock.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Buffer b;
    const unsigned char fresh[] = "new";
    b.writeBytes(fresh, 3);
    // _exit leaves the child without running the exit handlers or flushing the output buffers that
    // it inherited from the test program. The result travels back as the exit status.
    _exit(b.toLockedFile(path.c_str()) ? 0 : 1);
  }
  // The pause gives the child time to open the file and come to wait for the lock.
  usleep(300 * 1000);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 11) << "the writer changed the file while a reader held the lock";
  Buffer during;
  int again = open(path.c_str(), O_RDONLY);
  ASSERT_TRUE(during.fromFile(again));
  // Closing any descriptor of a file drops all the record locks that the process holds on it. The
  // checks on the unchanged file therefore have to come before this close.
  close(again);
  EXPECT_EQ(during.getWritePos(), 11u);

  fl.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &fl);
  close(fd);
  int status = 0;
  // The file is compared after the child has ended, when its write is complete. Status 0 says that
  // toLockedFile reported success.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(orvotest::readFile(path), Bytes({'n', 'e', 'w'}));
}

// ---------------------------------------------------------------- PEM

TEST(CodecBuffer, PemLayoutAndRoundTrip) {
  orvotest::TempDir tmp;
  // A hundred bytes make 34 groups of three, the last one padded, and so 136 characters: two lines
  // of 64 and one of 8. With the BEGIN and END lines that gives the five lines expected below.
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  Buffer b;
  b.fromByteArray(data.data(), 100);
  std::string path = tmp.file("x.pem");
  ASSERT_TRUE(b.toPEMFile(path.c_str(), "CERTIFICATE"));
  Bytes file = orvotest::readFile(path);
  std::string text(file.begin(), file.end());
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t e = text.find("\r\n", at);
    // The stop also protects the loop: with npos the next start could not be computed.
    ASSERT_NE(e, std::string::npos) << "every line ends in CR LF: " << text;
    lines.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2].size(), 64u);
  EXPECT_EQ(lines[3].size(), 8u);
  EXPECT_EQ(lines[4], "-----END CERTIFICATE-----");

  char label[Buffer::PEM_LABEL_SIZE];
  Buffer back;
  ASSERT_TRUE(back.fromPEMFile(path.c_str(), label));
  EXPECT_STREQ(label, "CERTIFICATE");
  EXPECT_TRUE(bytesOf(back) == data);
  EXPECT_EQ(back.getReadPos(), 0u);

  // Without a label: bare Base64 lines.
  ASSERT_TRUE(b.toPEMFile(path.c_str(), nullptr));
  file = orvotest::readFile(path);
  // The minus sign is not in the standard Base64 alphabet, so finding none shows that no armour
  // line was written.
  EXPECT_EQ(std::string(file.begin(), file.end()).find('-'), std::string::npos);
  // The label is given some content first, so the empty string afterwards must come from the
  // reader.
  label[0] = 'x';
  ASSERT_TRUE(back.fromPEMFile(path.c_str(), label));
  EXPECT_STREQ(label, "");
  EXPECT_TRUE(bytesOf(back) == data);
  int fd = open(path.c_str(), O_RDONLY);
  // The descriptor form of fromPEMFiles accepts bare Base64 lines too, and a null label when the
  // caller does not want it.
  Buffer many;
  ASSERT_TRUE(many.fromPEMFiles(fd, nullptr));
  close(fd);
  EXPECT_TRUE(bytesOf(many) == data);
}

TEST(CodecBuffer, PemFailures) {
  orvotest::TempDir tmp;
  Buffer b;
  const unsigned char abc[3] = {'a', 'b', 'c'};
  b.writeBytes(abc, 3);
  // Write errors are reported.
  int full = open("/dev/full", O_WRONLY);
  // The device is required here, whereas FilesAndDescriptors does without it if it cannot be
  // opened.
  ASSERT_GE(full, 0);
  EXPECT_FALSE(b.toPEMFile(full, "CERTIFICATE"));
  close(full);
  // The descriptor is valid but open for reading alone, so the write itself is refused.
  int ro = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(b.toPEMFile(ro, "CERTIFICATE"));
  close(ro);
  EXPECT_FALSE(b.toPEMFile(-1, "X"));
  EXPECT_FALSE(b.toPEMFile(tmp.file("no/dir").c_str(), "X"));
  Buffer none;
  EXPECT_FALSE(none.toPEMFile(tmp.file("none.pem").c_str(), "X")) << "no storage, nothing to encode";

  // Labels: 71 characters fit the 72-byte field, 72 do not.
  std::string fits(71, 'L'), tooLong(72, 'L');
  // The field has to hold the terminating zero as well, so 71 characters and the zero fill its 72
  // bytes. The writer applies the same limit as the reader, which keeps it from producing files
  // that fromPEMFile could not give a label for.
  EXPECT_TRUE(b.toPEMFile(tmp.file("fits.pem").c_str(), fits.c_str()));
  EXPECT_FALSE(b.toPEMFile(tmp.file("long.pem").c_str(), tooLong.c_str()));
  char label[Buffer::PEM_LABEL_SIZE];
  Buffer r;
  ASSERT_TRUE(r.fromPEMFile(tmp.file("fits.pem").c_str(), label));
  EXPECT_EQ(std::string(label), fits);
  // The body YWJj is "abc" in Base64, so the content is good and the label alone decides whether
  // the file is accepted.
  std::string longPem = "-----BEGIN " + std::string(300, 'Z') + "-----\nYWJj\n-----END X-----\n";
  orvotest::writeFile(tmp.file("longlabel.pem"), longPem);
  EXPECT_FALSE(r.fromPEMFile(tmp.file("longlabel.pem").c_str(), label)) << "a label beyond 71 bytes is refused";
  // The buffer still held the content of the file read before. A refusal leaves it empty, so old
  // data cannot be taken for the new.
  EXPECT_EQ(r.getWritePos(), 0u);
  int fd = open(tmp.file("longlabel.pem").c_str(), O_RDONLY);
  EXPECT_FALSE(r.fromPEMFiles(fd, label));
  close(fd);
  // Without a label buffer the length does not matter.
  EXPECT_TRUE(r.fromPEMFile(tmp.file("longlabel.pem").c_str(), nullptr));
  // The END line names X while the BEGIN line has the long label, and the file is still read, so
  // the two are not compared.
  EXPECT_EQ(hex(bytesOf(r)), "61 62 63");

  // Nothing decodable, empty files, a missing file.
  orvotest::writeFile(tmp.file("empty.pem"), std::string(""));
  EXPECT_FALSE(r.fromPEMFile(tmp.file("empty.pem").c_str(), label));
  EXPECT_EQ(r.getWritePos(), 0u);
  EXPECT_FALSE(r.fromPEMFiles(tmp.file("empty.pem").c_str(), label));
  // A BEGIN line with nothing after it has no Base64 to decode.
  orvotest::writeFile(tmp.file("armour.pem"), std::string("-----BEGIN X-----"));
  EXPECT_FALSE(r.fromPEMFile(tmp.file("armour.pem").c_str(), label));
  // The explicit length of 6 keeps the zero byte and the letters after it. Without it the string
  // would end at the zero.
  orvotest::writeFile(tmp.file("zero.pem"), std::string("\r\n\0abc", 6));
  EXPECT_FALSE(r.fromPEMFiles(tmp.file("zero.pem").c_str(), label));
  EXPECT_FALSE(r.fromPEMFile(tmp.file("missing.pem").c_str(), label));
}

TEST(CodecBuffer, DecodePemInPlace) {
  struct Row {
    const char* text;
    bool ok;
    // The last two failures differ. Text that starts with M but does not decode leaves the buffer
    // empty, while text that does not start with M is kept as it was, here the character codes of
    // TWFu.
    const char* content;  // hex of the content afterwards
  } rows[] = {
      {"MAMCAQU=", true, "30 03 02 01 05"},
      {"MAMC\r\nAQU=", true, "30 03 02 01 05"},
      {"MAMCAQU", false, ""},               // not a whole group
      {"MA=CAQU=", false, ""},              // '=' in the second place
      {"TWFu", false, "54 57 46 75"},       // not an M: unchanged
  };
  for (const Row& r : rows) {
    Buffer b(64);
    b.fromByteArray(reinterpret_cast<const unsigned char*>(r.text), static_cast<unsigned int>(std::strlen(r.text)));
    // A DER SEQUENCE starts with 0x30, whose upper six bits are 12, the Base64 letter M. That
    // first letter separates armoured text from other content.
    EXPECT_EQ(b.decodePEM() != 0, r.ok) << r.text;
    EXPECT_EQ(hex(bytesOf(b)), r.content) << r.text;
    // The sentinel check is for the rows whose text was decoded or dropped. In the unchanged row
    // the text itself is still the content.
    if (r.ok || !*r.content) {
      // What is left of the text behind the decoded bytes reads as the sentinel.
      b.setReadPos(b.getWritePos());
      for (unsigned int k = 0; k < 12; ++k) EXPECT_EQ(b.peekByte(k), 1) << r.text << " at " << k;
    }
  }
  Buffer none;
  EXPECT_FALSE(none.decodePEM());
}

TEST(CodecBuffer, DeepNestingGarbageAndSelfAppend) {
  // 10000 nested indefinite constructed OCTET STRINGs: refused at once, no
  // recursion, no hang.
  Bytes nested;
  // The pair 24 80 opens a constructed OCTET STRING of indefinite length. With 10000 of them, a
  // reader calling itself for each level would use up a lot of stack.
  for (int i = 0; i < 10000; ++i) {
    nested.push_back(0x24);
    nested.push_back(0x80);
  }
  Buffer b;
  b.fromByteArray(nested.data(), static_cast<unsigned int>(nested.size()));
  unsigned char* p = nullptr;
  unsigned int n = 0;
  EXPECT_EQ(b._readASN1(&p, &n), 0);
  EXPECT_EQ(p, nullptr);

  // 10000 nested indefinite SEQUENCEs without their ends: a decoder loop that
  // reads headers until the end-of-contents stops at the sentinel.
  for (size_t i = 0; i < nested.size(); i += 2) nested[i] = 0x30;
  b.fromByteArray(nested.data(), static_cast<unsigned int>(nested.size()));
  int opened = 0;
  // The bound of 20000 keeps the test finite even if the reads at the end were to succeed. As it
  // is, the loop ends at the break: the byte there is the sentinel 1, which is neither 0 nor a
  // SEQUENCE tag.
  while (b.peekByte() != 0 && opened < 20000) {
    if (!b.readASN1Sequence()) break;
    ++opened;
  }
  EXPECT_EQ(opened, 10000);
  EXPECT_FALSE(b.readEOC());

  // Garbage: every reader at every offset of a pseudo-random block.
  Bytes junk(4096);
  // The fixed seed gives the same block in each run, so a failure can be repeated.
  unsigned int x = 12345;
  for (auto& c : junk) {
    x = x * 1103515245u + 12345u;
    // The byte comes from the upper half of x, because the low bits of such a generator repeat
    // after short periods.
    c = static_cast<unsigned char>(x >> 16);
  }
  // The storage is twice the size of the content, so lengths found in the junk can lead past its
  // end into the sentinel area.
  Buffer g(8192);
  g.fromByteArray(junk.data(), static_cast<unsigned int>(junk.size()));
  for (unsigned int at = 0; at < junk.size(); at += 3) {
    int i = 0;
    long l = 0;
    char* s = nullptr;
    unsigned char u = 0;
    OID oid;
    OIDList list;
    // The position is set back before each reader, because a reader moves it even when it fails.
    g.setReadPos(at);
    g.readASN1(&i);
    g.setReadPos(at);
    g.readLong(&l);
    g.setReadPos(at);
    // The pointer is freed just after a success, since p and n are shared by several readers and
    // may still hold an old address after a failure.
    if (g.readASN1(&p, &n)) delete[] p;
    g.setReadPos(at);
    // A result of 1 is a view into g and must not be deleted. Just the joined copy, reported as 2,
    // belongs to the test.
    if (g._readASN1(&p, &n) == 2) delete[] p;
    g.setReadPos(at);
    if (g.readASN1BitString(&p, &n, &u)) delete[] p;
    g.setReadPos(at);
    if (g.readASN1(&s)) delete[] s;
    g.setReadPos(at);
    g.readASN1(&oid);
    g.setReadPos(at);
    list.unwrapASN1(&g);
    // Whatever length the junk claims, the position must stay within the storage. After the last
    // reader of the round it is checked once.
    ASSERT_LE(g.getReadPos(), g.getMaxSize());
  }

  // Appending a part of the buffer to itself while it grows.
  unsigned char* inside = nullptr;
  unsigned int len = 0;
  Buffer view;
  // The six bytes fill the adopted array completely, so the append below cannot be done without
  // growing.
  unsigned char* array = new unsigned char[6]{0x04, 0x04, 'w', 'x', 'y', 'z'};
  view.useByteArray(array, 6);
  // inside now points at offset 2 of the buffer's own storage, to the four letters.
  ASSERT_EQ(view._readASN1(&inside, &len), 1);
  view.writeBytes(inside, len);  // grows, and growth releases the source's storage
  // The first six bytes are unchanged and the four letters follow them once more, so the source
  // was still readable when it was copied.
  EXPECT_EQ(hex(bytesOf(view)), "04 04 77 78 79 7A 77 78 79 7A");
}
