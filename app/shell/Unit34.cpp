/*
 * Turns the name in a combo box into a form and shows that form modally. One static list supplies
 * both the choices offered and the lookup behind Végrehajt, so a new editor needs just one more
 * row there. Each form is resolved at the click, which lets the forms be created after this one.
 */
#include "app/shell/Unit34.h"

#include "app/shell/CommandTable.h"
#include "app/shell/Unit10.h"
#include "app/shell/Unit11.h"
#include "app/shell/Unit12.h"
#include "app/shell/Unit13.h"
#include "app/shell/Unit15.h"
#include "app/shell/Unit16.h"
#include "app/shell/Unit17.h"
#include "app/shell/Unit4.h"
#include "app/shell/Unit5.h"
#include "app/shell/Unit6.h"
#include "app/shell/Unit7.h"
#include "app/shell/Unit8.h"
#include "app/shell/Unit9.h"

TForm34* Form34 = nullptr;

namespace {

// Form is a function, not a pointer: the list is built once, possibly while Form4 and the others
// are still null, and a stored pointer would stay null.
struct Entry {
  const char16_t* Text;
  std::function<TForm*()> Form;
};

// The form of that class as the main window's commands know it, else the application's form
// of that name (the partner forms are made elsewhere).
TForm* applicationForm(const String& ClassName, const String& Name) {
  if (TForm* form = CommandTargets().Form(ClassName)) return form;
  // The fallback goes by component name and takes the first match; nullptr means neither lookup
  // knew the form.
  for (int i = 0; i < Application->FormCount(); ++i) {
    if (Application->Forms(i)->Name() == Name) return Application->Forms(i);
  }
  return nullptr;
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> list = {
      {u"Típus", [] { return static_cast<TForm*>(Form4); }},
      {u"Irány", [] { return static_cast<TForm*>(Form5); }},
      {u"Érkezés módja", [] { return static_cast<TForm*>(Form6); }},
      {u"Továbbítás módja", [] { return static_cast<TForm*>(Form7); }},
      {u"Helyszín", [] { return static_cast<TForm*>(Form8); }},
      {u"Ügyintéző", [] { return static_cast<TForm*>(Form9); }},
      {u"Státusz", [] { return static_cast<TForm*>(Form10); }},
      {u"Irattári jel", [] { return static_cast<TForm*>(Form11); }},
      {u"Megőrzési idő", [] { return static_cast<TForm*>(Form12); }},
      {u"Ütemezés", [] { return static_cast<TForm*>(Form13); }},
      {u"Települések", [] { return static_cast<TForm*>(Form15); }},
      {u"Országok", [] { return static_cast<TForm*>(Form16); }},
      {u"Névnapok", [] { return static_cast<TForm*>(Form17); }},
      {u"Partner", [] { return applicationForm(u"TForm18", u"Form18"); }},
      {u"Partner ügyintéző", [] { return applicationForm(u"TForm22", u"Form22"); }},
  };
  return list;
}

}  // namespace

TForm34::TForm34(TComponent* AOwner) : TForm(AOwner, u"Form34", u"Törszadatok karbantartása:") {
  SetBorderStyle(bsDialog);
  ComboBox1 = Add<TComboBox>(u"ComboBox1", u"Eljárás");
  ComboBox1->SetHint(u"Végrehajtandó karbantartási eljárás !");
  for (const Entry& e : entries()) ComboBox1->Items().Add(e.Text);
  ComboBox1->SetMaxLength(16);
  // The preset text equals the first entry, so pressing Végrehajt on an untouched form opens
  // Form4.
  ComboBox1->SetText(u"Típus");
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Végrehajt");
  BitBtn2->SetHint(u"Kiválasztott karbantartási eljárás végrehajtása !");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  if (Form34 == nullptr) Form34 = this;
}

void TForm34::BitBtn2Click(TObject*) {
  const String text = ComboBox1->Text();
  for (const Entry& e : entries()) {
    // An empty text or "típus" in lower case matches no entry and ends at the error message.
    if (text != e.Text) continue;
    // A known name whose form has not been made ends without a message; the error box is only for
    // unknown names.
    if (TForm* form = e.Form()) form->ShowModal();
    return;
  }
  Application->MessageBox(u"Hibás (nem létező) eljárás !!!", u"Hiba történt:", MB_OK | MB_ICONSTOP);
}
