// The library's own PDF object value: what the signature revision and the clean
// rewrite build and print. Dictionaries keep their entries in order, because the
// byte-range arithmetic counts on /Contents being the first key printed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qz {

class PdfObject {
 public:
  enum class Type { Null, Bool, Int, Real, String, Name, Array, Dict, Ref };
  using Entry = std::pair<std::string, PdfObject>;

  PdfObject() = default;
  static PdfObject null() { return PdfObject(); }
  static PdfObject boolean(bool v);
  static PdfObject integer(long long v);
  static PdfObject real(double v);
  static PdfObject string(const std::string& bytes);
  static PdfObject name(const std::string& text);  // without the leading "/"
  static PdfObject array();
  static PdfObject dict();
  // A dictionary of the entries in order; a key given again replaces the value
  // in its first place, as put does (without put's search per key).
  static PdfObject dict(std::vector<Entry> entries);
  static PdfObject ref(int num, int gen);

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isBool() const { return type_ == Type::Bool; }
  bool isInt() const { return type_ == Type::Int; }
  bool isReal() const { return type_ == Type::Real; }
  bool isNumber() const { return type_ == Type::Int || type_ == Type::Real; }
  bool isString() const { return type_ == Type::String; }
  bool isName() const { return type_ == Type::Name; }
  bool isArray() const { return type_ == Type::Array; }
  bool isDict() const { return type_ == Type::Dict; }
  bool isRef() const { return type_ == Type::Ref; }
  bool isName(const char* n) const { return type_ == Type::Name && text_ == n; }

  bool boolValue() const { return int_ != 0; }
  long long intValue() const;   // reals are truncated
  double realValue() const;     // integers are widened
  const std::string& text() const { return text_; }  // string bytes or name text
  int refNum() const { return static_cast<int>(int_); }
  int refGen() const { return gen_; }

  // Arrays.
  size_t size() const { return items_.size(); }
  const PdfObject& at(size_t i) const { return items_[i]; }
  PdfObject& at(size_t i) { return items_[i]; }
  void push(PdfObject v) { items_.push_back(std::move(v)); }

  // Dictionaries. put replaces a present key's value in its place and appends a
  // new key at the end; remove moves the last entry into the removed key's place.
  const PdfObject* get(const std::string& key) const;
  PdfObject* get(const std::string& key);
  void put(const std::string& key, PdfObject v);
  void remove(const std::string& key);
  const std::vector<Entry>& entries() const { return entries_; }

  // Printing: compact writes no blank next to a delimiter and one blank between
  // other tokens; expanded writes a dictionary one entry a line.
  std::string compact() const;
  std::string expanded() const;
  void printCompact(std::string& out) const;

 private:
  void printExpanded(std::string& out, int level) const;

  Type type_ = Type::Null;
  long long int_ = 0;   // integer, boolean, reference number
  int gen_ = 0;         // reference generation
  double real_ = 0;
  std::string text_;
  std::vector<PdfObject> items_;
  std::vector<Entry> entries_;
};

}  // namespace qz
