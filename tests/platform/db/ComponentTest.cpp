// Components of the dataset framework while loading, collections (stable ids), variants
// and connections.

#include <gtest/gtest.h>

#include "platform/db/DB.h"
#include "platform/db/DbCollection.h"
#include "tests/platform/db/MemDataSet.h"

namespace {

// Exercises deferred activation, connection events, collection ids and variant conversions without
// a real server. Probe counts its Loaded calls and acts either as the owner whose beginLoading and
// endLoading bracket changes to the components it owns, or as a plain connection client.
// FlagConnection reduces connecting to a flag and writes each hook to a log shared with the event
// handlers, so one vector comparison proves the whole order.
class Probe : public TComponent {
 public:
  using TComponent::TComponent;
  int LoadedCalls = 0;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
  }
};

// A connection whose "server" is a flag.
class FlagConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  bool Up = false;
  // Borrowed from the test; it must be set before the first connect or disconnect, since both
  // hooks write through it unchecked.
  std::vector<std::string>* Log = nullptr;

 protected:
  void DoConnect() override {
    Log->push_back("connect");
    Up = true;
  }
  void DoDisconnect() override {
    Log->push_back("disconnect");
    Up = false;
  }
  bool GetConnected() override { return Up; }
};

}  // namespace

TEST(Component, LoadingDefersActivation) {
  Probe form(nullptr);
  auto* ds = new dbtest::MemDataSet(&form);
  ds->FieldDefs().Add(u"ID", ftInteger);
  auto* conn = new FlagConnection(&form);
  std::vector<std::string> log;
  conn->Log = &log;
  form.beginLoading();
  EXPECT_TRUE(ds->ComponentState().Contains(csLoading));
  // Requests made while loading are only remembered: both still read as off below and take effect
  // in endLoading.
  ds->SetActive(true);
  conn->SetConnected(true);
  EXPECT_FALSE(ds->Active());
  EXPECT_FALSE(conn->Connected());
  form.endLoading();
  EXPECT_TRUE(ds->Active());
  EXPECT_TRUE(conn->Connected());
  EXPECT_FALSE(ds->ComponentState().Contains(csLoading));
  EXPECT_EQ(form.LoadedCalls, 1);
}

TEST(Connection, EventsAndClients) {
  FlagConnection conn(nullptr);
  std::vector<std::string> log;
  conn.Log = &log;
  conn.BeforeConnect = [&](TObject*) { log.push_back("before connect"); };
  conn.AfterConnect = [&](TObject*) { log.push_back("after connect"); };
  conn.BeforeDisconnect = [&](TObject*) { log.push_back("before disconnect"); };
  conn.AfterDisconnect = [&](TObject*) { log.push_back("after disconnect"); };
  dbtest::MemDataSet ds;
  Probe other(nullptr);
  conn.RegisterClient(&ds);
  conn.RegisterClient(&other, [&](TObject*, bool connecting) { log.push_back(connecting ? "told up" : "told down"); });
  // Two clients are registered, but only the one that is a dataset counts.
  EXPECT_EQ(conn.DataSetCount(), 1);
  EXPECT_EQ(conn.DataSets(0), &ds);
  conn.Open();
  conn.Open();  // already connected: nothing
  conn.Close();
  // Clients hear of the connection after it comes up and before it goes down, so Up is true during
  // both callbacks.
  EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect", "told up", "after connect",
                                           "before disconnect", "told down", "disconnect", "after disconnect"}));
  conn.UnRegisterClient(&ds);
  EXPECT_EQ(conn.DataSetCount(), 0);
}

TEST(Collection, ItemsKeepTheirIdsAcrossChanges) {
  TCollection c;
  TCollectionItem* a = c.Add();
  TCollectionItem* b = c.Add();
  TCollectionItem* d = c.Insert(0);
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(d->ID(), 2);
  EXPECT_EQ(d->Index(), 0);
  // Inserting d at the front made the order d, a, b, so index 1 is a; ids follow creation, not
  // position.
  c.Delete(1);  // a
  TCollectionItem* e = c.Add();
  EXPECT_EQ(e->ID(), 3);  // never reused
  EXPECT_EQ(c.FindItemID(1), b);
  EXPECT_EQ(c.FindItemID(0), nullptr);
  b->SetIndex(0);
  EXPECT_EQ(c.Items(0), b);
  // Extract hands ownership to the caller, while b and d stay behind.
  std::unique_ptr<TCollectionItem> taken = c.Extract(e);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(taken->Collection(), nullptr);
  EXPECT_THROW(c.Items(5), EListError);
}

TEST(Variant, ConversionsAndEquality) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_EQ(VarToStr(Variant::Null()), u"");
  // Text conversion here expects a decimal comma.
  EXPECT_EQ(Variant(2.5).AsString(), u"2,5");
  EXPECT_EQ(Variant(true).AsString(), u"True");
  EXPECT_EQ(Variant(u"12").AsInteger(), 12);
  EXPECT_EQ(Variant(u"false").AsBoolean(), false);
  EXPECT_EQ(Variant::OfCurrency(12.5).AsString(), u"12,5");
  // Currency is counted in ten-thousandths: 12.5 * 10000 = 125000.
  EXPECT_EQ(Variant::OfCurrency(12.5).AsCurrencyUnits(), 125000);
  EXPECT_EQ(Variant(3), Variant(std::int64_t{3}));
  // Numbers compare by value across types, whereas Null differs from 0 and strings differ by case.
  EXPECT_EQ(Variant(3), Variant(3.0));
  EXPECT_NE(Variant(u"a"), Variant(u"A"));
  EXPECT_NE(Variant::Null(), Variant(0));
  EXPECT_EQ(Variant::OfDate(EncodeDate(2024, 3, 5)).AsString(), u"2024.03.05.");
  // Null converts to empty text through VarToStr but has no integer value, so this raises.
  EXPECT_THROW(Variant::Null().AsInteger(), EConvertError);
  EXPECT_THROW(Variant(u"x1").AsInteger(), EConvertError);
  Variant arr = VarArrayOf({Variant(1), Variant(u"b")});
  EXPECT_TRUE(arr.IsArray());
  EXPECT_EQ(arr.ArrayLength(), 2);
  EXPECT_EQ(arr.Element(1), Variant(u"b"));
  Variant bytes(std::vector<std::uint8_t>{0x41, 0x42});
  EXPECT_TRUE(bytes.IsByteArray());
  EXPECT_EQ(bytes.Element(0).AsInteger(), 0x41);
}
