/*
 * Lists the folders from the root down to the current one, followed by its subfolders, and makes
 * an activated row the current folder. Activation runs through OpenItem, Folder and SetDirectory,
 * which checks the path, refills the list, updates the label and reports the change.
 */
#include "platform/ui/FileCtrl.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>

#include "platform/ui/QtEdge.h"

TDirectoryListBox::TDirectoryListBox(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QListWidget>()) {
  QObject::connect(List(), &QListWidget::itemActivated, List(), [this](QListWidgetItem* item) {
    const int row = List()->row(item);
    // The row number is passed on, not the item, because opening a folder clears the list and
    // deletes its items.
    ui::dispatch(this, [this, row] { OpenItem(row); });
  });
  WatchWidget(List()->viewport());
  FDirectory = ui::fromQ(QDir::currentPath());
  Fill();
}

QListWidget* TDirectoryListBox::List() const { return static_cast<QListWidget*>(Widget()); }

void TDirectoryListBox::SetDirectory(const String& Value) {
  QString path = ui::toQ(Value);
  path.replace(QChar(u'\\'), QChar(u'/'));
  QFileInfo info(path);
  if (path.isEmpty() || !info.exists() || !info.isDir()) throw EInOutError(u"I/O error 3", 3);
  // Cleaning gives one spelling for each path, "/a/b/../c" becoming "/a/c", so the comparison
  // below recognises the current folder.
  const String dir = ui::fromQ(QDir::cleanPath(info.absoluteFilePath()));
  if (dir == FDirectory) return;
  FDirectory = dir;
  Fill();
  if (FDirLabel != nullptr) FDirLabel->SetCaption(FDirectory);
  DoChange();
}

void TDirectoryListBox::SetDirLabel(TLabel* Value) {
  FDirLabel = Value;
  if (FDirLabel != nullptr) FDirLabel->SetCaption(FDirectory);
}

// For "/home/docs" the rows are "/", "home" indented by two blanks and "docs" by four, then the
// subfolders by six. The full path travels in UserRole, so the indentation never reaches Folder.
void TDirectoryListBox::Fill() {
  QListWidget* list = List();
  list->clear();
  // The way down from the root...
  QStringList parts = ui::toQ(FDirectory).split(QChar(u'/'), Qt::SkipEmptyParts);
  QString path = QStringLiteral("/");
  auto add = [list](const QString& text, const QString& full, int depth) {
    auto* item = new QListWidgetItem(QString(depth * 2, QChar(u' ')) + text, list);
    item->setData(Qt::UserRole, full);
  };
  add(QStringLiteral("/"), path, 0);
  int depth = 1;
  for (const QString& p : parts) {
    // The root already ends in a slash; adding another would give "//home".
    path = path == QStringLiteral("/") ? path + p : path + QChar(u'/') + p;
    add(p, path, depth++);
  }
  // The last row is still the current folder here, so this must come before the subfolders are
  // added.
  list->setCurrentRow(list->count() - 1);
  // ...then the subfolders of the current folder, by name.
  QDir dir(ui::toQ(FDirectory));
  const QStringList subs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& s : subs) add(s, dir.filePath(s), depth);
}

int TDirectoryListBox::Count() const { return List()->count(); }

String TDirectoryListBox::Folder(int Index) const {
  QListWidgetItem* item = List()->item(Index);
  if (item == nullptr) throw EListError(u"List index out of bounds");
  return ui::fromQ(item->data(Qt::UserRole).toString());
}

void TDirectoryListBox::OpenItem(int Index) { SetDirectory(Folder(Index)); }
