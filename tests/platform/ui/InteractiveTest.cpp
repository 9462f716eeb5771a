// The seam of the running program: real Qt message boxes, file dialogs and modal forms
// that wait in a message loop. A timer plays the user.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/ui/QtEdge.h"
#include "tests/platform/ui/DemoForm.h"

namespace {

// Runs Action on the first visible top-level widget of type W once it is there.
template <class W>
void whenShown(std::function<void(W*)> Action) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, Action] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* target = qobject_cast<W*>(w); target != nullptr && target->isVisible()) {
        timer->stop();
        timer->deleteLater();
        Action(target);
        return;
      }
    }
  });
  timer->start(10);
}

TEST(Interactive, MessageBoxShowsTheTextsAndHungarianButtons) {
  Application->Initialize();
  ASSERT_TRUE(ui::dialogs().interactive());
  QString title, text, yes, no;
  whenShown<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    yes = box->button(QMessageBox::Yes)->text();
    no = box->button(QMessageBox::No)->text();
    box->button(QMessageBox::No)->click();
  });
  const int r = Application->MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:", MB_YESNO);
  EXPECT_EQ(r, IDNO);
  EXPECT_EQ(title, QString::fromUtf8("Figyelem:"));
  EXPECT_EQ(text, QString::fromUtf8("Biztosan befejezi a program használatát ?"));
  EXPECT_EQ(yes, QStringLiteral("Igen"));
  EXPECT_EQ(no, QStringLiteral("Nem"));
}

TEST(Interactive, ModalFormWaitsInItsMessageLoopUntilAButtonCloses) {
  Application->Initialize();
  TDemoForm f;
  int shown = 0;
  f.OnShow = [&](TObject*) { ++shown; };
  whenShown<QWidget>([&](QWidget* w) {
    ASSERT_EQ(w, f.Widget());
    f.Edit1->SetText(u"Kézzel beírt cím");
    f.BitBtn2->Button()->click();  // "Tárol" with mrOk
  });
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(f.Showing());
  EXPECT_EQ(f.Edit1->Text(), u"Kézzel beírt cím");
}

TEST(Interactive, OpenDialogReturnsTheFileTheUserChose) {
  Application->Initialize();
  namespace fs = std::filesystem;
  const char* work = std::getenv("VELORIN_TEST_WORK");
  const fs::path dir = fs::absolute(fs::path(work != nullptr ? work : ".") / "választás");
  fs::create_directories(dir);
  std::ofstream(dir / "levél.pdf") << "%PDF";
  TOpenDialog open(nullptr, u"OpenDialog1");
  open.Filter = u"Minden fájl|*.*|PDF files|*.pdf";
  open.FilterIndex = 2;
  open.InitialDir = rtl::fromUtf8(dir.string());
  QString filterShown;
  whenShown<QFileDialog>([&](QFileDialog* d) {
    filterShown = d->selectedNameFilter();
    d->selectFile(QString::fromUtf8("levél.pdf"));
    static_cast<QDialog*>(d)->accept();
  });
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(filterShown, QStringLiteral("PDF files (*.pdf)"));
  EXPECT_EQ(open.FileName, rtl::fromUtf8((dir / "levél.pdf").string()));
  EXPECT_EQ(open.FilterIndex, 2);
  ASSERT_EQ(open.Files.size(), 1u);
}

}  // namespace
