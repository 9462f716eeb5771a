// The program: the database folder made current, engine start-up, the fixed tables made in a
// fresh folder, the main window and the message loop, engine shut-down.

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
#include "app/shell/AppSchema.h"
#include "app/shell/DatabaseFolder.h"
#include "app/shell/MasterDataForm.h"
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
#include "engine/client/VuvEngine.h"
#include "platform/ui/Forms.h"

namespace {

// When VELORIN_SHOWN_FD names an open descriptor, the line "shown" is written to it once the
// message loop runs with the main window shown: a starting program can be waited for.
void tellShown() {
  const char* fd = std::getenv("VELORIN_SHOWN_FD");
  if (fd == nullptr || *fd == '\0') return;
  const int descriptor = std::atoi(fd);
  static const char kLine[] = "shown\n";
  if (::write(descriptor, kLine, sizeof kLine - 1) < 0) std::perror("VELORIN_SHOWN_FD");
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
  // The program's forms and its data module, each made once, in the program's order; the
  // main window first, the data module in its place among the forms.
  Application->CreateForm(Form1);
  Application->CreateForm(Form4);
  Application->CreateForm(Form5);
  Application->CreateForm(Form6);
  Application->CreateForm(Form7);
  Application->CreateForm(Form8);
  Application->CreateForm(Form9);
  Application->CreateForm(Form10);
  Application->CreateForm(Form11);
  Application->CreateForm(Form12);
  Application->CreateForm(Form13);
  Application->CreateForm(Form15);
  Application->CreateForm(Form16);
  Application->CreateForm(Form17);
  Application->CreateForm(Form33);
  Application->CreateForm(DataModule2);
  Application->CreateForm(Form26);
  Application->CreateForm(Form27);
  Application->CreateForm(Form28);
  Application->CreateForm(Form29);
  Application->CreateForm(Form30);
  Application->CreateForm(Form31);
  Application->CreateForm(Form32);
  Application->CreateForm(Form34);
  Application->CreateForm(Form35);
  Application->CreateForm(Form66);
  Application->CreateForm(Form67);
  Application->CreateForm(Form75);
  Application->CreateForm(Form153);
  Application->CreateForm(Form154);
  // What the main window's commands open, registered once the forms exist.
  RegisterMasterDataForms();
  RegisterRegistryBookForms();
  RegisterStorageFolderForms();
  RegisterEntryForm();
  RegisterDocumentForms();
  QTimer::singleShot(0, [] { tellShown(); });
  Application->Run();
  // The tables and the database close before the engine stops.
  delete DataModule2;
  return 0;
}
