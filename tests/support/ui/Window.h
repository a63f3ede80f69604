// The window as the window tests drive it: made and shown like the program
// does it, its search folder chosen through the folder chooser as a user
// chooses it, searches run from the click to the button coming back, and
// the list read by its columns.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "app/Main.h"

class QLineEdit;

namespace testing_support {

// A fresh window, shown and exposed (a failure is added when it is not).
std::unique_ptr<TForm1> OpenWindow();

// Answers the folder chooser behind sSpeedButton1 with a folder (empty:
// cancelled); returns the folder it opened on.
QString ChooseSearchFolder(TForm1& form, const QString& folder);
// Chooses the folder at the exact on-disk path `folder` to search.
void SetSearchFolder(TForm1& form, const std::string& folder);

// No search runs: the search button reads "搜索" and can be clicked.
bool Idle(const TForm1& form);
// Clicks the search button and waits until the search has ended; false when
// it did not end in time.
bool RunSearch(TForm1& form, int timeoutMs = 20000);

// The texts of a column of the list, row by row.
QStringList Column(const TForm1& form, int column);
// Replaces a field's text by typing, with one key release per character.
void Retype(QLineEdit* e, const QString& text);
// Appends rows for entries `names` of `folder` (no file needs to exist).
void AddRows(TForm1& form, const std::string& folder, const std::vector<std::string>& names);

// A test with a fresh window in `form`, closed at its end.
class WindowFixture : public ::testing::Test {
 public:
  void SetUp() override { form = OpenWindow(); }
  void TearDown() override {
    if (form) form->close();
    form.reset();
  }
  void root(const std::string& folder) { SetSearchFolder(*form, folder); }
  bool idle() const { return Idle(*form); }
  void search(int timeoutMs = 20000) {
    ASSERT_TRUE(idle());
    ASSERT_TRUE(RunSearch(*form, timeoutMs)) << "the search did not end";
  }
  QStringList column(int c) const { return Column(*form, c); }
  void retype(QLineEdit* e, const QString& text) { Retype(e, text); }
  void addRows(const std::string& folder, const std::vector<std::string>& names) {
    AddRows(*form, folder, names);
  }

  std::unique_ptr<TForm1> form;
};

}  // namespace testing_support
