// libFuzzer target over the decoders of the ASN.1 value types. The first byte
// picks the decoder, the rest is its input. After a successful decode the
// value is encoded again (the length computed beforehand must match what is
// written), printed and copied, so that every path a decoded value can take
// runs under the sanitizers.
//
// Seeds in fuzz/values/ are DER taken from the test PKI (subject names, the
// CAdES signed attributes, algorithm identifiers, serial numbers, times) and a
// few hand-made BER forms, each prefixed with its selector byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "Attribute.h"
#include "BigInteger.h"
#include "Buffer.h"
#include "DirectoryString.h"
#include "ISO10646.h"
#include "Name.h"
#include "OID.h"
#include "X500Time.h"

namespace {

const char* const OIDS[] = {"2.5.4.6", "2.5.4.10", "2.5.4.11", "2.5.4.3", "2.5.4.5", "1.2.840.113549.1.9.1"};
const char* const KEYS[] = {"C", "O", "OU", "CN", "SERIALNUMBER", "E"};

void release(char* s) { delete[] s; }

template <class T>
void roundTrip(const T& value) {
  Buffer out;
  unsigned int expected = value.getWrapLength(&out);
  value.wrapASN1(&out);
  if (out.getWritePos() != expected) std::abort();  // the one-pass writer must know its length
}

template <class T>
void decodeAndUse(Buffer& in, void (*use)(T&)) {
  T value;
  if (value.unwrapASN1(&in)) {
    roundTrip(value);
    std::unique_ptr<T> copy(value.clone());
    roundTrip(*copy);
    if (use) use(value);
  }
}

void useName(Name& n) {
  release(n.getPrintableString());
  release(n.getPrintableShortString(OIDS, KEYS, 6));
  release(n.getUTF8String(OIDS, KEYS, 6));
  release(n.getXMLRepresentation(OIDS, KEYS, 6));
  release(n.getXMLAttributesRepresentation(OIDS, KEYS, 6));
  release(n.getUTF8Value("2.5.4.3"));
  std::unique_ptr<Name> r(n.reverse());
  n.isEqualWithWildcard(r.get());
  n.toUTF8();
  roundTrip(n);
}

void useTime(X500Time& t) {
  release(t.printGMFormatted("%Y-%m-%dT%H:%M:%SZ"));
  release(t.printLocalDateTime());
  t.shiftClock(1, 1, 1, 1, 1, 1);
  t.backToMidnightUTC();
}

void useText(ISO10646& s) {
  release(s.getPrintable());
  release(s.toUTF8Text());
}

void useDirectory(DirectoryString& d) { release(d.getPrintableValue()); }

// A value is written whole: read back, it is the same value with the same
// text. Left out: an identifier with more than 64 arcs (it equals nothing) or
// fewer than two (written as 0.0), raw values (never equal), a wide string that
// did not decode (written as NULL, so read back as another kind), and, when
// only 8-bit texts are asked for, the wide ones (code points above 31 bits do
// not survive UTF-8).
void sameWhenReadBack(const AttributeTypeAndValue& a, bool eightBitOnly) {
  const OID* type = a._getType();
  if (!type || type->getError() || type->getLength() < 2) return;
  Buffer out;
  a.wrapASN1(&out);
  AttributeTypeAndValue back;
  if (!back.unwrapASN1(&out)) std::abort();
  unsigned char t = a.getValueType();
  bool comparable = t == 4 || t == 19 || t == 20 || t == 22 || (!eightBitOnly && (t == 3 || t == 12 || t == 28 || t == 30));
  if (!comparable || back.getValueType() != t) return;
  char* before = a.getUTF8String();
  char* after = back.getUTF8String();
  bool same = (!before && !after) || (before && after && std::strcmp(before, after) == 0);
  release(before);
  release(after);
  if (!same || !back.isEqual(&a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static bool once = [] {
    setenv("LANG", "C.UTF-8", 1);
    return true;
  }();
  (void)once;
  Buffer in;
  in.fromByteArray(data + 1, static_cast<unsigned int>(size - 1));
  switch (data[0] % 20) {
    case 0:
    case 1: {
      BigInteger x;
      if (data[0] % 20 == 0 ? x.readASN1(&in) : x.readASN1NoBER(&in)) {
        Buffer out;
        unsigned int expected = x.lenASN1(&out);
        x.writeASN1(&out);
        if (out.getWritePos() != expected) std::abort();
        release(x.toString(10));
        release(x.toString(16));
        unsigned char* bytes = nullptr;
        unsigned long n = 0;
        x.toByteArray(&bytes, &n);
        delete[] bytes;
        x.complement();
        x.reverseByteOrder();
      }
      break;
    }
    case 2: decodeAndUse<X500Time>(in, useTime); break;
    case 3: decodeAndUse<ISO10646>(in, useText); break;
    case 4: {
      Unicode u;
      if (u.unwrapASN1(&in)) roundTrip(u);
      break;
    }
    case 5: {
      UTF8 u;
      if (u.unwrapASN1(&in)) {
        roundTrip(u);
        useText(u);
      }
      break;
    }
    case 6: decodeAndUse<DirectoryString>(in, useDirectory); break;
    case 7: decodeAndUse<Name>(in, useName); break;
    case 8: decodeAndUse<RelativeDistinguishedName>(in, nullptr); break;
    case 9: {
      AttributeTypeAndValue a;
      if (a.unwrapASN1(&in)) {
        roundTrip(a);
        release(a.getUTF8String());
        release(a.getPrintable());
        unsigned int n = 0;
        delete[] a.getValue(&n);
        sameWhenReadBack(a, false);
        a.toUTF8();
        roundTrip(a);
        sameWhenReadBack(a, true);
      }
      break;
    }
    case 10: decodeAndUse<AlgorithmIdentifier>(in, nullptr); break;
    case 11: decodeAndUse<AlgorithmIdentifierList>(in, nullptr); break;
    case 12: decodeAndUse<AlgorithmIdentifierSet>(in, nullptr); break;
    case 13: decodeAndUse<AttributeValue>(in, nullptr); break;
    case 14: decodeAndUse<Attribute>(in, nullptr); break;
    case 15: decodeAndUse<AttributeList>(in, nullptr); break;
    case 16: decodeAndUse<AttributeSet>(in, nullptr); break;
    case 17: {
      AttributeSet s;
      if (s.unwrapASN1(0xA0, &in)) roundTrip(s);
      break;
    }
    case 18: {
      DESParameter des;
      PBEParameter pbe;
      PBMParameter pbm;
      RSAParameter rsa;
      AlgorithmParameter* all[] = {&des, &pbe, &pbm, &rsa};
      AlgorithmParameter* p = all[size % 4];
      if (p->unwrapASN1(&in)) roundTrip(*p);
      break;
    }
    case 19: {
      // KEY=value text of the name parser
      std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
      Name n(text.c_str(), 12, OIDS, KEYS, 6);
      if (n.hasRDNSequence()) useName(n);
      release(Name::toCanonicalForm(text.c_str()));
      X500Time t;
      t.setUTCValue(text.c_str());
      t.setGeneralizedValue(text.c_str());
      t.setUTCDate(text.c_str());
      release(printtime(text.c_str()));
      break;
    }
  }
  return 0;
}
