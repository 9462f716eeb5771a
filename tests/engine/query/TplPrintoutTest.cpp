// Printing report jobs through a host that records every callback, with fixed glyph sizes:
// each character is one unit wide, each line ten units high. The layout's edge cases on the
// printout itself, whole jobs as the exact sequence of calls, and the job's failures.

#include <gtest/gtest.h>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/TplPrintout.h"
#include "engine/query/TplSystem.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvQueryServices.h"

namespace {

constexpr std::int32_t kLineHeight = 10;

// The host: sheet size, glyph width and a limit of pages, and the calls it received.
struct RecordingHost {
  std::int32_t SheetWidth = 40;
  std::int32_t SheetHeight = 60;
  std::int32_t GlyphWidth = 1;
  // Stops a layout that never ends: Pages starts at 1 and rises with each newpage call, so with a
  // limit of 50 the fiftieth call throws.
  int PageLimit = 50;
  int Pages = 1;
  std::vector<std::string> Calls;

  // The callbacks capture the host by its address and read its fields when called. The host must
  // stay in place while they are in use, and a test can still change sheet or glyph size after
  // attaching.
  void attach(TTplPrintout& P) {
    P.FOnPrintString = [this](std::int32_t X, std::int32_t Y, const String& S) {
      Calls.push_back("print " + std::to_string(X) + "," + std::to_string(Y) + " " + rtl::toUtf8(S));
    };
    // Start is one-based, and Start + Count - 1 is the last character measured: in a text of
    // three, Start 3 with Count 1 still passes. This callback and the sheet size query leave no
    // entry in Calls.
    P.FOnMeasureString = [this](const String& S, std::int32_t Start, std::int32_t Count, std::int32_t& W,
                                std::int32_t& H) {
      EXPECT_GE(Start, 1);
      EXPECT_LE(Start + Count - 1, static_cast<std::int32_t>(S.size()));
      W = Count * GlyphWidth;
      H = kLineHeight;
    };
    P.FOnNewPage = [this] {
      Calls.push_back("newpage");
      if (++Pages > PageLimit) throw Exception(u"the job does not end");
    };
    P.FOnGetSheetSize = [this](std::int32_t& W, std::int32_t& H) {
      W = SheetWidth;
      H = SheetHeight;
    };
    P.FOnSetFont = [this](const String& Face, std::int16_t Size, bool Bold, bool Italic, bool Underline) {
      Calls.push_back("font " + rtl::toUtf8(Face) + " " + std::to_string(Size) + (Bold ? " b" : "") + (Italic ? " i" : "") +
                      (Underline ? " u" : ""));
    };
  }
  // The interpreter takes the callbacks one by one, so a printout that prints nothing collects
  // them. They refer to this host, not to the probe, which ends with the function.
  void attach(TTplInterpreter& I) {
    TTplPrintout probe;
    attach(probe);
    I.SetPrintingCallbacks(probe.FOnPrintString, probe.FOnMeasureString, probe.FOnNewPage, probe.FOnGetSheetSize,
                           probe.FOnSetFont);
  }
};

// One band of components printed on a fresh document.
struct Layout {
  RecordingHost host;
  TTplPrintout printout;

  Layout(std::int32_t Width, std::int32_t Height = 60) {
    host.SheetWidth = Width;
    host.SheetHeight = Height;
    host.attach(printout);
    printout.StartDocument();
    printout.StartBand();
  }
};

}  // namespace

// In the first case ten units hold "abc defgh" and the blank after it, so ijk moves to y 10 and
// the blank is dropped. Without a break the cut falls at the width: twelve letters in five units
// give 5, 5 and 2. With glyphs of width 2 on a sheet of width 1 nothing fits, yet each line takes
// one character, so the text comes to an end.
TEST(TplPrintoutLayout, TextIsWrappedAtBreaksOrCutInsideWords) {
  const struct {
    const char* Why;
    std::int32_t SheetWidth;
    std::int32_t GlyphWidth;
    const char16_t* Text;
    std::vector<std::string> Calls;
  } cases[] = {
      {"after the last blank that fits", 10, 1, u"abc defgh ijk", {"print 0,0 abc defgh", "print 0,10 ijk"}},
      {"blanks before the break are not printed", 10, 1, u"abcdefg   hij", {"print 0,0 abcdefg", "print 0,10 hij"}},
      {"after a hyphen, which is printed", 8, 1, u"abc-defghij", {"print 0,0 abc-", "print 0,10 defghij"}},
      {"a word wider than the box is cut", 5, 1, u"abcdefghijkl", {"print 0,0 abcde", "print 0,10 fghij", "print 0,20 kl"}},
      {"a box narrower than a character", 1, 2, u"abc", {"print 0,0 a", "print 0,10 b", "print 0,20 c"}},
      {"text that fits stays one line", 40, 1, u"one two", {"print 0,0 one two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    Layout l(c.SheetWidth);
    l.host.GlyphWidth = c.GlyphWidth;
    l.printout.AddTextComponent(c.Text, tjuLeft, 0, 0, 0);
    EXPECT_TRUE(l.printout.EndBand());
    EXPECT_EQ(l.host.Calls, c.Calls);
  }
}

// The text is seven wide in a box of ten, which leaves three units: centring puts 3 / 2 = 1 in
// front, right alignment all 3. The box moves x on by ten in each case, so z stands at 10. tjuTab
// moves x without printing its text.
TEST(TplPrintoutLayout, JustificationInAFixedWidth) {
  const struct {
    TTplJustification Justification;
    std::vector<std::string> Calls;
  } cases[] = {{tjuLeft, {"print 0,0 abcdefg", "print 10,0 z"}},
               {tjuCenter, {"print 1,0 abcdefg", "print 10,0 z"}},
               {tjuRight, {"print 3,0 abcdefg", "print 10,0 z"}},
               {tjuTab, {"print 10,0 z"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Justification));
    Layout l(40);
    l.printout.AddTextComponent(u"abcdefg", c.Justification, 10, 0, 0);
    l.printout.AddTextComponent(u"z", tjuLeft, 0, 0, 0);
    EXPECT_TRUE(l.printout.EndBand());
    EXPECT_EQ(l.host.Calls, c.Calls);
  }
  // Without a fixed width x moves on by the text's width; a line break starts a new line.
  Layout l(40);
  l.printout.AddTextComponent(u"ab", tjuDefault, 0, 0, 0);
  l.printout.AddTextComponent(u"cd", tjuLeft, 0, 0, 0);
  l.printout.AddLineBreakComponent();
  l.printout.AddTextComponent(u"", tjuLeft, 0, 0, 0);
  l.printout.AddTextComponent(u"e", tjuLeft, 0, 0, 0);
  EXPECT_TRUE(l.printout.EndBand());
  EXPECT_EQ(l.host.Calls, (std::vector<std::string>{"print 0,0 ab", "print 2,0 cd", "print 0,10 e"}));
  EXPECT_EQ(l.printout.FCurrentLineNo, 2);
  EXPECT_EQ(l.printout.GetComponentCount(), 0);
}

TEST(TplPrintoutLayout, FontsMarginsAndMeasuring) {
  Layout l(100);
  // A second definition of a name replaces the first.
  l.printout.AddFont(std::make_unique<TTplFont>(u"F", u"Arial", 10, false, false, false));
  l.printout.AddFont(std::make_unique<TTplFont>(u"G", u"Courier", 9, false, false, false));
  // Names match without regard to case: f replaces F, the count stays at 2, and asking for F
  // selects Times.
  l.printout.AddFont(std::make_unique<TTplFont>(u"f", u"Times", 12, true, true, true));
  EXPECT_EQ(l.printout.GetFontCount(), 2);
  l.printout.SetFont(u"F");
  EXPECT_EQ(l.host.Calls, (std::vector<std::string>{"font Times 12 b i u"}));
  try {
    l.printout.SetFont(u"Missing");
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errUnknownIdentifier);
  }
  l.host.Calls.clear();

  // Left margin 50 at the old margin moves the position; a later 55 leaves a position at 60.
  l.printout.SetLeftMargin(50);
  EXPECT_EQ(l.printout.FCurrentX, 50);
  l.printout.FCurrentX = 60;
  l.printout.SetLeftMargin(55);
  EXPECT_EQ(l.printout.FCurrentX, 60);
  l.printout.SetLeftMargin(0);
  l.printout.FCurrentX = 0;

  // Measuring prints nothing and leaves page, line and position as they were.
  l.printout.LineFeed();
  const auto before = std::make_tuple(l.printout.FCurrentPageNo, l.printout.FCurrentLineNo, l.printout.FCurrentX,
                                      l.printout.FCurrentY, l.printout.FNewY);
  l.printout.StartMeasuring();
  l.printout.AddTextComponent(u"footer line", tjuLeft, 0, 0, 0);
  l.printout.AddLineBreakComponent();
  l.printout.AddTextComponent(u"second", tjuLeft, 0, 0, 0);
  l.printout.AddLineBreakComponent();
  EXPECT_TRUE(l.printout.EndBand());
  EXPECT_EQ(l.printout.GetCurrentPageHeight(), 21);
  l.printout.EndMeasuring();
  EXPECT_EQ(std::make_tuple(l.printout.FCurrentPageNo, l.printout.FCurrentLineNo, l.printout.FCurrentX,
                            l.printout.FCurrentY, l.printout.FNewY),
            before);
  EXPECT_TRUE(l.host.Calls.empty());

  // A top margin set at the old one moves the position down, and the next line below it.
  Layout t(100);
  t.printout.SetTopMargin(5);
  EXPECT_EQ(t.printout.FCurrentY, 5);
  t.printout.LineFeed();
  // No text stood on this line, so the line feed moves by one unit, from 5 to 6, and not by a line
  // height.
  EXPECT_EQ(t.printout.FCurrentY, 6);
}

TEST(TplPrintoutLayout, ABandThatDoesNotFitWaitsForTheNextPage) {
  // Lines at 0 and 10 end at 20, but a third would end at 30 on a sheet of 25. EndBand answers
  // false and keeps the text that found no room; after NewPage a second EndBand prints it at the
  // top and answers true.
  Layout l(40, 25);
  for (const char16_t* text : {u"one", u"two", u"three"}) {
    l.printout.AddTextComponent(text, tjuLeft, 0, 0, 0);
    l.printout.AddLineBreakComponent();
  }
  EXPECT_FALSE(l.printout.EndBand());
  EXPECT_EQ(l.host.Calls, (std::vector<std::string>{"print 0,0 one", "print 0,10 two"}));
  l.printout.NewPage();
  EXPECT_TRUE(l.printout.EndBand());
  EXPECT_EQ(l.host.Calls.back(), "print 0,0 three");
  EXPECT_EQ(l.printout.FCurrentPageNo, 2);
  // A page too short for any line still takes one line when it is fresh.
  Layout s(40, 5);
  s.printout.AddTextComponent(u"tall", tjuLeft, 0, 0, 0);
  s.printout.AddTextComponent(u"next", tjuLeft, 0, 0, 0);
  EXPECT_FALSE(s.printout.EndBand());
  EXPECT_EQ(s.host.Calls, (std::vector<std::string>{"print 0,0 tall"}));
}

namespace {

// A probe for the tests: Depth, the number of values on the machine's stack below its own slot.
class DepthProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  // The count includes the procedure's own slot, so one is taken off: with nothing else pending
  // the answer is the text 0. The value must be initialised before SetWideString writes to it.
  void ExecuteStatic(TTplContext*, TTplClass*, TTplValueStack& Arguments) override {
    const TVuvDataType* type = TVuvDataType::GetRezivUZDataType(ctWideString);
    TVuvDataValue value;
    TVuvDataType::InitValue(value);
    const String text = IntToStr(Arguments.Count() - 1);
    type->SetWideString(value, text.data(), static_cast<std::int32_t>(text.size()));
    query::setBuiltInResult(Arguments, 0, type, value);
  }
};

// Jobs compiled against the system library (and the probe) in one language.
struct JobFixture {
  // The environment and the context point to the library, and the compiler points to the
  // environment. The members must keep this order, so that the library is built first and
  // destroyed after them.
  TTplLibrary library;
  TTplDbEnvironment environment{&library, nullptr};
  TTplContext context{&library, nullptr};
  TTplCompiler compiler{&environment};
  TTplInterpreter interpreter;
  RecordingHost host;
  std::unique_ptr<TTPlProgram> program = std::make_unique<TTPlProgram>();

  explicit JobFixture(TTplLanguages Languages) {
    query::RegisterQueryLanguages();
    query::registerSystemLibrary(library);
    auto probe = std::make_unique<TTplClass>(u"Probe", u"Probe", nullptr, true);
    auto depth = std::make_unique<DepthProcedure>(1, u"Depth", TVuvDataType::GetRezivUZDataType(ctWideString),
                                                  TplAttributeSet(cmaStatic), String());
    depth->FLanguages = TplLanguageSet(tlnEnglish) | TplLanguageSet(tlnGerman);
    probe->AddProcedure(std::move(depth));
    library.AddClass(std::move(probe));
    environment.FLanguages = Languages;
    host.attach(interpreter);
  }
  void compile(std::vector<std::pair<String, String>> Units) {
    TTplUnitList list;
    for (auto& [name, source] : Units) list.push_back({name, String(), String(), source, false});
    compiler.Compile(list, String(), &environment, program.get());
  }
  // The job goes by its name without the ending: a unit compiled as liste.job is printed as liste.
  void print(const String& Job) { interpreter.PrintJob(Job, program.get(), &context); }
};

}  // namespace

TEST(TplPrintJob, AThreePageJobWithFontsHeaderAndFooter) {
  // The footer needs ten of the sixty units, so lines may fill y 0 to 50. Page one has no header
  // and takes Title and L1 to L4. On page two the header uses the first line and leaves four, for
  // L5 to L8. L9 goes to page three, where the footer still stands at 50.
  JobFixture f(TplLanguageSet(tlnGerman));
  f.compile({{u"liste.job",
              u".font Big = Arial, 14, bold\n"
              u".font Small = Times, 8, italic\n"
              u".prologue\n"
              u".setfont Big\n"
              u"Title\n"
              u".setfont Small\n"
              u"L1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9\n"
              u".header\n"
              u"Head $Seite/$Depth\n"
              u".footer\n"
              u"Foot $Seite\n"}});
  f.print(u"liste");
  // Both font calls come before Title although the second .setfont follows it in the source: the
  // font goes to the host at once, while the band's texts wait. The double blank is there because
  // the face name keeps the blank after the equals sign. A line is printed in pieces: "Head "
  // takes five units, so the page number stands at 5, the slash at 6 and Depth at 7.
  const std::vector<std::string> expected = {
      "font  Arial 14 b", "font  Times 8 i",
      "print 0,0 Title",  "print 0,10 L1",   "print 0,20 L2",  "print 0,30 L3",   "print 0,40 L4",
      "print 0,50 Foot ", "print 5,50 1",    "newpage",
      "print 0,0 Head ",  "print 5,0 2",     "print 6,0 /",    "print 7,0 0",
      "print 0,10 L5",    "print 0,20 L6",   "print 0,30 L7",  "print 0,40 L8",
      "print 0,50 Foot ", "print 5,50 2",    "newpage",
      "print 0,0 Head ",  "print 5,0 3",     "print 6,0 /",    "print 7,0 0",
      "print 0,10 L9",    "print 0,50 Foot ", "print 5,50 3"};
  EXPECT_EQ(f.host.Calls, expected);
  // Afterwards no job is running and the interpreter is idle.
  EXPECT_EQ(query::currentPrintout(), nullptr);
  EXPECT_EQ(f.interpreter.Machine()->ValueStack().Count(), 0);
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
}

TEST(TplPrintJob, PrintOptionsInEachLanguage) {
  const struct {
    TTplLanguages Languages;
    const char16_t* Job;
  } cases[] = {{TplLanguageSet(tlnGerman), u".prologue\n.PO 7\nX\n"},
               {TplLanguageSet(tlnEnglish), u".prologue\n.ML 7\nX\n"},
               {TplLanguageSet(tlnEnglish), u".prologue\n.MT 20, MR 30\nX\n"}};
  // Paired with cases by index, so a new case needs an entry in both. The 7 moves x and MT 20
  // moves y; MR 30 does not show, as X is one unit wide and starts at 0.
  const std::vector<std::string> expected[] = {{"print 7,0 X"}, {"print 7,0 X"}, {"print 0,20 X"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    JobFixture f(cases[i].Languages);
    f.compile({{u"opt.job", cases[i].Job}});
    f.print(u"opt");
    EXPECT_EQ(f.host.Calls, expected[i]);
  }
  // Outside a running job a print option has no printout to act on: engine error 187.
  JobFixture f(TplLanguageSet(tlnEnglish));
  TTplValueStack stack;
  stack.PushInteger(7);
  try {
    f.library.GetDotProcedure(0)->ExecuteStatic(&f.context, nullptr, stack);
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errNotSupported);
  }
}

TEST(TplPrintJob, AbsentBandsAndAFooterTallerThanThePage) {
  // A job with a prologue only, and one with a head only.
  JobFixture a(TplLanguageSet(tlnEnglish));
  a.compile({{u"only.job", u".prologue\nA\nB\n"}, {u"none.job", u".font F = X, 9\n"}});
  a.print(u"only");
  EXPECT_EQ(a.host.Calls, (std::vector<std::string>{"print 0,0 A", "print 0,10 B"}));
  a.host.Calls.clear();
  a.print(u"none");
  EXPECT_TRUE(a.host.Calls.empty());

  // Room for no line beside the footer: each page still takes one line, and the job ends.
  JobFixture t(TplLanguageSet(tlnEnglish));
  // The footer takes ten of fifteen units and leaves five for lines of ten. A is accepted because
  // the page is empty, and the footer goes to 15 - 10 = 5, over the lower half of A. Otherwise the
  // job would turn pages until the host's limit throws.
  t.host.SheetHeight = 15;
  t.compile({{u"tall.job", u".prologue\nA\nB\n.footer\nF\n"}});
  t.print(u"tall");
  EXPECT_EQ(t.host.Calls, (std::vector<std::string>{"print 0,0 A", "print 0,5 F", "newpage", "print 0,0 B",
                                                    "print 0,5 F"}));
}

TEST(TplPrintJob, FailuresOfAJob) {
  JobFixture f(TplLanguageSet(tlnEnglish));
  f.compile({{u"mod.prg", u"procedure Main;\nendproc;\n"}, {u"bad.job", u".prologue\n.setfont Nope\nX\n"}});
  // Turns the outcome into one text: E and the number for an engine error, the message for another
  // platform exception, empty for success. Engine errors are handled first, so that they are
  // compared by code.
  const auto message = [&](const String& Job) -> std::string {
    try {
      f.print(Job);
    } catch (const EVuvEngine& e) {
      return "E" + std::to_string(e.Code());
    } catch (const Exception& e) {
      return rtl::toUtf8(e.Message());
    }
    return "";
  };
  EXPECT_EQ(message(u"missing"), "Job not found");
  EXPECT_EQ(message(u"mod"), "Not a job");
  EXPECT_EQ(message(u"bad"), "E50");
  // The last job failed while it was running, so this shows that the current printout and the
  // debug state are cleared after an exception too.
  EXPECT_EQ(query::currentPrintout(), nullptr);
  EXPECT_EQ(f.interpreter.DebugState(), tdsNone);
  // A host that set every callback but one: 187 before anything runs (not even the head).
  f.compile({{u"fonts.job", u".font F = Arial, 9\n.prologue\n.setfont F\nX\n"}});
  // Each turn leaves out one of the five callbacks by its index. The interpreter is new each time,
  // so nothing set in an earlier turn can fill the gap.
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    TTplInterpreter partial;
    RecordingHost host;
    TTplPrintout probe;
    host.attach(probe);
    partial.SetPrintingCallbacks(missing == 0 ? nullptr : probe.FOnPrintString,
                                 missing == 1 ? nullptr : probe.FOnMeasureString,
                                 missing == 2 ? nullptr : probe.FOnNewPage,
                                 missing == 3 ? nullptr : probe.FOnGetSheetSize,
                                 missing == 4 ? nullptr : probe.FOnSetFont);
    try {
      partial.PrintJob(u"fonts", f.program.get(), &f.context);
      ADD_FAILURE() << "no error";
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), engine::errNotSupported);
    }
    // With the print callback missing, for example, .setfont would already have left a font entry
    // if the callbacks were checked only when needed.
    EXPECT_TRUE(host.Calls.empty());
  }
}
