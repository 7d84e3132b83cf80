/*
 * Reads PDF object syntax by recursive descent over a byte buffer, with a cursor p passed by
 * reference and no state kept between calls. parseValue picks a branch by the first byte and calls
 * itself for the contents of arrays and dictionaries, with depth counting the nesting. parseObject
 * and parseIndirectObject run it leniently, parsePlainObject with the strict flag, which refuses
 * forms the lenient reading accepts. A keyword R travels up as a marker name, which the array
 * branch turns into a reference and the entry points refuse. applyKeyOrder stands apart: it works
 * on two trees already parsed.
 */
#include "PdfParser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qz {

namespace {

const int kMaxDepth = 128;  // deeper than the reader converts
const int kStrictDepth = 64;  // well inside what the reader converts

bool isWhite(unsigned char c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}
bool isDelim(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// Comments count as white space. The inner loop stops at the end of line, which the next turn of
// the outer loop takes as white.
void skipWhite(const unsigned char* d, size_t len, size_t& p) {
  while (p < len) {
    if (isWhite(d[p])) {
      ++p;
    } else if (d[p] == '%') {
      while (p < len && d[p] != '\r' && d[p] != '\n') ++p;
    } else {
      break;
    }
  }
}

// Returns an empty string and leaves p alone when p is at a delimiter, at white space or at the
// end, so callers must be ready for an empty token.
std::string regular(const unsigned char* d, size_t len, size_t& p) {
  size_t start = p;
  while (p < len && !isWhite(d[p]) && !isDelim(d[p])) ++p;
  return std::string(reinterpret_cast<const char*>(d + start), p - start);
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isInteger(const std::string& t) {
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // An empty string and a lone sign both stop here, since i has already reached the size. Twenty
  // characters are enough for a sign and the 19 digits of the largest 64-bit value; strtoll below
  // settles the range.
  if (i == t.size() || t.size() > 20) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  // Values beyond 64 bits are read as reals.
  errno = 0;
  std::strtoll(t.c_str(), nullptr, 10);
  return errno != ERANGE;
}

// Takes "5.", ".5" and "-.5" but not a lone ".", which has no digit, nor an exponent. Integers too
// large for isInteger pass here as well.
bool isReal(const std::string& t) {
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  bool digit = false, dot = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') digit = true;
    else if (t[i] == '.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

bool parseValue(const unsigned char* d, size_t len, size_t& p, PdfObject& out, int depth, bool strict);

bool parseLiteral(const unsigned char* d, size_t len, size_t& p, PdfObject& out, bool strict) {
  std::string s;
  // Counts open parentheses, the one at p included: balanced inner pairs belong to the string, and
  // the one that brings nest to 0 ends it.
  int nest = 1;
  ++p;
  while (p < len) {
    unsigned char c = d[p++];
    if (c == '\\') {
      if (p >= len) return false;
      unsigned char e = d[p++];
      switch (e) {
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        // A backslash before an end of line continues the string on the next line and adds no
        // byte; CR LF counts as one end of line.
        case '\r':
          if (p < len && d[p] == '\n') ++p;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // At most two more octal digits follow the first: \53 gives 5 * 8 + 3 = 43, while
            // \0053 gives the byte 5 and then the character 3.
            for (int k = 0; k < 2 && p < len && d[p] >= '0' && d[p] <= '7'; ++k) v = v * 8 + (d[p++] - '0');
            // Three digits can exceed a byte: \777 is 511, of which the low eight bits, 255, are
            // kept.
            s += static_cast<char>(v & 0xFF);
          } else {
            // The backslash is dropped and the character kept. This is also how \( and \) enter
            // the string without changing nest.
            s += static_cast<char>(e);
          }
      }
    } else if (c == '\r' && strict) {
      return false;  // an end of line that readers may give as a line feed
    } else if (c == '(') {
      ++nest;
      s += '(';
    } else if (c == ')') {
      if (--nest == 0) {
        out = PdfObject::string(s);
        return true;
      }
      s += ')';
    } else {
      s += static_cast<char>(c);
    }
  }
  return false;
}

bool parseHex(const unsigned char* d, size_t len, size_t& p, PdfObject& out) {
  std::string s;
  int hi = -1;
  ++p;
  while (p < len) {
    unsigned char c = d[p++];
    if (c == '>') {
      // A missing last digit counts as 0: <414> gives the bytes 0x41 and 0x40.
      if (hi >= 0) s += static_cast<char>(hi << 4);
      out = PdfObject::string(s);
      return true;
    }
    if (isWhite(c)) continue;
    int v = hexValue(c);
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      s += static_cast<char>((hi << 4) | v);
      hi = -1;
    }
  }
  return false;
}

bool parseName(const unsigned char* d, size_t len, size_t& p, std::string& out, bool strict) {
  ++p;
  std::string raw = regular(d, len, p);
  if (strict && raw.find('#') != std::string::npos) return false;
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    // A # counts as an escape when two hex digits follow within the name: A#42 becomes AB, but A#4
    // stays as written because i + 2 is already the size.
    if (raw[i] == '#' && i + 2 < raw.size() + 0 && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return true;
}

bool parseValue(const unsigned char* d, size_t len, size_t& p, PdfObject& out, int depth, bool strict) {
  // The top value has depth 0 and each container adds one. The bound keeps hostile or damaged
  // nesting from exhausting the stack.
  if (depth > (strict ? kStrictDepth : kMaxDepth)) return false;
  skipWhite(d, len, p);
  if (p >= len) return false;
  unsigned char c = d[p];
  if (c == '(') return parseLiteral(d, len, p, out, strict);
  // Tested before the single '<' below, which would otherwise take a dictionary for a hex string.
  if (c == '<' && p + 1 < len && d[p + 1] == '<') {
    p += 2;
    std::vector<PdfObject::Entry> entries;
    entries.reserve(8);
    for (;;) {
      skipWhite(d, len, p);
      if (p >= len) return false;
      if (d[p] == '>') {
        if (p + 1 < len && d[p + 1] == '>') {
          p += 2;
          out = PdfObject::dict(std::move(entries));
          return true;
        }
        return false;
      }
      if (d[p] != '/') return false;
      std::string key;
      if (!parseName(d, len, p, key, strict)) return false;
      PdfObject v;
      if (!parseValue(d, len, p, v, depth + 1, strict)) return false;
      // A key whose value is null is no entry (as the reader's dictionaries have it).
      if (strict && v.isNull()) continue;
      entries.emplace_back(std::move(key), std::move(v));
    }
  }
  if (c == '<') return parseHex(d, len, p, out);
  if (c == '[') {
    ++p;
    std::vector<PdfObject> items;
    items.reserve(8);
    for (;;) {
      skipWhite(d, len, p);
      if (p >= len) return false;
      if (d[p] == ']') {
        ++p;
        out = PdfObject::array();
        for (auto& item : items) out.push(std::move(item));
        return true;
      }
      PdfObject v;
      if (!parseValue(d, len, p, v, depth + 1, strict)) return false;
      // "n g R" arrives as two integers and the keyword R.
      if (v.isName("\x01R")) {
        if (strict) return false;
        size_t n = items.size();
        // Reached by a form such as [1 +0 R]: the sign keeps the three tokens from being joined in
        // place, so 1 and 0 are already in items when R arrives. They are taken off again and one
        // reference takes their place.
        if (n < 2 || !items[n - 1].isInt() || !items[n - 2].isInt()) return false;
        PdfObject r = PdfObject::ref(static_cast<int>(items[n - 2].intValue()),
                                     static_cast<int>(items[n - 1].intValue()));
        items.resize(n - 2);
        items.push_back(std::move(r));
        continue;
      }
      items.push_back(std::move(v));
    }
  }
  if (c == '/') {
    std::string n;
    if (!parseName(d, len, p, n, strict)) return false;
    out = PdfObject::name(n);
    return true;
  }
  // A closing bracket or brace with no opening one here begins no value.
  if (isDelim(c)) return false;
  // Unsigned integers and "n g R" read in place (most tokens of a document are
  // such numbers); a longer or odd token is read below.
  if (c >= '0' && c <= '9') {
    // Reads at most 18 digits, so v cannot overflow 64 bits. False means the token goes on, as in
    // 12.5 or a longer number; p has not moved, and the general code below reads it from the
    // start.
    auto digits = [&](size_t& q, long long& v) {
      size_t start = q;
      v = 0;
      while (q < len && d[q] >= '0' && d[q] <= '9' && q - start < 18) v = v * 10 + (d[q++] - '0');
      return q > start && (q == len || isWhite(d[q]) || isDelim(d[q]));
    };
    size_t q = p;
    long long v;
    if (digits(q, v)) {
      // The look ahead uses its own cursors r, g and k, so p stays put until it is known whether
      // one integer or a whole reference is taken.
      size_t r = q;
      skipWhite(d, len, r);
      long long gv;
      size_t g = r;
      bool genToken = r < len && d[r] >= '0' && d[r] <= '9';
      // In "5 0.5" the second token starts with a digit but is no plain integer, so the general
      // code below decides; it too yields the integer 5.
      if (!genToken || digits(g, gv)) {
        if (genToken) {
          size_t k = g;
          skipWhite(d, len, k);
          // R must be a token of its own: in "1 0 RG" the 1 is an ordinary integer.
          if (k < len && d[k] == 'R' && (k + 1 == len || isWhite(d[k + 1]) || isDelim(d[k + 1]))) {
            // Object number 0 names no object that can be referred to. Within these limits the
            // casts to int below lose nothing.
            if (strict && (v <= 0 || v > 8388607 || gv > 65535)) return false;
            p = k + 1;
            out = PdfObject::ref(static_cast<int>(v), static_cast<int>(gv));
            return true;
          }
        }
        // Stops right after the first integer, so that a second one already looked at is read
        // again as the next value.
        p = q;
        out = PdfObject::integer(v);
        return true;
      }
    }
  }
  std::string t = regular(d, len, p);
  if (t.empty()) return false;
  if (t == "true" || t == "false") {
    out = PdfObject::boolean(t == "true");
    return true;
  }
  if (t == "null") {
    out = PdfObject::null();
    return true;
  }
  if (t == "R") {
    // Marker for the array code above; a bare R elsewhere is handled by the caller.
    out = PdfObject::name("\x01R");
    return true;
  }
  // Integers of more digits than 64 bits hold are read in more than one way.
  if (strict && t.size() > 18 && t.find('.') == std::string::npos) return false;
  // What arrives here as an integer has a sign, more than 18 digits or an odd token after it. p is
  // already past t, so the look ahead starts from there.
  if (isInteger(t)) {
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    // An integer followed by "g R" is a reference.
    size_t q = p;
    skipWhite(d, len, q);
    std::string g = (q < len && !isDelim(d[q])) ? regular(d, len, q) : std::string();
    if (!g.empty() && isInteger(g) && g[0] != '-' && g[0] != '+') {
      size_t r = q;
      skipWhite(d, len, r);
      if (r < len && d[r] == 'R' && (r + 1 == len || isWhite(d[r + 1]) || isDelim(d[r + 1]))) {
        long gv = std::strtol(g.c_str(), nullptr, 10);
        if (strict && (v <= 0 || v > 8388607 || gv > 65535)) return false;
        p = r + 1;
        out = PdfObject::ref(static_cast<int>(v), static_cast<int>(gv));
        return true;
      }
    }
    out = PdfObject::integer(v);
    return true;
  }
  if (isReal(t)) {
    // An integer too large for 64 bits also lands here: 99999999999999999999 becomes a real near
    // 1e20.
    out = PdfObject::real(std::strtod(t.c_str(), nullptr));
    return true;
  }
  return false;
}

}  // namespace

bool parseObject(const unsigned char* data, size_t len, size_t& pos, PdfObject& out) {
  // Works on a copy, so pos is unchanged on failure. out has a meaning only when true is returned.
  size_t p = pos;
  if (!parseValue(data, len, p, out, 0, false)) return false;
  if (out.isName("\x01R")) return false;
  pos = p;
  return true;
}

namespace {

// "num gen obj" at offset; p moves past it.
bool objectHeader(const unsigned char* data, size_t len, size_t& p, int num, int gen) {
  skipWhite(data, len, p);
  std::string n = regular(data, len, p);
  skipWhite(data, len, p);
  std::string g = regular(data, len, p);
  skipWhite(data, len, p);
  std::string kw = regular(data, len, p);
  if (n.empty() || g.empty() || !isInteger(n) || !isInteger(g) || kw != "obj") return false;
  // The numbers must be the ones asked for, so an offset that leads to another object's header is
  // refused.
  return std::strtol(n.c_str(), nullptr, 10) == num && std::strtol(g.c_str(), nullptr, 10) == gen;
}

}  // namespace

bool parseIndirectObject(const unsigned char* data, size_t len, size_t offset, int num, int gen,
                         PdfObject& out) {
  if (offset >= len) return false;
  size_t p = offset;
  if (!objectHeader(data, len, p, num, gen)) return false;
  // Nothing after the object is looked at, so a stream's dictionary is returned like any other and
  // a missing endobj does no harm.
  return parseObject(data, len, p, out);
}

bool parsePlainObject(const unsigned char* data, size_t len, size_t offset, int num, int gen, PdfObject& out) {
  if (offset >= len) return false;
  size_t p = offset;
  if (!objectHeader(data, len, p, num, gen)) return false;
  // Parsed into a local value, so out is untouched unless endobj is found too.
  PdfObject v;
  // An object that is itself nothing but a reference, as in "5 0 obj 6 0 R endobj", is refused as
  // well.
  if (!parseValue(data, len, p, v, 0, true) || v.isName("\x01R") || v.isRef()) return false;
  skipWhite(data, len, p);
  // endobj, then a delimiter, white space or the end: anything else (a stream,
  // a missing endobj) is left to the reader's own recovery.
  static const char kEnd[] = "endobj";
  if (len - p < 6 || std::memcmp(data + p, kEnd, 6) != 0) return false;
  p += 6;
  if (p < len && !isWhite(data[p]) && !isDelim(data[p])) return false;
  out = std::move(v);
  return true;
}

// Only the sequence comes from order, the values stay those of value: keys A B C with the order C
// A X give C A B.
void applyKeyOrder(PdfObject& value, const PdfObject& order) {
  // Arrays are matched item by item, which makes sense only for equal lengths; otherwise the array
  // is left as it is.
  if (value.isArray() && order.isArray() && value.size() == order.size()) {
    for (size_t i = 0; i < value.size(); ++i) applyKeyOrder(value.at(i), order.at(i));
    return;
  }
  if (!value.isDict() || !order.isDict()) return;
  // Looked up by key: a dictionary of many keys costs no search per key.
  std::unordered_map<std::string, const PdfObject*> present;
  std::unordered_set<std::string> ordered;
  // The map points into value's own entries, so value must not change until sorted is complete and
  // replaces it in the last step.
  for (const auto& e : value.entries()) present.emplace(e.first, &e.second);
  std::vector<PdfObject::Entry> sorted;
  for (const auto& e : order.entries()) {
    auto v = present.find(e.first);
    if (v == present.end()) continue;
    // Nested values are reordered in a copy, because the entries are reached through const
    // pointers.
    PdfObject copy = *v->second;
    applyKeyOrder(copy, e.second);
    sorted.emplace_back(e.first, std::move(copy));
    ordered.insert(e.first);
  }
  for (const auto& e : value.entries())
    if (ordered.find(e.first) == ordered.end()) sorted.emplace_back(e.first, e.second);
  value = PdfObject::dict(std::move(sorted));
}

}  // namespace qz
