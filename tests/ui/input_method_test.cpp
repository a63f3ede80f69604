// Text that reaches the fields without a typed key: an input method's commit
// (no key event at all), a paste and a drop with the mouse. In a rule field
// such a change rebuilds the preview once, as a key release there would;
// typed keys rebuild on their release only, as before. A character outside
// code page 936 is turned away with a tool tip at the field. With
// FS_REAL_INPUT_METHOD=fcitx5 (tests/inputmethod/with-fcitx5.sh on the X
// server) pinyin typed through the real input method goes the same way.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>
#include <functional>
#include <memory>
#include <optional>

#include "app/Main.h"
#include "base/ui/QtText.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::WaitUntil;

namespace {

QString Preview(const TForm1& form) {
  return form.sMemo2->toPlainText();
}

QString PreviewOf(const QString& first, const QString& last) {
  return first + QStringLiteral("\n....\n....\n") + last;
}

void Commit(QLineEdit* field, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(field, &event);
}

void Paste(QLineEdit* field, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  field->paste();  // what the field's context menu does
}

void Drop(QLineEdit* field, const QString& text) {
  QMimeData data;
  data.setText(text);
  const QPointF at(field->width() - 2, field->height() / 2);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &drop);
}

class InputMethodTest : public testing_support::WindowFixture {
 public:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing_support::ActivateWindow(form.get()));
  }
  // The field takes the focus with its caret at the end.
  QLineEdit* field(const char* name) {
    auto* e = form->findChild<QLineEdit*>(QLatin1String(name));
    e->setFocus(Qt::OtherFocusReason);
    e->end(false);
    return e;
  }
};

struct Edit {
  const char* how;
  std::function<void(QLineEdit*, const QString&)> apply;
};
const Edit kEdits[] = {{"input method", Commit}, {"paste", Paste}, {"drop", Drop}};

// Each rule field and each way in: the field's own text rule, the wildcard
// brought into the template, and one rebuild.
TEST_F(InputMethodTest, TextWithoutAKeyRebuildsThePreviewOnce) {
  struct Case {
    const char* field;
    bool letters;        // the letter sequence selected first
    const char* before;  // the field's text before
    const char16_t* text;
    const char16_t* fieldAfter;
    const char16_t* templateAfter;
    const char16_t* first;
    const char16_t* last;
  } cases[] = {
      {"sEdit8", false, "ABC*cbd", u"_旅行照片", u"ABC*cbd_旅行照片", u"ABC*cbd_旅行照片",
       u"ABC0cbd_旅行照片", u"ABC3cbd_旅行照片"},
      // the new wildcard takes the old one's place in the template
      {"sEdit3", false, "", u"号", u"号", u"ABC号cbd", u"ABC0cbd", u"ABC3cbd"},
      {"sEdit4", false, "", u"5", u"5", u"ABC*cbd", u"ABC5cbd", u"ABC3cbd"},
      {"sEdit5", false, "", u"9", u"9", u"ABC*cbd", u"ABC0cbd", u"ABC9cbd"},
      {"sEdit6", true, "", u"b", u"b", u"ABC*cbd", u"ABCbcbd", u"ABCzcbd"},
      {"sEdit7", true, "", u"y", u"y", u"ABC*cbd", u"ABCacbd", u"ABCycbd"},
  };
  for (const Edit& how : kEdits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.field) + " by " + how.how);
      TearDown();
      SetUp();
      if (c.letters) QTest::mouseClick(form->sRadioButton12, Qt::LeftButton);
      // What one rebuild changes in the preview.
      QSignalSpy byRebuild(form->sMemo2, &QPlainTextEdit::textChanged);
      form->guize();
      const int perRebuild = byRebuild.count();
      ASSERT_GT(perRebuild, 0);
      QLineEdit* e = field(c.field);
      e->setText(QLatin1String(c.before));
      QSignalSpy changes(form->sMemo2, &QPlainTextEdit::textChanged);
      how.apply(e, QString::fromUtf16(c.text));
      EXPECT_EQ(e->text(), QString::fromUtf16(c.fieldAfter));
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      EXPECT_EQ(form->sEdit8->text(), QString::fromUtf16(c.templateAfter));
      EXPECT_EQ(Preview(*form), PreviewOf(QString::fromUtf16(c.first), QString::fromUtf16(c.last)));
      EXPECT_EQ(changes.count(), perRebuild) << "one rebuild";
    }
  }
}

// The key filters of the sequence fields turn committed text away as they
// turn typed text away: nothing changes and nothing is rebuilt.
TEST_F(InputMethodTest, SequenceFieldsFilterCommittedText) {
  const struct {
    const char* field;
    const char16_t* text;
  } cases[] = {{"sEdit4", u"五"}, {"sEdit5", u"x"}, {"sEdit6", u"中"}, {"sEdit7", u"1"}};
  QTest::mouseClick(form->sRadioButton12, Qt::LeftButton);
  QTest::mouseClick(form->sRadioButton11, Qt::LeftButton);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    if (c.field == std::string("sEdit6")) QTest::mouseClick(form->sRadioButton12, Qt::LeftButton);
    QLineEdit* e = field(c.field);
    const QString before = e->text();
    QSignalSpy changes(form->sMemo2, &QPlainTextEdit::textChanged);
    Commit(e, QString::fromUtf16(c.text));
    QCoreApplication::processEvents();
    EXPECT_EQ(e->text(), before);
    EXPECT_EQ(changes.count(), 0);
  }
}

// Typed keys: the text changes on the press, the preview (and the template
// after a new wildcard) on the release alone, also while an input method's
// commit would rebuild at once.
TEST_F(InputMethodTest, TypedKeysRebuildOnTheirReleaseOnly) {
  QLineEdit* e = field("sEdit3");
  e->selectAll();
  QTest::keyPress(e, Qt::Key_NumberSign, Qt::NoModifier);
  QTest::keyPress(e, Qt::Key_NumberSign, Qt::NoModifier);  // held: the key repeats
  EXPECT_EQ(e->text(), QStringLiteral("##"));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->sEdit8->text(), QStringLiteral("ABC*cbd"));
  EXPECT_EQ(Preview(*form), PreviewOf(QStringLiteral("ABC0cbd"), QStringLiteral("ABC3cbd")));
  QTest::keyRelease(e, Qt::Key_NumberSign, Qt::NoModifier);
  EXPECT_EQ(form->sEdit8->text(), QStringLiteral("ABC##cbd"));

  QLineEdit* t = field("sEdit8");
  QTest::keyPress(t, Qt::Key_X, Qt::NoModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(Preview(*form), PreviewOf(QStringLiteral("ABC0cbd"), QStringLiteral("ABC3cbd")));
  QTest::keyRelease(t, Qt::Key_X, Qt::NoModifier);
  EXPECT_EQ(Preview(*form), PreviewOf(QStringLiteral("ABC0cbdx"), QStringLiteral("ABC3cbdx")));

  // The wildcard emptied without a key: no rebuild, as a key release in an
  // empty wildcard field makes none.
  QLineEdit* w = field("sEdit3");
  w->selectAll();
  QSignalSpy changes(form->sMemo2, &QPlainTextEdit::textChanged);
  w->cut();
  QCoreApplication::processEvents();
  EXPECT_EQ(w->text(), QString());
  EXPECT_EQ(changes.count(), 0);
}

// The keyword field takes committed Chinese text into the search's criteria.
TEST_F(InputMethodTest, KeywordFieldTakesCommittedText) {
  for (const Edit& how : kEdits) {
    SCOPED_TRACE(how.how);
    QLineEdit* e = field("sEdit1");
    e->clear();
    how.apply(e, QStringLiteral("旅行"));
    EXPECT_EQ(e->text(), QStringLiteral("旅行"));
    EXPECT_EQ(form->Criteria.Snapshot().keyword, *qttext::ToTextStrict(QStringLiteral("旅行")));
  }
}

// A character outside code page 936 (here an emoji) is turned away with a
// tool tip at the field; the field, the template and the preview stay. Input
// too long for the wildcard is turned away without it.
TEST_F(InputMethodTest, UnsupportedCharactersAreSaidSo) {
  const QString unsupported = QStringLiteral("不支持的字符");
  for (const Edit& how : kEdits) {
    for (const char* name : {"sEdit1", "sEdit3", "sEdit8"}) {
      SCOPED_TRACE(std::string(name) + " by " + how.how);
      QToolTip::hideText();
      ASSERT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }));
      QLineEdit* e = field(name);
      const QString before = e->text();
      const QString preview = Preview(*form);
      const QString templateText = form->sEdit8->text();
      how.apply(e, QStringLiteral("a\U0001F600"));
      QCoreApplication::processEvents();
      EXPECT_EQ(e->text(), before);
      EXPECT_EQ(form->sEdit8->text(), templateText);
      EXPECT_EQ(Preview(*form), preview);
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_EQ(QToolTip::text(), unsupported);
    }
  }
  QToolTip::hideText();
  ASSERT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }));
  QLineEdit* w = field("sEdit3");
  w->setText(QStringLiteral("**"));
  Commit(w, QStringLiteral("通配符"));  // 8 bytes, the field holds 6
  EXPECT_EQ(w->text(), QStringLiteral("**"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(QToolTip::isVisible());
}

// ---- the real input method on the X server ----------------------------------

// Runs xdotool on the X server (keys and clicks as a user makes them) while
// the event loop runs; its output.
std::optional<QString> Xdotool(const QStringList& args) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), args);
  if (!xdotool.waitForStarted(10000)) return std::nullopt;
  if (!WaitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 60000) || xdotool.exitCode() != 0)
    return std::nullopt;
  return QString::fromLocal8Bit(xdotool.readAllStandardOutput());
}

bool Keys(const QStringList& keys) {
  return Xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")} + keys)
      .has_value();
}

// Pinyin typed through fcitx5: into the keyword field, its first candidate
// taken with Space; into the template, its first candidate clicked in
// fcitx5's candidate window, so that no key follows the commit. Either way
// the text comes in whole and the preview follows it.
TEST_F(InputMethodTest, PinyinThroughFcitx5) {
  if (qEnvironmentVariable("FS_REAL_INPUT_METHOD") != QLatin1String("fcitx5"))
    GTEST_SKIP() << "runs under tests/inputmethod/with-fcitx5.sh on the X server";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QLineEdit* keyword = field("sEdit1");
  // The field must be the input method's client before Ctrl+Space switches
  // fcitx5 from the keyboard layout to pinyin.
  ASSERT_TRUE(WaitUntil([&] { return keyword->hasFocus() && form->isActiveWindow(); }));
  QTest::qWait(500);
  ASSERT_TRUE(Keys({"ctrl+space"}));
  QTest::qWait(300);
  ASSERT_TRUE(Keys({"n", "i", "h", "a", "o", "space"}));
  EXPECT_TRUE(WaitUntil([&] { return keyword->text() == QStringLiteral("你好"); }, 10000))
      << keyword->text().toStdString();
  EXPECT_EQ(form->Criteria.Snapshot().keyword, *qttext::ToTextStrict(QStringLiteral("你好")));

  QLineEdit* templateField = field("sEdit8");
  ASSERT_TRUE(WaitUntil([&] { return templateField->hasFocus(); }));
  QTest::qWait(300);
  ASSERT_TRUE(Keys({"z", "h", "a", "o", "p", "i", "a", "n"}));
  // The candidate window: its first candidate lies at its left end.
  std::optional<QString> window;
  ASSERT_TRUE(WaitUntil(
      [&] {
        window = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--class"), QStringLiteral("fcitx")});
        return window && !window->trimmed().isEmpty();
      },
      10000))
      << "fcitx5 shows no candidate window";
  const QString id = window->trimmed().section(QLatin1Char('\n'), 0, 0);
  QTest::qWait(300);
  ASSERT_TRUE(Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("24"),
                       QStringLiteral("15"), QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(WaitUntil([&] { return templateField->text() == QStringLiteral("ABC*cbd照片"); }, 10000))
      << templateField->text().toStdString();
  EXPECT_TRUE(WaitUntil([&] {
    return Preview(*form) == PreviewOf(QStringLiteral("ABC0cbd照片"), QStringLiteral("ABC3cbd照片"));
  })) << Preview(*form).toStdString();
  ASSERT_TRUE(Keys({"ctrl+space"}));  // back to the keyboard layout
}

}  // namespace
