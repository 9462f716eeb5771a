// The scanning workstation of the helper process: the scanning and PDF forms on SANE's test
// device, driven a line at a time, so that a test has a second workstation making documents
// beside its own.
//
//   appscanstart            the forms made (an offscreen application in this process)
//   appscanpages N          N pages scanned from the glass; answers "ok <pages in the buffer>"
//   appscanpdf FILE         a PDF of the pages made under FILE; answers "ok <messages shown>"

#include <memory>
#include <sstream>
#include <string>

#include "app/documents/Unit153.h"
#include "app/documents/Unit154.h"
#include "app/documents/Unit31.h"
#include "app/documents/Unit32.h"
#include "platform/ui/Dialogs.h"
#include "tests/engine/tables/helper/HelperCommands.h"

namespace {

struct Workstation {
  std::unique_ptr<ui::ScriptedDialogs> dialogs;
  std::unique_ptr<TForm31> form31;
  std::unique_ptr<TForm32> form32;
  std::unique_ptr<TForm153> form153;
  std::unique_ptr<TForm154> form154;
};

std::unique_ptr<Workstation>& workstation() {
  static std::unique_ptr<Workstation> w;
  return w;
}

std::string scanCommand(const std::string& Command, std::istringstream& In) {
  auto& w = workstation();
  if (Command == "appscanstart") {
    Application->Initialize();
    w = std::make_unique<Workstation>();
    w->dialogs = std::make_unique<ui::ScriptedDialogs>();
    w->form31 = std::make_unique<TForm31>();
    w->form32 = std::make_unique<TForm32>();
    w->form153 = std::make_unique<TForm153>();
    w->form154 = std::make_unique<TForm154>();
    return "ok";
  }
  if (!w) return "err 0 appscanstart first";
  TForm31& f = *w->form31;
  if (Command == "appscanpages") {
    int count = 0;
    In >> count;
    f.FormShow(&f);
    f.ComboBox1->SetItemIndex(0);
    f.ComboBox2->SetText(u"Gray");
    f.ComboBox3->SetText(u"Native");
    f.Edit1->SetText(u"50");
    for (int i = 0; i < count; ++i) f.Button1Click(&f);
    return "ok " + std::to_string(f.Twain1->numImages());
  }
  if (Command == "appscanpdf") {
    std::string file;
    In >> file;
    f.SaveDialog1->FileName = rtl::fromUtf8(file);
    f.SaveDialog1->FilterIndex = 1;
    const size_t before = w->dialogs->messages().size();
    w->form153->FormShow(w->form153.get());
    w->form153->BitBtn2Click(w->form153.get());
    std::string shown;
    for (size_t i = before; i < w->dialogs->messages().size(); ++i)
      shown += (shown.empty() ? "" : "|") + rtl::toUtf8(w->dialogs->messages()[i].Text);
    return "ok " + shown;
  }
  return "err 0 unknown command " + Command;
}

void closeScanning() { workstation().reset(); }

[[maybe_unused]] const bool registered = registerHelperCommands({"appscan", scanCommand, closeScanning});

}  // namespace
