/*
 * Fills three in-memory tables in the constructor, links the item and file tables to the
 * registrations through src, and lays out a complete report over them, so a test only picks a
 * Count, adjusts rep or a band and prepares it. The master table drives the detail band, and the
 * two sub-detail bands follow with the linked rows of its current record. Positions and sizes are
 * millimetres on A4 with 10 mm margins, which leaves the width of 190 used below.
 */
#pragma once
// The report most tests print: the program's full registration list over an in-memory
// master/detail set (registrations, their items, their linked files).

#include "platform/report/QuickRep.h"
#include "tests/platform/report/ReportFixture.h"

namespace reptest {

// A registration card report over three tables: registrations, their items and their
// linked files, laid out as the program's full registration list.
struct CardReport {
  // Members are destroyed in reverse order, so rep goes before the tables and src, and ikt, which
  // src points at, goes last.
  dbtest::MemDataSet ikt;
  TDataSource src{nullptr};
  dbtest::MemDataSet tetRows, allRows;
  dbtest::MemDataSet* tet = &tetRows;
  dbtest::MemDataSet* all = &allRows;
  TQuickRep rep;
  TQRBand* header;
  TQRBand* detail;
  TQRSubDetail* items;
  TQRBand* itemsHead;
  TQRSubDetail* files;
  TQRBand* filesHead;
  TQRBand* footer;

  // Registration i (from 1) has i % 5 items and i % 3 files; LEIR grows with i.
  explicit CardReport(int Count) {
    ikt.FieldDefs().Add(u"ISZ", ftString, 20);
    ikt.FieldDefs().Add(u"CIM", ftString, 60);
    ikt.FieldDefs().Add(u"STORNO", ftBoolean);
    ikt.FieldDefs().Add(u"LEIR", ftMemo);
    ikt.Open();
    src.SetDataSet(&ikt);
    tet->FieldDefs().Add(u"ISZ", ftString, 20);
    tet->FieldDefs().Add(u"A", ftString, 40);
    tet->Open();
    all->FieldDefs().Add(u"ISZ", ftString, 20);
    all->FieldDefs().Add(u"FILE", ftString, 40);
    all->Open();
    // Registration 4, for example, gets 4 items, 1 file, a true STORNO and 16 copies of the phrase
    // in LEIR. A Count of 0 leaves all three tables empty.
    for (int i = 1; i <= Count; ++i) {
      String isz = u"ISZ-" + IntToStr(i);
      String leir;
      for (int w = 0; w < i * 4; ++w) leir += u"árvíztűrő tükörfúrógép ";
      ikt.AppendRecord({Variant(isz), Variant(u"Szerződés ő ű " + IntToStr(i)), Variant(i % 2 == 0), Variant(leir)});
      for (int k = 1; k <= i % 5; ++k) tet->AppendRecord({Variant(isz), Variant(u"tétel " + IntToStr(i) + u"/" + IntToStr(k))});
      for (int k = 1; k <= i % 3; ++k) all->AppendRecord({Variant(isz), Variant(u"fájl " + IntToStr(i) + u"/" + IntToStr(k))});
    }
    // The item and file tables follow the registrations on ISZ.
    tet->SetMasterSource(&src);
    tet->SetMasterFields(u"ISZ");
    all->SetMasterSource(&src);
    all->SetMasterFields(u"ISZ");
    ikt.First();

    rep.SetDataSet(&ikt);
    rep.ReportTitle = u"Iktatás adatok listája";
    header = new TQRBand(&rep, rbPageHeader, u"PageHeaderBand1");
    header->Height = 14;
    // The two title labels are the header's Items(0) and Items(1), which the PDF test widens for
    // other paper, so keep them first.
    label(header, u"Iktatás adatok listája", 0, 0, 190)->Alignment = taCenter;
    label(header, u"/Teljes lista/", 0, 6, 190)->Alignment = taCenter;

    detail = new TQRBand(&rep, rbDetail, u"DetailBand1");
    detail->Height = 30;
    label(detail, u"Iktató szám:", 0, 0, 25);
    text(detail, &ikt, u"ISZ", 26, 0, 40);
    label(detail, u"Sztornózva:", 70, 0, 25);
    text(detail, &ikt, u"STORNO", 96, 0, 20);
    label(detail, u"Leírás:", 0, 6, 25);
    auto* leir = new TQRDBRichText(detail, u"QRDBRichText1");
    leir->DataSet = &ikt;
    leir->DataField = u"LEIR";
    leir->Left = 26;
    leir->Top = 6;
    leir->Width = 160;
    // Only the starting height: a longer LEIR grows the band and pushes the CIM row, laid out at
    // 24, further down.
    leir->Height = 5;
    label(detail, u"Cím:", 0, 24, 25);
    text(detail, &ikt, u"CIM", 26, 24, 100);

    itemsHead = new TQRBand(&rep, rbGroupHeader, u"ItemsHeading");
    itemsHead->Height = 12;
    line(itemsHead, 1);
    label(itemsHead, u"Egyéb iktatási tételek", 0, 2, 100);
    label(itemsHead, u"Tétel - A", 0, 7, 40);
    items = new TQRSubDetail(&rep, u"QRSubDetail1");
    items->DataSet = tet;
    // The heading belongs to the sub-detail, so it comes out once per registration, even without
    // items while PrintIfEmpty keeps its default.
    items->HeaderBand = itemsHead;
    items->Height = 6;
    text(items, tet, u"A", 0, 0, 60);

    filesHead = new TQRBand(&rep, rbGroupHeader, u"FilesHeading");
    filesHead->Height = 12;
    line(filesHead, 1);
    label(filesHead, u"Iktatáshoz társított fájlok", 0, 2, 100);
    files = new TQRSubDetail(&rep, u"QRSubDetail2");
    files->DataSet = all;
    files->HeaderBand = filesHead;
    files->Height = 6;
    text(files, all, u"FILE", 0, 0, 60);

    footer = new TQRBand(&rep, rbPageFooter, u"PageFooterBand1");
    footer->Height = 12;
    auto* when = new TQRSysData(footer, u"QRSysData1");
    when->Data = qrsDateTime;
    when->Width = 60;
    label(footer, u"Velorin", 80, 0, 30)->Alignment = taCenter;
    auto* page = new TQRSysData(footer, u"QRSysData2");
    page->Data = qrsPageNumber;
    // The number is right-justified in 160 to 175 and the label starts at 175, so page 3 reads "3.
    // oldal" although the two are separate texts.
    page->Left = 160;
    page->Width = 15;
    page->Alignment = taRightJustify;
    label(footer, u". oldal", 175, 0, 15);
    label(footer, u"- Kelvar - www.kelvar.hu -", 60, 5, 70)->Alignment = taCenter;
  }

  // Returns the new label so that the caller can still set its alignment; the height keeps its
  // default.
  static TQRLabel* label(TQRCustomBand* b, const String& caption, double left, double top, double width) {
    auto* l = new TQRLabel(b);
    l->SetCaption(caption);
    l->Left = left;
    l->Top = top;
    l->Width = width;
    return l;
  }
  static TQRDBText* text(TQRCustomBand* b, TDataSet* ds, const String& field, double left, double top, double width) {
    auto* t = new TQRDBText(b);
    t->DataSet = ds;
    t->DataField = field;
    t->Left = left;
    t->Top = top;
    t->Width = width;
    return t;
  }
  static TQRShape* line(TQRCustomBand* b, double top) {
    auto* s = new TQRShape(b);
    s->Shape = qrsHorLine;
    s->PenStyle = psDash;
    s->Top = top;
    s->Width = 190;
    s->Height = 1;
    return s;
  }
};

}  // namespace reptest
