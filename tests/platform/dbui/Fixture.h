/*
 * Builds a fresh set of linked tables under one form for each test. SetUp fills the tables before
 * it joins the detail to its master, so from then on the master's position decides which items the
 * detail shows. Datasets and sources are created with the form as their owner, and the raw
 * pointers kept beside it are good only until TearDown drops the form.
 */
#pragma once
// A form that owns in-memory datasets and their data sources, as the program's forms
// and data module do: registrations (ISZ, CIM, TIP, STORNO, LEIR), their items (ISZ, A)
// following the registration through a master link, and a code list of types (TIP).

#include <gtest/gtest.h>

#include <memory>

#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "tests/platform/db/MemDataSet.h"

namespace dbuitest {

using dbtest::MemDataSet;

inline MemDataSet* newTable(TComponent* Owner, const String& Name) {
  auto* ds = new MemDataSet(Owner);
  ds->SetName(Name);
  return ds;
}

inline TDataSource* newSource(TComponent* Owner, const String& Name, TDataSet* DataSet) {
  auto* src = new TDataSource(Owner);
  src->SetName(Name);
  src->SetDataSet(DataSet);
  return src;
}

class DataForm : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    form = std::make_unique<TForm>(nullptr, u"Form150", u"Iktatás adatok módosítása:");
    Ikt = newTable(form.get(), u"tbl_Ikt");
    Ikt->FieldDefs().Add(u"ISZ", ftString, 27);
    Ikt->FieldDefs().Add(u"CIM", ftString, 60);
    Ikt->FieldDefs().Add(u"TIP", ftString, 20);
    Ikt->FieldDefs().Add(u"STORNO", ftBoolean);
    Ikt->FieldDefs().Add(u"LEIR", ftMemo);
    Ikt->Open();
    // The values fill the fields in the order they were defined: ISZ, CIM, TIP, STORNO. LEIR is
    // given none.
    Ikt->AppendRecord({Variant(u"IK-0000001-0000001-24"), Variant(u"Árajánlat"), Variant(u"Levél"), Variant(false)});
    Ikt->AppendRecord({Variant(u"IK-0000002-0000001-24"), Variant(u"Számla"), Variant(u"Fax"), Variant(true)});
    Ikt->AppendRecord({Variant(u"IK-0000003-0000001-24"), Variant(u"Meghívó"), Variant(u"Levél"), Variant(false)});
    Ikt->First();
    dsr_Ikt = newSource(form.get(), u"dsr_Ikt", Ikt);

    Tet = newTable(form.get(), u"tbl_Ikt_Tet");
    Tet->FieldDefs().Add(u"ISZ", ftString, 27);
    Tet->FieldDefs().Add(u"A", ftString, 30);
    Tet->Open();
    // The items of the three registrations are interleaved, so the link has to pick by key and not
    // by position: the first, third and fifth belong to the first registration.
    const char16_t* items[][2] = {{u"IK-0000001-0000001-24", u"melléklet 1"},
                                  {u"IK-0000002-0000001-24", u"számla másolat"},
                                  {u"IK-0000001-0000001-24", u"melléklet 2"},
                                  {u"IK-0000003-0000001-24", u"program"},
                                  {u"IK-0000001-0000001-24", u"melléklet 3"}};
    for (auto& it : items) Tet->AppendRecord({Variant(String(it[0])), Variant(String(it[1]))});
    // Linked only once the rows are in, because a row appended through a live link starts with the
    // master's current key.
    Tet->SetMasterSource(dsr_Ikt);
    Tet->SetMasterFields(u"ISZ");
    dsr_Ikt_Tet = newSource(form.get(), u"dsr_Ikt_Tet", Tet);

    Tip = newTable(form.get(), u"tbl_T_Tip");
    Tip->FieldDefs().Add(u"TIP", ftString, 20);
    Tip->Open();
    for (const char16_t* t : {u"Levél", u"Fax", u"E-mail"}) Tip->AppendRecord({Variant(String(t))});
    Tip->First();
    dsr_T_Tip = newSource(form.get(), u"dsr_T_Tip", Tip);
  }
  void TearDown() override { form.reset(); }

  String cur(TDataSet* ds, const String& field) { return ds->FieldByName(field)->AsString(); }

  // Holds the answers a test queues for message boxes and keeps the messages shown, so that they
  // can be counted.
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<TForm> form;
  MemDataSet* Ikt = nullptr;
  MemDataSet* Tet = nullptr;
  MemDataSet* Tip = nullptr;
  TDataSource* dsr_Ikt = nullptr;
  TDataSource* dsr_Ikt_Tet = nullptr;
  TDataSource* dsr_T_Tip = nullptr;
};

}  // namespace dbuitest
