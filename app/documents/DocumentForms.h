#pragma once
// The documents library's forms as the main window's commands reach them: the scanning form is
// registered under its class name in the command table's targets, so that the menu command and
// the tool button "Archiválás" (and every other caller going through the targets) show it.

// Registers the forms of this library that commands open; call it once the forms exist.
void RegisterDocumentForms();
