#include "PdfObject.h"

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

PdfObject PdfObject::dict(std::vector<Entry> entries) {
  PdfObject o;
  o.type_ = Type::Dict;
  std::unordered_map<std::string, size_t> at;
  at.reserve(entries.size());
  o.entries_.reserve(entries.size());
  for (auto& e : entries) {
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

void PdfObject::remove(const std::string& key) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first != key) continue;
    if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
    entries_.pop_back();
    return;
  }
}

namespace {

bool isDelimiter(char c) {
  return std::strchr("()<>[]{}/% \t\r\n\f", c) != nullptr && c != '\0';
}

// Appends a token, with one blank before it when neither side is a delimiter.
void token(std::string& out, const std::string& t) {
  // A trailing "/" is an empty name: a regular character after it would join it.
  if (!out.empty() && !t.empty() && (!isDelimiter(out.back()) || out.back() == '/') && !isDelimiter(t[0]))
    out += ' ';
  out += t;
}

std::string nameText(const std::string& n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "/";
  for (unsigned char c : n) {
    if (c < 33 || c > 126 || std::strchr("()<>[]{}/%#", c)) {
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
  for (unsigned char c : bytes) {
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

std::string scalarText(const PdfObject& o) {
  char buf[64];
  switch (o.type()) {
    case PdfObject::Type::Null: return "null";
    case PdfObject::Type::Bool: return o.boolValue() ? "true" : "false";
    case PdfObject::Type::Int:
      std::snprintf(buf, sizeof buf, "%lld", o.intValue());
      return buf;
    case PdfObject::Type::Real: {
      double v = o.realValue();
      // "%f" of a huge or non-finite value is no PDF number.
      if (!(v > -1e15 && v < 1e15)) v = 0;
      std::snprintf(buf, sizeof buf, "%f", v);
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
      char buf[64];
      std::snprintf(buf, sizeof buf, "%d", refNum());
      token(out, buf);
      std::snprintf(buf, sizeof buf, "%d", refGen());
      token(out, buf);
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
