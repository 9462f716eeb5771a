// Two workstations making PDF documents at the same time on one database folder: this test
// process and a helper process, each with its own scanned pages. Each document holds only its
// own workstation's pages, and the shared scratch table of the database is not touched.

#include <filesystem>
#include <memory>

#include "app/shell/AppSchema.h"
#include "tests/app/documents/ScanFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace scantests;

namespace {

const bool kPlatform = chooseSaneConfig();

// The database folder's scratch table of the PDF creation: its rows as bytes of IMAGE.
std::vector<std::vector<std::uint8_t>> scratchRows(const std::filesystem::path& Folder) {
  client::TVuvDatabase db(nullptr);
  db.SetDatabaseName(u"ScanDatabase");
  db.SetLocation(String(Folder.u16string()));
  db.Open();
  client::TVuvTable t(nullptr);
  t.SetDatabaseName(u"ScanDatabase");
  t.SetTableName(u"Exp_tmp");
  t.Open();
  std::vector<std::vector<std::uint8_t>> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(t.FieldByName(u"IMAGE")->AsBytes());
  return rows;
}

class TwoWorkstationsTest : public ScanFormsTest {};

}  // namespace

TEST_F(TwoWorkstationsTest, EachDocumentHoldsItsOwnPagesAndTheScratchTableStays) {
  const std::filesystem::path folder = testsupport::testDir("pdf_") / "database";
  std::filesystem::create_directories(folder);
  PrepareDatabaseFolder(folder);
  // A page left in the scratch table by a run that failed long ago.
  const std::vector<std::uint8_t> stale = {'B', 'M', 1, 2, 3, 4, 5};
  {
    client::TVuvDatabase db(nullptr);
    db.SetDatabaseName(u"ScanDatabase");
    db.SetLocation(String(folder.u16string()));
    db.Open();
    client::TVuvTable t(nullptr);
    t.SetDatabaseName(u"ScanDatabase");
    t.SetTableName(u"Exp_tmp");
    t.Open();
    t.Insert();
    t.FieldByName(u"IMAGE")->SetAsBytes(stale);
    t.Post();
  }

  HelperProcess other;
  ASSERT_EQ(other.call("appscanstart"), "ok");
  ASSERT_EQ(other.call("appscanpages 5"), "ok 5");
  showAndChooseTheDevice();
  for (int i = 0; i < 3; ++i) f().Button1Click(&f());
  ASSERT_EQ(f().Twain1->numImages(), 3);

  const std::string theirs = (testsupport::workDir() / "other_workstation.pdf").string();
  const std::string ours = (testsupport::workDir() / "this_workstation.pdf").string();
  std::filesystem::remove(theirs);
  std::filesystem::remove(ours);
  // Both make their documents at once: the helper's command is under way while ours runs.
  other.send("appscanpdf " + theirs);
  f().SaveDialog1->FileName = utf16(ours);
  f().SaveDialog1->FilterIndex = 1;
  form153->FormShow(form153.get());
  form153->BitBtn2Click(form153.get());
  EXPECT_EQ(other.answer(), "ok PDF dokumentum elkészült !");
  EXPECT_EQ(messages(), std::vector<String>{u"PDF dokumentum elkészült !"});

  EXPECT_EQ(pdfInfo(ours).Pages, 3);
  EXPECT_EQ(pdfInfo(theirs).Pages, 5);
  const auto rows = scratchRows(folder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], stale);
}
