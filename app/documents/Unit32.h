#pragma once
// The scanner information form: what the chosen source of the scanning form reports about
// itself (name, units, pixel types, resolutions, page sizes) and every capability it
// supports with its container and values, one line each.

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm32 : public TForm {
 public:
  TListBox* ListBox1;
  TButton* Button1;  // close

  explicit TForm32(TComponent* AOwner = nullptr);
  ~TForm32() override;

  void FormActivate(TObject* Sender);
  void Button1Click(TObject* Sender);
};

// The listing's names: a unit of measure, a pixel type, a page size, and a capability (its
// standard name, or its code in decimal when the standard's table has none).
String UnitName(int Unit);
String PixelTypeName(int PixelType);
String PageSizeName(int PageSize);
String CapabilityText(int Code);

extern TForm32* Form32;
