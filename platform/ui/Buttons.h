#pragma once
// The bitmap button and the speed button.

#include <QIcon>

#include "platform/ui/StdCtrls.h"

class QToolButton;

// A button with an optional picture beside its caption.
class TBitBtn : public TButton {
 public:
  TBitBtn(TComponent* AOwner = nullptr, String AName = {});
  void SetGlyph(const QIcon& Glyph);
};

// A flat button that takes no focus, as in tool bars; with a glyph it shows the
// picture, otherwise its caption. The hint's short part is its tool tip.
class TSpeedButton : public TControl {
 public:
  TSpeedButton(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  void SetGlyph(const QIcon& Glyph);
  void SetFlat(bool Value);
  // Buttons of one GroupIndex (above 0) stay down one at a time.
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value);
  bool Down() const;
  void SetDown(bool Value);
  bool WantsOwnClick() const override { return true; }
  bool ShowsOwnCaption() const override { return true; }
  void Click() override;
  QToolButton* ToolButton() const;

 private:
  int FGroupIndex = 0;
};
