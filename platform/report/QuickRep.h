#pragma once
// The band report: a report over a dataset, printed page by page from bands.
//
// A report (TQuickRep) has a page (paper, orientation, margins), a base font and bands:
// a page header, detail bands printed once per record of the report's dataset (once when
// it has none), sub-detail bands printed after each detail for every record of their own
// dataset (a detail dataset that follows the report's, so each master record is followed
// by its own rows), each with an optional heading band before its rows, and a page
// footer at the bottom of the page. Bands are never cut in two: a band that does not fit
// on the rest of the page goes to the next page, after the footer of this one and the
// header of the next; a heading band goes with its first row.
//
// Preparing the report walks the datasets and lays every page out (TQRPreparedPage); the
// preview window, the printer and the export filters paint those pages. The datasets'
// current records are the same afterwards as before.

#include <functional>
#include <memory>
#include <vector>

#include "platform/db/DB.h"
#include "platform/report/QRPage.h"
#include "platform/report/QRPreparedPage.h"
#include "platform/report/QRPrintable.h"

class TQuickRep;
class TQRExportFilter;

enum TQRBandType { rbPageHeader, rbDetail, rbPageFooter, rbSubDetail, rbGroupHeader, rbGroupFooter };

class TQRCustomBand : public TComponent {
 public:
  // The band joins AReport's bands and is owned by it.
  TQRCustomBand(TQuickRep* AReport, TQRBandType AType, const String& AName = {});
  ~TQRCustomBand() override;
  String ClassName() const override { return u"TQRCustomBand"; }

  TQuickRep* Report() const { return FReport; }
  TQRBandType BandType() const { return FBandType; }
  // Height in millimetres; stretching items may make a printed band higher.
  double Height = 10;
  bool Enabled = true;

  int ItemCount() const { return static_cast<int>(FItems.size()); }
  TQRPrintable* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }

  // Lays the band out for the current records: its drawing (band coordinates) and the
  // height it takes.
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const;

 private:
  friend class TQRPrintable;
  TQuickRep* FReport;
  TQRBandType FBandType;
  std::vector<TQRPrintable*> FItems;
};

// A band of any kind: page header, detail, page footer, or the heading band of a
// sub-detail (rbGroupHeader, printed only through its sub-detail).
class TQRBand : public TQRCustomBand {
 public:
  using TQRCustomBand::TQRCustomBand;
  String ClassName() const override { return u"TQRBand"; }
};

// A band printed for every record of its own dataset after each detail of the report.
class TQRSubDetail : public TQRCustomBand {
 public:
  explicit TQRSubDetail(TQuickRep* AReport, const String& AName = {});
  String ClassName() const override { return u"TQRSubDetail"; }
  TDataSet* DataSet = nullptr;
  // Printed before the first row (rbGroupHeader) and after the last one (rbGroupFooter).
  TQRCustomBand* HeaderBand = nullptr;
  TQRCustomBand* FooterBand = nullptr;
  // With no rows the heading and footer bands are still printed.
  bool PrintIfEmpty = true;
};

enum TQuickRepOption { FirstPageHeader, LastPageFooter };
using TQuickRepOptions = rtl::Set<TQuickRepOption>;

class TQuickRep : public TComponent {
 public:
  explicit TQuickRep(TComponent* AOwner = nullptr, const String& AName = {});
  ~TQuickRep() override;
  String ClassName() const override { return u"TQuickRep"; }

  // The dataset whose records the detail bands print; nullptr prints them once.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  TQRPage& Page() { return FPage; }
  const TQRPage& Page() const { return FPage; }
  // Header on the first page and footer on the last one; both by default.
  TQuickRepOptions Options{FirstPageHeader, LastPageFooter};
  // An empty dataset still gives a page with the header and the footer.
  bool PrintIfEmpty = true;
  // A report without a dataset asks for its records here: before each detail the handler
  // puts the record's data into the items and answers whether there is one (MoreData);
  // the first false ends the details. Without a handler the details print once.
  std::function<void(TObject* Sender, bool& MoreData)> OnNeedData;
  TQRFont Font;
  // The title of the preview window and of the printed or exported document.
  String ReportTitle;

  int BandCount() const { return static_cast<int>(FBands.size()); }
  TQRCustomBand* Bands(int Index) const { return FBands.at(static_cast<size_t>(Index)); }

  // Lays the report out into pages (the moment of printing is Now()).
  void Prepare();
  const std::vector<TQRPreparedPage>& PreparedPages() const { return FPages; }
  int PageCount() const { return static_cast<int>(FPages.size()); }
  // Drops the prepared pages.
  void ClearPages() { FPages.clear(); }

  // Prepares the report and shows the print preview modally; the user prints from it.
  void Preview();
  // Prepares the report and prints it on the program's printer.
  void Print();
  // Prepares the report and hands its pages to Filter (the PDF export).
  void ExportToFilter(TQRExportFilter& Filter);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TQRCustomBand;
  class Builder;
  TDataSet* FDataSet = nullptr;
  TQRPage FPage;
  std::vector<TQRCustomBand*> FBands;
  std::vector<TQRPreparedPage> FPages;
};

// Where a report's pages go besides the screen and the printer.
class TQRExportFilter {
 public:
  virtual ~TQRExportFilter() = default;
  virtual void Export(const std::vector<TQRPreparedPage>& Pages, const String& Title) = 0;
};
