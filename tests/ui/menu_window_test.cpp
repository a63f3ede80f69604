// The list's context menu through the real window: the enabled items, and
// the removal and deletion walks after their confirmation.
#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <memory>

#include "app/Main.h"
#include "results/ResultRows.h"
#include "results/ui/ResultModel.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::SeenDialog;
using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

// Opens no menu on screen. Each test sets up rows, selection and checks, then either reads the
// enabled flags or triggers the items directly.
class MenuWindowTest : public testing_support::WindowFixture {
 protected:
  QStringList names() const { return column(0); }
  // The popup handler runs before the flags are read, so they reflect the rows, selection and
  // checks of this moment and not those of an earlier popup.
  std::vector<bool> enabled() {
    form->PopupMenu1Popup(form->PopupMenu1);
    return {form->N1->isEnabled(), form->N2->isEnabled(), form->N3->isEnabled(), form->N4->isEnabled(),
            form->N5->isEnabled()};
  }
  // ClearAndSelect replaces an earlier selection and Rows widens it to all columns. Check marks
  // are a separate state and stay as they were.
  void select(int row) {
    form->sListView1->selectionModel()->select(
        form->sListView1Rows->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
};

TEST_F(MenuWindowTest, EnabledItemsFollowRowsSelectionAndChecks) {
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, false}));
  addRows("/nowhere/", {"a", "b"});
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true, true})) << "rows are checked when added";
  form->N5->trigger();  // invert: none checked
  // With nothing checked and nothing selected, N2 and N3 go off; N4 and N5 need no more than a
  // non-empty list. The selection below turns N1, N2 and N3 on without any check.
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true, true}));
  select(1);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true}));
}

TEST_F(MenuWindowTest, DeleteAsksFirstAndActsOnTheCheckedRows) {
  TempTree tree;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) tree.fileNamedContent(n);
  tree.dir("folder");
  addRows(tree.folder(), {"a.txt", "folder", "b.txt", "c.txt"});
  // Row 2 is b.txt. It has to survive the deletion that takes the checked a.txt and c.txt.
  form->sListView1Rows->SetChecked(2, false);

  const SeenDialog no = AnswerMessageBox([this] { form->N3->trigger(); }, QMessageBox::No);
  EXPECT_EQ(no.text, QStringLiteral("确认要删除吗?"));
  EXPECT_EQ(no.title, QStringLiteral("提示"));
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "folder"}));
  EXPECT_EQ(names().size(), 4);

  AnswerMessageBox([this] { form->N3->trigger(); }, QMessageBox::Yes);
  // Disk and list can be compared only once batch() is empty again, hence the ASSERT.
  ASSERT_TRUE(WaitUntil([this] { return !form->batch(); })) << "the deletions run on a worker";
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"b.txt", "folder"})) << "a folder is not deleted";
  // The folder was checked too, but as it is not deleted its row stays.
  EXPECT_EQ(names(), (QStringList{"folder", "b.txt"}));

  select(0);  // a selected row alone goes, checked or not
  form->N2->trigger();
  EXPECT_EQ(names(), QStringList{"b.txt"});
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"b.txt", "folder"}))
      << "removal from the list touches no file";
}

}  // namespace
