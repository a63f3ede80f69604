// The size and date classes with their extra inputs, and the key filters of
// the size field and of the sequence fields.
#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <memory>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

namespace {

// The fixture brings the search options into view before each test. A test of the rename panel has
// to click sSpeedButton2 once more to get back.
class OptionsTest : public testing_support::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // A fatal failure in the base SetUp merely returns from that function, so without this check
    // the lines below would go on with a form that may not exist.
    if (HasFatalFailure()) return;
    (void)testing_support::ActivateWindow(form.get());
    QTest::mouseClick(form->sSpeedButton2, Qt::LeftButton);  // the search options in view
  }
  void click(QAbstractButton* b) { b->click(); }
};

TEST_F(OptionsTest, ClassFiveEnablesItsExtraInputs) {
  struct Group {
    std::vector<QRadioButton*> radios;
    std::vector<QWidget*> extras;
    std::atomic<int>* mode;
  };
  Group groups[] = {
      {{form->sRadioButton1, form->sRadioButton2, form->sRadioButton3, form->sRadioButton4,
        form->sRadioButton5},
       {form->sComboBox1, form->sDecimalSpinEdit1},
       &form->SizeMode},
      {{form->sRadioButton6, form->sRadioButton7, form->sRadioButton8, form->sRadioButton9,
        form->sRadioButton10},
       {form->sDateEdit1, form->sDateEdit2},
       &form->DateMode},
  };
  for (Group& g : groups) {
    // Index 4 comes twice, so the extras are seen going on, off and on again. The mode counts from
    // 1: index 4 must store 5, index 0 must store 1.
    for (int order : {4, 1, 4, 0, 2, 3}) {
      click(g.radios[order]);
      EXPECT_EQ(g.mode->load(), order + 1);
      for (QWidget* w : g.extras) EXPECT_EQ(w->isEnabled(), order == 4) << w->objectName().toStdString();
    }
  }
  // The two groups are independent.
  click(form->sRadioButton5);
  // This is index 1 of the date group, so DateMode becomes 2. If the ten buttons shared one
  // exclusive group, this click would uncheck sRadioButton5.
  click(form->sRadioButton7);
  EXPECT_TRUE(form->sRadioButton5->isChecked());
  EXPECT_EQ(form->SizeMode, 5);
  EXPECT_EQ(form->DateMode, 2);
}

TEST_F(OptionsTest, SizeFieldTakesDigitsOnlyAndIsNeverLeftEmpty) {
  // The spin field is disabled in the other classes and would take neither focus nor keys.
  click(form->sRadioButton5);
  app::SpinEdit* spin = form->sDecimalSpinEdit1;
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_End);
  // Of these characters just the 5 may pass. It is typed behind the initial 0, and the field may
  // or may not drop that leading zero, so both texts are accepted.
  QTest::keyClicks(spin, "a-.,5x");
  EXPECT_TRUE(spin->text() == QStringLiteral("05") || spin->text() == QStringLiteral("5"))
      << spin->text().toStdString();
  QTest::keyClick(spin, Qt::Key_Backspace);
  // The second key press is needed for "05"; with "5" it finds the field already empty.
  QTest::keyClick(spin, Qt::Key_Backspace);
  EXPECT_EQ(spin->text(), QString());
  // An empty text is allowed while editing, and the 0 is filled in when focus goes. Qt moves the
  // focus like this only in an active window.
  form->sEdit1->setFocus();  // the focus leaves the field
  EXPECT_EQ(spin->text(), QStringLiteral("0"));
}

TEST_F(OptionsTest, SequenceFieldsFilterTypedCharacters) {
  QTest::mouseClick(form->sSpeedButton2, Qt::LeftButton);  // back to the rename panel
  form->sEdit4->setFocus();
  // End puts the caret behind the initial 0, so the accepted 1 and 2 are appended and give 012.
  QTest::keyClick(form->sEdit4, Qt::Key_End);
  QTest::keyClicks(form->sEdit4, "a1-x2");
  EXPECT_EQ(form->sEdit4->text(), QStringLiteral("012")) << "digits only, at most three";

  // Switching to letters enables sEdit6 and sEdit7 and disables the three inputs of the number
  // mode.
  form->sRadioButton12->click();
  EXPECT_TRUE(form->sEdit6->isEnabled());
  EXPECT_TRUE(form->sEdit7->isEnabled());
  EXPECT_FALSE(form->sEdit4->isEnabled());
  EXPECT_FALSE(form->sEdit5->isEnabled());
  EXPECT_FALSE(form->sComboBox2->isEnabled());
  form->sEdit7->setFocus();
  // Removes the letter the field starts with, so that Q can become its whole text.
  QTest::keyClick(form->sEdit7, Qt::Key_Backspace);
  QTest::keyClicks(form->sEdit7, "1-Q");
  EXPECT_EQ(form->sEdit7->text(), QStringLiteral("Q")) << "letters only";
  // This character has no key code of its own, so the event carries it as text. Unicode counts it
  // as a letter, yet the field must not take it.
  QTest::sendKeyEvent(QTest::Click, form->sEdit7, Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
  EXPECT_EQ(form->sEdit7->text(), QStringLiteral("Q"));

  form->sRadioButton11->click();
  EXPECT_FALSE(form->sEdit6->isEnabled());
  EXPECT_TRUE(form->sEdit4->isEnabled());
  EXPECT_TRUE(form->sComboBox2->isEnabled());
  EXPECT_EQ(form->sEdit7->text(), QStringLiteral("Q")) << "the fields of the other mode keep their texts";
}

}  // namespace
