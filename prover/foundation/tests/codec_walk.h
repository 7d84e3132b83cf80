// A generic TLV walker over Buffer's header reads, used to compare our view of
// real DER/BER with `openssl asn1parse -i` and to re-encode it element by
// element with the value codecs.
#pragma once

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer.h"
#include "OID.h"

namespace codectest {

// Walks a Buffer element by element, logging each header as a Tlv and writing the same elements to
// a second Buffer, so a test can compare the log with parsed openssl output and the written bytes
// with the input. For a constructed element the header is copied and the content walked
// recursively; a primitive is rewound and goes through the value codec chosen by its tag, or a raw
// copy when none fits. walkAll starts at the current read position and stops at the first failure,
// leaving the reason in error. parseAsn1parse builds the same records from text.
struct Tlv {
  unsigned int offset;
  int depth;
  unsigned int headerLength;
  long length;  // -1 for the indefinite form
  unsigned int tag;

  bool operator==(const Tlv& o) const {
    return offset == o.offset && depth == o.depth && headerLength == o.headerLength && length == o.length &&
           tag == o.tag;
  }
};

inline std::string describe(const Tlv& t);
inline void PrintTo(const Tlv& t, std::ostream* os);

inline std::string describe(const Tlv& t) {
  std::ostringstream s;
  s << t.offset << ":d=" << t.depth << " hl=" << t.headerLength << " l=";
  if (t.length < 0) s << "inf"; else s << t.length;
  // std::hex stays set on the stream, so the tag has to come after the decimal fields.
  s << " tag=0x" << std::hex << t.tag;
  return s.str();
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Tlv for failed comparisons to print readable text.
inline void PrintTo(const Tlv& t, std::ostream* os) { *os << describe(t); }

// How many primitives each value codec re-encoded (the rest went through raw TLV).
struct CodecUse {
  int integers = 0, longs = 0, booleans = 0, nulls = 0, oids = 0, bitStrings = 0, octets = 0, texts = 0,
      tagged = 0, enums = 0, raw = 0;
};

class Walker {
 public:
  explicit Walker(Buffer& in, int maxDepth = 64) : in_(in), maxDepth_(maxDepth) {}

  std::vector<Tlv> elements;
  Buffer out;
  CodecUse use;
  std::string error;

  // Walks every element from the read position to the written end.
  bool walkAll() {
    while (in_.getReadPos() < in_.getWritePos())
      if (!element(0)) return false;
    return true;
  }

 private:
  Buffer& in_;
  int maxDepth_;

  bool fail(const std::string& why) {
    // The first message is kept, and the position in it is where reading had got to, not where the
    // element began.
    if (error.empty()) error = why + " at " + std::to_string(in_.getReadPos());
    return false;
  }

  bool element(int depth) {
    unsigned int off = in_.getReadPos();
    if (off >= in_.getWritePos()) return fail("element past the end");
    unsigned char tag = 0, definite = 0;
    unsigned int len = 0;
    if (!in_.readASN1Header(&tag, &len, &definite)) return fail("bad header");
    unsigned int hl = in_.getReadPos() - off;
    // Recorded before the content is checked, so after a failure the list still shows how far the
    // walk came.
    elements.push_back({off, depth, hl, definite ? static_cast<long>(len) : -1, tag});
    if (tag & 0x20) {
      // Bounds the recursion: with the default of 64, constructed elements at depths 0 to 63 are
      // entered and one at depth 64 fails, while a primitive there still passes.
      if (depth >= maxDepth_) return fail("too deep");
      if (definite) {
        // The sum is taken in unsigned long, which is 64 bits wide on 64-bit Linux, so a length
        // near 4 GiB does not wrap to a small end.
        unsigned long end = static_cast<unsigned long>(in_.getReadPos()) + len;
        if (end > in_.getWritePos()) return fail("content past the end");
        // The input's length is copied before the children are written, so the output is
        // consistent only if the children re-encode to as many bytes as they were read from.
        out.writeASN1Header(tag, len);
        while (in_.getReadPos() < end)
          if (!element(depth + 1)) return false;
        // A child checks its length against the written end, not against its parent, so one that
        // sticks out of the parent is caught here.
        if (in_.getReadPos() != end) return fail("element overran its parent");
        return true;
      }
      out.writeASN1Header(tag);
      for (;;) {
        if (in_.getReadPos() >= in_.getWritePos()) return fail("indefinite form without end");
        if (in_.peekByte() == 0) {
          // Logged before readEOC moves the read position, one level below the parent, with the
          // tag 0 that tagOfName gives for EOC.
          elements.push_back({in_.getReadPos(), depth + 1, 2, 0, 0});
          if (!in_.readEOC()) return fail("bad end-of-contents");
          out.writeEOC();
          return true;
        }
        if (!element(depth + 1)) return false;
      }
    }
    if (!definite) return fail("indefinite primitive");
    if (static_cast<unsigned long>(in_.getReadPos()) + len > in_.getWritePos()) return fail("content past the end");
    unsigned int end = in_.getReadPos() + len;
    // The value readers parse the header themselves, so the read position goes back to the tag
    // byte.
    in_.setReadPos(off);
    if (!primitive(tag, len)) return false;
    if (in_.getReadPos() != end) return fail("value read did not end at its content's end");
    return true;
  }

  // Re-encodes one primitive with the value codec of its type.
  bool primitive(unsigned char tag, unsigned int len) {
    // A case that returns fail stops the walk; one that breaks reaches the raw copy below, which
    // needs the read position on the header again.
    switch (tag) {
      case 0x01: {
        unsigned char v = 0;
        if (len != 1 || !in_.readBoolean(&v)) break;
        out.writeBoolean(v);
        ++use.booleans;
        return true;
      }
      case 0x02: {
        // Up to 4 content bytes fit an int and up to 8 a 64-bit long; an empty or longer INTEGER,
        // such as a 16-byte serial number, is copied raw.
        if (len >= 1 && len <= 4) {
          int v = 0;
          if (!in_.readASN1(&v)) return fail("INTEGER");
          out.writeASN1(v);
          ++use.integers;
          return true;
        }
        if (len >= 5 && len <= 8) {
          long v = 0;
          if (!in_.readLong(&v)) return fail("INTEGER (64-bit)");
          out.writeLong(v);
          ++use.longs;
          return true;
        }
        break;
      }
      case 0x03: {
        unsigned char* bits = nullptr;
        unsigned int n = 0;
        unsigned char unused = 0;
        if (!in_.readASN1BitString(&bits, &n, &unused)) return fail("BIT STRING");
        out.writeASN1BitString(bits, n, unused);
        delete[] bits;
        ++use.bitStrings;
        return true;
      }
      case 0x04: {
        unsigned char* p = nullptr;
        unsigned int n = 0;
        if (!in_.readASN1(&p, &n)) return fail("OCTET STRING");
        out.writeASN1(p, n);
        delete[] p;
        ++use.octets;
        return true;
      }
      case 0x05:
        if (!in_.readNULL()) return fail("NULL");
        out.writeNULL();
        ++use.nulls;
        return true;
      case 0x06: {
        OID oid;
        if (!in_.readASN1(&oid) || oid.getError()) return fail("OBJECT IDENTIFIER");
        out.writeASN1(&oid);
        ++use.oids;
        return true;
      }
      case 0x0A: {
        unsigned char v = 0;
        if (len != 1 || !in_.readASN1Enum(&v)) break;
        out.writeASN1Enum(v);
        ++use.enums;
        return true;
      }
      case 0x0C: case 0x12: case 0x13: case 0x14: case 0x16: case 0x17: case 0x18: case 0x1A: {
        unsigned int save = in_.getReadPos();
        char* text = nullptr;
        if (!in_.readASN1(&text, tag)) return fail("text");
        // Content 61 00 62 has len 3 but strlen 1, and writing it as a C string would lose two
        // bytes.
        if (std::strlen(text) != len) {  // embedded zero: keep it raw
          delete[] text;
          in_.setReadPos(save);
          break;
        }
        out.writeASN1(text, tag);
        delete[] text;
        ++use.texts;
        return true;
      }
      default:
        // Primitive context-specific tags 0 to 30: the tag does not tell the type, so the content
        // is handled as plain octets.
        if (tag >= 0x80 && tag <= 0x9E) {
          unsigned char* p = nullptr;
          unsigned int n = 0;
          if (!in_.readASN1(&p, &n, tag)) return fail("tagged OCTET STRING");
          out.writeASN1(p ? p : reinterpret_cast<const unsigned char*>(""), n, tag);
          delete[] p;
          ++use.tagged;
          return true;
        }
        break;
    }
    unsigned char t = 0;
    unsigned int l = 0;
    in_.readASN1Header(&t, &l);
    unsigned char* raw = in_.readBytes(l);
    out.writeTLV(t, l, raw);
    delete[] raw;
    ++use.raw;
    return true;
  }
};

// Tag byte of an asn1parse element name with its prim/cons flag.
inline unsigned int tagOfName(const std::string& name, bool constructed) {
  static const std::pair<const char*, unsigned int> universal[] = {
      {"EOC", 0},           {"BOOLEAN", 1},           {"INTEGER", 2},          {"BIT STRING", 3},
      {"OCTET STRING", 4},  {"NULL", 5},              {"OBJECT", 6},           {"ENUMERATED", 10},
      {"UTF8STRING", 12},   {"SEQUENCE", 16},         {"SET", 17},             {"NUMERICSTRING", 18},
      {"PRINTABLESTRING", 19}, {"T61STRING", 20},     {"IA5STRING", 22},       {"UTCTIME", 23},
      {"GENERALIZEDTIME", 24}, {"VISIBLESTRING", 26}, {"UNIVERSALSTRING", 28}, {"BMPSTRING", 30}};
  unsigned int cons = constructed ? 0x20 : 0;
  std::smatch m;
  static const std::regex tagged(R"((cont|appl|priv) \[\s*(\d+)\s*\])");
  if (std::regex_match(name, m, tagged)) {
    // Class, constructed bit and number are joined into one byte: a constructed "cont [ 0 ]" gives
    // 0x80 | 0x20 | 0 = 0xA0.
    unsigned int cls = m[1] == "cont" ? 0x80 : m[1] == "appl" ? 0x40 : 0xC0;
    return cls | cons | static_cast<unsigned int>(std::stoul(m[2]));
  }
  for (const auto& u : universal)
    if (name == u.first) return u.second | cons;
  return 0xFFFF;  // unknown name: never matches
}

// The elements of `openssl asn1parse -i` output.
inline std::vector<Tlv> parseAsn1parse(const std::string& text) {
  std::vector<Tlv> out;
  static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(prim|cons):\s*([^:]*?)\s*(:.*)?$)");
  std::istringstream in(text);
  std::string l;
  std::smatch m;
  while (std::getline(in, l)) {
    // Lines of any other shape are skipped. "4:d=1 hl=2 l= 3 prim: INTEGER :02" gives offset 4,
    // depth 1, header 2, length 3 and the name INTEGER, as the name group cannot contain a colon.
    if (!std::regex_match(l, m, line)) continue;
    Tlv t;
    t.offset = static_cast<unsigned int>(std::stoul(m[1]));
    t.depth = std::stoi(m[2]);
    t.headerLength = static_cast<unsigned int>(std::stoul(m[3]));
    t.length = m[4] == "inf" ? -1 : std::stol(m[4]);
    // The name ends at a run of blanks ("OCTET STRING      [HEX DUMP]").
    std::string name = m[6];
    // Two blanks are searched for because names such as "OCTET STRING" and "cont [ 0 ]" contain
    // single ones.
    size_t gap = name.find("  ");
    if (gap != std::string::npos) name = name.substr(0, gap);
    t.tag = tagOfName(name, m[5] == "cons");
    out.push_back(t);
  }
  return out;
}

}  // namespace codectest
