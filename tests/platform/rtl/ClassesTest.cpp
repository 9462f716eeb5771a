/*
 * Exercises the lists and streams of the runtime library: order and index errors, who destroys
 * stored objects, delimited and name=value text, and positions in memory and file streams. The
 * cases chain calls on one object, so an expected count or position rests on the calls before it,
 * and a step put in the middle shifts the later numbers. Ownership is measured through Counted,
 * whose destructor raises a counter held by the test. The file cases write into the test work
 * directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "platform/rtl/Classes.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Counts how many instances were destroyed, so that owning semantics can be checked.
struct Counted : TObject {
  explicit Counted(int* destroyed) : destroyed(destroyed) {}
  ~Counted() override { ++*destroyed; }
  // Not owned: the counter must outlive each Counted that points to it, since the destructor
  // writes through it.
  int* destroyed;
};

TEST(TList, IndexesAreCheckedAndItemsKeepTheirOrder) {
  int a = 1, b = 2, c = 3;
  TList list;
  EXPECT_EQ(list.Add(&a), 0);
  list.Add(&c);
  list.Insert(1, &b);
  EXPECT_EQ(list[1], &b);
  EXPECT_EQ(list.IndexOf(&c), 2);
  // The order goes from a, b, c to c, a, b, which is why removing a reports index 1 below.
  list.Move(2, 0);
  EXPECT_EQ(list.First(), &c);
  EXPECT_EQ(list.Remove(&a), 1);
  EXPECT_EQ(list.Remove(&a), -1);
  EXPECT_EQ(list.Count(), 2);
  try {
    // Two items are left, so 2 is the first index past the end.
    list.Get(2);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (2)");
  }
  // Growing from 2 to 4 adds two nil slots, and Pack removes just those.
  list.SetCount(4);
  list.Pack();
  EXPECT_EQ(list.Count(), 2);
}

TEST(TObjectList, OwningListDestroysItemsItLetsGo) {
  int destroyed = 0;
  {
    TObjectList<Counted> list(true);
    for (int i = 0; i < 6; ++i) list.Add(std::make_unique<Counted>(&destroyed));
    list.Add(nullptr);
    list.Delete(0);
    EXPECT_EQ(destroyed, 1);
    Counted* x = list[0];
    EXPECT_EQ(list.Remove(x), 0);
    EXPECT_EQ(destroyed, 2);
    // Extract takes the item out without destroying it, so the caller must own it from here; the
    // unique_ptr does.
    std::unique_ptr<Counted> extracted(list.Extract(list[0]));
    EXPECT_EQ(destroyed, 2);
    list.Put(0, list[0]);  // storing the item that is already there keeps it
    EXPECT_EQ(destroyed, 2);
    list.Put(0, new Counted(&destroyed));
    EXPECT_EQ(destroyed, 3);
    // Three objects and a nil are left here. The cut to 2 destroys one object, the extracted one
    // makes five, and the two still in the list go with it, which gives 7, the number created.
    list.SetCount(2);  // drops one owned item and the nil item
    EXPECT_EQ(destroyed, 4);
    extracted.reset();
    EXPECT_EQ(destroyed, 5);
  }
  EXPECT_EQ(destroyed, 7);

  destroyed = 0;
  // Declared after the counter, so its own destructor, which runs after the last check, still has
  // a live counter to raise.
  Counted kept(&destroyed);
  {
    TObjectList<Counted> notOwning(false);
    notOwning.Add(&kept);
    notOwning.Clear();
    notOwning.Add(&kept);
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(TStringList, SortedListHonoursDuplicatesAndCase) {
  TStringList list;
  list.SetSorted(true);
  for (const char16_t* s : {u"körte", u"Alma", u"szilva", u"alma"}) list.Add(s);
  EXPECT_EQ(list.Count(), 3);  // "alma" is ignored as a duplicate of "Alma"
  EXPECT_EQ(list.CommaText(), u"Alma,körte,szilva");
  EXPECT_EQ(list.IndexOf(u"KÖRTE"), 1);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(u"ALMA"), EListError);
  list.SetDuplicates(dupAccept);
  list.Add(u"alma");
  EXPECT_EQ(list.Count(), 4);
  list.SetCaseSensitive(true);
  // The same lookup gave 1 while case was ignored.
  EXPECT_EQ(list.IndexOf(u"KÖRTE"), -1);
  EXPECT_THROW(list.Insert(0, u"x"), EListError);
}

TEST(TStringList, CommaTextQuotesWhatNeedsIt) {
  TStringList list;
  list.SetCommaText(u"a, \"b c\",\"say \"\"hi\"\"\" d,");
  // The items are a, b c, say "hi", d and an empty one. The blank after the closing quote
  // separates as a comma does, and the comma that ends the text opens the empty fifth item.
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list[1], u"b c");
  EXPECT_EQ(list[2], u"say \"hi\"");
  EXPECT_EQ(list[3], u"d");
  EXPECT_EQ(list[4], u"");
  EXPECT_EQ(list.CommaText(), u"a,\"b c\",\"say \"\"hi\"\"\",d,");
  list.SetCommaText(u"\"ab\"cd, x, ");  // text right after a closing quote is an item of its own
  // Here a blank follows the last comma, and no empty item is added, unlike the text above that
  // ends in the comma itself.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], u"ab");
  EXPECT_EQ(list[1], u"cd");
  EXPECT_EQ(list[2], u"x");
  // The explicit length carries the embedded NUL into the call; a plain literal would already be
  // cut there. Reading stops at the NUL, so c is not added.
  list.SetCommaText(std::u16string_view(u"a,b\0,c", 6));
  EXPECT_EQ(list.CommaText(), u"a,b");
  TStringList strict;
  strict.SetDelimiter(u';');
  strict.SetStrictDelimiter(true);
  strict.SetDelimitedText(u"x y;z");
  ASSERT_EQ(strict.Count(), 2);
  // With the strict delimiter only the semicolon separates, so the blank stays inside the item.
  EXPECT_EQ(strict[0], u"x y");
}

TEST(TStringList, TextValuesAndObjects) {
  TStringList list;
  list.SetText(u"A=1\r\nB=2\nC\rD=");
  // CR LF, a lone LF and a lone CR each end one line.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Values(u"b"), u"2");
  EXPECT_EQ(list.Names(0), u"A");
  EXPECT_EQ(list.ValueFromIndex(1), u"2");
  list.SetValue(u"A", u"9");
  list.SetValue(u"E", u"5");
  // An empty value deletes the line, whereas the D= that came in as text stays.
  list.SetValue(u"B", u"");
  EXPECT_EQ(list.Text(), u"A=9\r\nC\r\nD=\r\nE=5\r\n");
  int destroyed = 0;
  list.SetOwnsObjects(true);
  list.PutObject(0, new Counted(&destroyed));
  list.AddObject(u"F", new Counted(&destroyed));
  EXPECT_EQ(list.IndexOfObject(list.GetObject(4)), 4);
  list.Delete(0);
  EXPECT_EQ(destroyed, 1);
  list.Clear();
  EXPECT_EQ(destroyed, 2);
}

TEST(TStringList, FileRoundTripInUtf8) {
  String name = rtl::fromUtf8((testsupport::workDir() / "lines.txt").string());
  TStringList out;
  out.Add(u"első sor");
  out.Add(u"ő ű");
  out.SaveToFile(name);
  TStringList in;
  in.LoadFromFile(name);
  EXPECT_EQ(in.Text(), out.Text());
  EXPECT_THROW(in.LoadFromFile(name + u".missing"), EFOpenError);
}

TEST(TMemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream m;
  const char data[] = "0123456789";
  EXPECT_EQ(m.Write(data, 10), 10);
  EXPECT_EQ(m.Position(), 10);
  EXPECT_EQ(m.Size(), 10);
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 4), 0);  // at the end
  m.Seek(-4, soFromEnd);
  EXPECT_EQ(m.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  m.SetPosition(2);
  m.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_THROW(m.ReadBuffer(buf, 6), EReadError);
  // The position was beyond the new size, so it is pulled back to 3.
  m.SetSize(3);
  EXPECT_EQ(m.Position(), 3);
  // The gap covers offsets 3 and 4, where the old digits must not show through after the shrink.
  m.Seek(2, soFromCurrent);  // writing past the end fills the gap with zeros
  m.WriteBuffer("x", 1);
  EXPECT_EQ(m.Size(), 6);
  EXPECT_EQ(std::memcmp(m.Memory(), "012\0\0x", 6), 0);
}

TEST(TFileStream, CreateOpenCopyAndErrors) {
  String dir = rtl::fromUtf8(testsupport::workDir().string());
  String name = dir + u"\\stream.bin";  // "\" is taken as "/"
  {
    TFileStream f(name, fmCreate);
    std::vector<uint8_t> bytes(100000);
    // The bytes wrap at 256, so the byte at offset i is i modulo 256; offset 99999 holds 159.
    std::iota(bytes.begin(), bytes.end(), 0);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(f.Size(), 100000);
  }
  TFileStream in(name, fmOpenRead | fmShareDenyNone);
  TMemoryStream copy;
  // A count of 0 means the whole source, not nothing.
  EXPECT_EQ(copy.CopyFrom(in, 0), 100000);
  EXPECT_EQ(static_cast<const uint8_t*>(copy.Memory())[99999], static_cast<uint8_t>(99999));
  in.SetPosition(10);
  TMemoryStream part;
  part.CopyFrom(in, 5);
  EXPECT_EQ(static_cast<const uint8_t*>(part.Memory())[0], 10);
  EXPECT_THROW(in.ReadBuffer(copy.Memory(), 200000), EReadError);
  try {
    TFileStream missing(dir + u"/no/such/file", fmOpenRead);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    // Searching from position 0 backwards can only match at the start, so this is a prefix test;
    // the text that follows is left unchecked.
    EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + ExpandFileName(dir + u"/no/such/file") + u"\". ", 0), 0u);
  }
  EXPECT_THROW(TFileStream(dir + u"/no/such/file", fmCreate), EFCreateError);
}

}  // namespace
