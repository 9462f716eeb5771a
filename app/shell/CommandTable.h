#pragma once
// The main window's commands as one table: every menu command and tool button with its
// menu path, hint, the checks it runs before acting, and what it opens. The main window
// builds its menu and tool bar from the table and runs every command through it.
//
// What a command opens (a form shown modally, a report previewed) is named by class and
// looked up in TCommandTargets when the command runs: a class registered there, else the form
// or report the program created under the class's name without its "T" (TForm33: the
// application's component "Form33"). A command whose class is neither stays in the menu,
// greyed, with its hint.

#include <functional>
#include <map>
#include <vector>

#include "platform/rtl/SysUtils.h"

class TForm;

// A step a command runs before it acts; the first that fails shows its message and ends it.
enum TCheckKind {
  ckRefresh,                // re-read the table from the database (rows of other workstations count)
  ckBook,                   // a registry book is chosen (its four registration tables are open)
  ckOpenBook,               // the chosen book is not closed
  ckRegistrations,          // tbl_Ikt has more than 0 rows
  ckRegistrationsToChange,  // tbl_Ikt has a row count other than 0
  ckRows,                   // the table has more than 0 rows, else the command's message
  ckNameDayFilterOff,       // tbl_Nevnap unfiltered while the command runs, the flag restored after
  ckDisposalList,           // tbl_Ikt narrowed to disposed rows for the report, the filter restored after
};

struct TCommandCheck {
  TCheckKind Kind;
  const char16_t* Table;    // component name of the data module's table (ckRefresh, ckRows)
  const char16_t* Message;  // ckRows
};

// The message and caption a failing check shows (ckRows: the command's message, "Figyelem:").
String CheckMessage(const TCommandCheck& Check);
String CheckCaption(const TCommandCheck& Check);

enum TActionKind {
  akShow,     // shows the form of class Target modally
  akPreview,  // previews the report of class Target
  akOwn,      // one of the main window's own commands (Own)
};

enum TOwnCommand {
  ocNone,
  ocDeleteAllPartners,
  ocDeleteAllContacts,
  ocDeleteAllAddresses,
  ocDeadlineToday,
  ocDeadlineWeek,
  ocDeadlineMonth,
  ocDeadlineYear,
  ocDeadlineOverdue,
  ocUserManual,
  ocUpdateRequest,
  ocPrinterSetup,
  ocExit,
};

struct TCommand {
  // Menu path, captions joined by " > " (a tool button: the menu command it repeats,
  // empty when it repeats none).
  const char16_t* Path;
  // Menu items: the status-bar text; tool buttons: "short|long".
  const char16_t* Hint;
  std::vector<TCommandCheck> Checks;
  TActionKind Action;
  TOwnCommand Own;
  // The class the command opens (own commands: the class they need, or empty).
  const char16_t* Target;
  // A caption the form gets for this command and the one it gets back afterwards.
  const char16_t* Caption = u"";
  const char16_t* CaptionAfter = u"";
  // Tool buttons: the button's name, and whether a separator follows it.
  const char16_t* Button = u"";
  bool SeparatorAfter = false;
};

// A submenu (or a menu of the bar) with its hint.
struct TMenuGroup {
  const char16_t* Path;
  const char16_t* Hint;
};

// The menus of the bar first, in order, then every submenu.
const std::vector<TMenuGroup>& MenuGroups();
// Every menu command in menu order.
const std::vector<TCommand>& MenuCommands();
// The tool bar's buttons in order.
const std::vector<TCommand>& ToolCommands();
// The menu command of that path, or nullptr.
const TCommand* FindMenuCommand(const String& Path);
// The menu path split into its captions.
std::vector<String> SplitMenuPath(const String& Path);

// The forms and reports the commands open, by class name ("TForm33", "TQuickReport91").
class TCommandTargets {
 public:
  // A form shown modally: the function answers the single instance (nullptr: none yet).
  void RegisterForm(const String& ClassName, std::function<TForm*()> Form);
  // Anything else a command runs for the class (a report's preview).
  void RegisterAction(const String& ClassName, std::function<void()> Action);
  void Unregister(const String& ClassName);
  void Clear();

  // Whether the class is registered or the program has created its instance.
  bool Has(const String& ClassName) const;
  // The registered or created form, or nullptr (none, or registered as an action).
  TForm* Form(const String& ClassName) const;
  // Shows the form modally or runs the action; false when nothing is registered.
  bool Run(const String& ClassName) const;

  // Called after every change, so that a menu can enable what became available.
  std::function<void()> OnChange;

 private:
  struct Target {
    std::function<TForm*()> Form;
    std::function<void()> Action;
  };
  void Changed() const;
  std::map<String, Target> FTargets;
};

// The program's one table of targets.
TCommandTargets& CommandTargets();
