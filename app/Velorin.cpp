// The program: the database folder made current, engine start-up, the fixed tables made in a
// fresh folder, the main window, the forms and report templates, the message loop, engine
// shut-down.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QTimer>
#include <unistd.h>

#include "app/documents/DocumentForms.h"
#include "app/documents/Unit153.h"
#include "app/documents/Unit154.h"
#include "app/documents/Unit30.h"
#include "app/documents/Unit31.h"
#include "app/documents/Unit32.h"
#include "app/documents/Unit66.h"
#include "app/documents/Unit67.h"
#include "app/registration/RegistryBook.h"
#include "app/registration/Unit26.h"
#include "app/registration/Unit27.h"
#include "app/registration/Unit28.h"
#include "app/registration/Unit29.h"
#include "app/registration/Unit33.h"
#include "app/registration/Unit35.h"
#include "app/registration/Unit150.h"
#include "app/registration/Unit57.h"
#include "app/registration/Unit58.h"
#include "app/registration/Unit59.h"
#include "app/registration/Unit60.h"
#include "app/registration/Unit61.h"
#include "app/registration/Unit62.h"
#include "app/shell/AppSchema.h"
#include "app/shell/CommandTable.h"
#include "app/shell/DatabaseFolder.h"
#include "app/shell/MasterDataForm.h"
#include "app/shell/ReportTemplates.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit10.h"
#include "app/shell/Unit11.h"
#include "app/shell/Unit12.h"
#include "app/shell/Unit13.h"
#include "app/shell/Unit15.h"
#include "app/shell/Unit16.h"
#include "app/shell/Unit17.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit34.h"
#include "app/shell/Unit4.h"
#include "app/shell/Unit5.h"
#include "app/shell/Unit6.h"
#include "app/shell/Unit7.h"
#include "app/shell/Unit75.h"
#include "app/shell/Unit8.h"
#include "app/shell/Unit9.h"
#include "app/shell/Unit146.h"
#include "app/shell/Unit147.h"
#include "app/shell/Unit148.h"
#include "app/shell/Unit235.h"
#include "app/shell/Unit237.h"
#include "app/shell/Unit50.h"
#include "app/shell/Unit53.h"
#include "app/shell/Unit56.h"
#include "app/shell/Unit65.h"
#include "app/shell/Unit76.h"
#include "app/shell/Unit77.h"
#include "app/shell/Unit78.h"
#include "app/shell/Unit79.h"
#include "app/shell/Unit80.h"
#include "app/shell/Unit81.h"
#include "app/shell/Unit82.h"
#include "app/shell/Unit83.h"
#include "app/shell/Unit84.h"
#include "app/shell/Unit85.h"
#include "app/shell/Unit86.h"
#include "app/shell/Unit88.h"
#include "app/shell/Unit89.h"
#include "app/shell/Unit90.h"
#include "app/shell/Unit91.h"
#include "app/shell/Unit92.h"
#include "app/shell/Unit93.h"
#include "engine/client/VuvEngine.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace {

// When VELORIN_SHOWN_FD names an open descriptor, the program tells whoever started it what
// it shows, one line each: "box <caption>\t<text>" when a message box appears (a line break
// or backslash in the texts written as \n or \\), and "shown" once the message loop runs with
// the main window shown. A starting program can so be waited for and followed.
int launcherDescriptor() {
  const char* fd = std::getenv("VELORIN_SHOWN_FD");
  if (fd == nullptr || *fd == '\0') return -1;
  return std::atoi(fd);
}

void tellLauncher(const std::string& Line) {
  const int descriptor = launcherDescriptor();
  if (descriptor < 0) return;
  const std::string line = Line + "\n";
  if (::write(descriptor, line.data(), line.size()) < 0) std::perror("VELORIN_SHOWN_FD");
}

void tellShown() { tellLauncher("shown"); }

std::string oneLine(const String& Text) {
  std::string out;
  for (char c : rtl::toUtf8(Text)) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// The program's own message boxes, each told to the launcher before it shows.
class ToldDialogs : public ui::InteractiveDialogs {
 public:
  TModalResult message(const ui::MessageRequest& Request) override {
    tellLauncher("box " + oneLine(Request.Caption) + "\t" + oneLine(Request.Text));
    return InteractiveDialogs::message(Request);
  }
};

// Makes the single instance of a form and offers it to the main window's commands by its
// class name.
template <class T>
void create(T*& Reference, const char16_t* ClassName) {
  Application->CreateForm(Reference);
  CommandTargets().RegisterForm(ClassName, [&Reference]() -> TForm* { return Reference; });
}

// Makes the single instance of a report template, owned by the application; the templates
// are offered to the commands together (RegisterReportTemplates).
template <class T>
void createReport(T*& Reference) {
  Reference = new T(Application.get());
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = DatabaseFolder(argc, argv);
  try {
    EnterDatabaseFolder(folder);
  } catch (Exception& e) {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(e.Message()).c_str());
    return 1;
  }
  client::EngineScope engine;
  try {
    PrepareDatabaseFolder(folder);
  } catch (Exception& e) {
    std::fprintf(stderr, "%s\n", rtl::toUtf8(e.Message()).c_str());
    return 1;
  }
  Application->Initialize();
  Application->SetTitle(u"Velorin");
  static ToldDialogs told;
  if (launcherDescriptor() >= 0) ui::setDialogs(&told);
  // The program's forms and its data module, each made once, in the program's order; the
  // main window first, the data module in its place among the forms.
  Application->CreateForm(Form1);
  create(Form4, u"TForm4");
  create(Form5, u"TForm5");
  create(Form6, u"TForm6");
  create(Form7, u"TForm7");
  create(Form8, u"TForm8");
  create(Form9, u"TForm9");
  create(Form10, u"TForm10");
  create(Form11, u"TForm11");
  create(Form12, u"TForm12");
  create(Form13, u"TForm13");
  create(Form15, u"TForm15");
  create(Form16, u"TForm16");
  create(Form17, u"TForm17");
  create(Form33, u"TForm33");
  Application->CreateForm(DataModule2);
  createReport(QuickReport237);
  createReport(QuickReport235);
  create(Form26, u"TForm26");
  create(Form27, u"TForm27");
  create(Form28, u"TForm28");
  create(Form29, u"TForm29");
  create(Form30, u"TForm30");
  create(Form31, u"TForm31");
  create(Form32, u"TForm32");
  create(Form34, u"TForm34");
  create(Form35, u"TForm35");
  createReport(QuickReport50);
  createReport(QuickReport53);
  createReport(QuickReport56);
  create(Form57, u"TForm57");
  create(Form58, u"TForm58");
  create(Form59, u"TForm59");
  create(Form60, u"TForm60");
  create(Form61, u"TForm61");
  create(Form62, u"TForm62");
  createReport(QuickReport65);
  create(Form66, u"TForm66");
  create(Form67, u"TForm67");
  create(Form75, u"TForm75");
  createReport(QuickReport76);
  createReport(QuickReport77);
  createReport(QuickReport78);
  createReport(QuickReport79);
  createReport(QuickReport80);
  createReport(QuickReport81);
  createReport(QuickReport82);
  createReport(QuickReport83);
  createReport(QuickReport84);
  createReport(QuickReport85);
  createReport(QuickReport86);
  createReport(QuickReport88);
  createReport(QuickReport89);
  createReport(QuickReport90);
  createReport(QuickReport91);
  createReport(QuickReport92);
  createReport(QuickReport93);
  createReport(QuickReport146);
  createReport(QuickReport147);
  createReport(QuickReport148);
  create(Form150, u"TForm150");
  create(Form153, u"TForm153");
  create(Form154, u"TForm154");
  // What the libraries themselves offer the main window's commands.
  RegisterEntryForm();
  RegisterDocumentForms();
  RegisterReportTemplates();
  QTimer::singleShot(0, [] { tellShown(); });
  Application->Run();
  // The tables and the database close before the engine stops.
  delete DataModule2;
  return 0;
}
