#include "app/shell/Unit2.h"

#include <filesystem>
#include <utility>

#include "platform/rtl/SysUtils.h"

TDataModule2* DataModule2 = nullptr;

namespace {

// The bindings waiting for the data module, each with the component it belongs to; a
// component that goes away takes its bindings with it.
class PendingBindings : public TComponent {
 public:
  PendingBindings() : TComponent(nullptr) {}
  struct Binding {
    TComponent* Owner;
    std::function<void(TDataModule2&)> Bind;
  };

  void add(TComponent* Owner, std::function<void(TDataModule2&)> Bind) {
    if (Owner != nullptr) Owner->FreeNotification(this);
    FItems.push_back({Owner, std::move(Bind)});
  }
  void run(TDataModule2& Module) {
    std::vector<Binding> items = std::move(FItems);
    FItems.clear();
    for (Binding& b : items) {
      if (b.Owner != nullptr) b.Owner->RemoveFreeNotification(this);
      b.Bind(Module);
    }
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    std::erase_if(FItems, [&](const Binding& b) { return b.Owner == AComponent; });
  }

 private:
  std::vector<Binding> FItems;
};

PendingBindings& pendingBindings() {
  static PendingBindings bindings;
  return bindings;
}

}  // namespace

void WhenDataModule2(TComponent* Owner, std::function<void(TDataModule2&)> Bind) {
  if (DataModule2 != nullptr)
    Bind(*DataModule2);
  else
    pendingBindings().add(Owner, std::move(Bind));
}

TVuvTable* TDataModule2::table(const char16_t* Component, const char16_t* TableName, const char16_t* IndexName,
                               TDataSource*& Source, const char16_t* SourceName) {
  auto* t = new TVuvTable(this);
  t->SetName(Component);
  t->SetDatabaseName(u"VuvDatabase1");
  t->SetTableName(TableName);
  t->SetIndexName(IndexName);
  Source = new TDataSource(this);
  Source->SetName(SourceName);
  Source->SetDataSet(t);
  return t;
}

TDataModule2::TDataModule2(TComponent* AOwner) : TDataModule(AOwner, u"DataModule2") {
  VuvDatabase1 = new TVuvDatabase(this, u"VuvDatabase1");
  VuvDatabase1->SetDatabaseName(u"VuvDatabase1");
  VuvDatabase1->SetDatabaseType(client::dbtDirectory);
  VuvDatabase1->SetExclusive(false);
  VuvDatabase1->SetReadOnly(false);
  VuvDatabase1->SetFlushMode(client::tfmDefault);
  VuvDatabase1->SetIndexPageSize(4096);
  VuvDatabase1->SetBlobBlockSize(512);

  tbl_Cimtar = table(u"tbl_Cimtar", u"Cimtar", u"NEV", dsr_Cimtar, u"dsr_Cimtar");
  tbl_Cimtar_Tmp = table(u"tbl_Cimtar_Tmp", u"Cimtar_Tmp", u"", dsr_Cimtar_tmp, u"dsr_Cimtar_tmp");
  tbl_Irsz = table(u"tbl_Irsz", u"Irsz", u"IRSZ", dsr_Irsz, u"dsr_Irsz");
  tbl_Nevnap = table(u"tbl_Nevnap", u"Nevn", u"NEV", dsr_Nevnap, u"dsr_Nevnap");
  tbl_Orsz = table(u"tbl_Orsz", u"Orsz", u"MEGNEV", dsr_Orsz, u"dsr_Orsz");
  tbl_T_Erkmod = table(u"tbl_T_Erkmod", u"Erkmod", u"ERKMOD", dsr_T_Erkmod, u"dsr_T_Erkmod");
  tbl_T_Helysz = table(u"tbl_T_Helysz", u"Helysz", u"HELYSZ", dsr_T_Helysz, u"dsr_T_Helysz");
  tbl_T_Irany = table(u"tbl_T_Irany", u"Irany", u"IRANY", dsr_T_Irany, u"dsr_T_Irany");
  tbl_T_Irjel = table(u"tbl_T_Irjel", u"Irjel", u"IRJEL", dsr_T_Irjel, u"dsr_T_Irjel");
  tbl_T_Mido = table(u"tbl_T_Mido", u"Mido", u"MIDO", dsr_T_Mido, u"dsr_T_Mido");
  tbl_T_Partner = table(u"tbl_T_Partner", u"Partner", u"NEV", dsr_T_Partner, u"dsr_T_Partner");
  tbl_T_Partner_Ui = table(u"tbl_T_Partner_Ui", u"Partner_uint", u"NEV", dsr_T_Partner_Ui, u"dsr_T_Partner_Ui");
  tbl_T_Statusz = table(u"tbl_T_Statusz", u"Statusz", u"STATUSZ", dsr_T_Statusz, u"dsr_T_Statusz");
  tbl_T_Tip = table(u"tbl_T_Tip", u"Tip", u"TIP", dsr_T_Tip, u"dsr_T_Tip");
  tbl_T_Tovmod = table(u"tbl_T_Tovmod", u"Tovmod", u"TOVMOD", dsr_T_Tovmod, u"dsr_T_Tovmod");
  tbl_T_Uint = table(u"tbl_T_Uint", u"Uint", u"UINT", dsr_T_Uint, u"dsr_T_Uint");
  tbl_T_Utem = table(u"tbl_T_Utem", u"Utem", u"UTEM", dsr_T_Utem, u"dsr_T_Utem");
  tbl_Exp_tmp = table(u"tbl_Exp_tmp", u"Exp_tmp", u"", dsr_Exp_tmp, u"dsr_Exp_tmp");
  tbl_Config = table(u"tbl_Config", u"Config", u"", dsr_Config, u"dsr_Config");
  tbl_M_naplo = table(u"tbl_M_naplo", u"M_naplo", u"DAT", dsr_M_naplo, u"dsr_M_naplo");
  tbl_S_Naplo = table(u"tbl_S_Naplo", u"S_naplo", u"SDAT", dsr_S_Naplo, u"dsr_S_Naplo");
  tbl_Stat_tmp = table(u"tbl_Stat_tmp", u"Stat_tmp", u"SZOV", dsr_Stat_tmp, u"dsr_Stat_tmp");
  tbl_HInaplo = table(u"tbl_HInaplo", u"Hinapl", u"DAT", dsr_HInaplo, u"dsr_HInaplo");
  tbl_Ikt_Tet_tmp = table(u"tbl_Ikt_Tet_tmp", u"Ikt_tet_tmp", u"", dsr_Ikt_Tet_tmp, u"dsr_Ikt_Tet_tmp");
  tbl_Ikt_All_tmp = table(u"tbl_Ikt_All_tmp", u"Ikt_all_tmp", u"", dsr_Ikt_All_tmp, u"dsr_Ikt_All_tmp");
  tbl_Ikt_Ball_tmp = table(u"tbl_Ikt_Ball_tmp", u"Ikt_ball_tmp", u"", dsr_Ikt_Ball_tmp, u"dsr_Ikt_Ball_tmp");
  tbl_Iktkonyv = table(u"tbl_Iktkonyv", u"Iktkonyv", u"AZ", dsr_Iktkonyv, u"dsr_Iktkonyv");

  tbl_Ikt = table(u"tbl_Ikt", u"", u"ISZ", dsr_Ikt, u"dsr_Ikt");
  tbl_Ikt->AutoCalcFields = false;
  tbl_Ikt_All = table(u"tbl_Ikt_All", u"", u"ISZ", dsr_Ikt_All, u"dsr_Ikt_All");
  tbl_Ikt_Ball = table(u"tbl_Ikt_Ball", u"", u"ISZ", dsr_Ikt_Ball, u"dsr_Ikt_Ball");
  tbl_Ikt_Tet = table(u"tbl_Ikt_Tet", u"", u"ISZ", dsr_Ikt_Tet, u"dsr_Ikt_Tet");
  for (TVuvTable* detail : {tbl_Ikt_All, tbl_Ikt_Ball, tbl_Ikt_Tet}) {
    detail->SetMasterSource(dsr_Ikt);
    detail->SetMasterFields(u"ISZ");
  }

  OnCreate = [this](TObject* Sender) { DataModuleCreate(Sender); };
  if (DataModule2 == nullptr) DataModule2 = this;
  if (DataModule2 == this) {
    // Forms made before the module bind their controls now.
    pendingBindings().run(*this);
  }
}

TDataModule2::~TDataModule2() {
  // The tables close before the database; every component goes with the module.
  for (TVuvTable* t : AllTables()) t->Close();
  VuvDatabase1->Close();
  if (DataModule2 == this) DataModule2 = nullptr;
}

void TDataModule2::DataModuleCreate(TObject*) {
  VuvDatabase1->SetLocation(rtl::fromUtf8(std::filesystem::current_path().string()));
  VuvDatabase1->SetLockingTimeout(10);
}

std::vector<TVuvTable*> TDataModule2::FixedTables() const {
  return {tbl_Cimtar,      tbl_Cimtar_Tmp,  tbl_Irsz,         tbl_Nevnap,   tbl_Orsz,        tbl_T_Erkmod,
          tbl_T_Helysz,    tbl_T_Irany,     tbl_T_Irjel,      tbl_T_Mido,   tbl_T_Partner,   tbl_T_Partner_Ui,
          tbl_T_Statusz,   tbl_T_Tip,       tbl_T_Tovmod,     tbl_T_Uint,   tbl_T_Utem,      tbl_Exp_tmp,
          tbl_Config,      tbl_M_naplo,     tbl_S_Naplo,      tbl_Stat_tmp, tbl_HInaplo,     tbl_Ikt_Tet_tmp,
          tbl_Ikt_All_tmp, tbl_Ikt_Ball_tmp, tbl_Iktkonyv};
}

std::vector<TVuvTable*> TDataModule2::AllTables() const {
  std::vector<TVuvTable*> all = FixedTables();
  for (TVuvTable* t : {tbl_Ikt, tbl_Ikt_All, tbl_Ikt_Ball, tbl_Ikt_Tet}) all.push_back(t);
  return all;
}
