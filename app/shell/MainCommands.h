#pragma once
// The main window's dispatcher: builds the main menu and the tool bar from the command
// table, runs a command's checks in order (the first failing one shows its message and ends
// the command) and then opens what the command names. It also carries the main window's own
// commands: the deadline views, the delete-all commands, the user manual, printer set-up
// and the exit question.

#include <filesystem>
#include <functional>
#include <map>

#include "app/shell/CommandTable.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

class TForm1;
class TComponent;
class TDataSet;
class TMenuItem;
class TSpeedButton;

class TMainCommands {
 public:
  explicit TMainCommands(TForm1& Form);
  ~TMainCommands();
  TMainCommands(const TMainCommands&) = delete;
  TMainCommands& operator=(const TMainCommands&) = delete;

  // Makes MainMenu1's items and ToolBar2's buttons and wires them to Run.
  void Build();

  // Runs a command: nothing while it is greyed, else its checks and its action.
  void Run(const TCommand& Command);
  // Whether the command can run now (what it opens has been registered).
  bool Available(const TCommand& Command) const;
  // Greys the menu items and buttons whose target is missing, enables the others.
  void UpdateStates();

  // The menu item of a command or submenu path ("Keresés > Iktatás > Cím"), or nullptr.
  TMenuItem* MenuItem(const String& Path) const;
  // The command a menu item or a tool button runs, or nullptr.
  const TCommand* CommandOf(const TComponent* Item) const;

  // The table component of that name; by default the data module's component.
  std::function<TDataSet*(const String& Name)> Tables;
  // The folder the program file lies in; by default found from /proc/self/exe.
  std::function<std::filesystem::path()> ProgramFolder;

  // The deadline views (ocDeadlineToday ... ocDeadlineOverdue). Refresh re-reads the
  // journal first, as the commands do; the start-up view does not.
  void DeadlineView(TOwnCommand View, bool Refresh = true);
  // The filter text of a deadline view for the given day.
  static String DeadlineFilter(TOwnCommand View, TDateTime Today);
  // Deletes every row of the addresses, partners or contact persons after asking.
  void DeleteAll(TOwnCommand Which);
  void UserManual();
  void PrinterSetup();
  void ExitQuestion();

 private:
  void RunOwn(const TCommand& Command);
  bool RunChecks(const TCommand& Command);
  void Act(const TCommand& Command);
  void RunDisposalList(const TCommand& Command);
  bool BookChosen();
  TDataSet& Table(const String& Name);
  static void Refuse(const TCommandCheck& Check);

  TForm1& FForm;
  std::map<const TComponent*, const TCommand*> FItems;
  std::map<String, TMenuItem*> FPaths;
};

// The folder of the running program's file.
std::filesystem::path RunningProgramFolder();
