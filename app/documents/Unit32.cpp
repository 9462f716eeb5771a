/*
 * Fills a list box with a scanning source's answers each time the form is activated. FormActivate
 * does the work on the control owned by Form31: it opens the source, asks for units, pixel types,
 * resolutions and page sizes, then walks the reported capability codes and tries the container
 * types on each. A capability and a container type are set on that control first, GetCap is
 * called, and the answer is then read from its properties, so the order of these calls matters.
 * The name functions turn numeric codes into text, with a fallback for codes they do not know.
 */
#include "app/documents/Unit32.h"

#include <cmath>

#include "app/documents/Unit31.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"

TForm32* Form32 = nullptr;

namespace {

// At most this many supported capability codes are listed; a source that reports more has
// the rest left out.
constexpr int kMaxCapabilities = 200;

const String kRule = u"==============================================";

}  // namespace

String UnitName(int Unit) {
  static const char16_t* const kNames[] = {u"inches", u"centimeters", u"picas", u"points", u"twips", u"pixels"};
  // The code is the index, so the order of the names is fixed: 2 gives "picas", while 6 or -1
  // gives "Not supported value".
  return Unit >= 0 && Unit <= 5 ? String(kNames[Unit]) : String(u"Not supported value");
}

String PixelTypeName(int PixelType) {
  static const char16_t* const kNames[] = {u"BW",  u"GRAY", u"RGB",  u"PALETTE", u"CMY",
                                           u"CMYK", u"YUV", u"YUVK", u"CIEXYZ",  u"LAB"};
  // The upper bound is written by hand and must grow together with the table, otherwise a name
  // added at the end is never reached.
  return PixelType >= 0 && PixelType <= 9 ? String(kNames[PixelType]) : String(u"Not supported value");
}

String PageSizeName(int PageSize) {
  static const char16_t* const kNames[] = {u"None", u"A4LETTER", u"B5LETTER", u"USLETTER", u"USLEGAL", u"A5",
                                           u"B4",   u"B6",       nullptr,      u"USLEDGER", u"USEXECUTIVE",
                                           u"A3",   u"B3",       u"A6",        u"C4",       u"C5",
                                           u"C6"};
  // The null entry at 8 keeps the later codes in place: 9 still gives "USLEDGER", while 8 itself
  // gives "Other", just as 17 and -1 do.
  if (PageSize >= 0 && PageSize <= 16 && kNames[PageSize] != nullptr) return kNames[PageSize];
  return u"Other";
}

String CapabilityText(int Code) {
  if (auto name = scan::capabilityName(Code)) return *name;
  return IntToStr(Code);
}

TForm32::TForm32(TComponent* AOwner) : TForm(AOwner, u"Form32", u"Szkenner Info:") {
  SetClientWidth(640);
  SetClientHeight(480);
  ListBox1 = Add<TListBox>(u"ListBox1");
  Button1 = Add<TButton>(u"Button1", u"Bezár", ui::At::Buttons);
  OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
  Button1->OnClick = [this](TObject* Sender) { Button1Click(Sender); };
  // The first instance created becomes the global one; a later instance leaves the pointer alone.
  if (Form32 == nullptr) Form32 = this;
}

TForm32::~TForm32() {
  // Cleared only by the instance it points to, so destroying a second form does not unregister the
  // first.
  if (Form32 == this) Form32 = nullptr;
}

void TForm32::Button1Click(TObject*) { Close(); }

void TForm32::FormActivate(TObject*) {
  // Form31 and its control must already exist when this form is activated, as neither pointer is
  // tested.
  scan::TTwain& t = *Form31->Twain1;
  ui::ItemList& list = ListBox1->Items();
  // Activation can happen repeatedly, so the old listing is dropped before a new one is built.
  list.Clear();
  if (t.OpenDataSource() == 0) {
    ShowMessage(u"Error to open Data Source!");
    // Nothing was opened, so the closing call at the end is skipped and the list stays empty.
    return;
  }
  list.Add(kRule);
  list.Add(u"");
  list.Add(u"Device name: " + t.GetSourceProductName(t.sourceIndex()));
  list.Add(u"");

  const int unit = t.unitOfMeasure();
  // -1 marks a failed query here and in the three below. A failure is reported and the listing
  // goes on with the next item.
  if (unit == -1)
    ShowMessage(u"Error to get current unit of measure!");
  else
    list.Add(u"Current unit of measure: " + UnitName(unit));
  if (auto units = t.GetUnitsOfMeasure()) {
    String line = u"Supported units of measure: ";
    for (int u : *units) line += UnitName(u) + u" ";
    list.Add(line);
    list.Add(u"");
  } else {
    ShowMessage(u"Error to get supported units of measure!");
  }

  const int pixelType = t.pixelType();
  if (pixelType == -1)
    ShowMessage(u"Error to get current pixel type!");
  else
    list.Add(u"Current pixel type: " + PixelTypeName(pixelType));
  if (auto types = t.GetPixelTypes()) {
    String line = u"Supported pixel types: ";
    for (int p : *types) line += PixelTypeName(p) + u" ";
    list.Add(line);
    list.Add(u"");
  } else {
    ShowMessage(u"Error to get supported pixel types!");
  }

  const double resolution = t.resolution();
  if (resolution == -1)
    ShowMessage(u"Error to get current resolution!");
  else
    list.Add(u"Current resolution: " + FloatToStr(resolution) + u" dpi");
  if (auto resolutions = t.GetResolutions()) {
    String line = u"Supported resolutions: ";
    for (double r : *resolutions) line += FloatToStr(r) + u" ";
    list.Add(line + u" dpi");
    list.Add(u"");
  } else {
    ShowMessage(u"Error to get supported resolutions!");
  }

  const int pageSize = t.pageSize();
  if (pageSize == -1)
    ShowMessage(u"Error to get current page size!");
  else
    list.Add(u"Current page size: " + PageSizeName(pageSize));
  auto sizes = t.GetPageSizes();
  // The page sizes need both a zero error code and a returned list, whereas the three lists above
  // are judged by the returned value alone.
  if (t.errorCode() == 0 && sizes) {
    String line = u"Supported page sizes: ";
    for (int s : *sizes) line += PageSizeName(s) + u" ";
    list.Add(line);
    list.Add(u"");
  } else {
    ShowMessage(u"Error to get supported page sizes!");
  }

  list.Add(kRule);
  list.Add(u"");

  std::vector<int> codes;
  // The request for the supported codes is set up in two steps before GetCap runs. The codes are
  // copied into a vector because the loop below reuses the same control for each capability.
  t.setCapability(scan::CAP_SUPPORTEDCAPS);
  t.setCapType(scan::ctEnumeration);
  if (t.GetCap() == 1 && t.capNumItems() > 0) {
    const int count = t.capNumItems();
    auto items = t.capItems();
    if (t.errorCode() == 0 && items) {
      // Stops at the smallest of three limits: the reported count, the items really delivered and
      // kMaxCapabilities. With 250 reported and 250 delivered, 200 codes are kept. Items arrive as
      // floating-point values and are rounded up to whole codes.
      for (int i = 0; i < count && i < static_cast<int>(items->size()) && i < kMaxCapabilities; ++i)
        codes.push_back(static_cast<int>(std::ceil((*items)[i])));
    }
  }
  const String gap = u"     ";
  for (int code : codes) {
    t.setCapability(code);
    if (t.IsCapSupported() != 1) continue;
    const String name = CapabilityText(code);
    for (int type = scan::ctOneValue; type <= scan::ctEnumeration; ++type) {
      t.setCapType(type);
      t.GetCap();
      // The type is read back after GetCap, and a line is written only if it still equals the one
      // asked for. One capability can therefore give several lines, or none but the blank one.
      if (t.capType() != type) continue;
      String line;
      switch (type) {
        case scan::ctOneValue:
          line = name + gap + u"O" + gap + FloatToStr(t.capValue()) + gap + u"\"" + t.capStringValue() + u"\"";
          break;
        case scan::ctArray:
        case scan::ctEnumeration: {
          line = name + gap + (type == scan::ctArray ? u"A" : u"E") + gap + FloatToStr(t.capValue()) + gap +
                 IntToStr(t.capNumItems()) + gap;
          auto items = t.capItems();
          if (items && t.errorCode() == 0)
            for (double v : *items) line += FloatToStr(v) + u" ";
          break;
        }
        case scan::ctRange:
          line = name + gap + u"R" + gap + FloatToStr(t.capValue()) + gap + FloatToStr(t.capDefValue()) + gap +
                 FloatToStr(t.capMinValue()) + gap + FloatToStr(t.capMaxValue()) + gap + FloatToStr(t.capStepSize());
          break;
      }
      list.Add(line);
    }
    list.Add(u"");
  }
  // Pairs with the successful open above; a new early return between the two would have to close
  // the source as well.
  t.CloseDataSource();
}
