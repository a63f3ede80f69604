// The rename panel through the real window: the preview follows every edit,
// "Ready" plans a name for every row, "执行" renames and reports per row.
// Renames are checked by file content, so that a lost or swapped file shows.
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

// Tests type into the panel's fields and read the result in three places: the template in sEdit8,
// the preview memo, and the list, where column 2 holds the planned name and column 3 the outcome.
class RenameWindowTest : public testing_support::WindowFixture {
 protected:
  // The memo has four lines: the first name, two lines of dots and the last name.
  QStringList preview() const { return form->sMemo2->toPlainText().split('\n'); }
  // The click answered; a batch it starts has ended when this returns.
  SeenDialog clickAnswering(QAbstractButton* b, QMessageBox::StandardButton answer) {
    // The click runs inside the callback so that the box it opens can be answered. The wait below
    // uses EXPECT because a function that returns a value cannot contain ASSERT.
    const SeenDialog seen = AnswerMessageBox([b] { QTest::mouseClick(b, Qt::LeftButton); }, answer);
    EXPECT_TRUE(WaitUntil([this] { return !form->batch(); })) << "the batch did not end";
    return seen;
  }
};

TEST_F(RenameWindowTest, TemplateFollowsTheWildcard) {
  retype(form->sEdit3, "#");
  EXPECT_EQ(form->sEdit8->text(), "ABC#cbd");
  // The last line takes its number from sEdit5, which starts as 3.
  EXPECT_EQ(preview(), (QStringList{"ABC0cbd", "....", "....", "ABC3cbd"}));
  retype(form->sEdit3, "A");
  EXPECT_EQ(form->sEdit8->text(), "ABCAcbd");
  // The template ABCAcbd now holds two wildcards, its own first letter included, and the number
  // replaces both.
  EXPECT_EQ(preview().first(), "0BC0cbd") << "the wildcard's other occurrences count too";
  retype(form->sEdit3, "#");
  // The old wildcard is replaced wherever it stands, so the literal A turns into # as well and
  // does not come back.
  EXPECT_EQ(form->sEdit8->text(), "#BC#cbd");
}

TEST_F(RenameWindowTest, SeveralCharactersBeforeOneKeyRelease) {
  form->sEdit3->setFocus();
  QTest::keyClick(form->sEdit3, Qt::Key_End);
  QTest::keyPress(form->sEdit3, '*');
  QTest::keyPress(form->sEdit3, '*');
  // The field went from * to *** before this release. The one rebuild must swap the old * for the
  // whole new text, not for a single added character.
  QTest::keyRelease(form->sEdit3, '*');
  EXPECT_EQ(form->sEdit8->text(), "ABC***cbd");
}

TEST_F(RenameWindowTest, EmptyWildcard) {
  form->sEdit3->setFocus();
  QTest::keyClick(form->sEdit3, Qt::Key_End);
  QTest::keyClick(form->sEdit3, Qt::Key_Backspace);
  EXPECT_EQ(form->sEdit8->text(), "ABC*cbd") << "a key release in the empty field does not rebuild";
  form->sComboBox2->setCurrentIndex(1);  // another trigger rebuilds with the empty wildcard
  EXPECT_EQ(form->sEdit8->text(), "ABCcbd");
  // Without a wildcard there is no place for the number, so the first and last names are the same.
  EXPECT_EQ(preview(), (QStringList{"ABCcbd", "....", "....", "ABCcbd"}));
  QTest::keyClick(form->sEdit3, '*');
  EXPECT_EQ(form->sEdit8->text(), "ABCcbd") << "an empty pattern replaces nothing";
}

TEST_F(RenameWindowTest, NumberAndLetterPreview) {
  retype(form->sEdit4, "5");
  form->sComboBox2->setCurrentIndex(2);
  // sEdit4 gives the first number and sEdit5, still 3, the last, so this sequence counts down from
  // 5. List index 2 pads to three digits.
  EXPECT_EQ(preview(), (QStringList{"ABC005cbd", "....", "....", "ABC003cbd"}));
  form->sRadioButton12->click();
  EXPECT_EQ(preview(), (QStringList{"ABCacbd", "....", "....", "ABCzcbd"}));
}

TEST_F(RenameWindowTest, TemplateFieldKeepsItsCaretWhenUnchanged) {
  form->sEdit8->setFocus();
  // The caret stands between B and C. Writing the template back with setText would move it to the
  // end, so a caret at 3 after typing shows that the unchanged text was left alone.
  form->sEdit8->setCursorPosition(2);
  QTest::keyClick(form->sEdit8, 'x');
  EXPECT_EQ(form->sEdit8->text(), "ABxC*cbd");
  EXPECT_EQ(form->sEdit8->cursorPosition(), 3);
  EXPECT_EQ(preview().first(), "ABxC0cbd");
}

TEST_F(RenameWindowTest, ReadyPlansEveryRowWhateverItsCheckMark) {
  const SeenDialog empty = clickAnswering(form->sButton4, QMessageBox::Ok);
  EXPECT_EQ(empty.text, QStringLiteral("没有列表,请先列出文件"));
  addRows("/nowhere/", {"a.txt", "b.jpg", "c", "d.tar.gz"});
  // Row 1 is b.jpg; it still has to get ABC1cbd.jpg below.
  form->sListView1Rows->SetChecked(1, false);
  QTest::mouseClick(form->sButton4, Qt::LeftButton);
  // Only the last suffix is kept, so d.tar.gz gets .gz, and a name without a suffix gets none.
  EXPECT_EQ(column(2), (QStringList{"ABC0cbd.txt", "ABC1cbd.jpg", "ABC2cbd", "ABC3cbd.gz"}));
  form->sCheckBox5->setChecked(false);
  retype(form->sEdit4, "3");
  retype(form->sEdit5, "0");
  form->sComboBox2->setCurrentIndex(1);
  QTest::mouseClick(form->sButton4, Qt::LeftButton);
  // The start 3 lies above the end 0, so the numbers fall by one per row; index 1 pads them to two
  // digits. With sCheckBox5 off the suffixes are dropped.
  EXPECT_EQ(column(2), (QStringList{"ABC03cbd", "ABC02cbd", "ABC01cbd", "ABC00cbd"}));
}

TEST_F(RenameWindowTest, ReadyReportsTheFirstFailingConversion) {
  addRows("/nowhere/", {"a.txt"});
  // sEdit4 still holds a valid number, so the conversion that fails is that of this empty field.
  retype(form->sEdit5, "");
  const SeenDialog seen = clickAnswering(form->sButton4, QMessageBox::Ok);
  EXPECT_EQ(seen.text, QStringLiteral("'' is not a valid integer value."));
  EXPECT_EQ(seen.icon, int(QMessageBox::Critical));
  EXPECT_EQ(column(2), QStringList{""}) << "no row changes";
}

TEST_F(RenameWindowTest, ApplyRenamesAndReportsPerRow) {
  TempTree tree;
  for (const char* n : {"1.txt", "2.txt", "x.jpg"}) tree.fileNamedContent(n);
  tree.dir("sub");
  // The button checks in a fixed order: an empty list, then missing planned names, and only then
  // the question whether to rename.
  const SeenDialog none = clickAnswering(form->sButton3, QMessageBox::Ok);
  EXPECT_EQ(none.text, QStringLiteral("没有文件列表"));
  addRows(tree.folder(), {"1.txt", "2.txt", "x.jpg", "sub"});
  const SeenDialog notReady = clickAnswering(form->sButton3, QMessageBox::Ok);
  EXPECT_EQ(notReady.text, QStringLiteral("请先Ready"));

  // 1.txt -> 2.txt must fail (2.txt still exists), 2.txt -> 3.txt succeeds.
  retype(form->sEdit8, "*");
  // The template is now the bare wildcard, so a new name is the number and the old suffix.
  // Counting goes up from 2 because the end, 9, is larger.
  retype(form->sEdit4, "2");
  retype(form->sEdit5, "9");
  QTest::mouseClick(form->sButton4, Qt::LeftButton);
  EXPECT_EQ(column(2), (QStringList{"2.txt", "3.txt", "4.jpg", "5"}));

  const SeenDialog no = clickAnswering(form->sButton3, QMessageBox::No);
  EXPECT_EQ(no.text, QStringLiteral("确认修改?"));
  EXPECT_EQ(column(3), (QStringList{"", "", "", ""})) << "No changes nothing";

  clickAnswering(form->sButton3, QMessageBox::Yes);
  // Rows are renamed from top to bottom. 2.txt is still there when row 0 wants its name, and row 1
  // moves it away only afterwards.
  EXPECT_EQ(column(3), (QStringList{"ERROR", "OK", "OK", "OK"}));
  // Each file holds its original name as content, so this shows that the failed rename did not
  // overwrite 2.txt. The renamed folder appears only in entries().
  EXPECT_EQ(tree.contents(), (std::vector<std::string>{"1.txt=1.txt", "3.txt=2.txt", "4.jpg=x.jpg"}));
  EXPECT_EQ(tree.entries(), (std::vector<std::string>{"1.txt", "3.txt", "4.jpg", "5"}));
  EXPECT_EQ(column(0), (QStringList{"1.txt", "2.txt", "x.jpg", "sub"})) << "rows keep their names";

  // The planned names are still in the rows, so no new Ready is needed. 2.txt is free by now and
  // row 0 succeeds, while the other rows look for their old names in vain.
  clickAnswering(form->sButton3, QMessageBox::Yes);
  EXPECT_EQ(column(3), (QStringList{"OK", "ERROR", "ERROR", "ERROR"}))
      << "a second run finds the entries that the first one moved gone";
  EXPECT_EQ(tree.contents(), (std::vector<std::string>{"2.txt=1.txt", "3.txt=2.txt", "4.jpg=x.jpg"}));
}

}  // namespace
