#include "engine/query/TplPrintout.h"

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"

TTplPrintout::~TTplPrintout() = default;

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
