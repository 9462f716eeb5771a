// Field kinds: each one's native buffer format, and its values surviving a post and a
// re-read through texts, numbers, dates and variants.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/db/DB.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/support/TestWorkDir.h"

using dbtest::MemDataSet;

namespace {

std::unique_ptr<MemDataSet> oneColumn(TFieldType type, int size = 0) {
  auto ds = std::make_unique<MemDataSet>();
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"F", type, size);
  ds->Open();
  return ds;
}

// Posts Value into a new record, moves away and back, and answers the field.
TField* roundTrip(MemDataSet& ds, const Variant& value) {
  ds.AppendRecord({Variant(1), value});
  ds.AppendRecord({Variant(2), Variant::Null()});
  ds.First();
  return ds.FieldByName(u"F");
}

std::vector<std::uint8_t> native(TField* f) {
  std::vector<std::uint8_t> b(static_cast<size_t>(f->DataSize()));
  EXPECT_TRUE(f->GetData(b.data()));
  return b;
}

template <class T>
T nativeAs(TField* f) {
  T v;
  auto b = native(f);
  EXPECT_EQ(b.size(), sizeof(T));
  std::memcpy(&v, b.data(), sizeof(T));
  return v;
}

}  // namespace

TEST(Field, KindsRoundTripTheirNativeFormats) {
  struct Case {
    TFieldType type;
    int size;
    Variant value;
    String text;
    const char* fieldClass;
    int dataSize;
  };
  double date = EncodeDate(2024, 3, 5);
  double time = EncodeTime(13, 45, 30, 250);
  std::vector<Case> cases = {
      {ftString, 10, Variant(u"Őrség ű"), u"Őrség ű", "TStringField", 11},
      {ftWideString, 6, Variant(u"Ωmega"), u"Ωmega", "TWideStringField", 14},
      {ftSmallint, 0, Variant(-1234), u"-1234", "TSmallintField", 2},
      {ftInteger, 0, Variant(2000000000), u"2000000000", "TIntegerField", 4},
      {ftWord, 0, Variant(65000), u"65000", "TWordField", 2},
      {ftAutoInc, 0, Variant(77), u"77", "TAutoIncField", 4},
      {ftLargeint, 0, Variant(std::int64_t{9000000000000}), u"9000000000000", "TLargeintField", 8},
      {ftFloat, 0, Variant(2.5), u"2,5", "TFloatField", 8},
      {ftBoolean, 0, Variant(true), u"True", "TBooleanField", 2},
      {ftDate, 0, Variant::OfDate(date), u"2024.03.05.", "TDateField", 4},
      {ftTime, 0, Variant::OfDate(time), u"13:45:30", "TTimeField", 4},
      {ftDateTime, 0, Variant::OfDate(date + time), u"2024.03.05. 13:45:30", "TDateTimeField", 8},
      {ftGuid, 0, Variant(u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
       "TGuidField", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldClass);
    auto ds = oneColumn(c.type, c.size);
    TField* f = roundTrip(*ds, c.value);
    EXPECT_EQ(rtl::toUtf8(f->ClassName()), c.fieldClass);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->DataSize(), c.dataSize);
    EXPECT_FALSE(f->IsNull());
    EXPECT_EQ(f->AsString(), c.text);
    ds->Next();
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->AsString(), u"");
    EXPECT_TRUE(f->Value().IsNull());
  }
}

TEST(Field, NativeBufferLayouts) {
  {
    auto ds = oneColumn(ftString, 10);
    TField* f = roundTrip(*ds, Variant(u"Ő"));
    auto b = native(f);
    EXPECT_EQ(b[0], 0xD5);  // code page 1250
    EXPECT_EQ(b[1], 0);
  }
  {
    auto ds = oneColumn(ftWideString, 3);
    TField* f = roundTrip(*ds, Variant(u"ű"));
    auto b = native(f);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(b[0] | (b[1] << 8), 0x0171);  // UTF-16, then a zero unit
    EXPECT_EQ(b[2] | (b[3] << 8), 0);
  }
  {
    auto ds = oneColumn(ftDate);
    TField* f = roundTrip(*ds, Variant::OfDate(EncodeDate(1899, 12, 30)));
    EXPECT_EQ(nativeAs<std::int32_t>(f), 693594);
    EXPECT_EQ(f->AsDateTime(), 0.0);
  }
  {
    auto ds = oneColumn(ftTime);
    TField* f = roundTrip(*ds, Variant::OfDate(EncodeTime(0, 0, 1, 500)));
    EXPECT_EQ(nativeAs<std::int32_t>(f), 1500);
  }
  {
    auto ds = oneColumn(ftDateTime);
    TField* f = roundTrip(*ds, Variant::OfDate(1.5));
    EXPECT_EQ(nativeAs<double>(f), (693594.0 + 1) * 86400000.0 + 43200000.0);
    EXPECT_EQ(f->AsDateTime(), 1.5);
  }
  {
    auto ds = oneColumn(ftBoolean);
    TField* f = roundTrip(*ds, Variant(true));
    EXPECT_EQ(nativeAs<std::int16_t>(f), 1);
  }
  {
    auto ds = oneColumn(ftGuid);
    TField* f = roundTrip(*ds, Variant(u"00000000-0000-0000-0000-00000000000a"));
    auto b = native(f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data())), "{00000000-0000-0000-0000-00000000000A}");
  }
}

TEST(Field, ConversionsAndRefusals) {
  auto ds = oneColumn(ftInteger);
  ds->SetName(u"T");
  ds->Append();
  TField* f = ds->FieldByName(u"F");
  f->SetAsString(u" 42 ");
  EXPECT_EQ(f->AsInteger(), 42);
  EXPECT_EQ(f->AsFloat(), 42.0);
  f->SetAsFloat(2.6);
  EXPECT_EQ(f->AsInteger(), 3);
  EXPECT_THROW(f->SetAsString(u"4x"), EConvertError);
  EXPECT_THROW(f->AsBoolean(), EDatabaseError);
  f->SetAsString(u"");
  EXPECT_TRUE(f->IsNull());
  ds->Cancel();

  auto small = oneColumn(ftSmallint);
  small->Append();
  try {
    small->FieldByName(u"F")->SetAsInteger(40000);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767");
  }
  small->Cancel();

  auto b = oneColumn(ftBoolean);
  b->Append();
  TField* bf = b->FieldByName(u"F");
  bf->SetAsString(u"fal");
  EXPECT_FALSE(bf->AsBoolean());
  EXPECT_EQ(bf->AsString(), u"False");
  bf->SetAsString(u"TRUE");
  EXPECT_EQ(bf->AsString(), u"True");
  EXPECT_THROW(bf->SetAsString(u"maybe"), EDatabaseError);
  static_cast<TBooleanField*>(bf)->SetDisplayValues(u"Igen;Nem");
  EXPECT_EQ(bf->AsString(), u"Igen");
  b->Cancel();

  auto s = oneColumn(ftString, 4);
  s->Append();
  TField* sf = s->FieldByName(u"F");
  sf->SetAsString(u"abcdefg");
  EXPECT_EQ(sf->AsString(), u"abcd");  // cut to the size
  sf->SetAsString(u"");
  EXPECT_FALSE(sf->IsNull());  // an empty text is a value
  sf->Clear();
  EXPECT_TRUE(sf->IsNull());
  sf->SetAsInteger(12);
  EXPECT_EQ(sf->AsInteger(), 12);
  sf->SetAsString(u"ő?");
  EXPECT_EQ(sf->AsString(), u"ő?");
  sf->SetAsString(u"✓");
  EXPECT_EQ(sf->AsString(), u"?");  // not in the code page
  sf->SetAsString(u"ab\U0001F600cdef");
  EXPECT_EQ(sf->AsString(), u"ab?c");  // a surrogate pair is one "?", then cut to the size
  s->Cancel();

  // Values longer than the short-value buffer.
  for (TFieldType t : {ftString, ftWideString}) {
    auto big = oneColumn(t, 400);
    String text(390, u'é');
    TField* bf2 = roundTrip(*big, Variant(text));
    EXPECT_EQ(bf2->AsString(), text);
  }

  auto d = oneColumn(ftDateTime);
  d->Append();
  TField* df = d->FieldByName(u"F");
  df->SetAsString(u"2023.12.31. 23:59:58");
  uint16_t y, m, dd;
  DecodeDate(df->AsDateTime(), y, m, dd);
  EXPECT_EQ(y * 10000 + m * 100 + dd, 20231231);
  EXPECT_THROW(df->SetAsString(u"2023.02.30."), EConvertError);
  d->Cancel();
}

TEST(Field, ValidateChangeAndTextEvents) {
  auto ds = oneColumn(ftInteger);
  TField* f = ds->FieldByName(u"F");
  std::vector<int> validated;
  int changes = 0;
  f->OnValidate = [&](TField* s) {
    validated.push_back(s->AsInteger());  // the new value, before it is stored
    if (s->AsInteger() < 0) throw EDatabaseError(u"negative");
  };
  f->OnChange = [&](TField*) { ++changes; };
  f->OnGetText = [](TField* s, String& text, bool display) {
    text = display ? u"#" + s->AsString() : s->AsString();
  };
  f->OnSetText = [](TField* s, const String& text) { s->SetAsInteger(static_cast<int>(text.size())); };
  ds->Append();
  f->SetAsInteger(5);
  EXPECT_THROW(f->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(f->AsInteger(), 5);  // the refused value was not stored
  EXPECT_EQ(validated, (std::vector<int>{5, -1}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f->DisplayText(), u"#5");
  EXPECT_EQ(f->Text(), u"5");
  f->SetEditText(u"abc");
  EXPECT_EQ(f->AsInteger(), 3);
  ds->Post();
  f->SetDisplayLabel(u"Számláló");
  EXPECT_EQ(f->DisplayName(), u"Számláló");
  EXPECT_EQ(f->FieldName(), u"F");
}

TEST(Field, DefinitionsAndFieldLists) {
  MemDataSet ds;
  ds.FieldDefs().Add(u"A", ftString, 5, true);
  ds.FieldDefs().Add(u"B", ftFloat);
  EXPECT_THROW(ds.FieldDefs().Add(u"a", ftInteger), EDatabaseError);  // duplicate name
  EXPECT_EQ(ds.FieldDefs().Find(u"b")->FieldNo(), 2);
  EXPECT_EQ(ds.FieldDefs().Find(u"C"), nullptr);
  ds.Open();
  EXPECT_TRUE(ds.FieldByName(u"A")->Required());
  EXPECT_EQ(ds.FieldByName(u"A")->Size(), 5);
  EXPECT_EQ(ds.FieldByNumber(2)->FieldName(), u"B");
  std::vector<TField*> list;
  ds.GetFieldList(list, u"B; A");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->FieldName(), u"B");
  EXPECT_THROW(ds.GetFieldList(list, u"A;Z"), EDatabaseError);

  TIndexDefs idx(&ds);
  idx.Add(u"BYAB", u"A;B", {ixUnique});
  idx.Add(u"BYA", u"A", {ixCaseInsensitive});
  EXPECT_EQ(idx.GetIndexForFields(u"A", false)->Name(), u"BYA");
  EXPECT_EQ(idx.GetIndexForFields(u"a;b", false)->Name(), u"BYAB");
  EXPECT_EQ(idx.GetIndexForFields(u"B", false), nullptr);
  EXPECT_THROW(idx.FindIndexForFields(u"B"), EDatabaseError);
  EXPECT_EQ(idx.Find(u"bya")->Options(), TIndexOptions({ixCaseInsensitive}));
}

TEST(Field, NameLookUpFollowsRenamesAndListChanges) {
  MemDataSet ds;
  std::vector<std::unique_ptr<TField>> owned;
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    auto f = std::make_unique<TIntegerField>(nullptr);
    f->SetFieldName(name);
    f->SetDataSet(&ds);
    owned.push_back(std::move(f));
  }
  auto expectNames = [&](std::vector<std::pair<String, TField*>> Expected) {
    for (const auto& [name, field] : Expected) {
      SCOPED_TRACE(rtl::toUtf8(name));
      EXPECT_EQ(ds.FindField(name), field);
    }
  };
  expectNames({{u"A", owned[0].get()}, {u"B", owned[1].get()}, {u"c", owned[2].get()}, {u"D", nullptr}});
  // A field renamed in the list answers to its new name only.
  owned[1]->SetFieldName(u"Beta");
  expectNames({{u"B", nullptr}, {u"Beta", owned[1].get()}, {u"bETA", owned[1].get()}, {u"A", owned[0].get()}});
  // Moved fields keep their names.
  ds.Fields().SetFieldIndex(owned[2].get(), 0);
  EXPECT_EQ(ds.Fields()[0], owned[2].get());
  expectNames({{u"A", owned[0].get()}, {u"Beta", owned[1].get()}, {u"C", owned[2].get()}});
  // A field taken out is not found; renamed outside and put back, it is found by its new name.
  owned[0]->SetDataSet(nullptr);
  expectNames({{u"A", nullptr}, {u"Beta", owned[1].get()}, {u"C", owned[2].get()}});
  owned[0]->SetFieldName(u"Beta");
  EXPECT_THROW(owned[0]->SetDataSet(&ds), EDatabaseError);
  owned[0]->SetFieldName(u"D");
  owned[0]->SetDataSet(&ds);
  expectNames({{u"D", owned[0].get()}, {u"Beta", owned[1].get()}, {u"C", owned[2].get()}});
  // A destroyed field leaves the list.
  owned[2].reset();
  expectNames({{u"C", nullptr}, {u"D", owned[0].get()}, {u"Beta", owned[1].get()}});
  EXPECT_THROW(ds.FieldByName(u"C"), EDatabaseError);
}

TEST(Field, NameLookUpTellsApartNamesOfOneLength) {
  // Names of one length that differ in their last character only, or in a middle one only,
  // asked in list order, again, backwards and skipping: each name finds its own field.
  MemDataSet ds;
  std::vector<std::unique_ptr<TField>> owned;
  const std::vector<String> names = {u"Szoveg1", u"Szoveg2", u"Szoveg3", u"SzAveg3", u"SzBveg3", u"X", u"Y"};
  for (const String& name : names) {
    auto f = std::make_unique<TIntegerField>(nullptr);
    f->SetFieldName(name);
    f->SetDataSet(&ds);
    owned.push_back(std::move(f));
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < names.size(); ++i) order.insert(order.end(), {i, i});
  for (std::size_t i = names.size(); i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < names.size(); i += 2) order.push_back(i);
  for (const std::size_t i : order) {
    SCOPED_TRACE(rtl::toUtf8(names[i]));
    EXPECT_EQ(ds.FindField(names[i]), owned[i].get());
  }
  for (const char16_t* missing : {u"Szoveg4", u"SzCveg3", u"Szoveg", u"Z", u""}) {
    SCOPED_TRACE(rtl::toUtf8(missing));
    EXPECT_EQ(ds.FindField(missing), nullptr);
  }
}

TEST(Field, NameLookUpAnswersAsAScanOfTheNamesAtEveryLength) {
  // Names of every length from 1 to 19 units, and for each length names that differ from its
  // first one in one unit at every place (so in every eight-, four- and two-byte part of the
  // comparison), asked in list order, backwards and in other spellings: each answer is the
  // one a scan of the names finds, exactly spelt or else without regard to case. A name
  // changed in place to another of its length is then found by its new name only.
  MemDataSet ds;
  std::vector<std::unique_ptr<TField>> owned;
  std::vector<String> names;
  for (std::size_t length = 1; length <= 19; ++length) {
    String first;
    for (std::size_t i = 0; i < length; ++i) first += static_cast<char16_t>(u'a' + (i + length) % 26);
    names.push_back(first);
    for (std::size_t at = 0; at < length; ++at) {
      String other = first;
      other[at] = u'0' + static_cast<char16_t>(at % 10);
      names.push_back(other);
    }
  }
  for (const String& name : names) {
    auto f = std::make_unique<TIntegerField>(nullptr);
    f->SetFieldName(name);
    f->SetDataSet(&ds);
    owned.push_back(std::move(f));
  }
  const auto scan = [&](const String& Name) -> TField* {
    for (const auto& f : owned)
      if (f != nullptr && f->DataSet() == &ds && f->FieldName() == Name) return f.get();
    for (const auto& f : owned)
      if (f != nullptr && f->DataSet() == &ds && AnsiSameText(f->FieldName(), Name)) return f.get();
    return nullptr;
  };
  std::vector<String> asked;
  for (const String& name : names) asked.insert(asked.end(), {name, name});
  for (std::size_t i = names.size(); i-- > 0;) asked.push_back(names[i]);
  for (const String& name : names) {
    String upper = name, shorter = name.substr(0, name.size() - 1), longer = name + u"x";
    for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    asked.insert(asked.end(), {upper, shorter, longer, name});
  }
  const auto askAll = [&] {
    for (const String& name : asked) {
      SCOPED_TRACE(rtl::toUtf8(name));
      TField* expected = scan(name);
      ASSERT_EQ(ds.FindField(name), expected);
      if (expected == nullptr) {
        EXPECT_THROW(ds.FieldByName(name), EDatabaseError);
      }
    }
  };
  askAll();
  // Renamed in place, each to a name of its own length that differs in its last unit.
  for (std::size_t i = 0; i < owned.size(); i += 3) {
    String name = owned[i]->FieldName();
    name.back() = u'#';
    if (scan(name) == nullptr) owned[i]->SetFieldName(name);
    asked.push_back(name);
  }
  askAll();
}

TEST(Field, NameLookUpBetweenFieldsAddedOneByOne) {
  // Fields joined to the dataset one at a time, every name asked after each join (exactly
  // spelt, in capitals, and names not there): each answer is the one a scan of the fields
  // joined so far finds. Among them two fields without a name and a field renamed, taken
  // out and joined again.
  MemDataSet ds;
  std::vector<std::unique_ptr<TField>> owned;
  const std::vector<String> names = {u"Nev", u"Tip", u"", u"Irsz", u"Telep", u"", u"Utca", u"Nev2", u"Hazsz"};
  const auto scan = [&](const String& Name) -> TField* {
    for (const auto& f : owned)
      if (f->DataSet() == &ds && f->FieldName() == Name) return f.get();
    for (const auto& f : owned)
      if (f->DataSet() == &ds && AnsiSameText(f->FieldName(), Name)) return f.get();
    return nullptr;
  };
  const auto askAll = [&] {
    for (const String& name : names) {
      if (name.empty()) continue;  // fields without a name are not looked up
      String upper = name;
      for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      for (const String& asked : {name, upper, name + u"x"}) {
        SCOPED_TRACE(rtl::toUtf8(asked));
        ASSERT_EQ(ds.FindField(asked), scan(asked));
      }
    }
  };
  for (const String& name : names) {
    auto f = std::make_unique<TIntegerField>(nullptr);
    f->SetFieldName(name);
    f->SetDataSet(&ds);
    owned.push_back(std::move(f));
    askAll();
    ASSERT_EQ(ds.Fields().Count(), static_cast<int>(owned.size()));
  }
  // A name taken by a field joined after a look-up is refused to the next one.
  TIntegerField again(nullptr);
  again.SetFieldName(u"TELEP");
  EXPECT_THROW(again.SetDataSet(&ds), EDatabaseError);
  EXPECT_EQ(ds.FindField(u"Telep"), owned[4].get());
  // Renamed after it joined, taken out and joined again at the end: found by its new name.
  owned[1]->SetFieldName(u"Tipus");
  askAll();
  owned[1]->SetDataSet(nullptr);
  askAll();
  owned[1]->SetDataSet(&ds);
  EXPECT_EQ(ds.Fields()[static_cast<int>(owned.size()) - 1], owned[1].get());
  EXPECT_EQ(ds.FindField(u"tipus"), owned[1].get());
  EXPECT_EQ(ds.FindField(u"Tip"), nullptr);
  askAll();
}

TEST(Field, PostClearsTheBlobMarksOfBlobFieldsAddedAfterAPost) {
  // A post with no blob field among the fields, then the dataset opened again with one: the
  // post clears the blob field's mark as it does for a dataset that had it from the start.
  MemDataSet ds;
  ds.FieldDefs().Add(u"ID", ftInteger);
  ds.Open();
  ds.Append();
  ds.FieldByName(u"ID")->SetAsInteger(1);
  ds.Post();
  ds.Close();
  ds.FieldDefs().Add(u"DATA", ftBlob);
  ds.Open();
  auto* data = static_cast<TBlobField*>(ds.FieldByName(u"DATA"));
  ds.Append();
  ds.FieldByName(u"ID")->SetAsInteger(2);
  {
    std::unique_ptr<TStream> w = ds.CreateBlobStream(data, bmWrite);
    w->WriteBuffer("xyz", 3);
  }
  EXPECT_TRUE(data->Modified());
  ds.Post();
  EXPECT_FALSE(data->Modified());
  EXPECT_EQ(data->AsBytes().size(), 3u);
}

TEST(Field, BlobAndMemoThroughBlobStreams) {
  MemDataSet ds;
  ds.SetName(u"Docs");
  ds.FieldDefs().Add(u"ID", ftInteger);
  ds.FieldDefs().Add(u"DATA", ftBlob);
  ds.FieldDefs().Add(u"NOTE", ftMemo);
  ds.FieldDefs().Add(u"WNOTE", ftWideMemo);
  ds.Open();
  auto* data = static_cast<TBlobField*>(ds.FieldByName(u"DATA"));
  EXPECT_EQ(rtl::toUtf8(data->ClassName()), "TBlobField");
  EXPECT_EQ(rtl::toUtf8(ds.FieldByName(u"NOTE")->ClassName()), "TMemoField");
  EXPECT_EQ(rtl::toUtf8(ds.FieldByName(u"WNOTE")->ClassName()), "TWideMemoField");
  EXPECT_EQ(data->DataSize(), 0);

  ds.Append();
  ds.FieldByName(u"ID")->SetAsInteger(1);
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  {
    std::unique_ptr<TStream> w = ds.CreateBlobStream(data, bmWrite);
    w->WriteBuffer(bytes.data(), 600);
    w->WriteBuffer(bytes.data() + 600, 400);
  }
  EXPECT_TRUE(data->Modified());
  EXPECT_TRUE(ds.Modified());
  ds.FieldByName(u"NOTE")->SetAsString(u"Hosszú ő és ű");
  ds.FieldByName(u"WNOTE")->SetAsString(u"Ωmega ✓");
  ds.Post();
  EXPECT_FALSE(data->Modified());
  ds.Append();
  ds.FieldByName(u"ID")->SetAsInteger(2);
  ds.Post();

  ds.First();
  {
    std::unique_ptr<TStream> r = ds.CreateBlobStream(data, bmRead);
    EXPECT_EQ(r->Size(), 1000);
    std::vector<std::uint8_t> back(1000);
    r->ReadBuffer(back.data(), 1000);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(r->Read(back.data(), 1), 0);
  }
  EXPECT_EQ(data->AsBytes(), bytes);
  EXPECT_EQ(ds.FieldByName(u"NOTE")->AsString(), u"Hosszú ő és ű");
  EXPECT_EQ(ds.FieldByName(u"NOTE")->AsBytes().size(), 13u);  // one byte per character
  EXPECT_EQ(ds.FieldByName(u"WNOTE")->AsString(), u"Ωmega ✓");
  EXPECT_EQ(ds.FieldByName(u"WNOTE")->AsBytes().size(), 14u);
  ds.Next();
  EXPECT_TRUE(data->IsNull());
  EXPECT_EQ(ds.CreateBlobStream(data, bmRead)->Size(), 0);
  // Writing needs edit state; a write stream empties the old value first.
  EXPECT_THROW(ds.CreateBlobStream(data, bmWrite), EDatabaseError);
  ds.First();
  ds.Edit();
  {
    std::unique_ptr<TStream> w = ds.CreateBlobStream(data, bmWrite);
    w->WriteBuffer("xy", 2);
  }
  EXPECT_EQ(data->AsBytes().size(), 2u);
  ds.Cancel();
  EXPECT_EQ(data->AsBytes(), bytes);
  // Files in and out.
  String path = rtl::fromUtf8((testsupport::workDir() / "blob.bin").string());
  data->SaveToFile(path);
  ds.Edit();
  data->Clear();
  EXPECT_TRUE(data->IsNull());
  data->LoadFromFile(path);
  ds.Post();
  EXPECT_EQ(data->AsBytes(), bytes);
  EXPECT_EQ(data->Value().VarType(), varOleStr);
}

TEST(Field, DefinitionChangesAndConstraints) {
  struct Counting : MemDataSet {
    int Changes = 0;
    void DefChanged(TObject*) override { ++Changes; }
    // Reading the structure replaces the definitions without counting as a change.
    void InternalInitFieldDefs() override {
      FieldDefs().Clear();
      FieldDefs().Add(u"K", ftInteger);
    }
  };
  Counting ds;
  ds.FieldDefs().Add(u"A", ftInteger);
  EXPECT_GT(ds.Changes, 0);
  ds.Changes = 0;
  ds.FieldDefs().SetUpdated(false);
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.Changes, 0);
  EXPECT_TRUE(ds.FieldDefs().Updated());
  EXPECT_EQ(ds.FieldDefs().Items(0)->Name(), u"K");

  TCheckConstraint* c = ds.Constraints().Add();
  c->ImportedConstraint = u"AGE >= 18";
  EXPECT_EQ(c->GetDisplayName(), u"AGE >= 18");
  c->SetDisplayName(u"Adult");
  EXPECT_EQ(c->GetDisplayName(), u"Adult");
  TCheckConstraints copy(nullptr);
  copy.Assign(&ds.Constraints());
  EXPECT_EQ(copy.Items(0)->GetDisplayName(), u"Adult");
  EXPECT_EQ(copy.Items(0)->ImportedConstraint, u"AGE >= 18");
}
