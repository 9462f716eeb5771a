/*
 * Drives a scanner through Twain1 and lets the user page through, rotate, clean up, delete and
 * save the results. The pages live in Twain1's buffer; v_imageNum is the zero-based index of the
 * shown one, and after a change to the buffer the picture is fetched again through ShowPage.
 * FormShow lists the sources, Button1Click applies the settings and starts the scan, and
 * Twain1PostScan takes over when a page arrives or fails. Saving finds the start folder in Config,
 * asks for a name and branches on the chosen file type, with PDF handed to Form153.
 */
#include "app/documents/Unit31.h"

#include <cstdint>
#include <cstdlib>

#include "app/documents/ScanPictures.h"
#include "app/documents/Unit153.h"
#include "app/documents/Unit32.h"
#include "app/shell/Unit2.h"
#include "platform/db/DbError.h"
#include "platform/rtl/SysUtils.h"
#include "platform/scan/ImageCodecs.h"

TForm31* Form31 = nullptr;

namespace {

// The page-size list in the order of the standard's codes; every entry but the last carries
// one trailing blank, as the list has always held them.
struct PageSizeEntry {
  // Shown in the list as it stands, trailing blank included; PageSizeCode trims it before
  // comparing.
  const char16_t* Text;
  // The value passed to setPageSize.
  int Code;
};
// Codes are stored rather than taken from the position, because 8 and 52 are absent: USLEDGER is
// at index 8 with code 9, BUSINESSCARD at index 51 with code 53.
constexpr PageSizeEntry kPageSizes[] = {
    {u"None ", 0},         {u"A4LETTER, A4 ", 1}, {u"B5LETTER, JISB5 ", 2}, {u"USLETTER ", 3},
    {u"USLEGAL ", 4},      {u"A5 ", 5},           {u"B4, ISOB4 ", 6},       {u"B6, ISOB6 ", 7},
    {u"USLEDGER ", 9},     {u"USEXECUTIVE ", 10}, {u"A3 ", 11},             {u"B3, ISOB3 ", 12},
    {u"A6 ", 13},          {u"C4 ", 14},          {u"C5 ", 15},             {u"C6 ", 16},
    {u"4A0 ", 17},         {u"2A0 ", 18},         {u"A0 ", 19},             {u"A1 ", 20},
    {u"A2 ", 21},          {u"A7 ", 22},          {u"A8 ", 23},             {u"A9 ", 24},
    {u"A10 ", 25},         {u"ISOB0 ", 26},       {u"ISOB1 ", 27},          {u"ISOB2 ", 28},
    {u"ISOB5 ", 29},       {u"ISOB7 ", 30},       {u"ISOB8 ", 31},          {u"ISOB9 ", 32},
    {u"ISOB10 ", 33},      {u"JISB0 ", 34},       {u"JISB1 ", 35},          {u"JISB2 ", 36},
    {u"JISB3 ", 37},       {u"JISB4 ", 38},       {u"JISB6 ", 39},          {u"JISB7 ", 40},
    {u"JISB8 ", 41},       {u"JISB9 ", 42},       {u"JISB10 ", 43},         {u"C0 ", 44},
    {u"C1 ", 45},          {u"C2 ", 46},          {u"C3 ", 47},             {u"C7 ", 48},
    {u"C8 ", 49},          {u"C9 ", 50},          {u"C10 ", 51},            {u"BUSINESSCARD", 53},
};

void warn(const String& Text) { Application->MessageBox(Text, u"Figyelem:", MB_OK | MB_ICONWARNING); }

// True for an empty text as well, so the caller tests for emptiness first.
bool allDigits(const String& S) {
  for (char16_t c : S)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A scan-area edge as the mask "999,9" holds it: digits with at most one comma before the
// tenths. The comma is the mask's own, so the text reads the same whatever the locale's
// decimal separator; a field left blank (a lone comma) is no number.
bool layoutNumber(const String& Text, double& Value) {
  // "12,5" builds whole 12, then the comma switches to tenths: scale drops to 0.1 and fraction
  // becomes 0.5, giving 12.5. Value is written only on success.
  double whole = 0, fraction = 0, scale = 1;
  bool comma = false, digit = false;
  for (char16_t c : Text) {
    if (c == u',') {
      if (comma) return false;
      comma = true;
    } else if (c >= u'0' && c <= u'9') {
      digit = true;
      if (comma) {
        scale /= 10;
        fraction += (c - u'0') * scale;
      } else {
        whole = whole * 10 + (c - u'0');
      }
    } else {
      // A blank between digits, as in "1 2", ends here too, since callers trim only the ends.
      return false;
    }
  }
  // One digit on either side of the comma is enough: "5," reads as 5 and ",5" as 0.5.
  if (!digit) return false;
  Value = whole + fraction;
  return true;
}

}  // namespace

// Returns the code of a list entry, ignoring case and outer blanks, or -1. The whole entry has to
// match: "a4letter, a4" gives 1, but "A4" alone gives -1.
int PageSizeCode(const String& Entry) {
  const String wanted = Trim(AnsiUpperCase(Entry));
  for (const PageSizeEntry& e : kPageSizes)
    if (AnsiUpperCase(Trim(String(e.Text))) == wanted) return e.Code;
  return -1;
}

// Puts the page number before the extension: "scan.jpg" with 3 gives "scan_3.jpg", and a name
// without an extension, "scan", gives "scan_3".
String NumberedFileName(const String& FileName, int PageNumber) {
  const String t = Trim(FileName);
  const String e = ExtractFileExt(t);
  const String s = t.substr(0, t.size() - e.size());
  return s + u"_" + IntToStr(PageNumber) + e;
}

TForm31::TForm31(TComponent* AOwner)
    : TForm(AOwner, u"Form31", u"Dokumentum beolvasása szkennerről:"), FTwain(std::make_unique<scan::TTwain>()) {
  SetClientWidth(900);
  SetClientHeight(700);
  // A plain pointer for this form and Form153; FTwain owns the control, so Twain1 is valid as long
  // as the form exists.
  Twain1 = FTwain.get();
  // Scan results come back through this hook, not as a return value of Acquire.
  Twain1->OnPostScan = [this](scan::TTwain* ASender, int flag) { Twain1PostScan(ASender, flag); };

  ComboBox1 = Add<TComboBox>(u"ComboBox1", u"TWAIN");
  ComboBox2 = Add<TComboBox>(u"ComboBox2", u"Color formátum");
  ComboBox2->Items().Assign({u"BW", u"Gray", u"Palette", u"RGB"});
  ComboBox3 = Add<TComboBox>(u"ComboBox3", u"Transfer mód");
  ComboBox3->Items().Assign({u"Native", u"Memory"});
  CheckBox2 = Add<TCheckBox>(u"CheckBox2", u"Indicator");
  CheckBox5 = Add<TCheckBox>(u"CheckBox5", u"User Interface", ui::At::Beside);
  CheckBox3 = Add<TCheckBox>(u"CheckBox3", u"ADF", ui::At::Beside);
  CheckBox4 = Add<TCheckBox>(u"CheckBox4", u"Duplex", ui::At::Beside);
  Edit1 = Add<TEdit>(u"Edit1", u"DPI");
  Edit1->SetText(u"100");
  ComboBox4 = Add<TComboBox>(u"ComboBox4", u"Page size");
  for (const PageSizeEntry& e : kPageSizes) ComboBox4->Items().Add(e.Text);
  ComboBox4->SetDropDownCount(20);
  MaskEdit1 = Add<TMaskEdit>(u"MaskEdit1", {}, ui::At::Beside);
  MaskEdit2 = Add<TMaskEdit>(u"MaskEdit2", {}, ui::At::Beside);
  MaskEdit3 = Add<TMaskEdit>(u"MaskEdit3", {}, ui::At::Beside);
  MaskEdit4 = Add<TMaskEdit>(u"MaskEdit4", {}, ui::At::Beside);
  for (TMaskEdit* m : {MaskEdit1, MaskEdit2, MaskEdit3, MaskEdit4}) {
    // The 1 in the mask keeps the literal comma in Text, so both the character check and
    // layoutNumber have to accept it.
    m->SetEditMask(u"999,9;1; ");
    // Three digits, the comma and one digit.
    m->SetMaxLength(5);
    m->SetText(u"");
  }
  ComboBox5 = Add<TComboBox>(u"ComboBox5", u"Unit");
  ComboBox5->Items().Assign({u"inches", u"centimeters", u"picas", u"points", u"twips", u"pixels"});
  Edit2 = Add<TEdit>(u"Edit2", u"Tájolási szög");
  Edit2->SetText(u"0");
  // Read-only, so only the four angle buttons and the reset write it, and Button4Click can convert
  // the text without checking it.
  Edit2->SetReadOnly(true);
  SpeedButton1 = Add<TSpeedButton>(u"SpeedButton1", u"0", ui::At::Beside);
  SpeedButton4 = Add<TSpeedButton>(u"SpeedButton4", u"90", ui::At::Beside);
  SpeedButton3 = Add<TSpeedButton>(u"SpeedButton3", u"180", ui::At::Beside);
  SpeedButton2 = Add<TSpeedButton>(u"SpeedButton2", u"270", ui::At::Beside);
  Label7 = Add<TLabel>(u"Label7", u"Beolvasott fotók száma:");
  Label7->SetText(u"0");
  Image1 = Add<TImage>(u"Image1", {}, ui::At::Bottom);
  Image1->SetAutoSize(true);
  Image1->SetCenter(true);
  Image2 = Add<TImage>(u"Image2", {}, ui::At::Bottom);
  // Never shown to the user; it holds the current page while SaveImages or Form153 works through
  // all of them.
  Image2->SetVisible(false);

  Button1 = Add<TButton>(u"Button1", u"Beolvasás indítása", ui::At::Buttons);
  Button2 = Add<TButton>(u"Button2", u"Előző kép", ui::At::Buttons);
  Button3 = Add<TButton>(u"Button3", u"Következő kép", ui::At::Buttons);
  Button4 = Add<TButton>(u"Button4", u"Tájolás", ui::At::Buttons);
  Button5 = Add<TButton>(u"Button5", u"Detect border", ui::At::Buttons);
  Button6 = Add<TButton>(u"Button6", u"Noise reduct.", ui::At::Buttons);
  BitBtn3 = Add<TBitBtn>(u"BitBtn3", u"Törlés", ui::At::Buttons);
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Alaphelyzet", ui::At::Buttons);
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Mentés", ui::At::Buttons);
  Button8 = Add<TButton>(u"Button8", u"Scanner Info", ui::At::Buttons);

  SaveDialog1 = Create<TSaveDialog>(u"SaveDialog1");
  // The order is part of the logic: FilterIndex counts from 1, and SaveImages and Form153 test it
  // as 1 for PDF, 2 for JPEG, 3 for BMP and 4 for TIFF.
  SaveDialog1->Filter = u"PDF files|*.pdf|JPEG files|*.jpg|BMP files|*.bmp|TIFF files|*.tif";
  SaveDialog1->DefaultExt = u"jpg";

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  Button1->OnClick = [this](TObject* Sender) { Button1Click(Sender); };
  Button2->OnClick = [this](TObject* Sender) { Button2Click(Sender); };
  Button3->OnClick = [this](TObject* Sender) { Button3Click(Sender); };
  Button4->OnClick = [this](TObject* Sender) { Button4Click(Sender); };
  SpeedButton1->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
  SpeedButton4->OnClick = [this](TObject* Sender) { SpeedButton4Click(Sender); };
  SpeedButton3->OnClick = [this](TObject* Sender) { SpeedButton3Click(Sender); };
  SpeedButton2->OnClick = [this](TObject* Sender) { SpeedButton2Click(Sender); };
  Button5->OnClick = [this](TObject* Sender) { Button5Click(Sender); };
  Button6->OnClick = [this](TObject* Sender) { Button6Click(Sender); };
  BitBtn3->OnClick = [this](TObject* Sender) { BitBtn3Click(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  Button8->OnClick = [this](TObject* Sender) { Button8Click(Sender); };
  // A later instance leaves the global pointer alone; other forms reach the scanned pages through
  // the first one.
  if (Form31 == nullptr) Form31 = this;
}

TForm31::~TForm31() {
  if (Form31 == this) Form31 = nullptr;
}

// Replaces the picture on screen only; the buffer and v_imageNum are left to the caller.
void TForm31::ShowPage(const scan::Image& Page) {
  // The picture held so far is given up before the new one is put in.
  Image1->Clear();
  Image1->SetPicture(documents::pictureOfPage(Page));
}

void TForm31::ShowCount() { Label7->SetText(IntToStr(Twain1->numImages())); }

void TForm31::FormShow(TObject*) {
  SetAutoScroll(true);
  // Any result but 1 means no scanner support; the source list then stays as it was.
  if (Twain1->StartDevice() != 1) {
    warn(u"TWAIN driver nem elérhető!!!");
    Label7->SetText(u"0");
    return;
  }
  // The form can be shown repeatedly, so the list is emptied first to avoid duplicate sources.
  ComboBox1->Items().Clear();
  // Each entry carries its source index as its object, which Button1Click reads back to select the
  // source.
  for (int i = 0; i < Twain1->sourcesCount(); ++i) ComboBox1->Items().AddObject(Twain1->GetSourceProductName(i), i);
  Twain1->setSourceIndex(ComboBox1->ItemIndex());
  // The source is opened again by Button1Click when a scan really starts.
  Twain1->CloseDataSource();
  ShowCount();
}

// Checks the resolution, the edge fields and the source before touching the device. The settings
// then follow on the opened source, and Acquire comes last, once they have all been accepted. Each
// refusal shows a warning and returns without scanning.
void TForm31::Button1Click(TObject*) {
  const String dpi = Trim(Edit1->Text());
  if (dpi.empty()) {
    warn(u"Nincs megadva DPI adat !!!");
    return;
  }
  // Guards the StrToInt further down, which would throw on other characters.
  if (!allDigits(dpi)) {
    warn(u"Hibás a DPI adat !!!");
    return;
  }
  TMaskEdit* layout[] = {MaskEdit1, MaskEdit2, MaskEdit3, MaskEdit4};
  for (TMaskEdit* m : layout) {
    // Looks only at the characters, so a blank field passes here; layoutNumber judges the value
    // later, and only when a page size is chosen.
    for (char16_t c : Trim(m->Text()))
      if (c != u',' && (c < u'0' || c > u'9')) {
        warn(u"Hibás Page size adat !!!");
        return;
      }
  }
  if (ComboBox1->Text().empty()) {
    warn(u"Nincs kiválasztva TWAIN driver !!!");
    return;
  }
  // A typed source name counts when it is one of the list's.
  int item = ComboBox1->ItemIndex();
  if (item < 0) item = ComboBox1->Items().IndexOf(ComboBox1->Text());
  // A typed name that matches no list entry is treated like no choice at all.
  if (item < 0) {
    warn(u"Nincs kiválasztva TWAIN driver !!!");
    return;
  }

  Twain1->StartDevice();
  // The object stored by FormShow is the source index, so the list position itself is not relied
  // on.
  Twain1->setSourceIndex(static_cast<int>(ComboBox1->Items().Objects(item)));
  Twain1->setShowUI(CheckBox5->Checked() ? 1 : 0);
  // Opened only after the source and the user interface choice are set, and before the settings
  // below are made.
  Twain1->OpenDataSource();

  // The number, type and value together describe one capability; SetCap comes after all three are
  // in place.
  Twain1->setCapability(scan::CAP_INDICATORS);
  Twain1->setCapType(scan::ctOneValue);
  Twain1->setCapValue(CheckBox2->Checked() ? 1.0 : 0.0);
  Twain1->SetCap();

  // Compared in upper case, so "Gray" from the list and a typed "gray" are equal. An empty box
  // matches nothing and is refused, so a colour mode is mandatory.
  const String color = AnsiUpperCase(ComboBox2->Text());
  if (color == u"BW")
    Twain1->setPixelType(scan::ptBW);
  else if (color == u"GRAY")
    Twain1->setPixelType(scan::ptGray);
  else if (color == u"PALETTE")
    Twain1->setPixelType(scan::ptPalette);
  else if (color == u"RGB")
    Twain1->setPixelType(scan::ptRGB);
  else {
    warn(u"Hibás Color mód !!!");
    return;
  }

  // Mandatory like the colour mode: an empty box ends in the warning.
  const String transfer = AnsiUpperCase(ComboBox3->Text());
  if (transfer == u"NATIVE")
    Twain1->setTransferMode(0);
  else if (transfer == u"MEMORY")
    Twain1->setTransferMode(1);
  else {
    warn(u"Hibás Transzfer mód !!!");
    return;
  }

  Twain1->setResolution(StrToInt(dpi));

  const String size = Trim(AnsiUpperCase(ComboBox4->Text()));
  // With no size or "None", the unit and the four edges are skipped as well, so whatever they
  // contain has no effect on the scan.
  if (!size.empty() && size != u"NONE") {
    const int code = PageSizeCode(size);
    if (code < 0) {
      warn(u"Hibás Page Size !!!");
      return;
    }
    Twain1->setPageSize(code);

    const String unit = AnsiUpperCase(ComboBox5->Text());
    static const char16_t* const kUnits[] = {u"INCHES", u"CENTIMETERS", u"PICAS", u"POINTS", u"TWIPS", u"PIXELS"};
    // The position in kUnits is the code passed on: "centimeters" gives 1, "pixels" gives 5. -1
    // marks a text that matches none of them.
    int unitCode = -1;
    for (int i = 0; i < 6; ++i)
      if (unit == kUnits[i]) unitCode = i;
    if (unitCode < 0) {
      warn(u"Hibás Egység !!!");
      return;
    }
    Twain1->setUnitOfMeasure(unitCode);

    // All four edges are needed once a page size is set; a single blank one stops the scan. They
    // are passed in the order of MaskEdit1 to MaskEdit4.
    double edges[4];
    for (int i = 0; i < 4; ++i)
      if (!layoutNumber(Trim(layout[i]->Text()), edges[i])) {
        warn(u"Hibás Page size adat !!!");
        return;
      }
    Twain1->SetImageLayout(edges[0], edges[1], edges[2], edges[3]);
  }

  if (!CheckBox3->Checked()) {
    // A feeder chosen for an earlier scan is let go: without "ADF" the page comes from the glass.
    if (Twain1->feederPresent() == 1 && Twain1->feederEnabled() == 1) Twain1->setFeederEnabled(0);
    // Without the feeder this is the end of the method; the settings below apply to feeder scans
    // only.
    Twain1->Acquire();
    return;
  }
  Twain1->setMaxImages(100);
  Twain1->setAutoCleanBuffer(1);
  Twain1->setTiffMultiPage(1);
  Twain1->setTiffCompression(10);
  // Asked before the feeder is switched on, so a scanner without one gets a clear message instead
  // of a failed scan.
  if (Twain1->feederPresent() != 1) {
    warn(u"Nincs lapadagoló a szkenneren !!!");
    return;
  }
  Twain1->setFeederEnabled(1);
  // Duplex is touched only when the scanner reports it; otherwise the checkbox has no effect.
  if (Twain1->duplex() != 0) Twain1->setDuplexEnabled(CheckBox4->Checked() ? 1 : 0);
  // Only an answer of 1 goes on to the scan. Feeders that notice the lack of paper later are
  // handled in Twain1PostScan.
  if (Twain1->feederLoaded() != 1) {
    warn(u"Nincs dokumentum a lapadagolóban !!!");
    return;
  }
  // In TWAIN a transfer count of -1 means as many pages as the source can deliver, so the batch
  // runs until the feeder is empty.
  Twain1->setXferCount(-1);
  Twain1->setAutoFeed(1);
  Twain1->Acquire();
}

// Flag 0 means a page has arrived; otherwise an error code, if there is one, is reported. The
// count is refreshed in either case.
void TForm31::Twain1PostScan(scan::TTwain*, int flag) {
  if (flag == 0) {
    // The new page becomes the shown one: with three pages in the buffer the index is 2.
    v_imageNum = Twain1->numImages() - 1;
    ShowPage(Twain1->GetCurrentImageAsHBitmap());
    // Going back makes sense only when a page precedes this one.
    if (v_imageNum > 0) Button2->SetEnabled(true);
    BitBtn1->SetEnabled(true);
  } else if (Twain1->errorCode() != 0) {
    if (Twain1->errorCode() == scan::teFeederEmpty) {
      // A feeder without a paper sensor tells that it is empty only when the first page of
      // the batch fails to come: the same situation as an empty feeder seen beforehand.
      warn(u"Nincs dokumentum a lapadagolóban !!!");
    } else {
      // Other errors are shown in the control's own words.
      ShowMessage(Twain1->errorString());
    }
  }
  ShowCount();
}

void TForm31::Button2Click(TObject*) {
  // Acts only for an index from 1 to the last page, so a click with an empty buffer or on the
  // first page does nothing.
  if (!(v_imageNum > 0 && v_imageNum <= Twain1->numImages() - 1)) return;
  --v_imageNum;
  ShowPage(Twain1->GetImageAsHBitmap(v_imageNum));
  // On two pages, stepping back from index 1 reaches 0: this button goes off and the next one
  // comes on.
  if (v_imageNum == 0) Button2->SetEnabled(false);
  if (v_imageNum < Twain1->numImages() - 1) Button3->SetEnabled(true);
}

void TForm31::Button3Click(TObject*) {
  // With no pages the right side is -1, so an empty buffer is turned away here too.
  if (!(v_imageNum < Twain1->numImages() - 1)) return;
  ++v_imageNum;
  ShowPage(Twain1->GetImageAsHBitmap(v_imageNum));
  // The last page has been reached when the index plus one equals the count.
  if (v_imageNum + 1 == Twain1->numImages()) Button3->SetEnabled(false);
  if (v_imageNum > 0) Button2->SetEnabled(true);
}

void TForm31::Button4Click(TObject*) {
  if (Twain1->numImages() == 0) {
    warn(u"Nincs beolvasott és tájolható fotó állomány !!!");
    return;
  }
  // The rotation is applied to the buffered page, so it has to be fetched again for the screen;
  // multi-page saving also takes pages from the buffer.
  Twain1->RotateImage(v_imageNum, StrToInt(Trim(Edit2->Text())), 0);
  ShowPage(Twain1->GetImageAsHBitmap(v_imageNum));
}

void TForm31::SpeedButton1Click(TObject*) { Edit2->SetText(u"0"); }
void TForm31::SpeedButton4Click(TObject*) { Edit2->SetText(u"90"); }
void TForm31::SpeedButton3Click(TObject*) { Edit2->SetText(u"180"); }
void TForm31::SpeedButton2Click(TObject*) { Edit2->SetText(u"270"); }

void TForm31::Button5Click(TObject*) {
  if (Twain1->numImages() == 0) {
    warn(u"Nincs beolvasott fotó állomány !!!");
    return;
  }
  // -1 signals failure; the reason is shown and the picture on screen stays as it was.
  if (Twain1->DetectImageBorder(v_imageNum, 0, 5, 5) == -1) {
    ShowMessage(Twain1->errorString());
    return;
  }
  ShowPage(Twain1->GetImageAsHBitmap(v_imageNum));
}

void TForm31::Button6Click(TObject*) {
  if (Twain1->numImages() == 0) {
    warn(u"Nincs beolvasott fotó állomány !!!");
    return;
  }
  // Follows the same pattern as the border detection: report on -1, otherwise fetch the changed
  // page again.
  if (Twain1->DespeckleImage(v_imageNum, 8, 400, 30, 25) == -1) {
    ShowMessage(Twain1->errorString());
    return;
  }
  ShowPage(Twain1->GetImageAsHBitmap(v_imageNum));
}

void TForm31::BitBtn3Click(TObject*) {
  if (Twain1->numImages() == 0) {
    warn(u"Nincs beolvasott és törölhető fotó állomány !!!");
    return;
  }
  Twain1->DeleteImage(v_imageNum);
  if (Twain1->numImages() > 0) {
    // After a deletion the view goes to the last page, whichever one was removed: deleting index 1
    // of four leaves three pages and sets the index to 2.
    v_imageNum = Twain1->numImages() - 1;
    ShowPage(Twain1->GetCurrentImageAsHBitmap());
    Button2->SetEnabled(v_imageNum >= 1);
    // The last page is shown, so nothing can follow it.
    Button3->SetEnabled(false);
    BitBtn1->SetEnabled(true);
  } else {
    // With the buffer empty there is nothing to page through, and both pictures are cleared so
    // that no deleted page stays visible.
    v_imageNum = 0;
    Button2->SetEnabled(false);
    Button3->SetEnabled(false);
    Image1->Clear();
    Image2->Clear();
  }
  ShowCount();
}

void TForm31::BitBtn2Click(TObject*) {
  for (TComboBox* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5}) {
    // The index and the text are cleared separately, because a box may hold a typed text that
    // belongs to no entry. The entries themselves remain.
    c->SetItemIndex(-1);
    c->SetText(u"");
  }
  for (TCheckBox* c : {CheckBox2, CheckBox5, CheckBox3, CheckBox4}) c->SetChecked(false);
  Edit1->SetText(u"100");
  Edit2->SetText(u"0");
  for (TMaskEdit* m : {MaskEdit1, MaskEdit2, MaskEdit3, MaskEdit4}) m->SetText(u"");
  // Deleting shifts the later pages down, so index 0 is removed as many times as there were pages
  // at the start.
  for (int i = Twain1->numImages(); i > 0; --i) Twain1->DeleteImage(0);
  Button2->SetEnabled(false);
  Button3->SetEnabled(false);
  Image1->Clear();
  Image2->Clear();
  Image1->Repaint();
  ShowCount();
}

void TForm31::BitBtn1Click(TObject*) {
  if (Twain1->numImages() == 0) {
    warn(u"Nincs beolvasott és menthető fotó állomány !!!");
    return;
  }
  TVuvTable* config = DataModule2->tbl_Config;
  // Stays false when the lookup throws, so a database error leads to the missing-folder message
  // and the home folder as well.
  bool found = false;
  try {
    config->First();
    // FindKey searches the current index, hence the switch to A before the lookup of "TART".
    config->SetIndexName(u"A");
    found = config->FindKey({Variant(String(u"TART"))});
  } catch (EDatabaseError&) {
    Application->MessageBox(u"Hiba történt !!!", u"Config állomány:", MB_OK | MB_ICONSTOP);
  }
  if (!found) {
    Application->MessageBox(u"A használni kívánt tárterület nincs beállítva !!!", u"Hiba történt:", MB_OK | MB_ICONSTOP);
    // Without a storage folder the dialog starts in the user's home folder rather than in
    // whatever folder another setting names.
    const char* home = std::getenv("HOME");
    SaveDialog1->InitialDir = home != nullptr ? rtl::fromUtf8(home) : String();
  } else {
    SaveDialog1->InitialDir = config->FieldByName(u"B")->AsString();
  }
  // Cancelling the dialog leaves the pages in the buffer and writes nothing.
  if (!SaveDialog1->Execute()) return;
  SaveImages(SaveDialog1->FilterIndex, SaveDialog1->FileName);
}

// Writes one page or all of them in the format given by the filter position. For several pages the
// user is asked first; yes numbers the files from 1, while no saves a single page under the exact
// name.
void TForm31::SaveImages(int FilterIndex, const String& FileName) {
  const int pages = Twain1->numImages();
  if (FilterIndex == 1) {
    // FileName is not passed along: Form153 reads the name and the filter from SaveDialog1 itself
    // and takes the pages from Twain1.
    Form153->ShowModal();
    return;
  }
  if (FilterIndex == 2 || FilterIndex == 3) {
    auto save = [FilterIndex](const scan::Image& Page, const String& Name) {
      if (FilterIndex == 2)
        scan::saveJpeg(Page, Name);
      else
        scan::saveBmp(Page, Name);
    };
    // A single page is saved without asking.
    bool every = false;
    if (pages > 1)
      every = Application->MessageBox(u"Több kép van beolvasva ! Mindegyiket menti ?", u"Figyelem:",
                                      MB_YESNO | MB_ICONQUESTION) == IDYES;
    if (!every) {
      // Takes the picture on screen and turns it back into a page, so the file matches what the
      // user sees.
      save(documents::pageOfPicture(Image1->Picture()), FileName);
      return;
    }
    // Indexes start at 0 but file names at 1: two pages saved as "scan.jpg" become "scan_1.jpg"
    // and "scan_2.jpg".
    for (int k = 0; k < pages; ++k) {
      Image2->Clear();
      const scan::Image page = Twain1->GetImageAsHBitmap(k);
      Image2->SetPicture(documents::pictureOfPage(page));
      save(page, NumberedFileName(FileName, k + 1));
    }
    Image2->Clear();
    return;
  }
  if (FilterIndex == 4) {
    auto saveTiff = [this](int Index, const String& Name) {
      // A page that cannot be written is told, not passed over in silence.
      if (Twain1->SaveImage(Index, Name) == -1) ShowMessage(Twain1->errorString());
    };
    if (pages > 1 && Application->MessageBox(u"Több kép van beolvasva ! Mindegyiket menti ?", u"Figyelem:",
                                             MB_YESNO | MB_ICONQUESTION) == IDYES) {
      // A page that fails is reported and the loop goes on to the next one.
      for (int k = 0; k < pages; ++k) saveTiff(k, NumberedFileName(FileName, k + 1));
      return;
    }
    // TIFF is written by the control straight from its buffer, so the page is named by v_imageNum
    // instead of being taken from Image1.
    saveTiff(v_imageNum, FileName);
  }
}

void TForm31::Button8Click(TObject*) { Form32->ShowModal(); }
