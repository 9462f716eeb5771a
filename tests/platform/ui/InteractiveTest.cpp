// The seam of the running program: real Qt message boxes, file dialogs and modal forms
// that wait in a message loop. A timer plays the user.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/ui/QtEdge.h"
#include "tests/platform/ui/DemoForm.h"
#include "tests/support/TestWorkDir.h"

namespace {

// How long a test may wait for a dialog to show and to close after its answer.
constexpr qint64 kAnswerLimitMs = 10000;

// Closes every window still showing, so that the modal loops waiting on them return.
void closeEveryWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (auto* d = qobject_cast<QDialog*>(w)) {
      d->reject();
    } else {
      w->close();
    }
  }
}

// Plays the user: runs Action on the first visible top-level widget of type W, and again on
// every tick while that widget stays visible, because a dialog may not take the answer at
// once (a file dialog still reading its folder ignores an accept). When no such widget has
// shown and closed within kAnswerLimitMs, the test fails and every window is closed, so that
// no test can wait for ever. The answering stops when the returned timer goes.
template <class W>
[[nodiscard]] std::unique_ptr<QTimer> whenShown(std::function<void(W*)> Action) {
  auto timer = std::make_unique<QTimer>();
  QElapsedTimer clock;
  clock.start();
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                   [t = timer.get(), Action, clock, target = QPointer<W>(), found = false]() mutable {
    if (found && (target.isNull() || !target->isVisible())) {
      t->stop();  // answered and closed
      return;
    }
    if (clock.elapsed() > kAnswerLimitMs) {
      t->stop();
      ADD_FAILURE() << (found ? "the dialog did not close after its answer" : "no dialog showed");
      closeEveryWindow();
      return;
    }
    if (!found) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<W*>(w); candidate != nullptr && candidate->isVisible()) {
          target = candidate;
          found = true;
          break;
        }
      }
      if (!found) return;
    }
    Action(target.data());
  });
  timer->start(20);
  return timer;
}

TEST(Interactive, MessageBoxShowsTheTextsAndHungarianButtons) {
  Application->Initialize();
  ASSERT_TRUE(ui::dialogs().interactive());
  QString title, text, yes, no;
  const auto answer = whenShown<QMessageBox>([&](QMessageBox* box) {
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
  const auto answer = whenShown<QWidget>([&](QWidget* w) {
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
  const fs::path dir = testsupport::freshDir("választás");
  std::ofstream(dir / "levél.pdf") << "%PDF";
  TOpenDialog open(nullptr, u"OpenDialog1");
  open.Filter = u"Minden fájl|*.*|PDF files|*.pdf";
  open.FilterIndex = 2;
  open.InitialDir = rtl::fromUtf8(dir.string());
  QString filterShown;
  const auto answer = whenShown<QFileDialog>([&](QFileDialog* d) {
    filterShown = d->selectedNameFilter();
    const QString name = QString::fromUtf8("levél.pdf");
    d->selectFile(name);
    // selectFile leaves the name box alone once it has the focus: type the name there.
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); edit != nullptr && edit->text() != name)
      edit->setText(name);
    static_cast<QDialog*>(d)->accept();
  });
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(filterShown, QStringLiteral("PDF files (*.pdf)"));
  EXPECT_EQ(open.FileName, rtl::fromUtf8((dir / "levél.pdf").string()));
  EXPECT_EQ(open.FilterIndex, 2);
  ASSERT_EQ(open.Files.size(), 1u);
}

}  // namespace
