// The PDF creation form: its checks, the progress after every page, the document pdfinfo
// reads, the question on closing without a document.

#include <filesystem>

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/documents/ScanFixture.h"

using namespace scantests;

namespace {

const bool kPlatform = chooseSaneConfig();

// Records the text of a label each time it is painted.
class PaintWatch : public QObject {
 public:
  // The filter sits on the label's Qt widget, so the label object must outlive the watch; the
  // widget itself may go earlier, which the destructor allows for.
  PaintWatch(TLabel* ALabel) : FLabel(ALabel) { ALabel->Widget()->installEventFilter(this); }
  ~PaintWatch() override {
    if (FLabel->Widget() != nullptr) FLabel->Widget()->removeEventFilter(this);
  }
  std::vector<String> Texts;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // Repaints with an unchanged text are folded into one entry, so an extra paint from the
    // platform does not disturb the expected list.
    if (e->type() == QEvent::Paint && (Texts.empty() || Texts.back() != FLabel->Text())) Texts.push_back(FLabel->Text());
    // False passes the event on, so the label still paints itself.
    return false;
  }

 private:
  TLabel* FLabel;
};

class PdfFormTest : public ScanFormsTest {
 protected:
  // Pages of a small area scanned from the glass.
  void scanPages(int Count) {
    showAndChooseTheDevice();
    // Edges at 0, 0, 4 and 5 cm keep the pages small, and so the tests quick.
    chooseArea(u"A6 ", u"000,0", u"000,0", u"004,0", u"005,0");
    for (int i = 0; i < Count; ++i) f().Button1Click(&f());
    ASSERT_EQ(f().Twain1->numImages(), Count);
    // Reading the messages also marks them as seen, so a test's next messages() call starts after
    // the scanning. A failed ASSERT leaves this helper alone; the calling test runs on.
    ASSERT_TRUE(messages().empty());
  }
  // The save dialog's choice, as the scanning form leaves it for this form.
  void chooseName(const std::string& Name, int FilterIndex = 1) {
    f().SaveDialog1->FileName = utf16((testsupport::workDir() / Name).string());
    f().SaveDialog1->FilterIndex = FilterIndex;
  }
  std::string file(const std::string& Name) { return (testsupport::workDir() / Name).string(); }
  TForm153& p() { return *form153; }
};

}  // namespace

// Halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38, 5 of
// 8 is 62.5 and gives 62.
TEST(PdfProgress, PercentagesRoundHalvesToEven) {
  const std::vector<std::pair<int, int>> eight = {{1, 12}, {2, 25}, {3, 38}, {4, 50}, {5, 62}, {6, 75}, {7, 88}, {8, 100}};
  for (const auto& [done, percent] : eight) EXPECT_EQ(ProgressPercent(done, 8), percent) << done;
  EXPECT_EQ(ProgressPercent(1, 3), 33);
  EXPECT_EQ(ProgressPercent(2, 3), 67);
  EXPECT_EQ(ProgressPercent(1, 200), 0);   // 0.5
  EXPECT_EQ(ProgressPercent(3, 200), 2);   // 1.5
  // No pages at all must give 0 instead of a division by zero.
  EXPECT_EQ(ProgressPercent(0, 0), 0);
}

TEST_F(PdfFormTest, ShowingResetsTheChoicesAndTheProgress) {
  scanPages(3);
  EXPECT_EQ(p().Caption(), u"PDF dokumentum létrehozása:");
  ASSERT_EQ(p().ComboBox2->Items().Count(), 35);
  EXPECT_EQ(p().ComboBox2->Items()[5], u"A4");
  EXPECT_EQ(p().ComboBox2->Items()[34], u"Tabloid");
  // Both lists are moved off their defaults first, so the checks after FormShow prove a reset and
  // not just the initial state.
  p().ComboBox1->SetText(u"Fekvő");
  p().ComboBox2->SetText(u"Letter");
  p().FormShow(&p());
  EXPECT_EQ(p().Label9->Text(), u"3");
  EXPECT_EQ(p().ComboBox1->Text(), u"Álló");
  EXPECT_EQ(p().ComboBox2->Text(), u"A4");
  EXPECT_EQ(p().ProgressBar1->Max(), 3);
  EXPECT_EQ(p().ProgressBar1->Position(), 0);
  EXPECT_EQ(p().Label7->Text(), u"0%");
  EXPECT_FALSE(p().Created());
  p().ComboBox1->SetText(u"Fekvő");
  // This button puts the orientation back as showing the form does.
  p().BitBtn3Click(&p());
  EXPECT_EQ(p().ComboBox1->Text(), u"Álló");
}

TEST_F(PdfFormTest, WrongChoicesAreRefusedBeforeAnythingIsWritten) {
  scanPages(2);
  chooseName("refused.pdf");
  p().FormShow(&p());
  struct Row {
    const char16_t* orientation;
    const char16_t* paper;
    const char16_t* message;
  };
  // Blank fields and unknown values have separate messages. Paper names must match whole and in
  // case, so "a4" and "A4 Extra" are refused; the orientation is more lenient, as the lower-case
  // test below shows.
  const std::vector<Row> rows = {
      {u"  ", u"A4", u"Az orientáció nincs megadva !!!"},
      {u"Álló", u" ", u"A papírméret nincs megadva !!!"},
      {u"Fel", u"A4", u"Hibás a dokumentum orientáció adata !!!"},
      {u"Álló", u"a4", u"Hibás a dokumentum papír méret adata !!!"},
      {u"Álló", u"A4 Extra", u"Hibás a dokumentum papír méret adata !!!"},
  };
  for (const Row& r : rows) {
    p().ComboBox1->SetText(r.orientation);
    p().ComboBox2->SetText(r.paper);
    p().BitBtn2Click(&p());
    // One click gives exactly one message, and reading it here keeps it out of the next row's
    // list.
    EXPECT_EQ(messages(), std::vector<String>{r.message}) << utf8(r.message);
    EXPECT_EQ(dialogs->messages().back().Caption, u"Figyelem:");
  }
  EXPECT_FALSE(std::filesystem::exists(file("refused.pdf")));
  EXPECT_EQ(p().ProgressBar1->Position(), 0);
  EXPECT_FALSE(p().Created());
}

TEST_F(PdfFormTest, EightPagesShowTheirProgressAndMakeAnEightPageDocument) {
  scanPages(8);
  chooseName("scan");
  // A file left by an earlier run would let the page count pass without a new document.
  std::filesystem::remove(file("scan.pdf"));
  // Really shown, unlike the tests that just call FormShow, because a hidden label gets no paint
  // events for the watch to record.
  p().Show();
  PaintWatch watch(p().Label7);
  p().BitBtn2Click(&p());
  // The click handler runs to its end before the test goes on, so these eight texts appear only if
  // the label is repainted after each page; a single repaint at the end would leave just "100%".
  EXPECT_EQ(watch.Texts, (std::vector<String>{u"12%", u"25%", u"38%", u"50%", u"62%", u"75%", u"88%", u"100%"}));
  EXPECT_EQ(p().ProgressBar1->Position(), 8);
  EXPECT_EQ(messages(), std::vector<String>{u"PDF dokumentum elkészült !"});
  EXPECT_EQ(dialogs->messages().back().Caption, u"Eljárás:");
  EXPECT_TRUE(p().Created());
  const PdfInfo info = pdfInfo(file("scan.pdf"));
  EXPECT_EQ(info.Pages, 8);
  EXPECT_NE(info.PageSize.find("(A4)"), std::string::npos) << info.PageSize;
  const String shot = utf16((testsupport::workDir() / "pdf_form.png").string());
  EXPECT_TRUE(ui::saveScreenshot(p(), shot));
  EXPECT_FALSE(QImage(ui::toQ(shot)).isNull());
  // Made: closing asks nothing.
  p().BitBtn1Click(&p());
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(p().Showing());
}

TEST_F(PdfFormTest, LowerCaseOrientationLandscapeAndNamesWithTheirOwnExtension) {
  scanPages(2);
  chooseName("landscape.dat");
  p().FormShow(&p());
  p().ComboBox1->SetText(u"fekvő");
  p().ComboBox2->SetText(u"A5");
  p().BitBtn2Click(&p());
  EXPECT_EQ(messages(), std::vector<String>{u"PDF dokumentum elkészült !"});
  const PdfInfo info = pdfInfo(file("landscape.dat"));
  EXPECT_EQ(info.Pages, 2);
  // rfind from position 0 tests for a prefix. A5 is 148 x 210 mm, about 420 x 595 points, so the
  // larger number standing first shows the page is lying.
  EXPECT_EQ(info.PageSize.rfind("595 x 420", 0), 0u) << info.PageSize;  // A5 lying
  EXPECT_FALSE(std::filesystem::exists(file("landscape.dat.pdf")));

  chooseName("portrait");
  // Showing again brings back A4 and upright, so nothing of the landscape choice carries over.
  p().FormShow(&p());
  p().ComboBox1->SetText(u"álló");
  p().BitBtn2Click(&p());
  EXPECT_EQ(messages(), std::vector<String>{u"PDF dokumentum elkészült !"});
  EXPECT_EQ(pdfInfo(file("portrait.pdf")).Pages, 2);

  // Without the PDF filter a name without extension stays as it is.
  chooseName("plain", 2);
  // Clicked without another FormShow: a second document can be made in the same showing, with the
  // choices still in the lists.
  p().BitBtn2Click(&p());
  EXPECT_EQ(pdfInfo(file("plain")).Pages, 2);
}

TEST_F(PdfFormTest, ASinglePageIsTheShownPage) {
  scanPages(1);
  chooseName("single.pdf");
  p().Show();
  p().BitBtn2Click(&p());
  EXPECT_EQ(p().Label7->Text(), u"100%");
  EXPECT_EQ(p().ProgressBar1->Position(), 1);
  EXPECT_EQ(pdfInfo(file("single.pdf")).Pages, 1);
  p().Hide();
}

TEST_F(PdfFormTest, ClosingWithoutADocumentAsks) {
  scanPages(1);
  int shownModal = 0;
  // First No: the form stays; then Yes: it closes.
  dialogs->onModal(u"Form153", [&](TForm& form) {
    ++shownModal;
    // The answer is queued before the click because the question opens, and needs its reply,
    // inside Click.
    dialogs->answer(mrNo);
    static_cast<TForm153&>(form).BitBtn1->Click();
  });
  dialogs->onModal(u"Form153", [&](TForm& form) {
    ++shownModal;
    dialogs->answer(mrYes);
    static_cast<TForm153&>(form).BitBtn1->Click();
  });
  // One ShowModal call uses up both handlers: after the No the form is still modal and the second
  // handler gets its turn, and the Yes there ends the call.
  p().ShowModal();
  EXPECT_EQ(shownModal, 2);
  EXPECT_EQ(messages(), (std::vector<String>{u"A PDF dokumentum nem lett létrehozva !!! Biztosan befejezi ?",
                                             u"A PDF dokumentum nem lett létrehozva !!! Biztosan befejezi ?"}));
  EXPECT_EQ(dialogs->pending(), 0u);
  EXPECT_FALSE(p().Showing());
}

TEST_F(PdfFormTest, EnterInTheListsMovesTheFocusOn) {
  scanPages(1);
  p().Show();
  p().ComboBox1->SetFocus();
  char16_t key = 13;
  p().ComboBox1KeyPress(p().ComboBox1, key);
  // The key is passed by reference, and zero marks Enter as used up, so the list does not handle
  // it as well.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(p().ActiveControl(), p().ComboBox2);
  key = u'a';
  p().ComboBox2KeyPress(p().ComboBox2, key);
  // Other keys go through unchanged.
  EXPECT_EQ(key, u'a');
  p().Hide();
}
