#pragma once
// What the interpreter tests run against: a library of built-ins that record what the
// program does (Log, Note), raise engine errors (Fail) or broken-code errors (Defect), size arrays
// (Resize) and report the machine's depths (Depths), the fake catalog of the compiler tests,
// a context over both and helpers that compile and run expressions, blocks and programs.

#include <memory>
#include <vector>

#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/TplProgram.h"
#include "engine/storage/VuvErrors.h"
#include "tests/engine/query/TplCompilerFixture.h"

namespace tpltest {

struct RunRecord {
  std::vector<String> log;
  TTplInterpreter* interpreter = nullptr;
};

// The record the built-ins write to; set by the fixture that owns it.
inline RunRecord*& currentRecord() {
  static RunRecord* record = nullptr;
  return record;
}

inline String stackText(TTplValueStack& Stack, std::int32_t Delta) {
  String text;
  const TVuvDataType* type = Stack.GetStackDataType(Delta);
  const TVuvDataValue& value = Stack.GetStackDataValue(Delta);
  if (type->IsNull(value)) return u"null";
  type->ConvertToString(value, text);
  return text;
}

// Log(s: string): appends s to the record.
class LogProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack& Arguments) override {
    currentRecord()->log.push_back(stackText(Arguments, -1));
    Arguments.Pop(1);
  }
};

// Fail(code: integer): raises that engine error.
class FailProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack& Arguments) override {
    const auto code = static_cast<std::int16_t>(Arguments.GetStackDataType(-1)->GetInteger(Arguments.GetStackDataValue(-1)));
    Arguments.Pop(1);
    throw EVuvEngine(code, u"raised by the program");
  }
};

// Defect: raises what broken code raises.
class DefectProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack&) override { query::raiseProgramDefect(); }
};

// Resize(a: integer[]; n: integer): n becomes the array's upper bound.
class ResizeProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack& Arguments) override {
    auto* array = static_cast<TTplArrayObject*>(
        static_cast<TTplObject*>(Arguments.GetStackDataType(-2)->GetObject(Arguments.GetStackDataValue(-2))));
    array->Redim(Arguments, 1);
    Arguments.Pop(2);
  }
};

// Depths: logs "calls/values/loops/tries" of the running machine (its own reserved result
// slot counted).
class DepthsProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack&) override {
    TTplMachine* m = currentRecord()->interpreter->Machine();
    currentRecord()->log.push_back(IntToStr(m->CallDepth()) + u"/" + IntToStr(m->ValueStack().Count()) + u"/" +
                                   IntToStr(m->LoopDepth()) + u"/" + IntToStr(m->TryDepth()));
  }
};

// Twice: an object method; the result slot is the object's own item.
class TwiceProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteNonStatic(TTplContext*, TTplValueStack& Arguments) override {
    const std::int64_t x = Arguments.GetStackDataType(-1)->GetInteger(Arguments.GetStackDataValue(-1));
    Arguments.Pop(1);
    TVuvDataValue& result = Arguments.ReplaceEmptyStackItem(-1, integerType());
    integerType()->SetInteger(result, static_cast<std::int64_t>(2 * static_cast<std::uint64_t>(x)));
  }
};

// Class ids of the interpreter's library.
enum : std::uint16_t { kRunSystem = 1, kRunIntArray = 2, kRunCounter = 3 };

struct RunLibrary {
  TTplLibrary library;

  RunLibrary() {
    auto system = std::make_unique<TTplClass>(u"System", u"System", nullptr, true);
    TTplClass* sys = system.get();
    library.AddClass(std::move(system));
    library.AddClass(std::make_unique<TTplArrayClass>(u"integer[]", integerType()));
    auto counter = std::make_unique<TTplClass>(u"Counter", u"Zaehler", nullptr, false);
    TTplClass* cnt = counter.get();
    library.AddClass(std::move(counter));
    const auto statics = TplAttributeSet(cmaStatic);
    add<LogProcedure>(sys, u"Log", u"s: string", nullptr, statics);
    add<LogProcedure>(sys, u"Note", u"i: integer", nullptr, statics);
    add<FailProcedure>(sys, u"Fail", u"code: integer", nullptr, statics);
    add<DefectProcedure>(sys, u"Defect", u"", nullptr, statics);
    add<ResizeProcedure>(sys, u"Resize", u"a: integer[]; n: integer", nullptr, statics);
    add<DepthsProcedure>(sys, u"Depths", u"", nullptr, statics);
    add<TwiceProcedure>(cnt, u"Twice", u"x: integer", integerType(), 0);
  }

  template <class P>
  void add(TTplClass* cls, const String& name, const String& params, const TVuvDataType* result,
           TTplProcedureAttributes attributes) {
    auto p = std::make_unique<P>(static_cast<std::uint16_t>(cls->FMembers.size() + 1), name, result, attributes,
                                 String());
    if (!params.empty()) {
      TTplDbEnvironment environment(&library, nullptr);
      TTplCompiler withLibrary(&environment);
      p->SetParameters(withLibrary.ParseParameterList(params));
    }
    cls->AddProcedure(std::move(p));
  }
};

// A library, the fake catalog, an environment and a context over them, an interpreter and
// a record the built-ins write to.
struct RunFixture {
  RunLibrary lib;
  FakeCatalog catalog;
  TTplDbEnvironment environment{&lib.library, &catalog};
  TTplContext context{&lib.library, nullptr};
  TTplInterpreter interpreter;
  TTplCompiler compiler;
  RunRecord record;

  RunFixture() {
    record.interpreter = &interpreter;
    currentRecord() = &record;
  }
  ~RunFixture() { currentRecord() = nullptr; }

  AnsiString expression(const String& source) {
    AnsiString code;
    TVuvRltnIdxSet used{};
    compiler.CompileScalarExpression(0, source, &environment, nullptr, code, used);
    return code;
  }
  AnsiString condition(const String& source) {
    TVuvRltnIdxSet used{};
    return compiler.CompileBooleanExpression(0, source, &environment, TVuvPrepareOptions{}, used);
  }
  AnsiString block(const String& source) {
    AnsiString code;
    TVuvRltnIdxSet used{};
    compiler.CompileBlock(0, source, &environment, nullptr, code, used);
    return code;
  }
  // Units named "name.prg" with their sources, compiled in order.
  std::unique_ptr<TTPlProgram> program(std::vector<std::pair<String, String>> units) {
    auto p = std::make_unique<TTPlProgram>();
    TTplUnitList list;
    for (auto& [name, source] : units) list.push_back({name, String(), String(), source, false});
    compiler.Compile(list, String(), &environment, p.get());
    return p;
  }

  // The value of code as text ("null" for a null), with the type it came with.
  String evaluate(const AnsiString& code, const TVuvDataType* resultType = nullptr,
                  const TVuvDataType** type = nullptr) {
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    const TVuvDataType* t = interpreter.EvaluateScalarExpression(0, code, &context, value, resultType);
    if (type) *type = t;
    String text = t->IsNull(value) ? String(u"null") : String();
    if (text.empty()) t->ConvertToString(value, text);
    t->DoneValue(value);
    return text;
  }
  bool test(const AnsiString& code) {
    TVuvRltnIdxSet relations{};
    return interpreter.EvaluateBooleanExpression(0, code, &context, relations);
  }
  String log() const {
    String all;
    for (const String& s : record.log) all += s + u";";
    return all;
  }
};

}  // namespace tpltest
