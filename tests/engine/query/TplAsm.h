#pragma once
// Hand-assembled p-code for the compiler's and the interpreter's tests.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/query/TplProgram.h"
#include "tests/engine/query/TplCompilerFixture.h"

namespace tpltest {

// Hand-assembled p-code: words, longs, literals and jumps to labels, resolved by bytes().
class Asm {
 public:
  Asm& w(std::uint16_t v) {
    put(&v, 2);
    return *this;
  }
  Asm& l(std::int32_t v) {
    put(&v, 4);
    return *this;
  }
  // An integer literal: 1, type 20, assigned byte 1, 8 value bytes.
  Asm& i(std::int64_t v) {
    w(1).w(20);
    code += '\1';
    put(&v, 8);
    return *this;
  }
  // A null integer literal: 1, type 20, assigned byte 0, 8 zero bytes.
  Asm& nullInt() {
    w(1).w(20);
    code += '\0';
    const std::int64_t zero = 0;
    put(&zero, 8);
    return *this;
  }
  // Bytes as they are.
  Asm& raw(const std::string& bytes) {
    code += bytes;
    return *this;
  }
  // A float literal: 1, type 3, assigned byte 1, the 8 bytes of the double.
  Asm& r(double v) {
    w(1).w(3);
    code += '\1';
    put(&v, 8);
    return *this;
  }
  // A Boolean literal: 1, type 5, assigned byte, one value byte.
  Asm& b(bool v) {
    w(1).w(5);
    code += '\1';
    code += v ? '\1' : '\0';
    return *this;
  }
  // A wide-string literal: 1, type 18, then the stored string as the program unit writes it.
  Asm& s(const String& v) {
    TTPlProgram p;
    p.AppendStringLiteral(stringType(), v, true);
    code += p.GetTokenStream();
    return *this;
  }
  // A string operand: 32-bit count, UTF-16LE characters.
  Asm& str(const String& v) {
    l(static_cast<std::int32_t>(v.size()));
    for (char16_t c : v) w(c);
    return *this;
  }
  Asm& op(std::uint16_t v) { return w(v); }
  Asm& marker(std::uint16_t unit, std::int32_t line) { return w(0xEFEF).w(unit).l(line); }
  Asm& var(std::uint16_t pc, std::uint16_t index, std::uint16_t count = 0) { return w(pc).w(index).w(count); }
  Asm& assign(std::uint16_t kind, std::uint16_t a, std::uint16_t b) { return w(10).w(kind).w(a).w(b); }
  Asm& pop(std::uint16_t n = 1) { return w(27).w(n); }
  Asm& call(std::uint16_t pc, std::uint16_t a, std::uint16_t b) { return w(pc).w(a).w(b); }
  // A jump instruction whose offset points at a label.
  Asm& j(std::uint16_t pc, const std::string& label) {
    w(pc);
    fixups.emplace_back(code.size(), label);
    return l(0);
  }
  // A long that holds the 1-based position of a label.
  Asm& at(const std::string& label) {
    absolutes.emplace_back(code.size(), label);
    return l(0);
  }
  Asm& label(const std::string& name) {
    labels[name] = static_cast<std::int32_t>(code.size()) + 1;
    return *this;
  }
  std::string bytes() const {
    std::string out = code;
    for (auto& [offset, name] : fixups) {
      const std::int32_t operand = static_cast<std::int32_t>(offset) + 1;
      const std::int32_t rel = labels.at(name) - (operand + 4);
      std::memcpy(out.data() + offset, &rel, 4);
    }
    for (auto& [offset, name] : absolutes) {
      const std::int32_t pos = labels.at(name);
      std::memcpy(out.data() + offset, &pos, 4);
    }
    return out;
  }

 private:
  void put(const void* p, std::size_t n) { code.append(static_cast<const char*>(p), n); }
  std::string code;
  std::vector<std::pair<std::size_t, std::string>> fixups, absolutes;
  std::map<std::string, std::int32_t> labels;
};

}  // namespace tpltest
