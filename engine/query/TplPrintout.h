#pragma once
// The printout of report jobs: the fonts a job defines and the print components (text pieces
// with justification and width, line breaks) that running its bands adds. This printout
// collects them in order; laying them out on pages belongs to the printing of whole jobs.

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

  String FText;
  TTplJustification FJustification;
  std::int32_t FWidth;   // 0: not fixed
  std::int32_t FHeight;  // 0: not fixed
  std::int32_t FIndent;
  std::int32_t FPos = 1;  // the first character not yet printed
};

class TTplLineBreakComponent : public TTplPrintComponent {
 public:
  using TTplPrintComponent::TTplPrintComponent;
};

using TTplSetFont =
    std::function<void(const String& FaceName, std::int16_t Size, bool Bold, bool Italic, bool Underline)>;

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

  TTplSetFont FOnSetFont;

 private:
  std::vector<std::unique_ptr<TTplFont>> FFonts;
  std::vector<std::unique_ptr<TTplPrintComponent>> FComponents;
};
