/*
 * Writes one new folder into the ELUT field of the linked-file rows and shows the progress.
 * FormShow detaches tbl_Ikt_All from its master and counts its rows, BitBtn2Click checks the
 * folder and rewrites the rows, and FormClose restores the master link. The table belongs to the
 * shared data module, so showing and closing must stay paired, or its other users would find it
 * detached. FRewritten carries the progress from row to row and is reset at each showing.
 */
#include "app/documents/Unit66.h"

#include <filesystem>

#include "app/documents/Unit30.h"
#include "app/documents/Unit67.h"
#include "app/registration/RegistryBook.h"
#include "app/shell/Unit2.h"

TForm66* Form66 = nullptr;

int RoundedPercent(int Count, int Whole) {
  if (Whole <= 0) return 0;
  // Widened before multiplying, since a 32-bit product would overflow once Count passes
  // 21,474,836.
  const long long scaled = static_cast<long long>(Count) * 100;
  long long q = scaled / Whole;
  const long long twice = (scaled % Whole) * 2;
  // Compares twice the remainder with the whole to avoid fractions. For 1 of 8, q is 12 and the
  // doubled remainder equals 8, a tie, so the even 12 stays; 3 of 8 is a tie at 37 and becomes 38.
  if (twice > Whole || (twice == Whole && q % 2 != 0)) ++q;
  return static_cast<int>(q);
}

TForm66::TForm66(TComponent* AOwner)
    : TForm(AOwner, u"Form66", u"Iktatókönyvben a társított fájlok útvonalának módosítása:") {
  SetBorderStyle(bsDialog);
  Edit1 = Add<TEdit>(u"Edit1", u"Új útvonal");
  SpeedButton1 = Add<TSpeedButton>(u"SpeedButton1", u"...", ui::At::Beside);
  Label2 = Add<TLabel>(u"Label2", u"Iktatások");
  Label4 = Add<TLabel>(u"Label4", u"Társított fájlok");
  Label6 = Add<TLabel>(u"Label6", u"Módosítva");
  Label8 = Add<TLabel>(u"Label8", u"Állapot");
  ProgressBar1 = Add<TProgressBar>(u"ProgressBar1");
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Indul");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  SpeedButton1->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  if (Form66 == nullptr) Form66 = this;
}

void TForm66::FormShow(TObject*) {
  TDataModule2& dm = *DataModule2;
  dm.tbl_Ikt->Refresh();
  Label2->SetCaption(IntToStr(dm.tbl_Ikt->RecordCount()));
  Edit1->Clear();
  FRewritten = 0;
  Label6->SetCaption(u"0");
  Label8->SetCaption(u"0%");
  ProgressBar1->SetMin(0);
  ProgressBar1->SetPosition(0);

  TVuvTable& files = *dm.tbl_Ikt_All;
  // The master link is removed before the refresh and the count, otherwise the count would cover
  // just the files of the current registration.
  files.SetMasterSource(nullptr);
  files.SetMasterFields(u"");
  files.SetIndexName(u"FILE");
  files.Refresh();
  const int count = files.RecordCount();
  if (count <= 0) {
    // With no rows the start button is disabled and the bar's maximum is left as it was.
    BitBtn2->SetEnabled(false);
    Application->MessageBox(u"Nincsenek az iktatásokhoz társított fájlok !!!", u"Figyelem:", MB_OK | MB_ICONWARNING);
    Label4->SetCaption(u"0");
    return;
  }
  Label4->SetCaption(IntToStr(count));
  ProgressBar1->SetMax(count);
  BitBtn2->SetEnabled(true);
  files.First();
}

void TForm66::FormClose(TObject*, TCloseAction&) {
  TDataModule2& dm = *DataModule2;
  dm.tbl_Ikt->SetIndexName(u"ISZ");
  dm.tbl_Ikt->First();
  TVuvTable& files = *dm.tbl_Ikt_All;
  files.SetIndexName(u"ISZ");
  files.First();
  // Linked again through ISZ, after the index has been switched back to the one on that field.
  files.SetMasterSource(dm.dsr_Ikt);
  files.SetMasterFields(u"ISZ");
}

void TForm66::SpeedButton1Click(TObject*) {
  if (Form67 != nullptr) Form67->ShowModal();
}

void TForm66::BitBtn2Click(TObject*) {
  const String folder = Trim(Edit1->Text());
  if (folder.empty()) {
    Application->MessageBox(u"Nincs megadva a beállítani kívánt útvonal !!!", u"Figyelem:", MB_OK | MB_ICONWARNING);
    return;
  }
  // The folder field of a linked file holds 60 characters: a longer folder would be cut in
  // every row, so it is refused as the storage folder is.
  if (static_cast<int>(folder.size()) > kStorageFolderWidth) {
    Application->MessageBox(u"A tárterület (könyvtár) maximum 60 karakter lehet !!!", u"Hibás adatok:",
                            MB_OK | MB_ICONSTOP);
    return;
  }
  std::error_code ec;
  // The error-code overload does not throw for a path that cannot be examined; such a path counts
  // as not being a directory and is refused.
  if (!std::filesystem::is_directory(std::filesystem::path(std::u16string(folder)), ec)) {
    Application->MessageBox(u"A beállítani kívánt útvonal nem elérhető !!!", u"Figyelem:", MB_OK | MB_ICONWARNING);
    return;
  }
  if (!RequireOpenRegistryBook()) return;
  // The B field is read only if the storage row was found, so the order of the two conditions
  // matters. Both folders are compared without surrounding blanks.
  if (FindStorageFolderRow(true) && folder == Trim(DataModule2->tbl_Config->FieldByName(u"B")->AsString())) {
    Application->MessageBox(u"A beállítani kívánt útvonal megegyezik a dokumentum tárterület útvonalával !!!",
                            u"Figyelem:", MB_OK | MB_ICONWARNING);
    return;
  }
  TVuvTable& files = *DataModule2->tbl_Ikt_All;
  files.Refresh();
  files.First();
  while (!files.Eof()) {
    // Each row gets its own Edit and Post, so rows already posted keep the new folder if the loop
    // breaks off later.
    files.Edit();
    files.FieldByName(u"ELUT")->SetAsString(folder);
    files.Post();
    ++FRewritten;
    ProgressBar1->SetPosition(FRewritten);
    Label6->SetCaption(IntToStr(FRewritten));
    Label8->SetCaption(IntToStr(RoundedPercent(FRewritten, files.RecordCount())) + u"%");
    ProgressBar1->Repaint();
    Label6->Repaint();
    Label8->Repaint();
    Application->ProcessMessages();
    files.Next();
  }
  // Stays disabled until the next FormShow. That is also where FRewritten returns to zero, so
  // another run in the same showing would count past the bar's maximum.
  BitBtn2->SetEnabled(false);
}
