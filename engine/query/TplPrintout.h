#pragma once
// The printout of report jobs: the fonts a job defines and the print components (text pieces
// with justification and width, line breaks) that running its bands adds, laid out on pages.
// Text is wrapped into lines at blanks, hyphens, tabs and line ends; a band that does not fit
// on the page is continued on the next one, and room is kept for the page footer, measured
// beforehand. The printout draws nothing itself: printing, measuring, page changes, sheet
// sizes and fonts go through callbacks the host sets, in the host's units.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

class TTplPrintout;

class TTplFont : public TObject {
 public:
  TTplFont(const String& Name, const String& FaceName, std::int16_t Size, bool Bold, bool Italic, bool Underline)
      : FName(Name), FFaceName(FaceName), FSize(Size), FBold(Bold), FItalic(Italic), FUnderline(Underline) {}

  String FName;  // the name by which the job refers to it
  String FFaceName;
  std::int16_t FSize;
  bool FBold;
  bool FItalic;
  bool FUnderline;
};

enum TTplJustification : std::uint8_t { tjuDefault = 0, tjuLeft = 1, tjuCenter = 2, tjuRight = 3, tjuTab = 4 };
enum TTplOutputComponentState : std::uint8_t { ocsNew = 0, ocsStarted = 1, ocsFinished = 2 };

class TTplPrintComponent : public TObject {
 public:
  explicit TTplPrintComponent(TTplPrintout* Owner) : FOwner(Owner) {}
  // Prints what fits at the printout's position; true when something was printed.
  virtual bool Print() = 0;

  TTplPrintout* FOwner;
  std::int32_t FLeft = 0;
  std::int32_t FTop = 0;
  TTplOutputComponentState FState = ocsNew;
};

class TTplTextComponent : public TTplPrintComponent {
 public:
  TTplTextComponent(TTplPrintout* Owner, const String& Text, TTplJustification Justification, std::int32_t Width,
                    std::int32_t Height, std::int32_t Indent)
      : TTplPrintComponent(Owner),
        FText(Text),
        FJustification(Justification),
        FWidth(Width),
        FHeight(Height),
        FIndent(Indent) {}

  // Prints the lines that fit into the component's box from its position on.
  bool Print() override;

  String FText;
  TTplJustification FJustification;
  std::int32_t FWidth;   // 0: not fixed
  std::int32_t FHeight;  // 0: not fixed; what is left of a fixed height
  std::int32_t FIndent;  // stored only
  std::int32_t FPos = 1;  // the first character not yet printed

 private:
  // Cuts the next line of at most MaxWidth from FPos: its start, length, width and height;
  // FPos moves to the first character of the following line.
  void WrapLine(std::int32_t MaxWidth, std::int32_t& Start, std::int32_t& Count, std::int32_t& W, std::int32_t& H);
};

// Ends the line: the next component starts on a new one.
class TTplLineBreakComponent : public TTplPrintComponent {
 public:
  using TTplPrintComponent::TTplPrintComponent;
  bool Print() override;
};

using TTplPrintStringProc = std::function<void(std::int32_t X, std::int32_t Y, const String& Str)>;
// The width and height of Count characters of Str from the 1-based Start.
using TTplMeasureStringProc =
    std::function<void(const String& Str, std::int32_t Start, std::int32_t Count, std::int32_t& W, std::int32_t& H)>;
using TTplNewPageProc = std::function<void()>;
using TTplSetFont =
    std::function<void(const String& FaceName, std::int16_t Size, bool Bold, bool Italic, bool Underline)>;
using TTplGetSheetSizeProc = std::function<void(std::int32_t& SheetWidth, std::int32_t& SheetHeight)>;

class TTplPrintout : public TObject {
 public:
  TTplPrintout() = default;
  ~TTplPrintout() override;

  // A font of the same name (case and accents ignored) is taken out first; the new one is
  // appended.
  void AddFont(std::unique_ptr<TTplFont> Font);
  // The first font of that name; nil when none.
  TTplFont* FindFont(const String& Name) const;
  TTplFont* GetFont(std::int32_t Index) const;
  std::int32_t GetFontCount() const { return static_cast<std::int32_t>(FFonts.size()); }
  // Hands the named font to the font callback; engine error 50 for a name no font has.
  void SetFont(const String& Name);

  // Justification 0 becomes left.
  void AddTextComponent(const String& Str, TTplJustification Justification, std::int32_t Width,
                        std::int32_t Height, std::int32_t Indent);
  void AddLineBreakComponent();
  TTplPrintComponent* GetComponent(std::int32_t Index) const;
  std::int32_t GetComponentCount() const { return static_cast<std::int32_t>(FComponents.size()); }
  // Frees every font and component.
  void Clear();

  // ---- Layout ----
  // Margins 0, no components, no fonts, page 0, then the first page starts.
  void StartDocument();
  void EndDocument() {}
  // The new-page callback, then the next page starts.
  void NewPage();
  // The components added from now on belong to a new band.
  void StartBand();
  // Prints the band's pending components in order; true when all of them are printed.
  // Printing stops at a component that does not fit on this page.
  bool EndBand();
  // Drops what is left of the band that began at Start (a band printed only once, such as a
  // page header or footer) and makes Previous the first active component again.
  void DiscardBand(std::int32_t Start, std::int32_t Previous);
  // The position moves to the top of the footer area, which the footer band may use.
  void StartFooter();
  void EndFooter();
  // Layout as usual, but nothing is printed and the position, page and line come back at the end.
  void StartMeasuring();
  void EndMeasuring();
  // The current y minus the top margin.
  std::int32_t GetCurrentPageHeight() const { return FCurrentY - FTopMargin; }
  // The page starts afresh for the component that follows: one line of it is printed even
  // where the room left is smaller (so that a job always advances).
  void MarkFreshPage() { FFreshPage = true; }

  std::int32_t PrintableWidth() const { return FSheetWidth - FLeftMargin - FRightMargin; }
  std::int32_t PrintableHeight() const { return FSheetHeight - FTopMargin - FBottomMargin; }
  std::int32_t FirstActiveComponent() const { return FFirstActiveComponent; }

  // Used by the components.
  void LineFeed();
  void PrintString(std::int32_t X, std::int32_t Y, const String& Str);
  void MeasureString(const String& Str, std::int32_t Start, std::int32_t Count, std::int32_t& W, std::int32_t& H);
  bool IsFreshPage() const { return FFreshPage; }

  // A left (top) margin set while the print position is at the old margin or before the new
  // one moves the position to it; the right and bottom margins are only stored.
  void SetLeftMargin(std::int32_t Value);
  void SetTopMargin(std::int32_t Value);
  void SetRightMargin(std::int32_t Value) { FRightMargin = Value; }
  void SetBottomMargin(std::int32_t Value) { FBottomMargin = Value; }

  TTplPrintStringProc FOnPrintString;
  TTplMeasureStringProc FOnMeasureString;
  TTplNewPageProc FOnNewPage;
  TTplSetFont FOnSetFont;
  TTplGetSheetSizeProc FOnGetSheetSize;

  std::int32_t FLeftMargin = 0;
  std::int32_t FTopMargin = 0;
  std::int32_t FRightMargin = 0;
  std::int32_t FBottomMargin = 0;
  std::int32_t FFooterHeight = 0;
  std::int32_t FCurrentPageNo = 0;
  std::int32_t FCurrentLineNo = 0;
  std::int32_t FCurrentX = 0;
  std::int32_t FCurrentY = 0;
  std::int32_t FNewY = 0;  // the y of the next line
  std::int32_t FSheetWidth = 0;
  std::int32_t FSheetHeight = 0;

 private:
  void StartPage();

  std::vector<std::unique_ptr<TTplFont>> FFonts;
  std::vector<std::unique_ptr<TTplPrintComponent>> FComponents;
  std::int32_t FFirstActiveComponent = -1;
  bool FFreshPage = false;
  // Saved while measuring and while printing the footer.
  bool FMeasuring = false;
  std::int32_t FSaveCurrentPageNo = 0;
  std::int32_t FSaveCurrentLineNo = 0;
  std::int32_t FSaveCurrentX = 0;
  std::int32_t FSaveCurrentY = 0;
  std::int32_t FSaveNewY = 0;
  bool FSaveFreshPage = false;
  TTplPrintStringProc FSaveOnPrintString;
  std::int32_t FSaveFooterHeight = 0;
};

namespace query {

// The printout of the report job being printed (nil outside a job); the print options and the
// page and line numbers of the system library act on it.
TTplPrintout* currentPrintout();
void setCurrentPrintout(TTplPrintout* Printout);

}  // namespace query
