/*
 * Turns the pages held by Form31 into a PDF by feeding them one at a time to the report of
 * Form154. Showing the form or pressing the reset button runs Reset; the create button then checks
 * the choices, lays out the template, collects the pictures in FPages and exports them through a
 * callback that walks FNextPage. FCreated links creation to closing: until it is set, closing asks
 * for confirmation. Form31 and Form154 must exist before the form is used.
 */
#include "app/documents/Unit153.h"

#include <cmath>

#include "app/documents/ScanPictures.h"
#include "app/documents/Unit154.h"
#include "app/documents/Unit31.h"
#include "platform/report/QRPDFDocumentFilter.h"
#include "platform/rtl/SysUtils.h"

TForm153* Form153 = nullptr;

namespace {

void warn(const String& Text) { Application->MessageBox(Text, u"Figyelem:", MB_OK | MB_ICONWARNING); }

}  // namespace

// Without pages the answer is 0, which avoids a division by zero. Page 1 of 8 is 12.5 and gives
// 12, page 3 of 8 is 37.5 and gives 38.
int ProgressPercent(int Done, int Total) {
  if (Total <= 0) return 0;
  // nearbyint rounds in the current mode, which is to the nearest with halves to even.
  return static_cast<int>(std::nearbyint(static_cast<double>(Done) * 100 / Total));
}

TForm153::TForm153(TComponent* AOwner) : TForm(AOwner, u"Form153", u"PDF dokumentum létrehozása:") {
  ComboBox1 = Add<TComboBox>(u"ComboBox1", u"Orientáció:");
  ComboBox1->Items().Assign({u"Álló", u"Fekvő"});
  ComboBox2 = Add<TComboBox>(u"ComboBox2", u"Papír méret:");
  // Filled in enum order, so a list index equals the TQRPaperSize value; Reset relies on this when
  // it selects an entry by number.
  for (int i = 0; i < QRPaperSizeCount; ++i) ComboBox2->Items().Add(QRPaperInfo(static_cast<TQRPaperSize>(i)).Name);
  ComboBox2->SetDropDownCount(20);
  Label9 = Add<TLabel>(u"Label9", u"Beolvasott oldalak száma:");
  ProgressBar1 = Add<TProgressBar>(u"ProgressBar1", u"Konvertálás:");
  Label7 = Add<TLabel>(u"Label7", {}, ui::At::Beside);
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Létrehoz", ui::At::Buttons);
  BitBtn3 = Add<TBitBtn>(u"BitBtn3", u"Alaphelyzet", ui::At::Buttons);
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés", ui::At::Buttons);

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn3->OnClick = [this](TObject* Sender) { BitBtn3Click(Sender); };
  ComboBox1->OnKeyPress = [this](TObject* Sender, char16_t& Key) { ComboBox1KeyPress(Sender, Key); };
  ComboBox2->OnKeyPress = [this](TObject* Sender, char16_t& Key) { ComboBox2KeyPress(Sender, Key); };
  // The first instance becomes the global one; the destructor clears the pointer only if it still
  // names this instance.
  if (Form153 == nullptr) Form153 = this;
}

TForm153::~TForm153() {
  if (Form153 == this) Form153 = nullptr;
}

void TForm153::Reset() {
  const int pages = Form31->Twain1->numImages();
  Label9->SetText(IntToStr(pages));
  ComboBox1->SetItemIndex(0);
  ComboBox2->SetItemIndex(5);
  ProgressBar1->SetMin(0);
  // The bar counts pages, not percent, so its position can be set to the page number directly.
  ProgressBar1->SetMax(pages);
  ProgressBar1->SetPosition(0);
  Label7->SetText(u"0%");
  FCreated = false;
}

void TForm153::FormShow(TObject*) { Reset(); }
void TForm153::BitBtn3Click(TObject*) { Reset(); }
void TForm153::BitBtn1Click(TObject*) { Close(); }

void TForm153::FormClose(TObject*, TCloseAction& Action) {
  if (FCreated) return;
  // Any answer but yes sets caNone, which keeps the form open.
  if (Application->MessageBox(u"A PDF dokumentum nem lett létrehozva !!! Biztosan befejezi ?", u"Figyelem:",
                              MB_YESNO | MB_ICONQUESTION) != IDYES)
    Action = caNone;
}

void TForm153::ComboBox1KeyPress(TObject*, char16_t& Key) {
  if (Key == 13) {
    // Enter is swallowed by zeroing the key, and the focus moves on to the next control instead.
    Key = 0;
    SelectNext(ComboBox1, true, true);
  }
}

void TForm153::ComboBox2KeyPress(TObject*, char16_t& Key) {
  if (Key == 13) {
    Key = 0;
    SelectNext(ComboBox2, true, true);
  }
}

void TForm153::BitBtn2Click(TObject*) {
  const String orientation = Trim(ComboBox1->Text());
  const String paper = Trim(ComboBox2->Text());
  if (orientation.empty()) {
    warn(u"Az orientáció nincs megadva !!!");
    return;
  }
  if (paper.empty()) {
    warn(u"A papírméret nincs megadva !!!");
    return;
  }
  // Compared in upper case, so a typed "álló" counts the same as the list's "Álló".
  const String upper = AnsiUpperCase(orientation);
  if (upper != u"ÁLLÓ" && upper != u"FEKVŐ") {
    warn(u"Hibás a dokumentum orientáció adata !!!");
    return;
  }
  TQRPaperSize size;
  if (!QRPaperSizeByName(paper, size)) {
    warn(u"Hibás a dokumentum papír méret adata !!!");
    return;
  }

  // Restores the cursor on each way out of the method, exceptions included.
  struct Cursor {
    Cursor() { Screen->SetCursor(crHourGlass); }
    ~Cursor() { Screen->SetCursor(crDefault); }
  } cursor;
  // The pages are let go however the run ends.
  struct Pages {
    TForm153* f;
    ~Pages() {
      // Runs before the cursor is restored, since it is declared later. Dropping OnNeedData
      // matters because that callback captures this form.
      f->FPages.clear();
      f->FNextPage = 0;
      Form154->QRDBImage1->SetPicture(QImage());
      Form154->QuickRep1->OnNeedData = nullptr;
      Form154->QuickRep1->ClearPages();
    }
  } pages{this};

  TQuickRep& report = *Form154->QuickRep1;
  report.Page().SetOrientation(upper == u"ÁLLÓ" ? poPortrait : poLandscape);
  report.Page().SetPaperSize(size);
  // Must follow the paper and orientation settings, because LayOut computes the band and picture
  // sizes from the resulting page.
  Form154->LayOut();

  TForm31& scanning = *Form31;
  const int count = scanning.Twain1->numImages();
  FPages.clear();
  if (count == 1) {
    // One page: the one the scanning form shows.
    FPages.push_back(scanning.Image1->Picture());
    ProgressBar1->SetPosition(1);
    Label7->SetText(u"100%");
  } else {
    for (int k = 0; k < count; ++k) {
      scanning.Image2->Clear();
      const QImage picture = documents::pictureOfPage(scanning.Twain1->GetImageAsHBitmap(k));
      scanning.Image2->SetPicture(picture);
      FPages.push_back(picture);
      ProgressBar1->SetPosition(k + 1);
      Label7->SetText(IntToStr(ProgressPercent(k + 1, count)) + u"%");
      Label7->Repaint();
      // Lets the window redraw and react between pages, as the loop runs on the user interface
      // thread.
      Application->ProcessMessages();
    }
    scanning.Image2->Clear();
  }

  const TSaveDialog& dialog = *scanning.SaveDialog1;
  String fileName = dialog.FileName;
  // The extension is added only for the PDF filter and only to a name without one: "scan" becomes
  // "scan.pdf", "scan.pdf" stays.
  if (Trim(ExtractFileExt(fileName)).empty() && dialog.FilterIndex == 1 && !Trim(fileName).empty())
    fileName += u".pdf";

  FNextPage = 0;
  // The report asks before each detail band. For three pages it is told yes three times, each time
  // with the next picture in place, and the fourth request ends the document.
  report.OnNeedData = [this](TObject*, bool& MoreData) {
    MoreData = FNextPage < FPages.size();
    if (MoreData) Form154->QRDBImage1->SetPicture(FPages[FNextPage++]);
  };
  TQRPDFDocumentFilter filter(fileName);
  Application->ProcessMessages();
  report.ExportToFilter(filter);

  // Set only after the export returns, so a run that ends in an exception still leaves FormClose
  // asking.
  FCreated = true;
  Screen->SetCursor(crDefault);
  Application->MessageBox(u"PDF dokumentum elkészült !", u"Eljárás:", MB_OK | MB_ICONINFORMATION);
}
