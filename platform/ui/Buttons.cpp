/*
 * Puts the bitmap and speed buttons on top of Qt's push button and tool button. A user's click on
 * a speed button travels from the Qt signal through ui::dispatch to Click, which first settles the
 * group's pressed state and then runs the base class's click handling. The pressed state lives in
 * the Qt button itself; only the group number is kept here.
 */
#include "platform/ui/Buttons.h"

#include <QPushButton>
#include <QToolButton>

#include "platform/ui/QtEdge.h"

TBitBtn::TBitBtn(TComponent* AOwner, String AName) : TButton(AOwner, std::move(AName)) {}

void TBitBtn::SetGlyph(const QIcon& Glyph) { Button()->setIcon(Glyph); }

TSpeedButton::TSpeedButton(TComponent* AOwner, String AName)
    : TControl(AOwner, std::move(AName), ui::newWidget<QToolButton>()) {
  ToolButton()->setFocusPolicy(Qt::NoFocus);
  ToolButton()->setAutoRaise(true);
  ToolButton()->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QObject::connect(ToolButton(), &QToolButton::clicked, ToolButton(),
                   [this](bool) { ui::dispatch(this, [this] { Click(); }); });
}

QToolButton* TSpeedButton::ToolButton() const { return static_cast<QToolButton*>(Widget()); }

String TSpeedButton::Caption() const { return ui::fromQ(ToolButton()->text()); }

void TSpeedButton::SetCaption(const String& Value) { ToolButton()->setText(ui::toQ(Value)); }

void TSpeedButton::SetGlyph(const QIcon& Glyph) {
  ToolButton()->setIcon(Glyph);
  // A null icon goes back to text alone. With an icon, the caption decides whether text stands
  // beside it.
  ToolButton()->setToolButtonStyle(Glyph.isNull() ? Qt::ToolButtonTextOnly
                                                  : (Caption().empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon));
}

void TSpeedButton::SetFlat(bool Value) { ToolButton()->setAutoRaise(Value); }

void TSpeedButton::SetGroupIndex(int Value) {
  FGroupIndex = Value;
  // Qt ignores setChecked on a button that isn't checkable, so a button outside a group can't stay
  // down.
  ToolButton()->setCheckable(Value > 0);
}

bool TSpeedButton::Down() const { return ToolButton()->isChecked(); }

void TSpeedButton::SetDown(bool Value) {
  if (FGroupIndex <= 0) return;
  ToolButton()->setChecked(Value);
  if (!Value || Parent() == nullptr) return;
  for (int i = 0; i < Parent()->ControlCount(); ++i) {
    auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
    // Siblings are released directly on the Qt button, not through SetDown. setChecked doesn't
    // emit clicked, so their Click doesn't run.
    if (other != nullptr && other != this && other->FGroupIndex == FGroupIndex) other->ToolButton()->setChecked(false);
  }
}

void TSpeedButton::Click() {
  // Qt has already toggled a checkable button when clicked arrives, so a click on the pressed one
  // would release it. This presses it again, before the handlers can read Down.
  if (FGroupIndex > 0) SetDown(true);
  TControl::Click();
}
