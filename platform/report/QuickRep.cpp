#include "platform/report/QuickRep.h"

#include <algorithm>


// ---------------------------------------------------------------------------------------
// Bands

TQRCustomBand::TQRCustomBand(TQuickRep* AReport, TQRBandType AType, const String& AName)
    : TComponent(AReport), FReport(AReport), FBandType(AType) {
  if (!AName.empty()) SetName(AName);
  FReport->FBands.push_back(this);
}

TQRCustomBand::~TQRCustomBand() {
  // The items leave this band's list as they go, so they go while the list exists.
  DestroyComponents();
  if (FReport != nullptr) {
    auto& bands = FReport->FBands;
    bands.erase(std::remove(bands.begin(), bands.end(), this), bands.end());
    for (TQRCustomBand* b : bands)
      if (auto* sub = dynamic_cast<TQRSubDetail*>(b)) {
        if (sub->HeaderBand == this) sub->HeaderBand = nullptr;
        if (sub->FooterBand == this) sub->FooterBand = nullptr;
      }
  }
}

double TQRCustomBand::Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const {
  // Items under one that grew move down by as much, so that a stretched text never runs
  // over what follows it; the band grows by the largest move.
  std::vector<const TQRPrintable*> order(FItems.begin(), FItems.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const TQRPrintable* a, const TQRPrintable* b) { return a->Top < b->Top; });
  struct Moved {
    double Bottom;  // where the item's frame ended in the design
    double By;      // how far what lies under it moves
  };
  std::vector<Moved> moved;
  double extra = 0;
  for (const TQRPrintable* item : order) {
    double shift = 0;
    for (const Moved& m : moved)
      if (m.Bottom <= item->Top + 1e-6) shift = std::max(shift, m.By);
    size_t first = Out.size();
    double bottom = item->Layout(Context, Out);
    if (shift > 0)
      for (size_t i = first; i < Out.size(); ++i) Out[i].Rect.translate(0, shift);
    if (!item->Enabled) continue;
    double frameBottom = item->Top + item->Height;
    double by = shift + std::max(0.0, bottom - frameBottom);
    if (by > 0) moved.push_back({frameBottom, by});
    extra = std::max(extra, by);
  }
  return Height + extra;
}

TQRSubDetail::TQRSubDetail(TQuickRep* AReport, const String& AName) : TQRCustomBand(AReport, rbSubDetail, AName) {}

// ---------------------------------------------------------------------------------------
// The report

TQuickRep::TQuickRep(TComponent* AOwner, const String& AName) : TComponent(AOwner) {
  if (!AName.empty()) SetName(AName);
}

TQuickRep::~TQuickRep() { DestroyComponents(); }

void TQuickRep::SetDataSet(TDataSet* Value) {
  if (FDataSet == Value) return;
  if (FDataSet != nullptr) FDataSet->RemoveFreeNotification(this);
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->FreeNotification(this);
}

void TQuickRep::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
}

// Lays the pages out: bands go down the page one after another; the page footer sits at
// the bottom of the usable area, and its room is kept free on every page.
class TQuickRep::Builder {
 public:
  explicit Builder(TQuickRep& R) : FRep(R) {
    FContext.PrintTime = Now();
    for (TQRCustomBand* b : R.FBands) {
      if (!b->Enabled) continue;
      switch (b->BandType()) {
        case rbPageHeader: if (FHeader == nullptr) FHeader = b; break;
        case rbPageFooter: if (FFooter == nullptr) FFooter = b; break;
        case rbDetail: FDetails.push_back(b); break;
        case rbSubDetail: FSubs.push_back(static_cast<TQRSubDetail*>(b)); break;
        default: break;
      }
    }
  }

  std::vector<TQRPreparedPage> run() {
    TDataSet* ds = FRep.FDataSet;
    if (ds == nullptr) {
      if (!FRep.OnNeedData) {
        startPage();
        detail();
        endPage(true);
        return std::move(FPages);
      }
      bool more = false;
      FRep.OnNeedData(&FRep, more);
      if (!more && !FRep.PrintIfEmpty) return {};
      startPage();
      while (more) {
        detail();
        more = false;
        FRep.OnNeedData(&FRep, more);
      }
      endPage(true);
      return std::move(FPages);
    }
    ds->CheckActive();
    ds->CheckBrowseMode();
    TBookmark mark = ds->GetBookmark();
    try {
      ds->First();
      if (ds->Eof() && !FRep.PrintIfEmpty) return {};
      startPage();
      while (!ds->Eof()) {
        detail();
        ds->Next();
      }
      endPage(true);
    } catch (...) {
      restore(ds, mark);
      throw;
    }
    restore(ds, mark);
    return std::move(FPages);
  }

 private:
  struct Laid {
    std::vector<TQRDrawOp> Ops;
    double Height = 0;
  };

  static void restore(TDataSet* ds, const TBookmark& mark) {
    if (!mark.empty() && ds->BookmarkValid(mark)) ds->GotoBookmark(mark);
  }

  Laid lay(const TQRCustomBand* b) {
    Laid l;
    l.Height = b->Layout(FContext, l.Ops);
    return l;
  }

  double top() const { return FRep.FPage.TopMargin; }
  double limit() const { return FRep.FPage.Length() - FRep.FPage.BottomMargin - FFooterHeight; }

  void startPage() {
    TQRPreparedPage page;
    page.Size = QSizeF(FRep.FPage.Width(), FRep.FPage.Length());
    FPages.push_back(std::move(page));
    FContext.PageNumber = static_cast<int>(FPages.size());
    FY = top();
    FBodyOnPage = false;
    FFooterHeight = FFooter != nullptr ? lay(FFooter).Height : 0;
    if (FHeader != nullptr && (FPages.size() > 1 || FRep.Options.Contains(FirstPageHeader))) put(lay(FHeader));
  }

  void endPage(bool Last) {
    if (FFooter == nullptr || (Last && !FRep.Options.Contains(LastPageFooter))) return;
    Laid f = lay(FFooter);
    FY = FRep.FPage.Length() - FRep.FPage.BottomMargin - f.Height;
    put(std::move(f));
  }

  void put(Laid l) {
    auto& ops = FPages.back().Ops;
    const double x = FRep.FPage.LeftMargin;
    for (TQRDrawOp& op : l.Ops) {
      op.Rect.translate(x, FY);
      ops.push_back(std::move(op));
    }
    FY += l.Height;
  }

  // Places a body band, moving to a new page first when it (together with KeepWith
  // millimetres of what must follow it) does not fit on the rest of this one.
  void body(Laid l, double KeepWith = 0) {
    if (FBodyOnPage && FY + l.Height + KeepWith > limit() + 1e-6) {
      endPage(false);
      startPage();
    }
    if (FY + l.Height > limit() + 1e-6)
      oversized(std::move(l));
    else
      put(std::move(l));
    FBodyOnPage = true;
  }

  // A band higher than a whole page (a very long description) cannot stay whole; rather
  // than lose its end it goes on over as many pages as it needs, broken between lines.
  void oversized(Laid l) {
    std::vector<TQRDrawOp> rest = std::move(l.Ops);
    double offset = 0;  // the band's height already printed on earlier pages
    for (;;) {
      double cut = offset + (limit() - FY);
      for (const TQRDrawOp& op : rest)
        if (op.Op == TQRDrawOp::Text && op.Rect.top() < cut && op.Rect.bottom() > cut + 1e-6 && op.Rect.top() > offset + 1e-6)
          cut = std::min(cut, op.Rect.top());
      if (cut <= offset + 1e-6) {
        // Header and footer leave no room at all: the rest goes here as it is.
        for (TQRDrawOp& op : rest) op.Rect.translate(0, -offset);
        put({std::move(rest), l.Height - offset});
        return;
      }
      Laid part;
      std::vector<TQRDrawOp> later;
      for (TQRDrawOp& op : rest) {
        if (op.Rect.top() < cut - 1e-6 || op.Rect.top() <= offset + 1e-6) {
          op.Rect.translate(0, -offset);
          part.Ops.push_back(std::move(op));
        } else {
          later.push_back(std::move(op));
        }
      }
      if (later.empty() && offset + (limit() - FY) >= l.Height - 1e-6) {
        part.Height = l.Height - offset;
        put(std::move(part));
        return;
      }
      part.Height = cut - offset;
      put(std::move(part));
      rest = std::move(later);
      offset = cut;
      endPage(false);
      startPage();
    }
  }

  void detail() {
    for (TQRCustomBand* d : FDetails) body(lay(d));
    for (TQRSubDetail* s : FSubs) subDetail(s);
  }

  void subDetail(TQRSubDetail* s) {
    TDataSet* ds = s->DataSet;
    if (ds == nullptr) {
      if (s->HeaderBand != nullptr && s->HeaderBand->Enabled) body(lay(s->HeaderBand));
      body(lay(s));
      if (s->FooterBand != nullptr && s->FooterBand->Enabled) body(lay(s->FooterBand));
      return;
    }
    ds->CheckActive();
    ds->First();
    if (ds->Eof() && !s->PrintIfEmpty) return;
    if (s->HeaderBand != nullptr && s->HeaderBand->Enabled) {
      Laid h = lay(s->HeaderBand);
      // The heading goes with the first row: neither stays alone at a page's end.
      double first = ds->Eof() ? 0 : lay(s).Height;
      body(std::move(h), first);
    }
    while (!ds->Eof()) {
      body(lay(s));
      ds->Next();
    }
    if (s->FooterBand != nullptr && s->FooterBand->Enabled) body(lay(s->FooterBand));
  }

  TQuickRep& FRep;
  TQRLayoutContext FContext;
  TQRCustomBand* FHeader = nullptr;
  TQRCustomBand* FFooter = nullptr;
  std::vector<TQRCustomBand*> FDetails;
  std::vector<TQRSubDetail*> FSubs;
  std::vector<TQRPreparedPage> FPages;
  double FY = 0;
  double FFooterHeight = 0;
  bool FBodyOnPage = false;
};

void TQuickRep::Prepare() {
  FPages.clear();
  FPages = Builder(*this).run();
}

void TQuickRep::Preview() {
  Prepare();
  report::showPreview(FPages, ReportTitle);
}

void TQuickRep::Print() {
  Prepare();
  report::printPages(FPages, ReportTitle);
}

void TQuickRep::ExportToFilter(TQRExportFilter& Filter) {
  Prepare();
  Filter.Export(FPages, ReportTitle);
}
