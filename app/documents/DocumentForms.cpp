/*
 * Registers Form31 through a lambda that reads the pointer when called.
 */
#include "app/documents/DocumentForms.h"

#include "app/documents/Unit31.h"
#include "app/shell/CommandTable.h"

void RegisterDocumentForms() {
  CommandTargets().RegisterForm(u"TForm31", [] { return static_cast<TForm*>(Form31); });
}
