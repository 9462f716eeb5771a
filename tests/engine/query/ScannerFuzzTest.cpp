// Random and damaged texts through the scanners: each must reach the end of the text or stop
// with an engine error, never crash, read outside the text or raise anything else.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "engine/query/TplScanner.h"
#include "engine/query/VuvSqlParser.h"

namespace {

const String kValidTexts[] = {
    u"procedure Main;\r\nvar i: integer;\r\n  for i := 1 to 10 do\r\n    if i # 3 then Print('It''s ' + Str(i)) end;\r\n"
    u"  next;\r\nendproc\r\n",
    u"x := {Order Date} + $Qty * 1.5 .. comment\ny := 1.2.2003; z := 12:30; w := \"a\"\"b\"",
    u".font Title=Arial,14,bold,u\r\nHead $Name$$ done\n.prologue\r\nTotal: $(Sum:RJust 10)\n.data\n.epilogue",
    u"select a, \"b c\", [d] from T where x <> 'It''s' and y >= :Kezd -- note\n/* block */ order by 1",
    u"Orders[Name, Vorname] = Clients[Key]",
};

// A random code unit, drawn mostly from the characters the scanners treat specially.
char16_t randomUnit(std::mt19937& rng) {
  static const char16_t special[] = u"\r\n\t '\"$#{}[]().,;:=<>!+-*/%?|_0123456789aZÄöüß";
  switch (rng() % 4) {
    case 0: return special[rng() % (std::size(special) - 1)];
    case 1: return static_cast<char16_t>(32 + rng() % 95);
    case 2: return static_cast<char16_t>(0xD800 + rng() % 0x800);  // lone surrogates
    default: return static_cast<char16_t>(rng() % 0x10000);
  }
}

String randomText(std::mt19937& rng) {
  String text(rng() % 120, u' ');
  for (auto& c : text) c = randomUnit(rng);
  return text;
}

String mutatedText(std::mt19937& rng) {
  String text = kValidTexts[rng() % std::size(kValidTexts)];
  int mutations = 1 + static_cast<int>(rng() % 4);
  for (int m = 0; m < mutations && !text.empty(); ++m) {
    size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), randomUnit(rng)); break;
      case 1: text.erase(at, 1 + rng() % 3); break;
      case 2: text.resize(at); break;
      default: text[at] = randomUnit(rng); break;
    }
  }
  return text;
}

// Runs Scan over Text; an engine error ends it, anything else fails the test.
void survive(const String& text, const char* what, const std::function<void()>& scan) {
  try {
    scan();
  } catch (const EVuvEngine&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": " << e.what() << " on " << rtl::toUtf8(text);
  }
}

void scanProcedural(const String& text) {
  query::TplScanner s;
  auto toEnd = [&](const std::function<void()>& step) {
    s.Initialize(text, u"Fuzz");
    for (size_t n = 0; n <= text.size() + 1; ++n) {
      step();
      if (s.TokenType() == tptNone) return;
    }
    ADD_FAILURE() << "no progress on " << rtl::toUtf8(text);
  };
  survive(text, "statement mode", [&] { toEnd([&] { s.ReadNextToken(false); }); });
  survive(text, "line-break tokens", [&] { toEnd([&] { s.ReadNextToken(true); }); });
  survive(text, "report mode", [&] { toEnd([&] { s.ReadNextFormat(); }); });
  survive(text, "rename", [&] {
    String result;
    TTPlScanner::ReplaceIdentifier(text, u"a", result, u"Order Date");
  });
  survive(text, "literal", [&] {
    TVuvDataValue v;
    const TVuvDataType* t = nullptr;
    ParseTplLiteral(text, v, t);
    t->DoneValue(v);
  });
}

void scanSql(const String& text) {
  for (int mode = 0; mode < 3; ++mode) {
    survive(text, "sql", [&] {
      TSqlParser p;
      p.SetIsOdbcCompatible(mode == 1);
      p.SetAllowLocalFormats(mode == 2);
      p.SetStatementText(text);
      p.InitParsing(nullptr);
      for (size_t n = 0; n <= text.size() + 1; ++n) {
        if (p.LastTokenType() == sqltEndOfStatement) {
          p.ParseEnd();
          // The position texts of the last token stay inside the text.
          EXPECT_GE(p.LastTokenColumn(), 1);
          EXPECT_LE(p.CurrentStatementLine().size(), text.size());
          return;
        }
        p.NextToken();
      }
      ADD_FAILURE() << "no progress on " << rtl::toUtf8(text);
    });
  }
}

}  // namespace

TEST(ScannerFuzz, RandomAndMutatedTextsEndOrRaiseEngineErrors) {
  std::mt19937 rng(31);
  for (int i = 0; i < 10000; ++i) {
    // 5,000 random texts and 5,000 damaged valid ones, alternating.
    String text = i % 2 == 0 ? randomText(rng) : mutatedText(rng);
    scanProcedural(text);
    scanSql(text);
  }
}
