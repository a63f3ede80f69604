/*
 * Operates the main window with simulated clicks and keys, and reads the outcome from its widgets
 * and list model. Choosing a folder goes through AnswerNextDialog(), since the chooser is answered
 * while the click that opened it is still being handled. AddRows() bypasses the search and feeds
 * the model directly.
 */
#include "support/ui/Window.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "results/ResultRows.h"
#include "results/ui/ResultModel.h"
#include "support/ui/Dialogs.h"

namespace testing_support {

std::unique_ptr<TForm1> OpenWindow() {
  auto form = std::make_unique<TForm1>();
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) ADD_FAILURE() << "the window was not exposed";
  return form;
}

QString ChooseSearchFolder(TForm1& form, const QString& folder) {
  QString openedOn;
  const SeenDialog seen = AnswerNextDialog([&] { QTest::mouseClick(form.sSpeedButton1, Qt::LeftButton); },
                                           [&](QWidget* w) {
                                             auto* fd = qobject_cast<QFileDialog*>(w);
                                             // Read before setDirectory() below changes it.
                                             openedOn = fd->directory().absolutePath();
                                             if (folder.isEmpty()) return fd->reject();
                                             fd->setDirectory(folder);
                                             // accept() is protected in QFileDialog but public in
                                             // QDialog; being virtual, it still runs the file
                                             // dialog's version.
                                             static_cast<QDialog*>(fd)->accept();
                                           });
  EXPECT_TRUE(seen.seen) << "the chooser opened";
  return openedOn;
}

void SetSearchFolder(TForm1& form, const std::string& folder) {
  ChooseSearchFolder(form, QFile::decodeName(QByteArray::fromStdString(folder)));
  // SearchRootDisk is compared with its closing slash: "/t/a" is expected as "/t/a/". The folder
  // must not be empty, because back() needs a character.
  const std::string slashed = folder.back() == '/' ? folder : folder + "/";
  EXPECT_EQ(form.SearchRootDisk, slashed) << "the chooser gave another folder";
}

bool Idle(const TForm1& form) {
  return form.sButton1->text() == QStringLiteral("搜索") && form.sButton1->isEnabled();
}

bool RunSearch(TForm1& form, int timeoutMs) {
  QTest::mouseClick(form.sButton1, Qt::LeftButton);
  // Idle() is asked right after the click, so this relies on the click handler changing the button
  // before it returns; otherwise the wait would end at once.
  return WaitUntil([&] { return Idle(form); }, timeoutMs);
}

QStringList Column(const TForm1& form, int column) {
  QStringList l;
  for (int r = 0; r < form.sListView1Rows->rowCount(); ++r)
    l << form.sListView1Rows->index(r, column).data().toString();
  return l;
}

// The cursor goes to the end first, since Backspace removes only what stands before it. The new
// text must keep to Latin-1: toLatin1() turns other characters, such as 中, into 0.
void Retype(QLineEdit* e, const QString& text) {
  e->setFocus();
  QTest::keyClick(e, Qt::Key_End);
  while (!e->text().isEmpty()) QTest::keyClick(e, Qt::Key_Backspace);
  for (QChar c : text) QTest::keyClick(e, c.toLatin1());
}

void AddRows(TForm1& form, const std::string& folder, const std::vector<std::string>& names) {
  // The rows share one folder reference and reach the model in a single batch.
  results::RowBatch batch;
  const results::FolderRef ref = results::MakeFolderHere(folder, folder);
  for (const auto& n : names) batch.Add(ref, n, n, true, false);
  form.sListView1Rows->AppendRows(batch);
}

}  // namespace testing_support
