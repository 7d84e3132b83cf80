/*
 * Builds PDF values and turns them into PDF syntax, either packed tight or indented for reading.
 * The factories set the type and the field that goes with it, and the accessors and printers
 * choose by that type. Both printers walk arrays and dictionaries recursively and take names and
 * leaf values from the same text helpers. The compact printer passes each piece through token,
 * which looks at the last byte already written to decide on a blank, so pieces must be appended in
 * final order. Dictionary keys stay unique because insertion replaces the value of a key already
 * present.
 */
#include "PdfObject.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace qz {

PdfObject PdfObject::boolean(bool v) {
  PdfObject o;
  o.type_ = Type::Bool;
  o.int_ = v ? 1 : 0;
  return o;
}

PdfObject PdfObject::integer(long long v) {
  PdfObject o;
  o.type_ = Type::Int;
  o.int_ = v;
  return o;
}

PdfObject PdfObject::real(double v) {
  PdfObject o;
  o.type_ = Type::Real;
  o.real_ = v;
  return o;
}

PdfObject PdfObject::string(const std::string& bytes) {
  PdfObject o;
  o.type_ = Type::String;
  o.text_ = bytes;
  return o;
}

PdfObject PdfObject::name(const std::string& text) {
  PdfObject o;
  o.type_ = Type::Name;
  o.text_ = text;
  return o;
}

PdfObject PdfObject::array() {
  PdfObject o;
  o.type_ = Type::Array;
  return o;
}

PdfObject PdfObject::dict() {
  PdfObject o;
  o.type_ = Type::Dict;
  return o;
}

// Entries are moved out of the by-value argument. Keys A, B, A with values 1, 2, 3 give A=3, B=2:
// the later value wins but the first position stays.
PdfObject PdfObject::dict(std::vector<Entry> entries) {
  PdfObject o;
  o.type_ = Type::Dict;
  o.entries_.reserve(entries.size());
  // Most dictionaries have a few keys: a scan costs less than a table.
  if (entries.size() <= 16) {
    for (auto& e : entries) {
      auto it = o.entries_.begin();
      while (it != o.entries_.end() && it->first != e.first) ++it;
      if (it == o.entries_.end())
        o.entries_.push_back(std::move(e));
      else
        it->second = std::move(e.second);
    }
    return o;
  }
  // Maps each key to its index in entries_.
  std::unordered_map<std::string, size_t> at;
  at.reserve(entries.size());
  for (auto& e : entries) {
    // The current size is the index a new key is about to get. emplace copies the key, so moving
    // the entry afterwards leaves the table intact.
    auto found = at.emplace(e.first, o.entries_.size());
    if (found.second)
      o.entries_.push_back(std::move(e));
    else
      o.entries_[found.first->second].second = std::move(e.second);
  }
  return o;
}

PdfObject PdfObject::ref(int num, int gen) {
  PdfObject o;
  o.type_ = Type::Ref;
  o.int_ = num;
  o.gen_ = gen;
  return o;
}

// A Bool or Ref also keeps a number in int_, yet gives 0 here because the type is tested first. A
// real of -3.7 gives -3. The range test is written negated so that NaN, which fails both
// comparisons, gives 0 as well.
long long PdfObject::intValue() const {
  if (type_ == Type::Int) return int_;
  if (type_ == Type::Real) {
    // Out-of-range reals would make the conversion undefined.
    if (!(real_ > -9.2e18 && real_ < 9.2e18)) return 0;
    return static_cast<long long>(real_);
  }
  return 0;
}

double PdfObject::realValue() const {
  if (type_ == Type::Real) return real_;
  if (type_ == Type::Int) return static_cast<double>(int_);
  return 0;
}

// The pointer goes into entries_, so adding or removing a key can invalidate it. A value that is
// no dictionary has no entries from its factory and gives nullptr.
const PdfObject* PdfObject::get(const std::string& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

PdfObject* PdfObject::get(const std::string& key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

void PdfObject::put(const std::string& key, PdfObject v) {
  if (PdfObject* old = get(key)) {
    *old = std::move(v);
    return;
  }
  entries_.emplace_back(key, std::move(v));
}

// Constant-time removal at the price of order: removing B from A, B, C, D leaves A, D, C. Removing
// the first key therefore brings the last one to the front. An absent key changes nothing.
void PdfObject::remove(const std::string& key) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first != key) continue;
    // The test keeps the last entry from being moved onto itself.
    if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
    entries_.pop_back();
    return;
  }
}

namespace {

// White space counts too, so token adds no second blank after it.
bool isDelimiter(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
    case ' ': case '\t': case '\r': case '\n': case '\f':
      return true;
    default:
      return false;
  }
}

// "%f" of v (six decimals, rounded as printf rounds). A value within a
// thousandth of a step of a multiple of 0.000001, as every number read from a
// decimal of six places or fewer is, is that multiple: it is printed from the
// integer count of steps. Other values go through printf.
void realText(double v, char* buf, size_t size) {
  // Below 1e9 the scaled value stays under 1e15, where a double still holds whole steps exactly
  // and the count fits a long long. Zero goes to printf, which keeps the sign of a negative zero.
  if (v != 0 && v > -1e9 && v < 1e9) {
    double m = v * 1e6, r = std::nearbyint(m);
    // A count of zero is left to printf for the same reason: a tiny negative value prints as
    // -0.000000.
    if (std::fabs(m - r) < 1e-3 && r != 0) {
      long long k = static_cast<long long>(r);
      unsigned long long a = static_cast<unsigned long long>(k < 0 ? -k : k);
      char* p = buf;
      if (k < 0) *p++ = '-';
      p = std::to_chars(p, buf + size, a / 1000000).ptr;
      *p++ = '.';
      // Filling from the last place backwards keeps the leading zeros: 1.05 is 1050000 steps, so
      // the whole part is 1, frac is 50000 and the digits are 050000.
      unsigned long long frac = a % 1000000;
      for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      p[6] = '\0';
      return;
    }
  }
  std::snprintf(buf, size, "%f", v);
}

// to_chars writes no terminator, so the string is built from the range. The longest long long
// takes 20 characters with its sign.
std::string integerText(long long v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Appends a token, with one blank before it when neither side is a delimiter.
void token(std::string& out, const std::string& t) {
  // A trailing "/" is an empty name: a regular character after it would join it.
  if (!out.empty() && !t.empty() && (!isDelimiter(out.back()) || out.back() == '/') && !isDelimiter(t[0]))
    out += ' ';
  out += t;
}

// Delimiters inside a name become # and two hex digits, so "A B" prints as /A#20B. This also lets
// token trust the last byte of a printed name not to be a delimiter.
std::string nameText(const std::string& n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "/";
  s.reserve(n.size() + 1);
  for (unsigned char c : n) {
    if (c < 33 || c > 126 || c == '#' || (c != ' ' && isDelimiter(static_cast<char>(c)))) {
      s += '#';
      s += digits[c >> 4];
      s += digits[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::string stringText(const std::string& bytes) {
  // Hexadecimal when escaping would add at least as many bytes as the string has.
  size_t added = 0;
  // Counts the extra bytes of the literal form, matching the escapes written below. The bytes C3
  // A9 would add 6 to a length of 2 and print as <C3A9>, while "(a)" adds 2 to 3 and stays
  // literal. An empty string gives <>.
  for (unsigned char c : bytes) {
    // strchr also finds the terminator, so a zero byte is excluded here and counted as an octal
    // escape.
    if (c != 0 && std::strchr("()\\\n\r\t\b\f", c))
      added += 1;
    else if (c < 32 || c >= 127)
      added += 3;
  }
  std::string s;
  if (added >= bytes.size()) {
    static const char digits[] = "0123456789ABCDEF";
    s.reserve(bytes.size() * 2 + 2);
    s += '<';
    for (unsigned char c : bytes) {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
    s += '>';
    return s;
  }
  s += '(';
  for (unsigned char c : bytes) {
    switch (c) {
      case '(': s += "\\("; break;
      case ')': s += "\\)"; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\b': s += "\\b"; break;
      case '\f': s += "\\f"; break;
      default:
        if (c < 32 || c >= 127) {
          char oct[8];
          // Always three octal digits, so that a digit following in the string is not read as part
          // of the escape.
          std::snprintf(oct, sizeof oct, "\\%03o", c);
          s += oct;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += ')';
  return s;
}

// Arrays and dictionaries give an empty text; both printers handle those before coming here.
std::string scalarText(const PdfObject& o) {
  char buf[64];
  switch (o.type()) {
    case PdfObject::Type::Null: return "null";
    case PdfObject::Type::Bool: return o.boolValue() ? "true" : "false";
    case PdfObject::Type::Int: return integerText(o.intValue());
    case PdfObject::Type::Real: {
      double v = o.realValue();
      // "%f" of a huge or non-finite value is no PDF number.
      if (!(v > -1e15 && v < 1e15)) v = 0;
      realText(v, buf, sizeof buf);
      return buf;
    }
    case PdfObject::Type::String: return stringText(o.text());
    case PdfObject::Type::Name: return nameText(o.text());
    case PdfObject::Type::Ref:
      std::snprintf(buf, sizeof buf, "%d %d R", o.refNum(), o.refGen());
      return buf;
    default: return "";
  }
}

}  // namespace

void PdfObject::printCompact(std::string& out) const {
  switch (type_) {
    case Type::Array:
      token(out, "[");
      for (const auto& v : items_) v.printCompact(out);
      token(out, "]");
      break;
    case Type::Dict:
      token(out, "<<");
      for (const auto& e : entries_) {
        token(out, nameText(e.first));
        e.second.printCompact(out);
      }
      token(out, ">>");
      break;
    case Type::Ref: {
      // Three tokens: number, generation, R.
      token(out, integerText(refNum()));
      token(out, integerText(refGen()));
      token(out, "R");
      break;
    }
    default:
      token(out, scalarText(*this));
  }
}

std::string PdfObject::compact() const {
  std::string s;
  printCompact(s);
  return s;
}

// level is the depth of the line on which the value starts. Keys are indented by two blanks per
// level one deeper, and the closing >> returns to the starting depth. No newline follows the value
// itself.
void PdfObject::printExpanded(std::string& out, int level) const {
  if (type_ == Type::Dict) {
    out += "<<\n";
    for (const auto& e : entries_) {
      out.append(static_cast<size_t>(level + 1) * 2, ' ');
      out += nameText(e.first);
      out += ' ';
      e.second.printExpanded(out, level + 1);
      out += '\n';
    }
    out.append(static_cast<size_t>(level) * 2, ' ');
    out += ">>";
  } else if (type_ == Type::Array) {
    out += '[';
    for (size_t i = 0; i < items_.size(); ++i) {
      out += ' ';
      // Items stay on the array's line, but a dictionary among them is indented one level deeper:
      // in a top-level array its keys get four blanks and its >> two.
      items_[i].printExpanded(out, level + 1);
    }
    out += " ]";
  } else {
    out += scalarText(*this);
  }
}

std::string PdfObject::expanded() const {
  std::string s;
  printExpanded(s, 0);
  return s;
}

}  // namespace qz
