/*
 * Lays queued text pieces and line breaks out on pages and hands the finished lines to the host's
 * callbacks. Adding a component only queues it; EndBand walks the queue and lets each one measure,
 * wrap and print itself at the shared position FCurrentX/FCurrentY, while FNewY tracks where the
 * next line may begin. A component that runs out of room remembers how far it got, so the caller
 * starts a new page and calls EndBand again. StartDocument has to come before fonts and components
 * are added, because it clears both. The footer and measuring calls work in pairs that swap shared
 * state and put it back.
 */
#include "engine/query/TplPrintout.h"

#include <algorithm>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"

TTplPrintout::~TTplPrintout() = default;

// Keeps names unique, so one erase is enough. The replaced font is freed, which ends the life of
// pointers FindFont or GetFont gave out for it, and later fonts move down one index.
void TTplPrintout::AddFont(std::unique_ptr<TTplFont> Font) {
  for (auto it = FFonts.begin(); it != FFonts.end(); ++it)
    if (CollateCompareText((*it)->FName, Font->FName) == 0) {
      FFonts.erase(it);
      break;
    }
  FFonts.push_back(std::move(Font));
}

TTplFont* TTplPrintout::FindFont(const String& Name) const {
  for (const auto& f : FFonts)
    if (CollateCompareText(f->FName, Name) == 0) return f.get();
  return nullptr;
}

TTplFont* TTplPrintout::GetFont(std::int32_t Index) const {
  return Index >= 0 && Index < GetFontCount() ? FFonts[static_cast<std::size_t>(Index)].get() : nullptr;
}

void TTplPrintout::SetFont(const String& Name) {
  TTplFont* font = FindFont(Name);
  if (font == nullptr) throw EVuvEngine(engine::errUnknownIdentifier, Name);
  if (FOnSetFont) FOnSetFont(font->FFaceName, font->FSize, font->FBold, font->FItalic, font->FUnderline);
}

void TTplPrintout::AddTextComponent(const String& Str, TTplJustification Justification, std::int32_t Width,
                                    std::int32_t Height, std::int32_t Indent) {
  if (Justification == tjuDefault) Justification = tjuLeft;
  FComponents.push_back(std::make_unique<TTplTextComponent>(this, Str, Justification, Width, Height, Indent));
}

void TTplPrintout::AddLineBreakComponent() { FComponents.push_back(std::make_unique<TTplLineBreakComponent>(this)); }

TTplPrintComponent* TTplPrintout::GetComponent(std::int32_t Index) const {
  return Index >= 0 && Index < GetComponentCount() ? FComponents[static_cast<std::size_t>(Index)].get() : nullptr;
}

void TTplPrintout::Clear() {
  FFonts.clear();
  FComponents.clear();
}

// ---- Components ---------------------------------------------------------------------------

namespace {

bool isBreakChar(char16_t C) { return C == u' ' || C == u'-' || C == u'\t' || C == u'\n' || C == u'\r'; }
// The break characters without the hyphen: blanks before a break are cut off the line, a hyphen
// stays visible at its end.
bool isTrailingBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

}  // namespace

// Positions are 1-based. With one unit per character and MaxWidth 8, "one two three" is too wide
// at 13; the break at 8 leaves "one two" (Count 7), and FPos becomes 9, so the blank is printed on
// neither line.
void TTplTextComponent::WrapLine(std::int32_t MaxWidth, std::int32_t& Start, std::int32_t& Count, std::int32_t& W,
                                 std::int32_t& H) {
  const auto len = static_cast<std::int32_t>(FText.size());
  auto at = [&](std::int32_t Pos) { return FText[static_cast<std::size_t>(Pos - 1)]; };
  Start = FPos;
  Count = len - Start + 1;
  FOwner->MeasureString(FText, Start, Count, W, H);
  std::int32_t next = len + 1;
  if (W > MaxWidth) {
    // Back from break character to break character until the piece before one fits.
    bool fits = false;
    std::int32_t end = len;
    while (!fits) {
      std::int32_t p = end - 1;
      while (p >= Start && !isBreakChar(at(p))) --p;
      if (p < Start) break;
      std::int32_t last = p;
      while (last >= Start && isTrailingBlank(at(last))) --last;
      end = p;
      // Only blanks stand before this break, which would make an empty line. As end has already
      // moved to p, the search goes on further left and comes to an end.
      if (last < Start) continue;
      FOwner->MeasureString(FText, Start, last - Start + 1, W, H);
      if (W <= MaxWidth) {
        fits = true;
        Count = last - Start + 1;
        next = p + 1;
      }
    }
    if (!fits) {
      // No break fits: the longest prefix that does, at least one character.
      Count = 1;
      FOwner->MeasureString(FText, Start, 1, W, H);
      while (Start + Count <= len) {
        // Measured into locals, so that W and H still describe the last prefix that fitted when
        // the next character is too much. With width 3, "abcdefg" gives "abc" and goes on at 4.
        std::int32_t w = 0, h = 0;
        FOwner->MeasureString(FText, Start, Count + 1, w, h);
        if (w > MaxWidth) break;
        ++Count;
        W = w;
        H = h;
      }
      next = Start + Count;
    }
  }
  FPos = next;
}

bool TTplTextComponent::Print() {
  TTplPrintout& p = *FOwner;
  const auto len = static_cast<std::int32_t>(FText.size());
  if (FPos > len) {
    // Nothing (left) to print: an empty text is done at once.
    FState = ocsFinished;
    return false;
  }
  const std::int32_t right = p.FLeftMargin + p.PrintableWidth();
  if (p.FCurrentX >= right) p.LineFeed();
  // Taken only on the first print: a text continued on the next page keeps its column, while its
  // top is taken anew.
  if (FState == ocsNew) FLeft = p.FCurrentX;
  FTop = p.FCurrentY;
  // A fixed width that would cross the right margin is cut: with right at 100 and FLeft at 80, a
  // width of 30 becomes 20.
  const std::int32_t boxWidth = FWidth > 0 && FLeft + FWidth <= right ? FWidth : right - FLeft;
  // The distance from here to the footer area. With a sheet height of 100, top and bottom margins
  // of 10 and a footer of 15, the text area ends at 80 + 10 - 15 = 75, so at y 60 the room is 15.
  const std::int32_t room = p.PrintableHeight() + p.FTopMargin - p.FFooterHeight - FTop;
  const bool fixedHeight = FHeight > 0;
  const std::int32_t boxHeight = fixedHeight ? std::min(FHeight, room) : room;
  std::int32_t y = FTop;
  std::int32_t lastTop = FTop;
  std::int32_t lastWidth = 0;
  bool consumed = false;
  while (FPos <= len) {
    const std::int32_t before = FPos;
    std::int32_t start = 0, count = 0, w = 0, h = 0;
    WrapLine(boxWidth, start, count, w, h);
    // A line that does not fit waits for the next page, unless the page is fresh: then one
    // line is printed whatever the room, so that a job always advances.
    if (y + h > FTop + boxHeight && !(p.IsFreshPage() && !consumed)) {
      // WrapLine has already moved FPos past this line; without putting it back the line would be
      // lost.
      FPos = before;
      break;
    }
    std::int32_t x = FLeft;
    bool visible = true;
    switch (FJustification) {
      case tjuLeft: break;
      case tjuCenter: x = FLeft + (boxWidth - w) / 2; break;
      case tjuRight: x = FLeft + boxWidth - w; break;
      default: visible = false; break;
    }
    if (visible) p.PrintString(x, y, FText.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
    lastTop = y;
    y += h;
    // The maximum matters for texts side by side: the next line feed goes below the tallest of
    // them.
    p.FNewY = std::max(p.FNewY, y);
    lastWidth = w;
    consumed = true;
    if (fixedHeight && y >= FTop + boxHeight) break;
  }
  // The state and the print position stay as they are, so EndBand sees an unfinished component and
  // a later call tries it again.
  if (!consumed) return false;
  // The next component goes on beside the last line printed: right after its text when
  // left-justified without a width, otherwise at the box's right edge.
  p.FCurrentY = lastTop;
  p.FCurrentX = FWidth == 0 && FJustification == tjuLeft ? FLeft + lastWidth : FLeft + boxWidth;
  if (fixedHeight) {
    // The rest of the box carries over to the next page: height 50 with room for 30 leaves 20.
    // Once nothing is left the component is finished, and text that did not fit the box is
    // dropped.
    FHeight -= boxHeight;
    FState = FHeight > 0 && FPos <= len ? ocsStarted : ocsFinished;
  } else {
    FState = FPos > len ? ocsFinished : ocsStarted;
  }
  return true;
}

bool TTplLineBreakComponent::Print() {
  FOwner->LineFeed();
  FState = ocsFinished;
  return true;
}

// ---- Layout -------------------------------------------------------------------------------

void TTplPrintout::StartPage() {
  ++FCurrentPageNo;
  FCurrentLineNo = 1;
  if (!FOnGetSheetSize) throw EVuvEngine(engine::errNotSupported, u"Printing without a sheet size");
  FOnGetSheetSize(FSheetWidth, FSheetHeight);
  FCurrentY = FTopMargin;
  // One below the top, so that a line feed moves down even when nothing was printed on the line.
  FNewY = FTopMargin + 1;
  FCurrentX = FLeftMargin;
  FFreshPage = true;
}

void TTplPrintout::StartDocument() {
  FLeftMargin = FTopMargin = FRightMargin = FBottomMargin = 0;
  FFooterHeight = 0;
  FCurrentX = FCurrentY = -1;
  FCurrentPageNo = 0;
  FCurrentLineNo = -1;
  FComponents.clear();
  FFonts.clear();
  FFirstActiveComponent = -1;
  FMeasuring = false;
  StartPage();
}

// The callback runs first, so the sheet size StartPage asks for is that of the new page.
void TTplPrintout::NewPage() {
  if (FOnNewPage) FOnNewPage();
  StartPage();
}

// After a line at y 10 of height 12, FNewY is 22: the position moves to 22 and FNewY to 23.
void TTplPrintout::LineFeed() {
  FCurrentY = FNewY;
  FNewY = FCurrentY + 1;
  FCurrentX = FLeftMargin;
  ++FCurrentLineNo;
}

void TTplPrintout::PrintString(std::int32_t X, std::int32_t Y, const String& Str) {
  if (FOnPrintString) FOnPrintString(X, Y, Str);
  FFreshPage = false;
}

void TTplPrintout::MeasureString(const String& Str, std::int32_t Start, std::int32_t Count, std::int32_t& W,
                                 std::int32_t& H) {
  if (!FOnMeasureString) throw EVuvEngine(engine::errNotSupported, u"Printing without measuring");
  W = H = 0;
  FOnMeasureString(Str, Start, Count, W, H);
}

// -1 means no band is open. A band started while another is open begins behind the components
// still pending: with three of them it starts at index 3, and EndBand leaves those three alone.
void TTplPrintout::StartBand() {
  FFirstActiveComponent = FFirstActiveComponent == -1 ? 0 : GetComponentCount();
}

bool TTplPrintout::EndBand() {
  const std::int32_t first = std::max(FFirstActiveComponent, 0);
  bool complete = true;
  for (std::int32_t i = first; i < GetComponentCount(); ++i) {
    TTplPrintComponent* c = FComponents[static_cast<std::size_t>(i)].get();
    if (c->FState == ocsFinished) continue;
    // The state decides, not the result: an empty text prints nothing and is finished all the
    // same.
    c->Print();
    if (c->FState != ocsFinished) {
      // What follows waits: it must not print before the rest of this component.
      complete = false;
      break;
    }
  }
  // Printed components are done with.
  auto begin = FComponents.begin() + first;
  FComponents.erase(std::remove_if(begin, FComponents.end(),
                                   [](const std::unique_ptr<TTplPrintComponent>& c) { return c->FState == ocsFinished; }),
                    FComponents.end());
  // A completed inner band gives the queue back to the outer one at 0. An incomplete band keeps
  // its start, so the next EndBand resumes with the component that stopped.
  if (complete) FFirstActiveComponent = FFirstActiveComponent > 0 ? 0 : -1;
  return complete;
}

// Previous is the FirstActiveComponent value from before the band's StartBand. It is restored even
// when Start is out of range and nothing is dropped.
void TTplPrintout::DiscardBand(std::int32_t Start, std::int32_t Previous) {
  if (Start >= 0 && Start < GetComponentCount()) FComponents.erase(FComponents.begin() + Start, FComponents.end());
  FFirstActiveComponent = Previous;
}

void TTplPrintout::StartFooter() {
  FCurrentY = PrintableHeight() + FTopMargin - FFooterHeight;
  FNewY = FCurrentY + 1;
  FCurrentX = FLeftMargin;
  FSaveFooterHeight = FFooterHeight;
  // Cleared only after the position was computed from it: text printed now may use the footer's
  // own room, which Print otherwise subtracts. EndFooter has to follow, or later pages keep no
  // room for a footer.
  FFooterHeight = 0;
}

void TTplPrintout::EndFooter() { FFooterHeight = FSaveFooterHeight; }

// There is one set of saved values, so measuring cannot be nested. Measured heights have to be
// read before EndMeasuring, which puts FCurrentY back.
void TTplPrintout::StartMeasuring() {
  FSaveCurrentPageNo = FCurrentPageNo;
  FSaveCurrentLineNo = FCurrentLineNo;
  FSaveCurrentX = FCurrentX;
  FSaveCurrentY = FCurrentY;
  FSaveNewY = FNewY;
  FSaveFreshPage = FFreshPage;
  FSaveOnPrintString = FOnPrintString;
  FOnPrintString = [](std::int32_t, std::int32_t, const String&) {};
  FMeasuring = true;
}

void TTplPrintout::EndMeasuring() {
  // Without a measurement under way the saved values are stale, and restoring them would replace
  // the print callback.
  if (!FMeasuring) return;
  FCurrentPageNo = FSaveCurrentPageNo;
  FCurrentLineNo = FSaveCurrentLineNo;
  FCurrentX = FSaveCurrentX;
  FCurrentY = FSaveCurrentY;
  FNewY = FSaveNewY;
  FFreshPage = FSaveFreshPage;
  FOnPrintString = std::move(FSaveOnPrintString);
  FSaveOnPrintString = nullptr;
  FMeasuring = false;
}

void TTplPrintout::SetLeftMargin(std::int32_t Value) {
  // At old margin 0, a new margin of 10 moves x from 0 or 5 to 10, but leaves an x of 40 in
  // mid-line alone.
  if (FCurrentX == FLeftMargin || FCurrentX < Value) FCurrentX = Value;
  FLeftMargin = Value;
}

void TTplPrintout::SetTopMargin(std::int32_t Value) {
  if (FCurrentY == FTopMargin || FCurrentY < Value) {
    FCurrentY = Value;
    FNewY = std::max(FNewY, Value + 1);
  }
  FTopMargin = Value;
}

namespace query {

namespace {
// One per thread, so jobs on different threads do not see each other's printout. The pointer does
// not own it and has to be reset before the printout is freed.
thread_local TTplPrintout* runningPrintout = nullptr;
}  // namespace

TTplPrintout* currentPrintout() { return runningPrintout; }
void setCurrentPrintout(TTplPrintout* Printout) { runningPrintout = Printout; }

}  // namespace query
