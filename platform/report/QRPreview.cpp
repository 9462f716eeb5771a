/*
 * Shows prepared pages in a window and sends them to the printer. The navigation buttons all end
 * in ShowPage, which settles the page index, renders that page afresh and then updates the buttons
 * from the index. Printing does not use the rendered picture: it paints the drawing steps again at
 * the printer's resolution.
 */
#include "platform/report/QRPreview.h"

#include <QPainter>
#include <QPageLayout>
#include <QPrinter>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtEdge.h"

// Keeps a reference to Pages, so the caller's vector must outlive the window; Title is copied.
TQRPreview::TQRPreview(const std::vector<TQRPreparedPage>& Pages, const String& Title, TComponent* AOwner)
    : TForm(AOwner, u"QRPreview", Title.empty() ? String(u"Nyomtatási kép") : Title), FPages(Pages), FTitle(Title) {
  SetAutoScroll(true);
  SetBorderStyle(bsSizeable);
  ToolBar1 = Add<TToolBar>(u"ToolBar1");
  FirstPageButton = ToolBar1->Add<TSpeedButton>(u"FirstPageButton", u"Első oldal");
  PriorPageButton = ToolBar1->Add<TSpeedButton>(u"PriorPageButton", u"Előző oldal");
  NextPageButton = ToolBar1->Add<TSpeedButton>(u"NextPageButton", u"Következő oldal");
  LastPageButton = ToolBar1->Add<TSpeedButton>(u"LastPageButton", u"Utolsó oldal");
  ToolBar1->AddSeparator();
  PrintButton = ToolBar1->Add<TSpeedButton>(u"PrintButton", u"Nyomtatás");
  CloseButton = ToolBar1->Add<TSpeedButton>(u"CloseButton", u"Bezárás");
  PageLabel = Add<TLabel>(u"PageLabel");
  PageImage = Add<TImage>(u"PageImage");
  PageImage->SetAutoSize(true);
  SetClientWidth(860);
  SetClientHeight(900);

  FirstPageButton->OnClick = [this](TObject*) { ShowPage(0); };
  PriorPageButton->OnClick = [this](TObject*) { ShowPage(FPageIndex - 1); };
  NextPageButton->OnClick = [this](TObject*) { ShowPage(FPageIndex + 1); };
  LastPageButton->OnClick = [this](TObject*) { ShowPage(PageCount() - 1); };
  PrintButton->OnClick = [this](TObject*) { report::printPages(FPages, FTitle); };
  CloseButton->OnClick = [this](TObject*) { Close(); };
  // Comes last because it uses the label, the image and the buttons created above.
  ShowPage(0);
}

void TQRPreview::ShowPage(int Index) {
  if (FPages.empty()) {
    FPageIndex = 0;
    PageLabel->SetCaption(u"Nincs nyomtatandó oldal");
    PageImage->Clear();
    UpdateButtons();
    return;
  }
  // Requests out of range are pulled in, so the button handlers need no checks: with 5 pages, -1
  // shows index 0 and 7 shows index 4.
  FPageIndex = std::clamp(Index, 0, PageCount() - 1);
  PageLabel->SetCaption(Format(u"%d. oldal / %d", {FPageIndex + 1, PageCount()}));
  PageImage->SetPicture(report::renderPage(FPages[static_cast<size_t>(FPageIndex)], PreviewDpi));
  UpdateButtons();
}

void TQRPreview::UpdateButtons() {
  bool notFirst = FPageIndex > 0;
  // With no pages the index is 0 and 0 + 1 < 0 is false, so the forward buttons are disabled as
  // well.
  bool notLast = FPageIndex + 1 < PageCount();
  FirstPageButton->SetEnabled(notFirst);
  PriorPageButton->SetEnabled(notFirst);
  NextPageButton->SetEnabled(notLast);
  LastPageButton->SetEnabled(notLast);
  PrintButton->SetEnabled(!FPages.empty());
}

namespace report {

void showPreview(const std::vector<TQRPreparedPage>& Pages, const String& Title) {
  TQRPreview preview(Pages, Title);
  preview.ShowModal();
}

void printPages(const std::vector<TQRPreparedPage>& Pages, const String& Title) {
  if (Pages.empty()) return;
  QPrinter& printer = ui::printer();
  printer.setDocName(ui::toQ(Title));
  // Drawing steps are measured from the paper's corner, so the painter's origin must lie there and
  // not at the corner of the printable area.
  printer.setFullPage(true);
  printer.setPageLayout(pageLayout(Pages.front()));
  QPainter painter;
  if (!painter.begin(&printer)) throw Exception(u"The printer cannot be used");
  for (size_t i = 0; i < Pages.size(); ++i) {
    if (i > 0) {
      // The layout must be in place before newPage starts the sheet it applies to.
      printer.setPageLayout(pageLayout(Pages[i]));
      printer.newPage();
    }
    paintPage(painter, Pages[i], printer.resolution() / 25.4);
  }
  painter.end();
}

}  // namespace report
