/*
 * Builds the menu and tool bar from the command tables and carries out whatever the user picks.
 * Build must run first: it creates the items, links each to its command and keeps their enabled
 * state in step with the registered targets. A click enters Run, which prepares filters, makes the
 * checks and hands over to Act, and Act either opens the target or passes one of the window's own
 * commands to RunOwn. Changes to a table's filter or a form's caption are held by scope objects,
 * so they are undone on early returns and exceptions too.
 */
#include "app/shell/MainCommands.h"

#include <unistd.h>

#include <QMenu>

#include <system_error>

#include "app/shell/DateTexts.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "engine/client/VuvDataSet.h"
#include "platform/db/DB.h"
#include "platform/shell/Launcher.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"

namespace {

// The data module's table component of that name.
TDataSet* DataModuleTable(const String& Name) {
  // Null covers three cases: no data module yet, no component of that name, or a component that is
  // not a dataset. Table turns it into an exception.
  if (DataModule2 == nullptr) return nullptr;
  return dynamic_cast<TDataSet*>(DataModule2->FindComponent(Name));
}

void Warn(const String& Text, const String& Caption) {
  Application->MessageBox(Text, Caption, MB_OK | MB_ICONEXCLAMATION);
}

// Puts a table's filter text and filtered flag back when the scope ends, whatever happens.
class FilterKeeper {
 public:
  explicit FilterKeeper(TDataSet& Table) : FTable(Table), FText(Table.Filter()), FFiltered(Table.Filtered()) {}
  ~FilterKeeper() {
    try {
      // Filtering is off while the text is swapped, so the old flag goes back last and takes
      // effect with the old text.
      FTable.SetFiltered(false);
      FTable.SetFilter(FText);
      FTable.SetFiltered(FFiltered);
    } catch (...) {
      // The table could not take its old filter back (a closed database); the command's
      // own error is the one the user sees.
    }
  }
  FilterKeeper(const FilterKeeper&) = delete;
  FilterKeeper& operator=(const FilterKeeper&) = delete;

 private:
  TDataSet& FTable;
  String FText;
  bool FFiltered;
};

// Puts a table's filtered flag back when the scope ends.
class FilteredFlagKeeper {
 public:
  explicit FilteredFlagKeeper(TDataSet& Table) : FTable(Table), FFiltered(Table.Filtered()) {}
  ~FilteredFlagKeeper() {
    try {
      // An exception leaving a destructor would end the program, so a failed restore is swallowed
      // here.
      FTable.SetFiltered(FFiltered);
    } catch (...) {
    }
  }
  FilteredFlagKeeper(const FilteredFlagKeeper&) = delete;
  FilteredFlagKeeper& operator=(const FilteredFlagKeeper&) = delete;

 private:
  TDataSet& FTable;
  bool FFiltered;
};

// Puts a form's caption back when the scope ends.
class CaptionKeeper {
 public:
  CaptionKeeper(TForm* Form, String After) : FForm(Form), FAfter(std::move(After)) {}
  ~CaptionKeeper() {
    // The text set here is the one the command supplies, not the caption the form had before. A
    // null form or an empty text leaves everything as it is.
    if (FForm != nullptr && !FAfter.empty()) FForm->SetCaption(FAfter);
  }
  CaptionKeeper(const CaptionKeeper&) = delete;
  CaptionKeeper& operator=(const CaptionKeeper&) = delete;

 private:
  TForm* FForm;
  String FAfter;
};

// Day is a DateText result, digits and dots only, so it needs no quote doubling. Rows whose OK
// field is 'true' are left out.
String DayFilter(const String& Day) { return u"\"DAT\"='" + Day + u"' and OK<>'true'"; }

// Both ends are included. Comparing texts matches date order because both bounds have the fixed
// "YYYY.MM.DD" form.
String RangeFilter(const String& From, const String& To) {
  return u"\"DAT\">='" + From + u"' and \"DAT\"<='" + To + u"' and OK<>'true'";
}

struct DeadlineTexts {
  TOwnCommand View;
  const char16_t* Label;
  const char16_t* Empty;
};

// TextsOf searches this by View, so a new deadline view needs a row here as well as a case in
// DeadlineFilter and in RunOwn; without the row the view throws.
constexpr DeadlineTexts kDeadlineTexts[] = {
    {ocDeadlineToday, u"Mai napra szóló határidő napló bejegyzések száma",
     u"Mai napra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!"},
    {ocDeadlineWeek, u"Erre a hétre szóló határidő napló bejegyzések száma",
     u"Erre a hétre nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!"},
    {ocDeadlineMonth, u"Erre a hónapra szóló határidő napló bejegyzések száma",
     u"Erre a hónapra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!"},
    {ocDeadlineYear, u"Erre az évre szóló határidő napló bejegyzések száma",
     u"Erre az évre nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!"},
    {ocDeadlineOverdue, u"Lejárt határidő napló bejegyzések száma",
     u"Nincs erre az évre bejegyzett, és a mai napig el nem végzett (lejárt) határidő !!!"},
};

const DeadlineTexts& TextsOf(TOwnCommand View) {
  for (const DeadlineTexts& t : kDeadlineTexts)
    if (t.View == View) return t;
  throw Exception(u"Not a deadline view");
}

// The question joins Prefix, the row count and a fixed ending, so Prefix must end in a blank.
// Caption heads both the question and the final message.
struct DeleteAllTexts {
  TOwnCommand Which;
  const char16_t* Table;
  const char16_t* Empty;
  const char16_t* Prefix;
  const char16_t* Caption;
  bool RefreshTwice;
};

constexpr DeleteAllTexts kDeleteAll[] = {
    {ocDeleteAllAddresses, u"tbl_Cimtar", u"Üres a címtár adattábla !!!", u"A címtár adattáblában ",
     u"Címtár adattábla adatainak törlése:", false},
    {ocDeleteAllPartners, u"tbl_T_Partner", u"Üres a partner adattábla !!!", u"A partner adattáblában ",
     u"Partner adattábla adatainak törlése:", true},
    {ocDeleteAllContacts, u"tbl_T_Partner_Ui", u"Üres a partner ügyintéző adattábla !!!",
     u"A partner ügyintéző adattáblában ", u"Partner ügyintéző adattábla adatainak törlése:", true},
};

}  // namespace

// Reads the link to the running executable, which does not depend on the current folder. On
// failure the result is empty, and the manual's path becomes a bare file name.
std::filesystem::path RunningProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

TMainCommands::TMainCommands(TForm1& Form)
    : Tables(DataModuleTable), ProgramFolder(RunningProgramFolder), FForm(Form) {}

// The callback set by Build captures this object, so it must be gone before the object is.
TMainCommands::~TMainCommands() {
  if (CommandTargets().OnChange) CommandTargets().OnChange = nullptr;
}

void TMainCommands::Build() {
  TMenuItem* root = FForm.MainMenu1->Items();
  int number = 0;
  // One counter serves bar menus, submenus and commands alike, so the names run MenuItem1,
  // MenuItem2 and on without repeating.
  auto nextName = [&number] { return u"MenuItem" + IntToStr(++number); };
  std::map<String, String> hints;
  for (const TMenuGroup& group : MenuGroups()) hints[group.Path] = group.Hint;
  // The menus of the bar in their order; submenus where their first command needs them.
  for (const TMenuGroup& group : MenuGroups())
    if (SplitMenuPath(group.Path).size() == 1) FPaths[group.Path] = root->Add(nextName(), group.Path, group.Hint);
  for (const TCommand& command : MenuCommands()) {
    const std::vector<String> parts = SplitMenuPath(command.Path);
    TMenuItem* parent = root;
    String path;
    // Walks every caption but the last, creating submenus not met before. For "A > B > C" it finds
    // A, adds B under A if needed, and leaves C to become the item. A submenu path absent from
    // MenuGroups makes hints.at throw.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      path += (i == 0 ? u"" : u" > ") + parts[i];
      auto found = FPaths.find(path);
      if (found == FPaths.end()) found = FPaths.emplace(path, parent->Add(nextName(), parts[i], hints.at(path))).first;
      parent = found->second;
    }
    TMenuItem* item = parent->Add(nextName(), parts.back(), command.Hint);
    FPaths[command.Path] = item;
    // The map and the click handler keep the address of the table's entry, not a copy, so the
    // command tables must stay unchanged in memory while the window lives.
    FItems[item] = &command;
    item->OnClick = [this, &command](TObject*) { Run(command); };
  }
  for (const TCommand& command : ToolCommands()) {
    TSpeedButton* button = FForm.ToolBar2->Add<TSpeedButton>(command.Button, String());
    button->SetHint(command.Hint);
    // The caption is the part of the hint before the bar: "short|long" gives "short".
    button->SetCaption(GetShortHint(command.Hint));
    button->SetShowHint(true);
    button->OnClick = [this, &command](TObject*) { Run(command); };
    FItems[button] = &command;
    if (command.SeparatorAfter) FForm.ToolBar2->AddSeparator();
  }
  // A menu greys what is missing as it opens.
  for (int i = 0; i < root->Count(); ++i)
    if (QMenu* menu = root->Items(i)->SubMenu()) QObject::connect(menu, &QMenu::aboutToShow, [this] { UpdateStates(); });
  // Targets registered later enable their items at once through this callback; the direct call
  // after it sets the starting state.
  CommandTargets().OnChange = [this] { UpdateStates(); };
  UpdateStates();
}

TMenuItem* TMainCommands::MenuItem(const String& Path) const {
  const auto it = FPaths.find(Path);
  return it == FPaths.end() ? nullptr : it->second;
}

const TCommand* TMainCommands::CommandOf(const TComponent* Item) const {
  const auto it = FItems.find(Item);
  return it == FItems.end() ? nullptr : it->second;
}

// Decides both the greying in UpdateStates and whether Run goes ahead. An own command with an
// empty Target needs no class and is available.
bool TMainCommands::Available(const TCommand& Command) const {
  if (Command.Action == akOwn) {
    // The update request is not part of this program.
    if (Command.Own == ocUpdateRequest) return false;
    return String(Command.Target).empty() || CommandTargets().Has(Command.Target);
  }
  return CommandTargets().Has(Command.Target);
}

void TMainCommands::UpdateStates() {
  // The keys are const pointers so that CommandOf can look up a const component; enabling needs
  // the cast back. Menu items and speed buttons share the one map.
  for (const auto& [item, command] : FItems) {
    const bool enabled = Available(*command);
    if (auto* menuItem = dynamic_cast<TMenuItem*>(const_cast<TComponent*>(item)))
      menuItem->SetEnabled(enabled);
    else if (auto* button = dynamic_cast<TSpeedButton*>(const_cast<TComponent*>(item)))
      button->SetEnabled(enabled);
  }
}

// Callers get a reference and need no null check: an unset lookup function or an unknown name
// raises an exception here.
TDataSet& TMainCommands::Table(const String& Name) {
  TDataSet* table = Tables ? Tables(Name) : nullptr;
  if (table == nullptr) throw Exception(u"Table component " + Name + u" not found");
  return *table;
}

// A book counts as chosen only when all four tables are open; one closed table is enough to
// refuse.
bool TMainCommands::BookChosen() {
  for (const char16_t* name : {u"tbl_Ikt", u"tbl_Ikt_All", u"tbl_Ikt_Ball", u"tbl_Ikt_Tet"})
    if (!Table(name).Active()) return false;
  return true;
}

void TMainCommands::Refuse(const TCommandCheck& Check) { Warn(CheckMessage(Check), CheckCaption(Check)); }

void TMainCommands::Run(const TCommand& Command) {
  if (!Available(Command)) return;
  // The name-day editor and finder see every name day; the flag comes back afterwards.
  std::unique_ptr<FilteredFlagKeeper> nameDays;
  // This pass precedes the checks so that a row count on tbl_Nevnap sees unfiltered rows. The
  // keeper lives until Run returns, thus through the modal form and also when a check refuses.
  for (const TCommandCheck& check : Command.Checks) {
    if (check.Kind == ckNameDayFilterOff) {
      TDataSet& table = Table(u"tbl_Nevnap");
      nameDays = std::make_unique<FilteredFlagKeeper>(table);
      table.SetFiltered(false);
    }
  }
  // A disposal command leaves the normal path here: RunChecks is not called, and RunDisposalList
  // makes its own checks.
  for (const TCommandCheck& check : Command.Checks) {
    if (check.Kind == ckDisposalList) {
      RunDisposalList(Command);
      return;
    }
  }
  if (!RunChecks(Command)) return;
  Act(Command);
}

// Checks run in table order and stop at the first failure, so a ckRefresh must stand before the
// ckRows that relies on its result.
bool TMainCommands::RunChecks(const TCommand& Command) {
  for (const TCommandCheck& check : Command.Checks) {
    bool passed = true;
    switch (check.Kind) {
      case ckRefresh:
        Table(check.Table).Refresh();
        break;
      case ckBook:
        passed = BookChosen();
        break;
      case ckOpenBook:
        passed = !FForm.v_iktklez;
        break;
      case ckRegistrations:
        passed = Table(u"tbl_Ikt").RecordCount() > 0;
        break;
      case ckRegistrationsToChange:
        // Differs from ckRegistrations only for a negative count: -1 would pass here and fail
        // there.
        passed = Table(u"tbl_Ikt").RecordCount() != 0;
        break;
      case ckRows:
        passed = Table(check.Table).RecordCount() > 0;
        break;
      // Run has dealt with these two kinds before the loop starts, so they pass here.
      case ckNameDayFilterOff:
      case ckDisposalList:
        break;
    }
    if (!passed) {
      Refuse(check);
      return false;
    }
  }
  return true;
}

void TMainCommands::RunDisposalList(const TCommand& Command) {
  TDataSet& registrations = Table(u"tbl_Ikt");
  // Saves the filter before anything changes it; each return below, and the report itself, ends
  // with the user's filter back in place.
  FilterKeeper keep(registrations);
  if (!BookChosen()) {
    Refuse(TCommandCheck{ckBook, nullptr, nullptr});
    return;
  }
  registrations.Refresh();
  registrations.SetFilter(u"SVE = True");
  registrations.SetFiltered(true);
  if (registrations.RecordCount() < 1) {
    Warn(u"Nincsenek selejtezettként megjelölt iktatás adatok !!!", u"Figyelem:");
    return;
  }
  // The report runs while the keeper is still in scope, so it reads only the rows with SVE set.
  Act(Command);
}

void TMainCommands::Act(const TCommand& Command) {
  if (Command.Action == akOwn) {
    RunOwn(Command);
    return;
  }
  // Null for a target registered as an action; the caption steps are then skipped and Run performs
  // the action.
  TForm* form = CommandTargets().Form(Command.Target);
  CaptionKeeper keep(form, Command.CaptionAfter);
  if (form != nullptr && !String(Command.Caption).empty()) form->SetCaption(Command.Caption);
  CommandTargets().Run(Command.Target);
}

void TMainCommands::RunOwn(const TCommand& Command) {
  switch (Command.Own) {
    case ocDeadlineToday:
    case ocDeadlineWeek:
    case ocDeadlineMonth:
    case ocDeadlineYear:
    case ocDeadlineOverdue:
      DeadlineView(Command.Own);
      break;
    case ocDeleteAllAddresses:
    case ocDeleteAllPartners:
    case ocDeleteAllContacts:
      DeleteAll(Command.Own);
      break;
    case ocUserManual:
      UserManual();
      break;
    case ocPrinterSetup:
      PrinterSetup();
      break;
    case ocExit:
      ExitQuestion();
      break;
    case ocUpdateRequest:
    case ocNone:
      break;
  }
}

String TMainCommands::DeadlineFilter(TOwnCommand View, TDateTime Today) {
  // Drops the time of day, so 45000.75 becomes 45000 and the day arithmetic below works on whole
  // dates.
  const TDateTime today = static_cast<double>(static_cast<long long>(Today));
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(today, year, month, day);
  const String t = DateText(today);
  switch (View) {
    case ocDeadlineToday:
      return DayFilter(t);
    case ocDeadlineWeek: {
      // Monday is day 1 and Sunday day 7: the range ends on the coming Sunday.
      const int weekDay = (DayOfWeek(today) + 5) % 7 + 1;
      return RangeFilter(t, DateText(today + (7 - weekDay)));
    }
    case ocDeadlineMonth:
      // The last day is the day before the next month's first: from 1 February 2024 the step leads
      // to 1 March, and minus one gives 29 February.
      return RangeFilter(t, DateText(IncMonth(EncodeDate(year, month, 1), 1) - 1));
    case ocDeadlineYear:
      return RangeFilter(t, DateText(EncodeDate(year, 12, 31)));
    case ocDeadlineOverdue:
      return RangeFilter(DateText(EncodeDate(year, 1, 1)), t);
    default:
      throw Exception(u"Not a deadline view");
  }
}

void TMainCommands::DeadlineView(TOwnCommand View, bool Refresh) {
  const DeadlineTexts& texts = TextsOf(View);
  TDataSet& journal = Table(u"tbl_HInaplo");
  if (Refresh) journal.Refresh();
  const String filter = DeadlineFilter(View, Date());
  // Must be created before the new filter is set and must outlive ShowModal, since the list shows
  // the journal through this filter.
  FilterKeeper keep(journal);
  journal.SetFilter(filter);
  journal.SetFiltered(true);
  if (journal.RecordCount() > 0) {
    TForm* list = CommandTargets().Form(u"TForm75");
    if (list == nullptr) throw Exception(u"The list of current tasks is missing");
    if (auto* label = dynamic_cast<TLabel*>(list->FindComponent(u"Label1"))) label->SetCaption(texts.Label);
    list->ShowModal();
  } else {
    Warn(texts.Empty, u"Figyelem:");
  }
}

void TMainCommands::DeleteAll(TOwnCommand Which) {
  const DeleteAllTexts* texts = nullptr;
  for (const DeleteAllTexts& t : kDeleteAll)
    if (t.Which == Which) texts = &t;
  // A command without a row in kDeleteAll does nothing.
  if (texts == nullptr) return;
  TDataSet& table = Table(texts->Table);
  table.Refresh();
  if (table.RecordCount() < 1) {
    Warn(texts->Empty, u"Figyelem:");
    return;
  }
  if (texts->RefreshTwice) table.Refresh();
  const String question =
      texts->Prefix + IntToStr(table.RecordCount()) + u" rekord van.  Biztosan törli az összes adatot ?";
  // Any answer but yes leaves the table untouched; locking and emptying come only after this
  // point.
  if (Application->MessageBox(question, texts->Caption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  auto* vuvTable = dynamic_cast<client::TVuvTable*>(&table);
  if (vuvTable == nullptr) throw Exception(u"Table component " + String(texts->Table) + u" cannot be emptied");
  // The lock is held from before the table closes until it is open again, and it is released on
  // the failure path as well.
  vuvTable->LockTable(client::tltTotalLock);
  try {
    vuvTable->Close();
    vuvTable->EmptyTable();
    vuvTable->Open();
  } catch (...) {
    // A failing unlock must not replace the original exception, which the outer throw passes on.
    try {
      vuvTable->UnlockTable(client::tltTotalLock);
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  vuvTable->UnlockTable(client::tltTotalLock);
  Warn(u"Összes rekord törölve !!!", texts->Caption);
}

void TMainCommands::UserManual() {
  // The manual lies beside the program; the current folder (the database folder) stays.
  const std::filesystem::path manual = ProgramFolder() / std::filesystem::path(u8"Leírás.pdf");
  const int result = shell::openDocument(rtl::fromUtf8(manual.string()));
  if (!shell::succeeded(result))
    Application->MessageBox(u"Leírás.pdf állomány nem található vagy nincs telepítve Acrobat olvasó program !!!",
                            u"Hiba történt:", MB_OK | MB_ICONHAND);
}

void TMainCommands::PrinterSetup() { FForm.PrinterSetupDialog->Execute(); }

// Terminate is called only on yes, and the status text then stays; any other answer clears it.
void TMainCommands::ExitQuestion() {
  FForm.StatusBar1->Panels(0).SetText(u"Program használatának befejezése !");
  if (Application->MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:",
                              MB_YESNO | MB_ICONQUESTION) == IDYES) {
    Application->Terminate();
    return;
  }
  FForm.StatusBar1->Panels(0).SetText(u"");
}
