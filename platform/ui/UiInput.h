#pragma once
// Input as the user gives it, for tests and for the program's own automation: keys
// typed one by one into a control, clicks through Qt, and a picture of a window.

#include "platform/ui/Controls.h"

namespace ui {

// Types the text key by key into the control's input widget (non-ASCII included).
void typeText(TControl& Control, const String& Text);
// Presses one key (a Qt key code) with the text it types.
void pressKey(TControl& Control, int QtKey, const String& Text = {});
void pressEnter(TControl& Control);
// Clicks the control with the mouse (through Qt, so the application's exception
// handling applies as for a user's click).
void userClick(TControl& Control);
void userDoubleClick(TControl& Control);
// Saves a picture of the control (a shown form) as a PNG file; false when it cannot.
bool saveScreenshot(TControl& Control, const String& FileName);

}  // namespace ui
