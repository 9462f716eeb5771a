/*
 * Lays out printed reports by placing labels, shapes and data-bound items on bands at millimetre
 * positions. Each build function applies the page style, sets the report's data set, then adds the
 * page header, the detail band with its items and, last, the page footer. The cards keep a running
 * y that grows by kLine per printed row, and the detail band's height has to agree with where y
 * ends. Small helpers place single items, so positions and widths are all given by the callers. At
 * the end, finished reports are registered under their class names so that a command can preview
 * them.
 */
#include "app/shell/ReportTemplates.h"

#include "app/shell/Unit146.h"
#include "app/shell/Unit147.h"
#include "app/shell/Unit148.h"
#include "app/shell/Unit235.h"
#include "app/shell/Unit237.h"
#include "app/shell/Unit50.h"
#include "app/shell/Unit53.h"
#include "app/shell/Unit56.h"
#include "app/shell/Unit65.h"
#include "app/shell/Unit76.h"
#include "app/shell/Unit77.h"
#include "app/shell/Unit78.h"
#include "app/shell/Unit79.h"
#include "app/shell/Unit80.h"
#include "app/shell/Unit81.h"
#include "app/shell/Unit82.h"
#include "app/shell/Unit83.h"
#include "app/shell/Unit84.h"
#include "app/shell/Unit85.h"
#include "app/shell/Unit86.h"
#include "app/shell/Unit88.h"
#include "app/shell/Unit89.h"
#include "app/shell/Unit90.h"
#include "app/shell/Unit91.h"
#include "app/shell/Unit92.h"
#include "app/shell/Unit93.h"
#include "app/shell/CommandTable.h"

namespace reports {

const char16_t* const kMakerWebAddress = u"https://www.velorin.hu";

namespace {

// One printed line of the 13-pixel base font, with a little air.
constexpr double kLine = 5;
// The printable width of A4 portrait between 10 mm margins.
constexpr double kWidth = 190;

// Starts from a default TQRFont and not from the report's font, so everything but height and
// weight is that type's default.
TQRFont boldFont(int Height) {
  TQRFont f;
  f.Height = Height;
  f.Bold = true;
  return f;
}

TQRLabel* heading(TQRCustomBand* Band, const String& Caption, double Left, double Top, double Width) {
  TQRLabel* l = addLabel(Band, Caption, Left, Top, Width);
  // Switched off so that the label uses the bold font set next and does not follow its band's
  // font.
  l->ParentFont = false;
  l->Font = boldFont(13);
  return l;
}

// A caption and its field on one line of a card.
void pair(TQRCustomBand* Band, TDataSet* DataSet, const String& Caption, const String& Field, double Left,
          double Top, double CaptionWidth, double FieldWidth) {
  addLabel(Band, Caption, Left, Top, CaptionWidth);
  // The field starts where the caption ends. With Left 125, CaptionWidth 15 and FieldWidth 50 it
  // runs from 140 to 190, exactly the right edge of the printable width.
  addField(Band, DataSet, Field, Left + CaptionWidth, Top, FieldWidth);
}

// Callers whose number of rows varies pass a Height of 0 and set the real height once the last row
// has been placed.
TQRBand* detailBand(TQuickRep& Report, double Height, const String& Name = u"DetailBand1") {
  auto* band = new TQRBand(&Report, rbDetail, Name);
  band->Height = Height;
  return band;
}

}  // namespace

void applyPageStyle(TQuickRep& Report) {
  TQRPage& page = Report.Page();
  page.SetPaperSize(TQRPaperSize::A4);
  page.SetOrientation(poPortrait);
  // These margins and kWidth belong together: A4 is 210 mm wide, and 210 - 10 - 10 gives 190.
  // Changing one without the other moves right-hand items off the printable area or leaves it
  // partly unused.
  page.LeftMargin = page.RightMargin = page.TopMargin = page.BottomMargin = 10;
  page.Columns = 1;
  Report.Options = TQuickRepOptions{FirstPageHeader, LastPageFooter};
  Report.PrintIfEmpty = true;
  // A fresh font first, so no earlier setting such as bold survives; then only the face and the
  // height are changed.
  Report.Font = TQRFont{};
  Report.Font.Name = u"Arial";
  Report.Font.Height = 13;
}

// The title ends at 8 mm (top 1, height 7), so 9 leaves 1 mm below it. A kind line runs from 8 to
// 13, so 15 leaves 2 mm.
double headerBottom(const String& Kind) { return Kind.empty() ? 9 : 15; }

TQRBand* addPageHeader(TQuickRep& Report, const String& Title, const String& Kind) {
  Report.ReportTitle = Title;
  auto* band = new TQRBand(&Report, rbPageHeader, u"PageHeaderBand1");
  // Gives 11 mm without a kind and 17 mm with one. A caller that puts column heads below the
  // titles has to set the height again.
  band->Height = headerBottom(Kind) + 2;
  TQRLabel* title = addLabel(band, Title, 0, 1, kWidth, u"QRLabelTitle");
  title->Alignment = taCenter;
  title->ParentFont = false;
  title->Font = boldFont(16);
  // Replaces the one-line height from addLabel to fit the larger font. The title then ends at 8,
  // where the kind line starts.
  title->Height = 7;
  if (!Kind.empty()) {
    TQRLabel* kind = addLabel(band, Kind, 0, 8, kWidth, u"QRLabelKind");
    kind->Alignment = taCenter;
  }
  return band;
}

TQRBand* addPageFooter(TQuickRep& Report) {
  auto* band = new TQRBand(&Report, rbPageFooter, u"PageFooterBand1");
  // The rows fill the band exactly: the rule at 1, the date, program name and page number from 3,
  // and the maker's line from 8 to 13. Another row needs a taller band.
  band->Height = 13;
  auto* line = new TQRShape(band, u"QRShapeFooter");
  line->Shape = qrsHorLine;
  line->Left = 0;
  line->Top = 1;
  line->Width = kWidth;
  line->Height = 1;
  auto* when = new TQRSysData(band, u"QRSysDataPrinted");
  when->Data = qrsDateTime;
  when->Left = 0;
  when->Top = 3;
  when->Width = 60;
  TQRLabel* program = addLabel(band, u"Velorin", 65, 3, 60, u"QRLabelProgram");
  program->Alignment = taCenter;
  // The page number ends where ". oldal" begins, so the two read as "3. oldal".
  auto* number = new TQRSysData(band, u"QRSysDataPage");
  number->Data = qrsPageNumber;
  number->Alignment = taRightJustify;
  number->Left = 150;
  number->Top = 3;
  number->Width = 25;
  addLabel(band, u". oldal", 175, 3, 15, u"QRLabelPage");
  // The first piece is made a String because two plain character pointers cannot be joined with +.
  // The label spans 45 to 145, so its centre at 95 is the middle of the printable width, as it is
  // for the program name above (65 to 125).
  TQRLabel* maker = addLabel(band, String(u"- Kelvar - ") + kMakerWebAddress + u" -", 45, 8, 100, u"QRLabelMaker");
  maker->Alignment = taCenter;
  return band;
}

// Left and Top are relative to the band. The height is one base-font line; a caller with a larger
// font has to raise it afterwards.
TQRLabel* addLabel(TQRCustomBand* Band, const String& Caption, double Left, double Top, double Width,
                   const String& Name) {
  auto* l = new TQRLabel(Band, Name);
  l->SetCaption(Caption);
  l->Left = Left;
  l->Top = Top;
  l->Width = Width;
  l->Height = kLine;
  return l;
}

namespace {

// A data-bound item of one line's height on the band, reading Field of DataSet.
template <class T>
T* addBound(TQRCustomBand* Band, TDataSet* DataSet, const String& Field, double Left, double Top, double Width,
            const String& Name) {
  // T must be constructible from a band and a name and have these members. The data set is given
  // to each item separately, so items on a sub-detail band can read another table than the
  // report's main one.
  auto* t = new T(Band, Name);
  t->DataSet = DataSet;
  t->DataField = Field;
  t->Left = Left;
  t->Top = Top;
  t->Width = Width;
  t->Height = kLine;
  return t;
}

}  // namespace

TQRDBText* addField(TQRCustomBand* Band, TDataSet* DataSet, const String& Field, double Left, double Top,
                    double Width, const String& Name) {
  return addBound<TQRDBText>(Band, DataSet, Field, Left, Top, Width, Name);
}

TQRDBRichText* addRichText(TQRCustomBand* Band, TDataSet* DataSet, const String& Field, double Left, double Top,
                           double Width, const String& Name) {
  return addBound<TQRDBRichText>(Band, DataSet, Field, Left, Top, Width, Name);
}

TQRShape* addDashedLine(TQRCustomBand* Band, double Top, const String& Name) {
  auto* s = new TQRShape(Band, Name);
  s->Shape = qrsHorLine;
  s->PenStyle = psDash;
  s->Left = 0;
  s->Top = Top;
  s->Width = kWidth;
  // The shape takes up 1 mm below Top, and callers count it in. A line at y + 0.5 ends at y + 1.5,
  // which is why they continue at y + 1.5 or close the band at y + 2.
  s->Height = 1;
  return s;
}

void buildOneFieldList(TQuickRep& Report, TDataSet* DataSet, const String& Title, const String& Field) {
  applyPageStyle(Report);
  Report.SetDataSet(DataSet);
  addPageHeader(Report, Title);
  // The band is exactly one line high, so the records follow each other without a gap.
  TQRBand* detail = detailBand(Report, kLine);
  addField(detail, DataSet, Field, 0, 0, kWidth, u"QRDBText1");
  addPageFooter(Report);
}

void buildTwoColumnList(TQuickRep& Report, TDataSet* DataSet, const String& Title, const String& Field1,
                        const String& Head1, const String& Field2, const String& Head2) {
  applyPageStyle(Report);
  Report.SetDataSet(DataSet);
  TQRBand* header = addPageHeader(Report, Title);
  // The empty kind must match the call to addPageHeader above, which passes none. Both then work
  // with 9 mm, and the heads start just below the title.
  const double heads = headerBottom({});
  heading(header, Head1, 0, heads, 60);
  heading(header, Head2, 70, heads, 40);
  // Replaces the 11 mm set by addPageHeader: heads from 9 to 14 plus 1 mm makes 15. Without this
  // the heads would reach below the band.
  header->Height = heads + kLine + 1;
  TQRBand* detail = detailBand(Report, kLine);
  // Left and width repeat those of the heads (0 and 60, then 70 and 40), so a column has to be
  // moved in both places.
  addField(detail, DataSet, Field1, 0, 0, 60, u"QRDBText1");
  addField(detail, DataSet, Field2, 70, 0, 40, u"QRDBText2");
  addPageFooter(Report);
}

void buildPartnerCard(TQuickRep& Report, TDataSet* DataSet, const String& Title) {
  applyPageStyle(Report);
  Report.SetDataSet(DataSet);
  addPageHeader(Report, Title);
  // Nine rows, worked out beforehand: eight steps of 5 put the description at 40, it ends at 45,
  // the dashed line sits at 46 and the band ends at 48. Adding a row means raising the 9.
  TQRBand* d = detailBand(Report, 9 * kLine + 3);
  double y = 0;
  pair(d, DataSet, u"Név:", u"NEV", 0, y, 22, 100);
  pair(d, DataSet, u"Típus:", u"PTIP", 125, y, 15, 50);
  y += kLine;
  pair(d, DataSet, u"Orsz. kód:", u"OKOD", 0, y, 22, 15);
  pair(d, DataSet, u"Ország", u"OMEGN", 40, y, 16, 70);
  pair(d, DataSet, u"Orsz. jel:", u"OJEL", 130, y, 18, 15);
  y += kLine;
  pair(d, DataSet, u"Külf.-i cím:", u"KCIM", 0, y, 22, 168);
  y += kLine;
  pair(d, DataSet, u"Ir. szám::", u"IRSZ", 0, y, 22, 15);
  pair(d, DataSet, u"Település:", u"TELEP", 40, y, 20, 90);
  y += kLine;
  pair(d, DataSet, u"Utca:", u"UTCA", 0, y, 22, 80);
  pair(d, DataSet, u"Ház szám:", u"HAZSZ", 105, y, 20, 30);
  y += kLine;
  pair(d, DataSet, u"Telefon:", u"TEL", 0, y, 22, 40);
  pair(d, DataSet, u"Fax:", u"FAX", 65, y, 10, 40);
  pair(d, DataSet, u"Mobil t.:", u"MTEL", 120, y, 18, 40);
  y += kLine;
  pair(d, DataSet, u"E-mail:", u"EMAIL", 0, y, 22, 168);
  y += kLine;
  pair(d, DataSet, u"Internet:", u"INTERNET", 0, y, 22, 168);
  y += kLine;
  addLabel(d, u"Leírás:", 0, y, 22);
  addRichText(d, DataSet, u"LEIR", 22, y, 168, u"QRDBRichText1");
  addDashedLine(d, y + kLine + 1);
  addPageFooter(Report);
}

void buildContactCard(TQuickRep& Report, TDataSet* DataSet, const String& Title, bool RecordVariant,
                      TQRLabel** NameDayMeaning) {
  applyPageStyle(Report);
  Report.SetDataSet(DataSet);
  addPageHeader(Report, Title);
  // The two variants differ in their number of rows, so the height is set at the end from the
  // final y.
  TQRBand* d = detailBand(Report, 0);
  double y = 0;
  pair(d, DataSet, u"Név:", u"NEV", 0, y, 22, 100);
  if (!RecordVariant) pair(d, DataSet, u"Névnap:", u"NEVN", 125, y, 18, 20);
  y += kLine;
  if (RecordVariant) {
    addDashedLine(d, y + 0.5, u"QRShape1");
    // Steps over the dashed line: it starts 0.5 below the previous row and is 1 mm high. The
    // second line below is passed in the same way.
    y += 1.5;
    pair(d, DataSet, u"Utónév:", u"KNEV", 0, y, 22, 60);
    pair(d, DataSet, u"Névnap:", u"NEVN", 85, y, 18, 20);
    y += kLine;
    TQRLabel* meaning = addLabel(d, {}, 22, y, 168, u"QRLabel21");
    // Written in the record variant only. In the list variant the caller's pointer keeps its old
    // value, so it should be initialised before the call.
    if (NameDayMeaning != nullptr) *NameDayMeaning = meaning;
    y += kLine;
    addDashedLine(d, y + 0.5, u"QRShape2");
    y += 1.5;
  }
  pair(d, DataSet, u"Partner:", u"PARTNER", 0, y, 22, 168);
  y += kLine;
  pair(d, DataSet, u"Beosztás:", u"BEOSZT", 0, y, 22, 40);
  pair(d, DataSet, u"Osztály:", u"OSZT", 65, y, 16, 50);
  pair(d, DataSet, u"Iroda:", u"IRODA", 135, y, 14, 40);
  y += kLine;
  pair(d, DataSet, u"Felettes:", u"FELETTES", 0, y, 22, 168);
  y += kLine;
  pair(d, DataSet, u"Titkár:", u"TITKAR", 0, y, 22, 168);
  y += kLine;
  pair(d, DataSet, u"Telefon:", u"TEL", 0, y, 22, 40);
  pair(d, DataSet, u"Fax:", u"FAX", 65, y, 10, 40);
  pair(d, DataSet, u"Mobil t.:", u"MTEL", 120, y, 18, 40);
  y += kLine;
  pair(d, DataSet, u"E-mail:", u"EMAIL", 0, y, 22, 168);
  y += kLine;
  pair(d, DataSet, u"Internet:", u"INTERNET", 0, y, 22, 168);
  y += kLine;
  addLabel(d, u"Leírás:", 0, y, 22);
  addRichText(d, DataSet, u"MEGJ", 22, y, 168, u"QRDBRichText1");
  addDashedLine(d, y + kLine + 1);
  // In the list variant y ends at 40, giving a height of 48. The record variant's extra block adds
  // 1.5 + 5 + 5 + 1.5 = 13, giving 61.
  d->Height = y + kLine + 3;
  addPageFooter(Report);
}

void buildBookCard(TQuickRep& Report, TDataSet* DataSet, const String& Title, const String& ClosingCaption) {
  applyPageStyle(Report);
  Report.SetDataSet(DataSet);
  addPageHeader(Report, Title);
  // Five rows and 3 mm for the dashed line make 28: the description ends at 25 and the line is at
  // 26.
  TQRBand* d = detailBand(Report, 5 * kLine + 3);
  double y = 0;
  pair(d, DataSet, u"Azonosító:", u"AZ", 0, y, 38, 60);
  y += kLine;
  pair(d, DataSet, u"Előtag:", u"ELOT", 0, y, 38, 20);
  pair(d, DataSet, u"Utótag:", u"UTOT", 70, y, 16, 20);
  y += kLine;
  pair(d, DataSet, u"Utolsó főszám:", u"UTFOSZ", 0, y, 38, 25);
  pair(d, DataSet, u"Lezárva:", u"LEZVA", 70, y, 16, 20);
  y += kLine;
  pair(d, DataSet, u"Létrehozás dátuma:", u"LETRH", 0, y, 38, 30);
  // The caption comes from the caller, so it gets 32 mm instead of the 16 used in the rows above.
  // The date therefore starts at 102 and not at 86.
  pair(d, DataSet, ClosingCaption, u"LEZVAD", 70, y, 32, 30);
  y += kLine;
  addLabel(d, u"Leírás:", 0, y, 38);
  addRichText(d, DataSet, u"LEIR", 38, y, 152, u"QRDBRichText1");
  addDashedLine(d, y + kLine + 1);
  addPageFooter(Report);
}

TJournalCardItems buildJournalCard(TQuickRep& Report, const String& Title) {
  applyPageStyle(Report);
  Report.SetDataSet(nullptr);
  addPageHeader(Report, Title);
  // Five label rows and the memo make 30 mm, plus 1 mm of air. This card has no dashed line at its
  // end.
  TQRBand* d = detailBand(Report, 6 * kLine + 1);
  TJournalCardItems items;
  double y = 0;
  // The three arrays are read with the same index: i = 3 takes the fourth caption, items.Number
  // and the name QRLabel10. A new row needs an entry in each array, a higher loop limit and a
  // taller band.
  const char16_t* captions[] = {u"Dátum:", u"Időpont:", u"OK:", u"Iktató szám::", u"Szöveg:"};
  // Holds the addresses of the struct's members, so the loop can store each new label directly in
  // the result.
  TQRLabel** labels[] = {&items.Date, &items.Time, &items.Done, &items.Number, &items.Text};
  const char16_t* names[] = {u"QRLabel5", u"QRLabel6", u"QRLabel8", u"QRLabel10", u"QRLabel14"};
  for (int i = 0; i < 5; ++i) {
    addLabel(d, captions[i], 0, y, 28);
    *labels[i] = addLabel(d, {}, 28, y, 162, names[i]);
    y += kLine;
  }
  addLabel(d, u"Leírás:", 0, y, 28);
  items.Description = new TQRMemo(d, u"QRMemo1");
  items.Description->Left = 28;
  items.Description->Top = y;
  items.Description->Width = 162;
  items.Description->Height = kLine;
  // The memo starts at one line and grows when its text is longer; without this, longer text would
  // be cut off.
  items.Description->AutoStretch = true;
  addPageFooter(Report);
  return items;
}

void buildAddressCard(TQuickRep& Report, TDataSet* DataSet, const String& Title, bool ListVariant) {
  applyPageStyle(Report);
  Report.SetDataSet(DataSet);
  addPageHeader(Report, Title);
  TQRBand* d = detailBand(Report, 0);
  double y = 0;
  if (ListVariant) {
    pair(d, DataSet, u"Név:", u"NEV", 0, y, 20, 170);
    y += kLine;
    pair(d, DataSet, u"Típus:", u"TIP", 0, y, 20, 40);
    // The row is filled to the edge: the postcode ends at 65 + 18 + 15 = 98, the town starts at
    // 100 and ends at 190.
    pair(d, DataSet, u"Ir. szám:", u"IRSZ", 65, y, 18, 15);
    pair(d, DataSet, u"Település:", u"TELEP", 100, y, 20, 70);
    y += kLine;
    pair(d, DataSet, u"Utca:", u"UTCA", 0, y, 20, 80);
    pair(d, DataSet, u"Ház szám:", u"HAZSZ", 105, y, 20, 30);
    y += kLine;
    pair(d, DataSet, u"Telefon:", u"TEL", 0, y, 20, 40);
    pair(d, DataSet, u"Fax:", u"FAX", 65, y, 10, 40);
    y += kLine;
    pair(d, DataSet, u"E-mail:", u"EMAIL", 0, y, 20, 170);
    y += kLine;
    pair(d, DataSet, u"Internet:", u"WWW", 0, y, 20, 170);
    y += kLine;
  } else {
    const char16_t* captions[] = {u"Név:",    u"Típus:",  u"Ir. szám:", u"Település:", u"Utca:",
                                  u"Ház szám:", u"Telefon:", u"Fax:",      u"E-mail:",    u"Internet:"};
    // Same order as the captions, since both are read by index: i = 2 prints the postcode caption
    // with IRSZ at y = 10. The loop limit of 10 must follow the length of both arrays.
    const char16_t* fields[] = {u"NEV", u"TIP", u"IRSZ", u"TELEP", u"UTCA", u"HAZSZ", u"TEL", u"FAX", u"EMAIL", u"WWW"};
    for (int i = 0; i < 10; ++i) {
      pair(d, DataSet, captions[i], fields[i], 0, y, 22, 168);
      y += kLine;
    }
  }
  addDashedLine(d, y + 0.5);
  // The list variant has six rows, so y is 30 and the band 32 mm. The record variant has ten rows,
  // giving 50 and 52.
  d->Height = y + 2;
  addPageFooter(Report);
}

void buildRegistrationCard(TQuickRep& Report, TDataModule2& Module, TRegistrationCardLevel Level,
                           const String& Title, const String& Kind) {
  // The table pointers are read from Module while the card is being built, here and in the
  // sub-details, so they must be set before this call.
  TDataSet* ikt = Module.tbl_Ikt;
  applyPageStyle(Report);
  Report.SetDataSet(ikt);
  addPageHeader(Report, Title, Kind);

  // The height depends on the level and is set below, in the simple branch or after the
  // description.
  TQRBand* d = detailBand(Report, 0);
  double y = 0;
  // row 1
  pair(d, ikt, u"Iktató szám:", u"ISZ", 0, y, 22, 40);
  pair(d, ikt, u"Sztornózva:", u"STORNO", 66, y, 20, 20);
  pair(d, ikt, u"Selejtezve:", u"SVE", 110, y, 20, 20);
  y += kLine;
  // row 2
  pair(d, ikt, u"Cím:", u"CIM", 0, y, 22, 100);
  pair(d, ikt, u"Hiv.-i szám:", u"HIVSZ", 125, y, 22, 43);
  y += kLine;
  // row 3
  pair(d, ikt, u"Partner:", u"PARTNER", 0, y, 22, 80);
  pair(d, ikt, u"Partner ü.i.:", u"PARTNERUI", 105, y, 22, 63);
  y += kLine;
  // row 4
  pair(d, ikt, u"Típus:", u"TIP", 0, y, 12, 34);
  pair(d, ikt, u"Irány:", u"IRANY", 48, y, 12, 26);
  pair(d, ikt, u"Érk. dátuma:", u"ERKDAT", 88, y, 22, 22);
  pair(d, ikt, u"Érk. módja:", u"ERKMOD", 134, y, 20, 36);
  y += kLine;
  // row 5
  pair(d, ikt, u"Irattári jel:", u"IRJEL", 0, y, 22, 60);
  y += kLine;
  // rows 6 to 8
  addLabel(d, u"Tárgy:", 0, y, 22);
  addLabel(d, u"Kapja még:", 105, y, 20);
  const char16_t* subjects[] = {u"TARGYA", u"TARGYB", u"TARGYC"};
  const char16_t* copies[] = {u"KMEGA", u"KMEGB", u"KMEGC"};
  // The two captions stand beside the first of three rows; the loop fills both columns downwards.
  // The subjects end at 102, left of the second caption at 105, and the copies run from 125 to
  // 190.
  for (int i = 0; i < 3; ++i) {
    addField(d, ikt, subjects[i], 22, y, 80);
    addField(d, ikt, copies[i], 125, y, 65);
    y += kLine;
  }
  // row 9
  pair(d, ikt, u"Keresőszó:", u"KSZO", 0, y, 20, 46);
  pair(d, ikt, u"Helysz.:", u"HELYSZ", 68, y, 16, 40);
  pair(d, ikt, u"Ügyint.:", u"UINT", 126, y, 16, 48);
  y += kLine;
  // row 10
  pair(d, ikt, u"Előirat:", u"ELOIR", 0, y, 20, 46);
  pair(d, ikt, u"Státusz:", u"STATUSZ", 68, y, 16, 40);
  pair(d, ikt, u"Megőrz.-i idő:", u"MIDO", 126, y, 26, 38);
  y += kLine;
  // row 11
  pair(d, ikt, u"Irattárba ad. dát.:", u"IRLEAD", 0, y, 32, 34);
  pair(d, ikt, u"Ütemezés:", u"UTEM", 68, y, 18, 38);
  pair(d, ikt, u"Határidő:", u"HIDO", 126, y, 18, 46);
  y += kLine;
  // row 12
  pair(d, ikt, u"Tov. módja:", u"TOVMOD", 0, y, 22, 44);
  pair(d, ikt, u"Tov. dátuma:", u"TOVDAT", 68, y, 22, 30);
  y += kLine;
  // row 13
  addLabel(d, u"Dosszié(k):", 0, y, 22);
  // Three equal columns with 3 mm between them: 22 to 76, 79 to 133 and 136 to 190.
  addField(d, ikt, u"DOSSZA", 22, y, 54);
  addField(d, ikt, u"DOSSZB", 79, y, 54);
  addField(d, ikt, u"DOSSZC", 136, y, 54);
  y += kLine;

  // The thirteen rows leave y at 65, so the dashed line is at 65.5 and the band is 67 mm high.
  // This branch adds the page footer itself because it returns before the shared call at the end.
  if (Level == rlSimple) {
    addDashedLine(d, y + 0.5);
    d->Height = y + 2;
    addPageFooter(Report);
    return;
  }

  // The description, then the items of the registration under their heading.
  addLabel(d, u"Leírás:", 0, y, 22);
  addRichText(d, ikt, u"LEIR", 22, y, 168, u"QRDBRichText1");
  y += kLine;
  // No dashed line closes the band here, because the items heading that follows begins with its
  // own.
  d->Height = y + 1;

  auto* itemsHead = new TQRBand(&Report, rbGroupHeader, u"QRBandItemsHeading");
  addDashedLine(itemsHead, 0.5);
  heading(itemsHead, u"Egyéb iktatási tételek", 0, 2, kWidth);
  heading(itemsHead, u"Tétel - A", 0, 2 + kLine, 45);
  heading(itemsHead, u"Tétel - B", 47.5, 2 + kLine, 45);
  heading(itemsHead, u"Tétel - C", 95, 2 + kLine, 45);
  heading(itemsHead, u"Tétel - D", 142.5, 2 + kLine, 45);
  // The title takes 2 to 7 and the column heads 7 to 12. The columns are 45 wide and start 47.5
  // apart, so the last one ends at 187.5.
  itemsHead->Height = 2 + 2 * kLine;
  auto* items = new TQRSubDetail(&Report, u"QRSubDetailItems");
  // The sub-detail walks through its own table. No filter is set here, so which rows print under a
  // registration depends on how the data module links the two tables.
  items->DataSet = Module.tbl_Ikt_Tet;
  // Ties the heading to this sub-detail, so that it is printed ahead of these rows.
  items->HeaderBand = itemsHead;
  items->Height = kLine;
  addField(items, Module.tbl_Ikt_Tet, u"A", 0, 0, 45);
  addField(items, Module.tbl_Ikt_Tet, u"B", 47.5, 0, 45);
  addField(items, Module.tbl_Ikt_Tet, u"C", 95, 0, 45);
  addField(items, Module.tbl_Ikt_Tet, u"D", 142.5, 0, 45);

  // The medium level skips both file sections and goes straight to the page footer.
  if (Level == rlFull) {
    auto* linkedHead = new TQRBand(&Report, rbGroupHeader, u"QRBandLinkedHeading");
    addDashedLine(linkedHead, 0.5);
    heading(linkedHead, u"Iktatáshoz társított fájlok", 0, 2, kWidth);
    heading(linkedHead, u"Fájl", 0, 2 + kLine, 60);
    heading(linkedHead, u"Elérési út", 62, 2 + kLine, 128);
    heading(linkedHead, u"Fájl típus", 0, 2 + 2 * kLine, 40);
    heading(linkedHead, u"Fájl méret", 42, 2 + 2 * kLine, 30);
    heading(linkedHead, u"Lemez név", 74, 2 + 2 * kLine, 60);
    heading(linkedHead, u"Ut. mód. dátuma", 136, 2 + 2 * kLine, 54);
    // One title row and two rows of heads, as each linked file is printed on two lines: 2 + 15 =
    // 17.
    linkedHead->Height = 2 + 3 * kLine;
    auto* linked = new TQRSubDetail(&Report, u"QRSubDetailLinked");
    linked->DataSet = Module.tbl_Ikt_All;
    linked->HeaderBand = linkedHead;
    // Two lines and 1 mm of air between files. The fields at 0 and kLine stand in the same columns
    // as the two rows of heads, so both have to be changed together.
    linked->Height = 2 * kLine + 1;
    addField(linked, Module.tbl_Ikt_All, u"FILE", 0, 0, 60);
    addField(linked, Module.tbl_Ikt_All, u"ELUT", 62, 0, 128);
    addField(linked, Module.tbl_Ikt_All, u"FTIP", 0, kLine, 40);
    addField(linked, Module.tbl_Ikt_All, u"FSIZE", 42, kLine, 30);
    addField(linked, Module.tbl_Ikt_All, u"DNAME", 74, kLine, 60);
    addField(linked, Module.tbl_Ikt_All, u"UTMDAT", 136, kLine, 54);

    auto* storedHead = new TQRBand(&Report, rbGroupHeader, u"QRBandStoredHeading");
    addDashedLine(storedHead, 0.5);
    heading(storedHead, u"Belső adatállományban tárolt fájlok", 0, 2, kWidth);
    heading(storedHead, u"Fájl", 0, 2 + kLine, 60);
    heading(storedHead, u"Fájl típus", 62, 2 + kLine, 40);
    heading(storedHead, u"Fájl méret", 104, 2 + kLine, 30);
    storedHead->Height = 2 + 2 * kLine;
    auto* stored = new TQRSubDetail(&Report, u"QRSubDetailStored");
    stored->DataSet = Module.tbl_Ikt_Ball;
    stored->HeaderBand = storedHead;
    // Stored files have no path field here, so one line is enough for each.
    stored->Height = kLine;
    addField(stored, Module.tbl_Ikt_Ball, u"FILE", 0, 0, 60);
    addField(stored, Module.tbl_Ikt_Ball, u"FTIP", 62, 0, 40);
    addField(stored, Module.tbl_Ikt_Ball, u"FSIZE", 104, 0, 30);
  }
  addPageFooter(Report);
}

}  // namespace reports

namespace {

template <class T>
void offer(T*& Reference, const char16_t* ClassName) {
  // A report that has not been made yet is not registered at all, and its command stays without a
  // target. Registration therefore has to come after the reports are created.
  if (Reference == nullptr) return;
  // Capturing Reference by reference binds to the caller's pointer variable, not to a local of
  // this function, so the action stays valid after the return and sees later changes. It must be
  // given a variable that lives as long as the registered action.
  CommandTargets().RegisterAction(ClassName, [&Reference] {
    // Checked again when the command runs, since the pointer may have been cleared after
    // registration; the command then does nothing.
    if (Reference != nullptr) Reference->Preview();
  });
}

}  // namespace

// The class name is plain text that the compiler cannot compare with the pointer beside it, so
// each pair has to be kept in step by hand. A new report needs its include above and a line here.
void RegisterReportTemplates() {
  offer(QuickReport50, u"TQuickReport50");
  offer(QuickReport53, u"TQuickReport53");
  offer(QuickReport56, u"TQuickReport56");
  offer(QuickReport65, u"TQuickReport65");
  offer(QuickReport76, u"TQuickReport76");
  offer(QuickReport77, u"TQuickReport77");
  offer(QuickReport78, u"TQuickReport78");
  offer(QuickReport79, u"TQuickReport79");
  offer(QuickReport80, u"TQuickReport80");
  offer(QuickReport81, u"TQuickReport81");
  offer(QuickReport82, u"TQuickReport82");
  offer(QuickReport83, u"TQuickReport83");
  offer(QuickReport84, u"TQuickReport84");
  offer(QuickReport85, u"TQuickReport85");
  offer(QuickReport86, u"TQuickReport86");
  offer(QuickReport88, u"TQuickReport88");
  offer(QuickReport89, u"TQuickReport89");
  offer(QuickReport90, u"TQuickReport90");
  offer(QuickReport91, u"TQuickReport91");
  offer(QuickReport92, u"TQuickReport92");
  offer(QuickReport93, u"TQuickReport93");
  offer(QuickReport146, u"TQuickReport146");
  offer(QuickReport147, u"TQuickReport147");
  offer(QuickReport148, u"TQuickReport148");
  offer(QuickReport235, u"TQuickReport235");
  offer(QuickReport237, u"TQuickReport237");
}
