#pragma once
// The print preview: a window that shows the prepared pages one at a time, with buttons
// to go to the first, previous, next and last page, to print, and to close.

#include <vector>

#include "platform/report/QRPreparedPage.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TQRPreview : public TForm {
 public:
  TToolBar* ToolBar1;
  TSpeedButton* FirstPageButton;
  TSpeedButton* PriorPageButton;
  TSpeedButton* NextPageButton;
  TSpeedButton* LastPageButton;
  TSpeedButton* PrintButton;
  TSpeedButton* CloseButton;
  TLabel* PageLabel;
  TImage* PageImage;

  TQRPreview(const std::vector<TQRPreparedPage>& Pages, const String& Title, TComponent* AOwner = nullptr);

  int PageCount() const { return static_cast<int>(FPages.size()); }
  // The page shown, from 0.
  int PageIndex() const { return FPageIndex; }
  void ShowPage(int Index);

  // Screen resolution of the shown page.
  static constexpr double PreviewDpi = 96;

 private:
  void UpdateButtons();
  const std::vector<TQRPreparedPage>& FPages;
  String FTitle;
  int FPageIndex = 0;
};
