/*
 * Runs the built-in procedures of the procedural language and enters them in its library. At
 * start-up a Registrar compiles each signature from source text and stores it with a numeric Id;
 * at run time the Execute methods wrap the value stack in Args and switch on that Id. So an Id in
 * the registration part and its case in the execution part must change together. Arguments are
 * read through Args, and the result functions then hand a typed value back to the stack. State
 * shared across calls is the replaceable clock, a per-thread type cache and the locked
 * registration count.
 */
#include "engine/query/TplSystem.h"

#include <cmath>
#include <mutex>

#include "engine/query/TplCompiler.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/TplFile.h"
#include "engine/query/TplPrintout.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/storage/VuvDates.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {

// ---- Clock ------------------------------------------------------------------------------------

std::function<TDateTime()>& systemClock() {
  // A function-local static is built on first use, so the clock can be set or read from other
  // static initialisers without depending on their order.
  static std::function<TDateTime()> clock;
  return clock;
}

// An empty function tests as false and falls back to Now(); calling it without this test would
// throw std::bad_function_call.
TDateTime clockNow() { return systemClock() ? systemClock()() : Now(); }

// ---- Arguments ----------------------------------------------------------------------------------

// An argument: Count arguments lie on the stack, Index is 0-based from the first.
struct Args {
  // A reference, so an Args must not outlive the call that received the stack. Offsets count from
  // the top of the stack, so arguments have to be read before a result is placed there.
  TTplValueStack& Stack;
  std::int32_t Count;

  // Turns an argument index into a negative offset from the top. With Count 2, argument 0 lies at
  // -2 and argument 1 at -1.
  std::int32_t delta(std::int32_t Index) const { return Index - Count; }
  const TVuvDataType* type(std::int32_t Index) const {
    // A stack entry without a type means that compiled code and procedure disagree about the
    // arguments. That is raised as a program defect, not as a user's error, and callers may use
    // the pointer unchecked.
    const TVuvDataType* t = Stack.GetStackDataType(delta(Index));
    if (t == nullptr) query::raiseProgramDefect();
    return t;
  }
  const TVuvDataValue& value(std::int32_t Index) const { return Stack.GetStackDataValue(delta(Index)); }
  bool isNull(std::int32_t Index) const {
    // The test for an empty value comes first, so the type is asked about null only for a value
    // that holds something.
    return TVuvDataType::IsEmpty(value(Index)) || type(Index)->IsNull(value(Index));
  }
  bool anyNull() const {
    // With no arguments the loop does not run and the answer is false, so parameterless procedures
    // such as Today pass the null check.
    for (std::int32_t i = 0; i < Count; ++i)
      if (isNull(i)) return true;
    return false;
  }
  double real(std::int32_t Index) const { return type(Index)->GetDouble(value(Index)); }
  std::int64_t integer(std::int32_t Index) const { return type(Index)->GetInteger(value(Index)); }
  String text(std::int32_t Index) const {
    // A null reads as an empty text. This matters for the file operations, which run without the
    // general null check in ExecuteStatic.
    if (isNull(Index)) return String();
    String s;
    type(Index)->ConvertToString(value(Index), s);
    return s;
  }
  std::int32_t date(std::int32_t Index) const {
    const TVuvDataType* t = type(Index);
    // A time stamp is accepted where a date is expected: its packed date part is used and the time
    // is dropped.
    if (t->ColumnType() == ctTimeStamp) return t->GetTimeStamp(value(Index)).Date;
    return t->GetDate(value(Index));
  }
  std::int64_t timeTicks(std::int32_t Index) const {
    const TVuvDataType* t = type(Index);
    // A time stamp keeps its time in milliseconds, while a time value is read in ticks. The
    // conversion gives callers ticks in both cases.
    if (t->ColumnType() == ctTimeStamp) return MsToTicks(t->GetTimeStamp(value(Index)).Time);
    return t->GetTime(value(Index));
  }
};

// Leaves Value (of Type) as the result.
void result(Args& A, const TVuvDataType* Type, TVuvDataValue& Value) {
  // The common exit for every procedure here that returns a value; those without one end in
  // setNoResult, or in Pop for the print options. Count tells the stack helper how many arguments
  // belong to the call.
  query::setBuiltInResult(A.Stack, A.Count, Type, Value);
}

// The null still carries the declared result type, so code that takes the value from the stack
// finds a type there as with any other result.
void resultNull(Args& A, const TVuvDataType* Type) {
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  Type->SetNull(v);
  result(A, Type, v);
}

void resultReal(Args& A, const TVuvDataType* Type, double X) {
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  Type->SetDouble(v, X);
  result(A, Type, v);
}

void resultInteger(Args& A, const TVuvDataType* Type, std::int64_t X) {
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  Type->SetInteger(v, X);
  result(A, Type, v);
}

void resultText(Args& A, const TVuvDataType* Type, const String& Text) {
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  Type->SetWideString(v, Text.data(), static_cast<std::int32_t>(Text.size()));
  result(A, Type, v);
}

void resultObject(Args& A, TTplObject* Object) {
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  // The value's type is the object's own class, not a declared result type, so object and type on
  // the stack cannot differ.
  Object->FMyClass->SetObject(v, Object);
  result(A, Object->FMyClass, v);
}

const TVuvDataType* tplType(std::int16_t ColumnType) { return TVuvDataType::GetRezivUZDataType(ColumnType); }

// The printout of the running report job; engine error 187 outside a job.
TTplPrintout& runningPrintout(const char16_t* What) {
  TTplPrintout* printout = query::currentPrintout();
  // What becomes the start of the message, for example "Page numbers outside a running report
  // job". Callers pass a phrase that reads well there.
  if (printout == nullptr) throw EVuvEngine(engine::errNotSupported, String(What) + u" outside a running report job");
  return *printout;
}

// Keeps the fraction of the day: 45000.75 gives 0.75, which is 18:00. Since floor rounds
// downwards, a negative moment also gives a value from 0 up to 1.
TDateTime timeOfDay(TDateTime Moment) { return Moment - std::floor(Moment); }

std::int32_t todayPacked() {
  std::uint16_t y = 0, m = 0, d = 0;
  DecodeDate(clockNow(), y, m, d);
  return EncodePackedDate(y, m, d);
}

std::int32_t nowMs() {
  // Adding 0.5 before floor rounds to the nearest millisecond. In the last half millisecond of a
  // day this reaches MsPerDay itself, which is no time of day, so the next line holds it at
  // MsPerDay - 1.
  const double ms = std::floor(timeOfDay(clockNow()) * MsPerDay + 0.5);
  return static_cast<std::int32_t>(std::min<double>(ms, MsPerDay - 1));
}

TTplClass* fileClassOf(TTplContext* Context) {
  TTplLibrary* library = Context != nullptr ? Context->FLibrary : nullptr;
  // The class is looked up by its English name whatever language the running code is written in.
  // The name must stay the one that registerFileClass gives it.
  const std::int32_t id = library != nullptr ? library->FindClass(u"File", TplLanguageSet(tlnEnglish)) : 0;
  TTplClass* cls = library != nullptr ? library->GetClass(id) : nullptr;
  if (cls == nullptr) query::raiseProgramDefect();
  return cls;
}

// Adds the object to the context, which owns it from then on, and leaves it as the result.
void resultFile(Args& A, TTplContext* Context, std::unique_ptr<TTplFileObject> File) {
  if (Context == nullptr) query::raiseProgramDefect();
  // The plain pointer is taken before the move, because File is empty afterwards. The context gets
  // the object before it is put on the stack, so it has an owner even if placing the result fails.
  TTplObject* object = File.get();
  Context->AddObject(std::move(File));
  resultObject(A, object);
}

TTplFileKind fileKindOf(std::int64_t FileType) {
  // Maps the FileType enumeration, numbered from 1, to the kinds, numbered from 0: Unicode is 3
  // and becomes kind 2. The check stands before the cast, so 0 or 5 raises an error and never
  // becomes a kind outside the range.
  if (FileType < 1 || FileType > 4) throw EVuvEngine(engine::errValueOutOfRange, u"FileType");
  return static_cast<TTplFileKind>(FileType - 1);
}

// The type as a string type, nil for another; the last answer of each thread is remembered,
// as the same column's type comes again and again.
template <class T>
const T* asStringType(const TVuvDataType* Type) {
  // Each T has its own pair of variables, so lookups for the general string type and for the Ansi
  // type do not displace each other. Being thread-local they need no lock. Both start as null, so
  // a null Type gives null without a cast.
  thread_local const TVuvDataType* lastType = nullptr;
  thread_local const T* lastCast = nullptr;
  if (Type != lastType) {
    lastCast = dynamic_cast<const T*>(Type);
    lastType = Type;
  }
  return lastCast;
}

// Whether a text argument holds a copy of its own of Type (not a reference to a column, a
// variable or the code): a result of that type may then be made in its buffer.
bool ownsItsText(const TVuvDataType* Type, const TVuvDataValue& Value) {
  // All conditions are needed before a buffer may be changed in place. Writing through a reference
  // would alter the column, variable or literal it points to, and a value of another column type
  // would not fit a result of Type.
  return !TVuvDataType::IsEmpty(Value) && !IsReferenceValue(Value) && Value.ColumnType == Type->ColumnType() &&
         Value.Data.YString.YStr != nullptr;
}

// Upper or lower case through the text's own type (as SQL's UPPER and LOWER do); the result
// keeps that string type.
void upperOrLower(Args& A, bool Upper, const TVuvDataType* R) {
  const TVuvDataType* t = A.type(0);
  if (asStringType<TVuvStringType>(t) == nullptr) {
    // Any other type goes through its text in the result type.
    const String text = A.text(0);
    TVuvDataValue w;
    TVuvDataType::InitValue(w);
    R->SetWideString(w, text.data(), static_cast<std::int32_t>(text.size()));
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    R->CalculateWith(Upper ? duoStringUpper : duoStringLower, v, w, R);
    // w is a temporary that never reaches the stack, so its text is released here; v goes on to
    // the result.
    R->DoneValue(w);
    return result(A, R, v);
  }
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  TVuvDataValue& argument = A.Stack.GetStackDataValue(A.delta(0));
  if (ownsItsText(t, argument)) {
    // The argument's own copy becomes the result: its buffer takes the mapped characters
    // (the type maps a value into itself) and no new one is made.
    t->CalculateWith(Upper ? duoStringUpper : duoStringLower, argument, argument, t);
    v = argument;
    // The buffer now belongs to v. Emptying the argument keeps two values from holding the same
    // buffer, which would otherwise be released twice once the arguments are removed.
    TVuvDataType::InitValue(argument);
  } else {
    // A reference is left untouched: the mapped text is built in v, with a buffer of its own.
    t->CalculateWith(Upper ? duoStringUpper : duoStringLower, v, A.value(0), t);
  }
  // The result has the argument's type t and not the declared type R, so an Ansi text stays Ansi.
  result(A, t, v);
}

// The rightmost Count characters, in the text's own string type.
void rightmost(Args& A, const TVuvDataType* R) {
  const TVuvDataType* t = A.type(0);
  const std::int64_t n = A.integer(1);
  if (const auto* ansi = asStringType<TVuvAnsiStringType>(t)) {
    const std::int32_t len = ansi->GetLength(A.value(0));
    // Limits the count to 0..len, so the pointer below stays inside the text. For "abcdef" a count
    // of 2 starts at offset 4 and gives "ef", 10 gives the whole text, and 0 or -1 an empty one.
    const std::int32_t k = n <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(n, len));
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    TVuvDataValue& argument = A.Stack.GetStackDataValue(A.delta(0));
    if (ownsItsText(t, argument)) {
      // The argument's own copy keeps its last characters and becomes the result (the type
      // stores characters taken from the value's own buffer safely).
      ansi->SetAnsiString(argument, ansi->GetPAnsiChar(argument) + (len - k), k);
      v = argument;
      // As in upperOrLower, the buffer has moved to v and the argument must let go of it.
      TVuvDataType::InitValue(argument);
    } else {
      ansi->SetAnsiString(v, ansi->GetPAnsiChar(A.value(0)) + (len - k), k);
    }
    return result(A, t, v);
  }
  // Types other than Ansi strings are cut from their converted text, and here the result has the
  // declared type R. The count is limited in the same way, so substr never starts beyond the end.
  const String s = A.text(0);
  const std::size_t k = n <= 0 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(s.size())));
  resultText(A, R, s.substr(s.size() - k));
}

// Round to Digits decimals as the SQL ROUND does. Where the scaled value lies clearly away from
// a half, the binary product rounds as the decimal text would, and the quotient by the exact
// power of ten is the correctly rounded result: that case needs no text.
double roundTo(double X, std::int64_t Digits) {
  // Outside these limits the table has no entry or the product is useless, so negative digits,
  // more than 15 digits, infinities and NaN go straight to roundDecimal.
  if (Digits >= 0 && Digits <= 15 && std::isfinite(X)) {
    // Powers of ten up to 1e15 are exact in a double, which the argument about the correctly
    // rounded quotient depends on. The table length and the limit of 15 above belong together.
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double p = powers[Digits];
    const double scaled = X * p;
    // The limit is 2^52: from there on a double has no fractional digits, so the distance to a
    // half would say nothing.
    if (std::fabs(scaled) < 4503599627370496.0) {
      // Measures how far the fraction is from one half. For 2.347 with 2 digits the scaled value
      // is about 234.7 and the distance 0.2, so it rounds to 235 and gives 2.35. For 2.345 the
      // distance is almost 0, and binary error could tip it either way, so the text decides.
      const double distance = std::fabs(std::fabs(scaled - std::trunc(scaled)) - 0.5);
      const double ulp = std::nextafter(std::fabs(scaled), INFINITY) - std::fabs(scaled);
      // The margin grows with the size of the number. The distance is at most 0.5, so from 2^47,
      // where one ulp is 1/32, this test fails for every value and roundDecimal takes over.
      if (distance > 16 * ulp) return std::round(scaled) / p;
    }
  }
  return query::roundDecimal(X, Digits);
}

void executeNumber(std::uint16_t Id, Args& A, const TVuvDataType* R) {
  // Every Id handled here takes a number as its first argument, so it is read once; Round alone
  // reads a second one.
  const double x = A.real(0);
  switch (Id) {
    case 1: return resultReal(A, R, std::fabs(x));
    case 2: return resultReal(A, R, std::sin(x));
    case 3: return resultReal(A, R, std::cos(x));
    case 4: return resultReal(A, R, std::atan(x));
    case 5: {
      const auto y = query::logarithmOf(x);
      // A logarithm without a value gives null, whereas Sqrt below raises an error in that case.
      // Calling code can notice this difference, so keep it.
      return y ? resultReal(A, R, *y) : resultNull(A, R);
    }
    case 6: {
      const auto y = query::squareRootOf(x);
      if (!y) throw EVuvEngine(engine::errValueOutOfRange, u"Sqrt");
      return resultReal(A, R, *y);
    }
    // Int cuts towards zero, Floor goes down and Ceil goes up: -2.5 gives -2, -3 and -2.
    case 7: return resultReal(A, R, std::trunc(x));
    case 8: return resultReal(A, R, query::fractionOf(x));
    case 9: return resultReal(A, R, std::floor(x));
    case 10: return resultReal(A, R, std::ceil(x));
    case 22: return resultReal(A, R, roundTo(x, A.integer(1)));
    default: query::raiseProgramDefect();
  }
}

// Passed to exchangedOf and filledOf, whose results can be far longer than their arguments.
constexpr std::size_t kTextLimit = 16382;

void executeText(std::uint16_t Id, Args& A, const TVuvDataType* R) {
  switch (Id) {
    case 201: {
      // A string type gives its length directly, so no converted copy is made; other types are
      // counted by their text.
      if (const auto* st = asStringType<TVuvStringType>(A.type(0))) return resultInteger(A, R, st->GetLength(A.value(0)));
      return resultInteger(A, R, static_cast<std::int64_t>(A.text(0).size()));
    }
    case 202: return upperOrLower(A, true, R);
    case 206: return upperOrLower(A, false, R);
    case 203: return resultText(A, R, query::exchangedOf(A.text(0), A.text(1), A.text(2), kTextLimit));
    case 204: return resultText(A, R, query::filledOf(A.text(0), A.text(1), A.integer(2), kTextLimit));
    case 205: {
      // The unsigned type makes the shift bring in zeros, so the loop ends for negative numbers
      // too: -1 gives sixteen F digits.
      auto v = static_cast<std::uint64_t>(A.integer(0));
      const std::int64_t digits = std::clamp<std::int64_t>(A.integer(1), 0, 16);
      String s;
      // The loop runs at least once, so zero gives "0" and not an empty text. Digits is a minimum
      // width that never cuts: 255 with 4 gives "00FF", 4096 with 2 gives "1000".
      do {
        s.insert(s.begin(), u"0123456789ABCDEF"[v & 15]);
        v >>= 4;
      } while (v != 0);
      if (static_cast<std::int64_t>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), u'0');
      return resultText(A, R, s);
    }
    case 207: return resultText(A, R, query::trimmedOf(A.text(0), u' ', true, false));
    case 208: return rightmost(A, R);
    default: query::raiseProgramDefect();
  }
}

void executeIO(std::uint16_t Id, Args& A, TTplContext* Context) {
  const TVuvDataType* boolean = tplType(ctBoolean);
  switch (Id) {
    case 101:
      // The access value is clamped before it is narrowed to 16 bits. Without that, 65536 would
      // wrap round to 0, which is the value of Read.
      return resultFile(A, Context,
                        TTplFileObject::OpenFile(fileClassOf(Context), A.text(0), fileKindOf(A.integer(1)),
                                                 static_cast<std::uint16_t>(std::clamp<std::int64_t>(A.integer(2), 0, 0xFFFF))));
    case 102:
      return resultFile(A, Context,
                        TTplFileObject::CreateFile(fileClassOf(Context), A.text(0), fileKindOf(A.integer(1))));
    case 105: return resultInteger(A, boolean, TTplFileObject::FileExists(A.text(0)) ? 1 : 0);
    case 106: return resultInteger(A, boolean, TTplFileObject::DirectoryExists(A.text(0)) ? 1 : 0);
    case 107:
      TTplFileObject::EraseFile(A.text(0));
      return query::setNoResult(A.Stack, A.Count);
    case 108:
      TTplFileObject::EraseDirectory(A.text(0), A.integer(1) != 0);
      return query::setNoResult(A.Stack, A.Count);
    case 109:
      TTplFileObject::CreateDirectory(A.text(0));
      return query::setNoResult(A.Stack, A.Count);
    default: query::raiseProgramDefect();
  }
}

}  // namespace

// ---- Procedure classes ----------------------------------------------------------------------------

void TTplSystemProcedure::ExecuteStatic(TTplContext* Context, TTplClass*, TTplValueStack& Arguments) {
  Args a{Arguments, GetParameterCount()};
  // Besides the arguments, the stack must hold one more entry below them; fewer entries mean a
  // defect in the calling code.
  if (a.Count + 1 > Arguments.Count()) query::raiseProgramDefect();
  const TVuvDataType* r = FResultType;
  // A null argument gives a null result (the file operations take none).
  if (FId < 101 || FId > 109) {
    // The check runs before any value is read, so the cases below may use their arguments as
    // non-null. A procedure without a result type cannot express null, and that counts as a
    // program defect.
    if (a.anyNull()) {
      if (r == nullptr) query::raiseProgramDefect();
      return resultNull(a, r);
    }
  }
  switch (FId) {
    // The format is fixed, so the text does not depend on the regional settings of the machine.
    case 11: return resultText(a, r, DateToStr(clockNow(), TFormatSettings::Hungarian()));
    case 12: return resultText(a, r, TimeMsToText(nowMs(), 2));
    case 13: return resultInteger(a, tplType(ctBigInt), runningPrintout(u"Line numbers").FCurrentLineNo);
    case 15: {
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      r->SetTime(v, MsToTicks(nowMs()));
      return result(a, r, v);
    }
    case 16: return resultInteger(a, tplType(ctBigInt), runningPrintout(u"Page numbers").FCurrentPageNo);
    case 17: return resultText(a, r, IntToStr(runningPrintout(u"Page numbers").FCurrentPageNo));
    case 18: {
      // The argument's integer value as its type converts it (a real is rounded).
      const TVuvDataType* integer = tplType(ctBigInt);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      TVuvDataType::Convert(a.value(0), v, a.type(0), integer, true);
      const std::int64_t n = integer->GetInteger(v);
      integer->DoneValue(v);
      return resultText(a, r, IntToStr(n));
    }
    case 19: {
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      r->SetDate(v, todayPacked());
      return result(a, r, v);
    }
    case 20: return resultText(a, r, IntToStr(runningPrintout(u"Line numbers").FCurrentLineNo));
    case 21: return resultInteger(a, r, MonthOfPackedDate(a.date(0)));
    case 23: {
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      // Either argument may itself be a time stamp: Args takes the date from the first and the
      // time from the second. The ticks are turned back into milliseconds, the unit in which a
      // time stamp keeps its time.
      r->SetTimeStamp(v, SetTimeStampParts(a.date(0), static_cast<std::int32_t>(TicksToMs(a.timeTicks(1)))));
      return result(a, r, v);
    }
    case 50: throw EVuvEngine(engine::errNotSupported, u"The default database");
    default: break;
  }
  // Ids the switch has not returned for are passed on by range. A new Id outside these ranges
  // needs a case above or a wider range here, else it ends in the error below.
  if (FId >= 101 && FId <= 109) return executeIO(FId, a, Context);
  if (FId >= 201 && FId <= 208) return executeText(FId, a, r);
  if ((FId >= 1 && FId <= 10) || FId == 22) return executeNumber(FId, a, r);
  // 14 (a message box) has no place in the engine.
  throw EVuvEngine(engine::errNotSupported, u"System procedure " + IntToStr(FId));
}

void TTplDotProcedure::ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack& Arguments) {
  // Print options are registered without a parameter list, so the value is taken directly from the
  // top of the stack and not through Args.
  if (Arguments.Count() < 1 || Arguments.GetStackDataType(-1) == nullptr) query::raiseProgramDefect();
  TTplPrintout& printout = runningPrintout(u"Print options");
  const std::int64_t raw = Arguments.GetStackDataType(-1)->GetInteger(Arguments.GetStackDataValue(-1));
  // Clamped and not just cast, so that 3000000000 becomes the largest 32-bit value and does not
  // turn into a negative margin.
  const auto value = static_cast<std::int32_t>(std::clamp<std::int64_t>(raw, INT32_MIN, INT32_MAX));
  switch (FId) {
    case 1: printout.SetLeftMargin(value); break;
    case 2: printout.SetTopMargin(value); break;
    case 3: printout.SetRightMargin(value); break;
    case 4: printout.SetBottomMargin(value); break;
    default: query::raiseProgramDefect();
  }
  // No result is left, so the value itself is removed. If a setter or the job check throws, the
  // value is still on the stack.
  Arguments.Pop(1);
}

void TTplFileProcedure::ExecuteNonStatic(TTplContext*, TTplValueStack& Arguments) {
  Args a{Arguments, GetParameterCount()};
  if (a.Count + 1 > Arguments.Count()) query::raiseProgramDefect();
  // The file object lies just below the arguments: for WriteLine, with one argument, it is at -2
  // and the text at -1. An object of another class gives null from the cast and raises the error
  // below.
  auto* file = dynamic_cast<TTplFileObject*>(query::stackObject(Arguments, -(a.Count + 1)));
  if (file == nullptr) throw EVuvEngine(engine::errInvalidObjectReference);
  const TVuvDataType* r = FResultType;
  switch (FId) {
    case 1: return resultInteger(a, r, file->IsEndOfFile() ? 1 : 0);
    case 2: return resultText(a, r, file->ReadLine());
    case 3: return resultText(a, r, String(1, file->ReadChar()));
    // There is no null check as in ExecuteStatic: a null text is written as an empty one, because
    // Args::text returns that.
    case 4: file->WriteString(a.text(0)); break;
    case 5: file->WriteLine(a.text(0)); break;
    case 6: file->Close(); break;
    default: query::raiseProgramDefect();
  }
  // Reached by the cases that break, which are those without a value; the reading cases have
  // already returned with theirs.
  query::setNoResult(Arguments, a.Count);
}

// For members whose name and signature the compiler should know but which cannot run here: the
// call itself raises the error, with the member's name.
void TTplUnsupportedProcedure::ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack&) {
  throw EVuvEngine(engine::errNotSupported, FName);
}

// ---- Registration ----------------------------------------------------------------------------------

namespace {

constexpr TTplLanguages kEnglish = TplLanguageSet(tlnEnglish);
constexpr TTplLanguages kGerman = TplLanguageSet(tlnGerman);
constexpr TTplLanguages kBoth = kEnglish | kGerman;

// Turns signatures written as source text into library entries, using the language's own compiler.
// A type named in a signature therefore has to be in the library before the member that uses it is
// added.
class Registrar {
 public:
  explicit Registrar(TTplLibrary& Library) : FLibrary(Library), FEnvironment(&Library, nullptr), FCompiler(&FEnvironment) {
    // Signatures are written with English and German type names, such as FileType and DateiTyp, so
    // the compiler must accept both languages at once.
    FEnvironment.FLanguages = kBoth;
  }

  // A member of Class: its signature and result are written as source text.
  template <class P>
  void add(TTplClass* Class, std::uint16_t Id, const String& Name, TTplLanguages Languages, bool Static,
           const String& Result, const String& Parameters, const String& Help) {
    Class->AddProcedure(make<P>(Id, Name, Languages, Static, Result, Parameters, Help));
  }

  // English and German names of one member (the German parameters, when given, differ).
  template <class P>
  void pair(TTplClass* Class, std::uint16_t Id, const String& English, const String& German, bool Static,
            const String& Result, const String& Parameters, const String& Help, const String& GermanResult = String(),
            const String& GermanParameters = String()) {
    add<P>(Class, Id, English, kEnglish, Static, Result, Parameters, Help);
    // An empty German result or parameter list stands for the English one. It cannot be used to
    // say that the German member has none where the English one does.
    add<P>(Class, Id, German, kGerman, Static, GermanResult.empty() ? Result : GermanResult,
           GermanParameters.empty() ? Parameters : GermanParameters, Help);
  }

  template <class P>
  std::unique_ptr<P> make(std::uint16_t Id, const String& Name, TTplLanguages Languages, bool Static,
                          const String& Result, const String& Parameters, const String& Help) {
    // An empty result text gives a null type, which marks a procedure without a value;
    // ExecuteStatic relies on this when an argument is null.
    const TVuvDataType* result = Result.empty() ? nullptr : FCompiler.ParseDataType(Result);
    auto p = std::make_unique<P>(Id, Name, result, Static ? TplAttributeSet(cmaStatic) : TTplProcedureAttributes(0), Help);
    p->FLanguages = Languages;
    p->FFirstLevel = 1;
    p->FLastLevel = 9999;
    if (!Parameters.empty()) p->SetParameters(FCompiler.ParseParameterList(Parameters));
    return p;
  }

  void enumeration(const String& English, const String& German, const std::vector<TVuvEnumItem>& EnglishItems,
                   const std::vector<TVuvEnumItem>& GermanItems) {
    // Both lists must give the same number to the same item, since execution sees just the number:
    // Binary and Binär are both 4.
    FLibrary.AddEnumeration(English, TVuvDataType::GetEnumType(false, false, EnglishItems, 6));
    FLibrary.AddEnumeration(German, TVuvDataType::GetEnumType(false, false, GermanItems, 6));
  }

  TTplLibrary& FLibrary;
  // Members are built in the order of their declaration. The compiler receives a pointer to the
  // environment, so the environment has to stand before it.
  TTplDbEnvironment FEnvironment;
  TTplCompiler FCompiler;
};

void registerFileClass(Registrar& R) {
  auto file = std::make_unique<TTplClass>(u"File", u"Datei", nullptr, false);
  // Taken before the class is moved into the library at the end, as the unique_ptr is empty from
  // then on.
  TTplClass* f = file.get();
  using P = TTplFileProcedure;
  R.pair<P>(f, 1, u"IsEndOfFile", u"IstDateiEnde", false, u"Boolean", u"",
            u"Returns true when the current file position is at its end.");
  R.pair<P>(f, 2, u"ReadLine", u"ZeileLesen", false, u"String", u"", u"Reads a text line from the file.");
  R.pair<P>(f, 3, u"ReadChar", u"ZeichenLesen", false, u"String", u"", u"Reads a character from the file.");
  R.pair<P>(f, 4, u"WriteString", u"StringSchreiben", false, u"", u"Str: String", u"Writes a string to the file.");
  R.pair<P>(f, 5, u"WriteLine", u"ZeileSchreiben", false, u"", u"Line: String", u"Writes a text line to the file.",
            u"", u"Zeile: String");
  R.pair<P>(f, 6, u"Close", u"Schließen", false, u"", u"", u"Closes the file.");
  R.FLibrary.AddClass(std::move(file));
}

void registerSystemClass(Registrar& R) {
  auto system = std::make_unique<TTplClass>(u"System", u"System", nullptr, true);
  TTplClass* s = system.get();
  using P = TTplSystemProcedure;
  R.add<P>(s, 18, u"Str", kBoth, true, u"String", u"Value: Real", u"Converts the number to a string.");
  R.add<P>(s, 17, u"Seite", kGerman, true, u"String", u"", u"Indicates the current document page as a string.");
  R.add<P>(s, 20, u"Zeile", kGerman, true, u"String", u"", u"Indicates the current document line as a string.");
  R.add<P>(s, 11, u"Heute", kGerman, true, u"String", u"", u"Indicates the current date as a string.");
  R.add<P>(s, 12, u"Jetzt", kGerman, true, u"String", u"", u"Indicates the current time of day as a string.");
  R.add<P>(s, 19, u"Today", kBoth, true, u"Date", u"", u"Indicates the current date.");
  R.add<P>(s, 15, u"Now", kBoth, true, u"Time", u"", u"Indicates the current time of day.");
  R.add<P>(s, 21, u"Month", kEnglish, true, u"Integer", u"ADate: Date", u"Extracts the month out of a date.");
  R.add<P>(s, 23, u"CombineDateTime", kEnglish, true, u"DateTime", u"ADate: Date; ATime: Time",
           u"Calculates the time stamp defined by a date and a time.");
  R.add<P>(s, 1, u"Abs", kBoth, true, u"Real", u"Value: Real", u"Removes the sign from a number.");
  R.add<P>(s, 2, u"Sin", kBoth, true, u"Real", u"Value: Real", u"Returns the sine of the argument in radians");
  R.add<P>(s, 3, u"Cos", kBoth, true, u"Real", u"Value: Real", u"Returns the cosine of a number.");
  R.add<P>(s, 4, u"ArcTan", kBoth, true, u"Real", u"Value: Real", u"Returns the arc tangent of the number.");
  R.add<P>(s, 6, u"Sqrt", kBoth, true, u"Real", u"Value: Real", u"Returns the square root of the argument");
  R.add<P>(s, 5, u"Log", kBoth, true, u"Real", u"Value: Real", u"Returns the natural log of the value.");
  R.add<P>(s, 7, u"Int", kBoth, true, u"Real", u"Value: Real", u"Returns the integral part of the value.");
  R.add<P>(s, 8, u"Frac", kBoth, true, u"Real", u"Value: Real", u"Returns the fractional part of X.");
  R.add<P>(s, 9, u"Floor", kBoth, true, u"Real", u"Value: Real",
           u"Returns the greatest integral number less or equal to the argument.");
  R.add<P>(s, 10, u"Ceil", kBoth, true, u"Real", u"Value: Real",
           u"Returns the least integral number greater or equal to the argument.");
  R.add<P>(s, 22, u"Round", kBoth, true, u"Real", u"Value: Real; Digits: Integer",
           u"Rounds the value to the indicated number of digits.");
  // Ownership passes to the library here, but s still points to the same object, which the
  // addition of DB below relies on.
  R.FLibrary.AddClass(std::move(system));
  // "DB" names the Database class, which is in the library by now.
  R.add<P>(s, 50, u"DB", kBoth, true, u"Database", u"", u"Returns a reference to the default database.");
}

void registerStringClass(Registrar& R) {
  auto string = std::make_unique<TTplClass>(u"String", u"String", nullptr, true);
  // System, String and IO share one procedure class and so one switch in ExecuteStatic. Their Ids
  // must therefore differ across all three classes, not just within each.
  TTplClass* s = string.get();
  using P = TTplSystemProcedure;
  R.pair<P>(s, 201, u"Length", u"Länge", true, u"Integer", u"Str: String",
            u"Returns the number of characters in the string.");
  R.pair<P>(s, 202, u"Upper", u"Groß", true, u"String", u"Str: String", u"Returns the string in upper case.");
  R.add<P>(s, 203, u"Exchange", kEnglish, true, u"String", u"S, Old, New: String",
           u"Replaces all occurences of Old in S by New.");
  R.add<P>(s, 204, u"FillStr", kEnglish, true, u"String", u"Str, FillStr: String; Length: Integer",
           u"Returns S filled up to length Length with Fill.");
  R.add<P>(s, 205, u"HexStr", kEnglish, true, u"String", u"Value: Integer; Digits: Integer",
           u"Returns the hexadecimal representation of a number.");
  R.pair<P>(s, 206, u"Lower", u"Klein", true, u"String", u"Str: String", u"Returns the string in lowercase.");
  R.add<P>(s, 207, u"LTrim", kEnglish, true, u"String", u"Str: String", u"Returns the string without leading blanks.");
  R.add<P>(s, 208, u"RightStr", kEnglish, true, u"String", u"Str: String; Count: Integer",
           u"Returns the right part of the string.");
  R.FLibrary.AddClass(std::move(string));
}

void registerIOClass(Registrar& R) {
  auto io = std::make_unique<TTplClass>(u"IO", u"IO", nullptr, true);
  TTplClass* c = io.get();
  using P = TTplSystemProcedure;
  // The parameter order fixes the indexes used in executeIO: path 0, type 1, access 2. The English
  // and German lists must keep the same order and the same types.
  R.pair<P>(c, 101, u"OpenFile", u"DateiÖffnen", true, u"File", u"FilePath: String; Type: FileType; Access: FileAccess",
            u"Opens a file and returns the file object.", u"Datei",
            u"DateiPfad: String; Typ: DateiTyp; Zugriff: DateiZugriff");
  R.pair<P>(c, 102, u"CreateFile", u"DateiErstellen", true, u"File", u"FilePath: String; Type: FileType",
            u"Create a file and returns the file object.", u"Datei", u"DateiPfad: String; Typ: DateiTyp");
  R.pair<P>(c, 109, u"CreateDirectory", u"VerzeichnisErstellen", true, u"File", u"FilePath: String",
            u"Creates a new directory including parent directories.", u"", u"DateiPfad: String");
  R.pair<P>(c, 107, u"EraseFile", u"DateiLöschen", true, u"", u"FilePath: String", u"Deletes a file.", u"",
            u"DateiPfad: String");
  R.pair<P>(c, 108, u"EraseDirectory", u"VerzeichnisLöschen", true, u"", u"DirPath: String; WithContent: Boolean",
            u"Deletes a directory including all its content.", u"",
            u"VerzeichnisPfad: String; MitInhalt: Boolean");
  R.pair<P>(c, 105, u"FileExists", u"ExistiertDatei", true, u"Boolean", u"FilePath: String",
            u"Returns true if a file with the given name exists.", u"", u"DateiPfad: String");
  R.pair<P>(c, 106, u"DirectoryExists", u"ExistiertVerzeichnis", true, u"Boolean", u"FilePath: String",
            u"Returns true if a directory with the given name exists.", u"", u"DateiPfad: String");
  R.FLibrary.AddClass(std::move(io));
}

void registerArrayClasses(Registrar& R) {
  const struct {
    const char16_t* Name;
    std::int16_t ColumnType;
  } arrays[] = {{u"__IntegerArray", ctBigInt}, {u"__StringArray", ctWideString}, {u"__RealArray", ctFloat},
                {u"__TimeArray", ctTime},      {u"__DateArray", ctDate},         {u"__DateTimeArray", ctTimeStamp}};
  for (const auto& a : arrays) {
    auto cls = std::make_unique<TTplArrayClass>(a.Name, tplType(a.ColumnType));
    // Only the string array gets Clear; the other five classes have no member of their own. The
    // member is added while cls still owns the class.
    if (a.ColumnType == ctWideString)
      R.add<TTplBuiltInProcedure>(cls.get(), 1, u"Clear", kBoth, false, u"", u"",
                                  u"Sets all elements of the array to their default value.");
    R.FLibrary.AddClass(std::move(cls));
  }
}

void registerPrintOptions(Registrar& R) {
  const struct {
    std::uint16_t Id;
    const char16_t* Name;
    TTplLanguages Languages;
    const char16_t* Help;
  } options[] = {{1, u"PO", kGerman, u"Defines the size of the left margin."},
                 {1, u"ML", kEnglish, u"Defines the size of the left margin."},
                 {2, u"MT", kBoth, u"Defines the size of the top margin."},
                 {3, u"MR", kBoth, u"Defines the size of the right margin."},
                 {4, u"MB", kBoth, u"Defines the size of the bottom margin."}};
  // Dot procedures belong to no class, so they are made directly and given to the library. PO and
  // ML share Id 1: they are the German and the English name of the left margin.
  for (const auto& o : options)
    R.FLibrary.AddDotProcedure(R.make<TTplDotProcedure>(o.Id, o.Name, o.Languages, true, u"", u"", o.Help));
}

struct Registration {
  std::mutex Lock;
  int Count = 0;
};

Registration& registration() {
  static Registration r;
  return r;
}

}  // namespace

namespace query {

// The order matters because signatures are compiled as they are added. The enumerations, Database
// and File come before the System and IO members whose signatures name them.
void registerSystemLibrary(TTplLibrary& Library) {
  Registrar r(Library);
  r.enumeration(u"FileType", u"DateiTyp", {{u"Oem", 1}, {u"Ansi", 2}, {u"Unicode", 3}, {u"Binary", 4}},
                {{u"Oem", 1}, {u"Ansi", 2}, {u"Unicode", 3}, {u"Binär", 4}});
  r.enumeration(u"FileAccess", u"DateiZugriff", {{u"Read", 0}, {u"Write", 1}, {u"ReadWrite", 2}},
                {{u"Lesen", 0}, {u"Schreiben", 1}, {u"LesenSchreiben", 2}});
  Library.AddClass(std::make_unique<TTplClass>(u"Object", u"Objekt", nullptr, false));
  Library.AddClass(std::make_unique<TTplCursorClass>());
  auto database = std::make_unique<TTplDatabaseClass>(u"Database", u"Datenbank", nullptr, true);
  r.add<TTplUnsupportedProcedure>(database.get(), 1, u"ReadRec", kEnglish, true, u"", u"Cur: Cursor; RecNo: Integer",
                                  u"Reads the given record");
  Library.AddClass(std::move(database));
  registerFileClass(r);
  registerSystemClass(r);
  registerStringClass(r);
  registerIOClass(r);
  registerArrayClasses(r);
  registerPrintOptions(r);
}

// Takes effect at the next reading of the clock; an empty function brings back the real time.
void setSystemClock(std::function<TDateTime()> Clock) { systemClock() = std::move(Clock); }

}  // namespace query

void RegisterSystemLibrary() {
  Registration& r = registration();
  const std::lock_guard<std::mutex> guard(r.Lock);
  // Only the first caller fills the library; later ones just raise the count. The lock is held
  // while filling, so a second caller returns only once the first has finished.
  if (r.Count++ > 0) return;
  TTplLibrary* library = GetBuiltInLibrary();
  if (library != nullptr) query::registerSystemLibrary(*library);
}

void UnregisterSystemLibrary() {
  Registration& r = registration();
  const std::lock_guard<std::mutex> guard(r.Lock);
  // Testing for 0 first keeps a surplus call from making the count negative. After two
  // registrations the first call here only lowers the count to 1, and the second one clears the
  // library.
  if (r.Count == 0 || --r.Count > 0) return;
  TTplLibrary* library = GetBuiltInLibrary();
  if (library == nullptr) return;
  library->Clear();
  // These are the names that registerSystemLibrary adds through enumeration; a new enumeration
  // there needs its English and German names here as well.
  for (const char16_t* name : {u"FileType", u"DateiTyp", u"FileAccess", u"DateiZugriff"}) library->RemoveEnumeration(name);
}
