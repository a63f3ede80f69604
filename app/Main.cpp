#include "app/Main.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "app/ui/Accessibility.h"
#include "app/ui/Design.h"
#include "app/ui/Guard.h"
#include "app/ui/Skin.h"
#include "app/ui/Widgets.h"
#include "base/Clock.h"
#include "base/Cp936.h"
#include "base/Folders.h"
#include "base/TimedCall.h"
#include "base/ui/QtText.h"
#include "rename/Applying.h"
#include "rename/Planning.h"
#include "rename/StoreRows.h"
#include "rename/Undo.h"
#include "results/ContextMenu.h"
#include "results/ui/FileManager.h"
#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"
#include "results/ui/ResultView.h"
#include "results/ui/ShellIcons.h"

namespace {

// Each control is made at its place in the design (app/ui/Design.h).
template <class W>
W* Make(QWidget* parent, const char* name) {
  auto* widget = new W(parent);
  widget->setObjectName(QLatin1String(name));
  const app::Place& p = app::Design(name);
  widget->setGeometry(p.x, p.y, p.w, p.h);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  const app::Place& p = app::Design(name);
  l->setGeometry(p.x, p.y, p.w ? p.w : l->sizeHint().width(), p.h);
  return l;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& text, int tag) {
  auto* r = Make<QRadioButton>(parent, name);
  r->setText(text);
  r->setProperty("tag", tag);
  return r;
}

// A radio button of a class group lies inside the group's captioned frame,
// at its place in the frame's container: the caption then names the group
// for a screen reader, as it would in any dialog.
QRadioButton* MakeGroupedRadio(QGroupBox* frame, const char* name, const QString& text, int tag) {
  QRadioButton* r = MakeRadio(frame, name, text, tag);
  r->move(r->pos() - frame->pos());
  return r;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text) {
  auto* c = Make<QCheckBox>(parent, name);
  c->setText(text);
  return c;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, int maxBytes = 0) {
  auto* e = Make<QLineEdit>(parent, name);
  e->setValidator(new app::Cp936Validator(e, maxBytes));
  e->setText(text);
  return e;
}

template <class B = QToolButton>
B* MakeSpeedButton(QWidget* parent, const char* name) {
  auto* b = Make<B>(parent, name);
  b->setAutoRaise(true);
  b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = Make<QPushButton>(parent, name);
  b->setText(text);
  b->setAutoDefault(false);
  return b;
}

QGroupBox* MakeFrame(QWidget* parent, const char* name, const QString& title) {
  auto* g = Make<QGroupBox>(parent, name);
  g->setTitle(title);
  g->setFocusPolicy(Qt::NoFocus);
  return g;
}

const char16_t* const kHelpLines[] = {
    u"                                                               使用说明",
    u"1：通配符",
    u"   通配符配合使用'文件名规则'使用，设置通配符过后在修改文件名过程",
    u"中发现通配符后将根据'通配符规则'来替换通配符而形成新的文件名；",
    u"",
    u"2、通配符规则",
    u"   通配符规则分两种，分别为数字和字母的有规则递增字符。例如设置的：",
    u"   通配符为:\"（*）\"，",
    u"   通配符规则为:从'0'到'9'， ",
    u"   文件名规则为:abc(*)cbd.txt",
    u"   文件名生成规则则为:",
    u"   abc0cbd.txt",
    u"   abc1cbd.txt",
    u"   abc2cbd.txt",
    u"   ....",
    u"   如果设置的通配符规则计数大于文件列表计数,这自动截断;如果小于文",
    u"件列表计数则按规则自动增加或减少.",
};

QString HelpText() {
  QStringList lines;
  for (const char16_t* l : kHelpLines) lines << QString::fromUtf16(l);
  while (lines.size() < 30) lines << QString();  // lines 18 to 30 are empty
  return lines.join(QLatin1Char('\n'));
}

// The time of day in the locale's form with hours, minutes and seconds, and
// no time-zone name.
QString TimeText(const QLocale& locale, const QTime& t) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return locale.toString(t, format.trimmed());
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  accessibility::InstallRoles();
  skin::InstallChineseTranslation();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Files Search"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(skin::WindowFont());
  setStyleSheet(skin::StyleSheet());
  setAttribute(Qt::WA_StyledBackground, true);

  BuildComponents();
  BuildStatusBar();
  sPanel1 = Make<app::Panel>(this, "sPanel1");
  sSplitter1 = Make<app::Splitter>(this, "sSplitter1");
  sPanel2 = Make<app::Panel>(this, "sPanel2");
  BuildTopArea();
  BuildSearchOptions();
  BuildRenamePanel();
  BuildRightPanel();
  sStatusBar1->raise();
  Connect();

  resize(app::kWindowWidth, app::kWindowHeight);
  LayoutWindow();
  // One throttled drain takes what the search and the batch hand over.
  connect(this, &TForm1::SearchHandedOver, this, &TForm1::DrainWork, Qt::QueuedConnection);
  drainTimer_ = new QTimer(this);
  drainTimer_->setSingleShot(true);
  connect(drainTimer_, &QTimer::timeout, this, &TForm1::DrainWork);
  stopWatch_ = new QTimer(this);
  stopWatch_->setInterval(10);
  connect(stopWatch_, &QTimer::timeout, this, &TForm1::WatchStoppedSearch);
  searchEvents_.rows = [this](const results::RowBatch& rows) { AddResultRows(rows); };
  searchEvents_.folder = [this](const results::FolderRef& folder) { ShowSearchFolder(folder); };
  searchEvents_.finished = [this](const search::SearchEnd& end) { SearchEnded(end); };
  connect(this, &TForm1::BatchHandedOver, this, &TForm1::DrainWork, Qt::QueuedConnection);
  batchEvents_.statuses = [this](std::size_t first, std::span<const results::Status> statuses) {
    WriteBatchStatuses(first, statuses);
  };
  batchEvents_.progress = [this](std::size_t done, std::size_t count, const results::FolderRef& where) {
    ShowBatchProgress(done, count, where);
  };
  batchEvents_.finished = [this](std::size_t done, std::size_t count) { ShowBatchEnd(done, count); };
  accessibility::Apply(*this);
  Timer1->start();
  FormCreate();
}

// Bounds of closing: the window waits this long at most for its workers to
// end; one blocked on a share is left behind then.
constexpr std::chrono::milliseconds kCloseWait{250};

TForm1::~TForm1() {
  EndBatchNow(std::chrono::steady_clock::time_point::max());
  EndSearchNow(std::chrono::steady_clock::now() + kCloseWait);
}

bool TForm1::LeavesThreadsBehind() const {
  return search::ThreadSearch::LeftBehind() > 0 || Worker_ || (Batch_ && !Batch_->finished()) ||
         timedcall::Pending().load() > 0;
}

void TForm1::BuildComponents() {
  sAlphaImageList1 = new app::AlphaImageList(
      this, {QIcon(QStringLiteral(":/folder-blue.png")), QIcon(QStringLiteral(":/folder-grey.png")),
             QIcon(QStringLiteral(":/help.png"))});
  sAlphaImageList1->setObjectName(QStringLiteral("sAlphaImageList1"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  auto* menuStyle = new app::MenuStyle;
  menuStyle->setParent(PopupMenu1);
  PopupMenu1->setStyle(menuStyle);
  const std::pair<QAction**, const char16_t*> items[] = {
      {&N1, u"打开所在位置"}, {&N2, u"从列表中删除"}, {&N3, u"从硬盘上删除"}, {&N4, u"全选"}, {&N5, u"反选"}};
  int n = 1;
  for (const auto& [slot, caption] : items) {
    *slot = PopupMenu1->addAction(QString::fromUtf16(caption));
    (*slot)->setObjectName(QStringLiteral("N%1").arg(n++));
  }
  // Beyond the five: taking back the last "执行". Its key is shown in the
  // menu and works while the list has the focus.
  N6 = PopupMenu1->addAction(QStringLiteral("撤销修改"));
  N6->setObjectName(QStringLiteral("N6"));
  N6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  N6->setShortcutContext(Qt::WidgetShortcut);
  N6->setEnabled(false);
}

void TForm1::BuildStatusBar() {
  sStatusBar1 = Make<app::StatusBar>(this, "sStatusBar1");
  sStatusBar1->panel(0)->setText(QStringLiteral("当前"));
  sStatusBar1->panel(2)->setText(QStringLiteral("Count：0"));
  sWebLabel1 = new app::WebLabel(QStringLiteral("使用帮助"), sStatusBar1);
  sWebLabel1->setObjectName(QStringLiteral("sWebLabel1"));
  const app::Place& link = app::Design("sWebLabel1");
  sWebLabel1->setGeometry(link.x, link.y, link.w, link.h);
  connect(sWebLabel1, &app::WebLabel::activated, this,
          [] { QDesktopServices::openUrl(QUrl(QStringLiteral("https://files-search.example.org/help/"))); });
}

void TForm1::BuildTopArea() {
  QWidget* p = sPanel1;
  sBevel1 = Make<QFrame>(p, "sBevel1");
  sBevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  sLabel1 = MakeLabel(p, "sLabel1", QStringLiteral("全部或部分文件名："));
  sEdit1 = MakeEdit(p, "sEdit1", QString());
  sLabel2 = MakeLabel(p, "sLabel2", QStringLiteral("搜索位置："));
  sEdit2 = MakeEdit(p, "sEdit2", QString());
  sEdit2->setEnabled(false);
  sSpeedButton1 = MakeSpeedButton(p, "sSpeedButton1");
  sSpeedButton1->setIcon(sAlphaImageList1->image(0));
  sSpeedButton1->setIconSize(QSize(18, 18));
  sCheckBox1 = MakeCheck(p, "sCheckBox1", QStringLiteral("包含子文件夹"));
  sCheckBox2 = MakeCheck(p, "sCheckBox2", QStringLiteral("显示文件夹"));
  sButton1 = MakeButton(p, "sButton1", QStringLiteral("搜索"));
  sSpeedButton3 = MakeSpeedButton(p, "sSpeedButton3");
  sSpeedButton3->setToolTip(QStringLiteral("新记录"));
  sSpeedButton4 = MakeSpeedButton(p, "sSpeedButton4");
  sSpeedButton4->setToolTip(QStringLiteral("追加到记录"));
  speedButtonGroup1 = new QButtonGroup(this);
  speedButtonGroup1->setObjectName(QStringLiteral("speedButtonGroup1"));
  for (QToolButton* b : {sSpeedButton3, sSpeedButton4}) {
    b->setCheckable(true);
    speedButtonGroup1->addButton(b);
  }
  speedButtonGroup1->setExclusive(true);
  sSpeedButton3->setChecked(true);
  sSpeedButton2 = MakeSpeedButton<app::PanelSwitch>(p, "sSpeedButton2");
}

void TForm1::BuildSearchOptions() {
  sPanel3 = Make<app::Panel>(sPanel1, "sPanel3");
  sPanel3->setFrameStyle(QFrame::NoFrame);
  QWidget* p = sPanel3;
  sCheckBox3 = MakeCheck(p, "sCheckBox3", QStringLiteral("包含隐藏文件"));
  sCheckBox4 = MakeCheck(p, "sCheckBox4", QStringLiteral("区分大小写"));
  sRadioGroup1 = MakeFrame(p, "sRadioGroup1", QStringLiteral("大小"));
  sRadioButton1 = MakeGroupedRadio(sRadioGroup1, "sRadioButton1", QStringLiteral("不记得"), 1);
  sRadioButton2 = MakeGroupedRadio(sRadioGroup1, "sRadioButton2", QStringLiteral("小 (小于100KB)"), 2);
  sRadioButton3 = MakeGroupedRadio(sRadioGroup1, "sRadioButton3", QStringLiteral("中 (小于1MB)"), 3);
  sRadioButton4 = MakeGroupedRadio(sRadioGroup1, "sRadioButton4", QStringLiteral("大 (大于1MB)"), 4);
  sRadioButton5 = MakeGroupedRadio(sRadioGroup1, "sRadioButton5", QStringLiteral("指定大小(MB)"), 5);
  sRadioButton1->setChecked(true);
  sComboBox1 = Make<QComboBox>(p, "sComboBox1");
  sComboBox1->addItems({QStringLiteral("至少"), QStringLiteral("至多")});
  sComboBox1->setCurrentIndex(0);
  sComboBox1->setEnabled(false);
  sDecimalSpinEdit1 = Make<app::SpinEdit>(p, "sDecimalSpinEdit1");
  sDecimalSpinEdit1->setRange(0, INT_MAX);
  sDecimalSpinEdit1->setSingleStep(1);
  sDecimalSpinEdit1->setValue(0);
  sDecimalSpinEdit1->setEnabled(false);

  sPanel4 = Make<app::Panel>(p, "sPanel4");
  sPanel4->setFrameStyle(QFrame::NoFrame);
  QWidget* q = sPanel4;
  sRadioGroup2 = MakeFrame(q, "sRadioGroup2", QStringLiteral("修改时间"));
  sRadioButton6 = MakeGroupedRadio(sRadioGroup2, "sRadioButton6", QStringLiteral("不记得"), 1);
  sRadioButton7 = MakeGroupedRadio(sRadioGroup2, "sRadioButton7", QStringLiteral("一个星期内"), 2);
  sRadioButton8 = MakeGroupedRadio(sRadioGroup2, "sRadioButton8", QStringLiteral("一个月内"), 3);
  sRadioButton9 = MakeGroupedRadio(sRadioGroup2, "sRadioButton9", QStringLiteral("一年内"), 4);
  sRadioButton10 = MakeGroupedRadio(sRadioGroup2, "sRadioButton10", QStringLiteral("指定日期"), 5);
  sRadioButton6->setChecked(true);
  sPanel5 = Make<app::Panel>(q, "sPanel5");
  sPanel5->setFrameStyle(QFrame::NoFrame);
  sLabel3 = MakeLabel(sPanel5, "sLabel3", QStringLiteral("从"));
  sLabel4 = MakeLabel(sPanel5, "sLabel4", QStringLiteral("至"));
  sDateEdit1 = Make<app::DateEdit>(q, "sDateEdit1");
  sDateEdit2 = Make<app::DateEdit>(q, "sDateEdit2");
  for (app::DateEdit* d : {sDateEdit1, sDateEdit2}) d->setEnabled(false);
  sPanel3->hide();
}

void TForm1::BuildRenamePanel() {
  sPanel6 = Make<app::Panel>(sPanel1, "sPanel6");
  sPanel6->setFrameStyle(QFrame::NoFrame);
  sGroupBox1 = MakeFrame(sPanel6, "sGroupBox1", QStringLiteral("修改格式"));
  QWidget* g = sGroupBox1;
  sLabel6 = MakeLabel(g, "sLabel6", QStringLiteral("设置通配符："));
  sEdit3 = MakeEdit(g, "sEdit3", QStringLiteral("*"), 6);
  sEdit3->setToolTip(QStringLiteral("配合文件名修改规则使用"));
  sSpeedButton5 = MakeSpeedButton(g, "sSpeedButton5");
  sSpeedButton5->setIcon(sAlphaImageList1->image(2));
  sSpeedButton5->setIconSize(QSize(18, 18));
  sRadioGroup3 = MakeFrame(g, "sRadioGroup3", QStringLiteral("通配符规则"));
  sPanel7 = Make<app::Panel>(g, "sPanel7");
  sPanel7->setFrameStyle(QFrame::NoFrame);
  QWidget* p = sPanel7;
  sRadioButton11 = MakeRadio(p, "sRadioButton11", QStringLiteral("从"), 0);
  sRadioButton11->setProperty("tag", QVariant());
  sRadioButton11->setChecked(true);
  sEdit4 = MakeEdit(p, "sEdit4", QStringLiteral("0"));
  sEdit4->setMaxLength(3);
  sLabel5 = MakeLabel(p, "sLabel5", QStringLiteral("到"));
  sEdit5 = MakeEdit(p, "sEdit5", QStringLiteral("3"));
  sEdit5->setMaxLength(3);
  sLabel7 = MakeLabel(p, "sLabel7", QStringLiteral("长度"));
  sComboBox2 = Make<QComboBox>(p, "sComboBox2");
  sComboBox2->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  sRadioButton12 = MakeRadio(p, "sRadioButton12", QStringLiteral("从"), 0);
  sRadioButton12->setProperty("tag", QVariant());
  sEdit6 = MakeEdit(p, "sEdit6", QStringLiteral("a"));
  sEdit6->setMaxLength(1);
  sEdit6->setToolTip(QStringLiteral("区分大小写"));
  sEdit6->setEnabled(false);
  sLabel8 = MakeLabel(p, "sLabel8", QStringLiteral("到"));
  sEdit7 = MakeEdit(p, "sEdit7", QStringLiteral("z"));
  sEdit7->setMaxLength(1);
  sEdit7->setToolTip(QStringLiteral("区分大小写"));
  sEdit7->setEnabled(false);
  sLabel9 = MakeLabel(p, "sLabel9", QStringLiteral("文件名规则："));
  sEdit8 = MakeEdit(p, "sEdit8", QStringLiteral("ABC*cbd"));
  sCheckBox5 = MakeCheck(g, "sCheckBox5", QStringLiteral("保持原有后缀"));
  sCheckBox5->setChecked(true);
  sMemo2 = Make<QPlainTextEdit>(g, "sMemo2");
  sMemo2->setPlainText(QStringLiteral("ABC0cbd\n....\n....\nABC3cbd"));
  sMemo2->setReadOnly(true);
  sMemo2->setEnabled(false);
  sMemo2->viewport()->setCursor(Qt::ArrowCursor);
  sButton4 = MakeButton(sPanel6, "sButton4", QStringLiteral("Ready"));
  sButton3 = MakeButton(sPanel6, "sButton3", QStringLiteral("执行"));
}

void TForm1::BuildRightPanel() {
  sListView1 = Make<results::ResultView>(sPanel2, "sListView1");
  results::EnsureIconTheme();
  ImageList1 = new results::ImageList(this);
  ImageList1->setObjectName(QStringLiteral("ImageList1"));
  sListView1Rows = new results::ResultModel(ImageList1, this);
  sListView1Rows->setObjectName(QStringLiteral("sListView1Rows"));
  results::ConfigureResultView(sListView1, sListView1Rows);
  sListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  sPanel8 = Make<app::Panel>(sPanel2, "sPanel8");
  sPanel8->setFrameStyle(QFrame::NoFrame);
  sMemo1 = Make<QPlainTextEdit>(sPanel8, "sMemo1");
  sMemo1->setPlainText(HelpText());
  sMemo1->setReadOnly(true);
  sMemo1->setEnabled(false);
  sMemo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  sMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sButton2 = MakeButton(sPanel8, "sButton2", QStringLiteral("返回"));
  sPanel8->hide();
}

void TForm1::Connect() {
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(sSpeedButton2, &QToolButton::clicked, this, &TForm1::sSpeedButton2Click);
  connect(sSpeedButton5, &QToolButton::clicked, this, &TForm1::sSpeedButton5Click);
  connect(sButton2, &QPushButton::clicked, this, &TForm1::sButton2Click);
  connect(sSpeedButton1, &QToolButton::clicked, this, &TForm1::sSpeedButton1Click);
  connect(sButton1, &QPushButton::clicked, this, &TForm1::sButton1Click);
  for (QRadioButton* r : {sRadioButton1, sRadioButton2, sRadioButton3, sRadioButton4, sRadioButton5})
    connect(r, &QRadioButton::clicked, this, [this, r] { sRadioButton1Click(r); });
  for (QRadioButton* r : {sRadioButton6, sRadioButton7, sRadioButton8, sRadioButton9, sRadioButton10})
    connect(r, &QRadioButton::clicked, this, [this, r] { sRadioButton10Click(r); });
  connect(sRadioButton11, &QRadioButton::clicked, this, &TForm1::sRadioButton11Click);
  connect(sRadioButton12, &QRadioButton::clicked, this, &TForm1::sRadioButton12Click);
  connect(sComboBox2, &QComboBox::currentIndexChanged, this, &TForm1::sComboBox2Change);
  connect(sButton4, &QPushButton::clicked, this, &TForm1::sButton4Click);
  connect(sButton3, &QPushButton::clicked, this, &TForm1::sButton3Click);
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(PopupMenu1); });
  // When the menu closes the focus is where it was; a screen reader is told,
  // so that it says where the user is again.
  connect(PopupMenu1, &QMenu::aboutToHide, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (QWidget* f = QApplication::focusWidget(); f && !QApplication::activePopupWidget())
        accessibility::AfterWindowActivation(this, [f = QPointer<QWidget>(f)] {
          if (f && f->hasFocus() && QAccessible::isActive()) accessibility::AnnounceFocus(f);
        });
    });
  });
  connect(N1, &QAction::triggered, this, &TForm1::N1Click);
  connect(N2, &QAction::triggered, this, &TForm1::N2Click);
  connect(N3, &QAction::triggered, this, &TForm1::N3Click);
  connect(N4, &QAction::triggered, this, &TForm1::N4Click);
  connect(N5, &QAction::triggered, this, &TForm1::N5Click);
  connect(N6, &QAction::triggered, this, &TForm1::N6Click);
  sListView1->addAction(N6);  // Ctrl+Z while the list has the focus
  connect(sListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenu1->popup(sListView1->viewport()->mapToGlobal(at));
    // Opened from the keyboard, the menu starts on its first enabled item,
    // which a screen reader reads out: once the window's activation for the
    // menu has been reported, so that the item is what the reader stays on.
    if (static_cast<results::ResultView*>(sListView1)->menuByKeyboard() && PopupMenu1->isVisible()) {
      for (QAction* a : PopupMenu1->actions())
        if (a->isEnabled() && a->isVisible() && !a->isSeparator()) {
          accessibility::AfterWindowActivation(this, [this, a = QPointer<QAction>(a)] {
            // Unless the user has moved in the menu meanwhile.
            if (a && PopupMenu1->isVisible() && !PopupMenu1->activeAction()) PopupMenu1->setActiveAction(a);
          });
          break;
        }
    }
  });
  for (QLineEdit* e : {sEdit3, sEdit4, sEdit5, sEdit6, sEdit7, sEdit8})
    connect(e, &QLineEdit::textEdited, this, [this, e] { RuleFieldEdited(e); });
  for (QObject* o : std::initializer_list<QObject*>{sEdit3, sEdit4, sEdit5, sEdit6, sEdit7, sEdit8,
                                                    sDecimalSpinEdit1, sPanel1, sPanel2, sPanel3, sPanel8})
    o->installEventFilter(this);
  // Every change of a criterion reaches the search's snapshot at once.
  for (QCheckBox* b : {sCheckBox1, sCheckBox2, sCheckBox3, sCheckBox4})
    connect(b, &QCheckBox::toggled, this, &TForm1::CriteriaChanged);
  connect(sEdit1, &QLineEdit::textChanged, this, &TForm1::CriteriaChanged);
  connect(sComboBox1, &QComboBox::currentTextChanged, this, &TForm1::CriteriaChanged);
  connect(sDecimalSpinEdit1->edit(), &QLineEdit::textChanged, this, &TForm1::CriteriaChanged);
  for (app::DateEdit* d : {sDateEdit1, sDateEdit2})
    connect(d, &QLineEdit::textChanged, this, &TForm1::CriteriaChanged);
  CriteriaChanged();
  sSplitter1->onDrag = [this](int x) {
    leftWidth_ = std::clamp(x, 0, std::max(0, width() - app::Design("sSplitter1").w));
    LayoutWindow();
  };
}

// ---- Layout ----------------------------------------------------------------

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutWindow();
}

void TForm1::LayoutWindow() {
  const int bar = app::Design("sStatusBar1").h;
  const int h = std::max(0, height() - bar);
  sStatusBar1->setGeometry(0, h, width(), bar);
  leftWidth_ = std::min(leftWidth_, std::max(0, width() - app::Design("sSplitter1").w));
  sPanel1->setGeometry(0, 0, leftWidth_, h);
  const int splitter = app::Design("sSplitter1").w;
  sSplitter1->setGeometry(leftWidth_, 0, splitter, h);
  sPanel2->setGeometry(leftWidth_ + splitter, 0, std::max(0, width() - leftWidth_ - splitter), h);
}

void TForm1::LayoutLeftPanel() {
  // The lower panels keep to the bottom edge and follow the panel's width.
  const int w = sPanel1->width(), h = sPanel1->height();
  for (QWidget* lower : {static_cast<QWidget*>(sPanel3), static_cast<QWidget*>(sPanel6)}) {
    const app::Place& p = app::Design(lower->objectName().toLatin1().constData());
    lower->setGeometry(p.x, h - 1 - p.h, std::max(0, w - 2 * p.x), p.h);
  }
  const app::Place& p4 = app::Design("sPanel4");
  sPanel4->setGeometry(p4.x, sPanel3->height() - 1 - p4.h, std::max(0, sPanel3->width() - 2 * p4.x), p4.h);
}

void TForm1::LayoutRightPanel() {
  // The help takes the lower part of its design height while it is shown;
  // the list keeps the rest.
  const int w = sPanel2->width(), h = sPanel2->height();
  const app::Place& help = app::Design("sPanel8");
  const app::Place& memo = app::Design("sMemo1");
  const app::Place& list = app::Design("sListView1");
  sPanel8->setGeometry(help.x, h - 1 - help.h, std::max(0, w - 2 * help.x), help.h);
  sMemo1->setGeometry(memo.x, help.h - 1 - memo.h, std::max(0, sPanel8->width() - 2 * memo.x), memo.h);
  const int helpHeight = sPanel8->isVisibleTo(sPanel2) ? help.h : 0;
  sListView1->setGeometry(list.x, list.y, std::max(0, w - 2 * list.x),
                          std::max(0, h - 2 * list.y - helpHeight));
}

// The key-typed handler of a field, or none.
TForm1::TypedHandler TForm1::TypedHandlerFor(QObject* watched) const {
  if (watched == sEdit4 || watched == sEdit5) return &TForm1::sEdit4KeyPress;
  if (watched == sEdit6 || watched == sEdit7) return &TForm1::sEdit6KeyPress;
  if (watched == sDecimalSpinEdit1) return &TForm1::sDecimalSpinEdit1KeyPress;
  return nullptr;
}

// Runs the key-typed handler over each typed character; true when it drops
// one, and with it the whole event.
bool TForm1::DropsTyped(QObject* watched, const QString& text) {
  const TypedHandler typed = TypedHandlerFor(watched);
  if (!typed) return false;
  for (QChar ch : text) {
    QChar key = ch;
    (this->*typed)(watched, key);
    if (key.isNull()) return true;
  }
  return false;
}

// A typed character goes through the field's key-typed handler; a released
// key (not an auto-repeat) reaches its key-released handler.
bool TForm1::FilterKey(QObject* watched, QKeyEvent* key) {
  if (key->type() == QEvent::KeyPress) {
    keyHeldIn_ = watched;  // its release rebuilds whatever the key changes
    const QString text = key->text();
    // Keys that type no character (Delete, Tab, arrows) are not filtered.
    if (text.isEmpty() || text.at(0).unicode() == 0x7F ||
        (text.at(0).unicode() < 0x20 && text.at(0).unicode() != 8))
      return false;
    return DropsTyped(watched, text);
  }
  if (key->type() != QEvent::KeyRelease || key->isAutoRepeat()) return false;
  keyHeldIn_ = nullptr;
  if (watched == sEdit3) sEdit3KeyUp();
  if (watched == sEdit4 || watched == sEdit5) sEdit4KeyUp();
  if (watched == sEdit6 || watched == sEdit7) sEdit6KeyUp();
  if (watched == sEdit8) sEdit8KeyUp();
  return false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (FilterKey(watched, static_cast<QKeyEvent*>(event))) return true;
      break;
    case QEvent::InputMethod:
      // Text committed by an input method is typed text too.
      if (DropsTyped(watched, static_cast<QInputMethodEvent*>(event)->commitString())) return true;
      break;
    case QEvent::FocusOut:
      // A key held while the focus leaves is released elsewhere.
      if (watched == keyHeldIn_) keyHeldIn_ = nullptr;
      if (watched == sDecimalSpinEdit1) sDecimalSpinEdit1Exit();
      break;
    case QEvent::Resize:
      if (watched == sPanel1) LayoutLeftPanel();
      if (watched == sPanel2) LayoutRightPanel();
      if (watched == sPanel3) LayoutLeftPanel();
      break;
    case QEvent::Show:
    case QEvent::Hide:
      if (watched == sPanel8) LayoutRightPanel();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::RuleFieldEdited(QLineEdit* field) {
  // A typed key's own release rebuilds, as it always has.
  if (field == keyHeldIn_) return;
  if (std::find(editedWithoutKey_.begin(), editedWithoutKey_.end(), field) != editedWithoutKey_.end()) return;
  editedWithoutKey_.push_back(field);
  // Not from inside the field's own change: the rebuild may rewrite the
  // template field.
  if (editedWithoutKey_.size() == 1)
    QMetaObject::invokeMethod(this, &TForm1::RunHandlersOfEditedFields, Qt::QueuedConnection);
}

void TForm1::RunHandlersOfEditedFields() {
  std::vector<void (TForm1::*)()> handlers;
  for (QLineEdit* field : std::exchange(editedWithoutKey_, {})) {
    void (TForm1::*handler)() = field == sEdit3                      ? &TForm1::sEdit3KeyUp
                                : field == sEdit4 || field == sEdit5 ? &TForm1::sEdit4KeyUp
                                : field == sEdit6 || field == sEdit7 ? &TForm1::sEdit6KeyUp
                                                                     : &TForm1::sEdit8KeyUp;
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
  }
  for (auto handler : handlers) (this->*handler)();
}

// ---- Start-up, clock, panels ------------------------------------------------

void TForm1::FormCreate() {
  guard::Run(this, [this] {
    const QIcon icon(QStringLiteral(":/ico1.png"));
    if (qApp) QApplication::setWindowIcon(icon);
    setWindowIcon(icon);
    SetSearchRoot(QCoreApplication::applicationDirPath());
  });
}

void TForm1::SetSearchRoot(const QString& folder) {
  const std::string disk = QFile::encodeName(folder).toStdString();
  const folders::NormalisedFolder n = folders::NormaliseFolder(cp936::FromDisk(disk).text);
  SearchRoot = n.folder;
  SearchRootDisk = folders::WithTrailingSlash(disk);
  sEdit2->setText(qttext::FromUtf16(n.displayName));
  accessibility::DescribeSearchFolder(*this, qttext::FromUtf16(n.folder));
}

void TForm1::Timer1Timer() {
  guard::Run(this, [this] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fsclock::Now().time_since_epoch());
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms.count());
    const QLocale locale;
    QString text = QStringLiteral("当前:") + locale.toString(now.date(), QLocale::ShortFormat);
    const QTime t = now.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0) text += QLatin1Char(' ') + TimeText(locale, t);
    sStatusBar1->panel(0)->setText(text);
    sStatusBar1->panel(2)->setText(QStringLiteral("Count:%1").arg(sListView1Rows->rowCount()));
    ShowUnanswered();
  });
}

void TForm1::sSpeedButton2Click() {
  guard::Run(this, [this] {
    if (sPanel6->isVisibleTo(sPanel1)) {
      sPanel6->hide();
      sPanel3->show();
    } else {
      sPanel6->show();
      sPanel3->hide();
    }
  });
}

void TForm1::sSpeedButton5Click() {
  guard::Run(this, [this] { sPanel8->setVisible(!sPanel8->isVisibleTo(sPanel2)); });
}

void TForm1::sButton2Click() {
  guard::Run(this, [this] { sPanel8->hide(); });
}

void TForm1::sSpeedButton1Click() {
  // However the chooser closes, the window takes the keyboard back.
  struct GiveBackTheKeyboard {
    TForm1* form;
    ~GiveBackTheKeyboard() { form->ChooserClosed(); }
  } giveBack{this};
  guard::Run(this, [this] {
    // The chooser opens on a folder that has just answered: the folder it
    // yielded last, when it is still one, else the desktop, else home.
    QString start = chooserFolder_;
    if (start.isEmpty() || IsFolderNow(start) != true) {
      const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
      start = IsFolderNow(desktop) == true ? desktop : QDir::homePath();
    }
    if (!sPathDialog1_) {
      // Made on that folder, so that the chooser does not first look at the
      // one it was last shown (which may be on a share gone quiet since).
      sPathDialog1_ = new QFileDialog(this, QStringLiteral("选择搜索位置"), start);
      sPathDialog1_->setObjectName(QStringLiteral("sPathDialog1"));
      sPathDialog1_->setFileMode(QFileDialog::Directory);
      sPathDialog1_->setOption(QFileDialog::ShowDirsOnly, true);
      sPathDialog1_->setAcceptMode(QFileDialog::AcceptOpen);
    }
    sPathDialog1_->setDirectory(start);
    sPathDialog1_->selectFile(QString());
    if (sPathDialog1_->exec() != QDialog::Accepted) return;
    const QStringList chosen = sPathDialog1_->selectedFiles();
    QString folder = chosen.isEmpty() ? QString() : chosen.first();
    // Only an existing folder counts; otherwise the folder yielded last
    // stands. A folder that does not answer in time is taken as the chooser
    // gave it (it has just shown it as a folder).
    if (folder.isEmpty() || IsFolderNow(folder) == false) folder = chooserFolder_;
    if (folder.isEmpty()) return;  // nothing chosen yet: the search folder stays as it is
    chooserFolder_ = folder;
    SetSearchRoot(folder);
  });
}

// Whether path is a folder, asked on a thread of its own: nothing when it
// has not answered within a moment (a share that does not answer).
std::optional<bool> TForm1::IsFolderNow(const QString& path) {
  constexpr std::chrono::milliseconds kProbe{100};
  if (path.isEmpty()) return false;
  return timedcall::Within<bool>(kProbe, [path] { return QFileInfo(path).isDir(); });
}

// The chooser has closed, whichever way: it goes with all its pop-ups (its
// field's completion list would otherwise stay on screen), the window is the
// active one again and the browse button that opened the chooser has the
// focus. The chooser is made anew for each choice; the folder it yielded
// last is kept by the window.
void TForm1::ChooserClosed() {
  if (sPathDialog1_) {
    for (QCompleter* c : sPathDialog1_->findChildren<QCompleter*>())
      if (c->popup()) c->popup()->hide();
    // Every chooser of the process starts from the folder the last one was
    // shown; that is home now rather than the folder chosen, which may be
    // on a share that stops answering before the next choice.
    sPathDialog1_->setDirectory(QDir::homePath());
    delete sPathDialog1_;
    sPathDialog1_ = nullptr;
  }
  if (!isVisible()) return;
  sSpeedButton1->setFocus(Qt::OtherFocusReason);
  activateWindow();
  // The window manager gives the keyboard back to the window on its own
  // time. If that happens while the completion list is still open, Qt (6.4)
  // passes it over for the widgets (it takes it for a pop-up's focus
  // change): the window has the keyboard but no widget is active and keys
  // go nowhere. So for a while after the chooser the window watches, and
  // takes the activation it has been given, or asks for it again.
  auto* watch = new QTimer(this);
  watch->setInterval(50);
  connect(watch, &QTimer::timeout, this, [this, watch, left = 40]() mutable {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || !isVisible() ||
        --left <= 0) {
      watch->deleteLater();
      return;
    }
    if (isActiveWindow()) {
      if (left < 30) watch->deleteLater();  // settled
      return;
    }
    if (QGuiApplication::focusWindow() == windowHandle()) {
      // The one call that makes the widgets take an activation. Qt 6.5 deprecates it
      // for activateWindow(), which asks the window system again: on Wayland (Qt 6.8,
      // weston) that leaves the widgets inactive, so the call stays while Qt has it.
      // clang-format off
      QT_WARNING_PUSH
      QT_WARNING_DISABLE_DEPRECATED
      QApplication::setActiveWindow(this);
      QT_WARNING_POP
      // clang-format on
    } else {
      activateWindow();
    }
  });
  watch->start();
}

// ---- Search options ----------------------------------------------------------

int TForm1::ClassClicked(QObject* Sender, QWidget* extra1, QWidget* extra2) {
  auto* radio = qobject_cast<QRadioButton*>(Sender);
  if (!radio) return 0;
  const int tag = radio->property("tag").toInt();
  if (radio->isChecked()) {
    extra1->setEnabled(tag == 5);
    extra2->setEnabled(tag == 5);
  }
  return tag;
}

void TForm1::sRadioButton1Click(QObject* Sender) {
  guard::Run(this, [this, Sender] {
    if (const int tag = ClassClicked(Sender, sComboBox1, sDecimalSpinEdit1)) {
      SizeMode = tag;
      CriteriaChanged();
    }
  });
}

void TForm1::sRadioButton10Click(QObject* Sender) {
  guard::Run(this, [this, Sender] {
    if (const int tag = ClassClicked(Sender, sDateEdit1, sDateEdit2)) {
      DateMode = tag;
      CriteriaChanged();
    }
  });
}

void TForm1::sDecimalSpinEdit1KeyPress(QObject*, QChar& Key) {
  if (Key != QChar(8) && (Key < QLatin1Char('0') || Key > QLatin1Char('9'))) Key = QChar();
}

void TForm1::sDecimalSpinEdit1Exit() {
  guard::Run(this, [this] {
    if (sDecimalSpinEdit1->text().isEmpty()) {
      sDecimalSpinEdit1->setValue(0);
      sDecimalSpinEdit1->edit()->setText(QStringLiteral("0"));
      CriteriaChanged();
    }
  });
}

// ---- Key filters of the rename fields ---------------------------------------

void TForm1::sEdit4KeyPress(QObject*, QChar& Key) {
  if (Key != QChar(8) && (Key < QLatin1Char('0') || Key > QLatin1Char('9'))) Key = QChar();
}

void TForm1::sEdit6KeyPress(QObject*, QChar& Key) {
  const char16_t c = Key.unicode();
  if (c != 8 && !(c >= u'A' && c <= u'Z') && !(c >= u'a' && c <= u'z')) Key = QChar();
}

void TForm1::sRadioButton11Click() {
  guard::Run(this, [this] {
    if (sRadioButton11->isChecked()) EnableSequenceFields(true);
    guize();
  });
}

void TForm1::sRadioButton12Click() {
  guard::Run(this, [this] {
    if (sRadioButton12->isChecked()) EnableSequenceFields(false);
    guize();
  });
}

void TForm1::EnableSequenceFields(bool numbers) {
  sEdit6->setEnabled(!numbers);
  sEdit7->setEnabled(!numbers);
  sEdit4->setEnabled(numbers);
  sEdit5->setEnabled(numbers);
  sComboBox2->setEnabled(numbers);
}

void TForm1::sEdit3KeyUp() {
  guard::Run(this, [this] {
    if (!sEdit3->text().isEmpty()) guize();
  });
}

void TForm1::sEdit4KeyUp() {
  guard::Run(this, [this] { guize(); });
}

void TForm1::sEdit6KeyUp() {
  guard::Run(this, [this] { guize(); });
}

void TForm1::sEdit8KeyUp() {
  guard::Run(this, [this] { guize(); });
}

void TForm1::sComboBox2Change() {
  guard::Run(this, [this] { guize(); });
}

// ---- Handlers still to come -------------------------------------------------

// ---- Search run ------------------------------------------------------------------

void TForm1::sButton1Click() {
  guard::Run(this, [this] {
    if (Batch_) return;  // held off: a search would add rows
    if (Searching) {
      Searching = false;
      sButton1->setEnabled(false);
      stoppedAt_.start();
      if (Worker_) stopWatch_->start();
      return;
    }
    // The cheap conditions first; the folder is looked at only then.
    if (sEdit1->text().isEmpty() && sCheckBox1->isChecked() && search::IsWholeDrive(SearchRootDisk)) {
      if (guard::Notice(this, QStringLiteral("没有关键字的搜索结果毫无意义，是否继续?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes) {
        sEdit1->setFocus();
        return;
      }
    }
    if (sSpeedButton3->isChecked()) {
      sListView1Rows->Clear();
      UpdateUndoItem();
    }
    Searching = true;
    sButton1->setText(QStringLiteral("停止"));
    CriteriaChanged();
    search::RootFolder root{SearchRootDisk, cp936::FromUtf16Lossy(SearchRoot).text};
    // A queued signal carries the worker's news to the UI thread.
    search::ThreadSearch::Options options;
    options.readers = searchReaders_;
    options.holds = searchShared_;
    Worker_ = std::make_unique<search::ThreadSearch>(
        std::move(root), Criteria, Searching, [this] { emit SearchHandedOver(); }, options);
    Worker_->Start();
  });
}

// The workers' hand-offs are taken at most every 25 ms: each take repaints
// the list and the status bar, and a fast walk would otherwise have the UI
// thread repainting all the time. Rows still reach the list within about
// 50 ms of the walk finding them (the worker sends what it has after 25 ms).
// When a queue is full its worker waits for the UI thread, so then the
// hand-offs are taken at once: each take is the whole queue, a few thousand
// rows for one repaint. A search's are taken at once already when half its
// queue waits, so that its walk does not come to wait, and so is its end,
// for the search is over only once its end has been handled. While a batch
// runs the rows stay as they are but for its statuses: the walk waits for
// the list, as it waits for a busy UI thread, until the batch has ended.
void TForm1::DrainWork() {
  constexpr qint64 kDrainEvery = 25;
  const bool search = Worker_ && !Batch_;
  if (!search && !Batch_) return;
  const qint64 since = lastDrain_.isValid() ? lastDrain_.elapsed() : kDrainEvery;
  // A worker waiting for room is not kept waiting, nor is the end of a search.
  const bool backedUp = Batch_ ? Batch_->backedUp() : Worker_->handOverDue();
  if (since < kDrainEvery && !backedUp) {
    if (!drainTimer_->isActive()) drainTimer_->start(static_cast<int>(kDrainEvery - since));
    return;
  }
  lastDrain_.restart();
  if (Batch_) {
    if (Batch_->Drain(batchEvents_)) {
      Batch_.reset();
      BatchOver();
    }
    return;
  }
  if (Worker_->Drain(searchEvents_)) Worker_.reset();
}

void TForm1::AddResultRows(const results::RowBatch& rows) {
  sListView1Rows->AppendRows(rows);
  WriteCountText();
}

void TForm1::WriteCountText() {
  sStatusBar1->panel(2)->setText(QStringLiteral("Count:%1").arg(sListView1Rows->rowCount()));
}

void TForm1::ShowSearchFolder(const results::FolderRef& folder) {
  searchFolderText_ = qttext::FromText(folder->text);
  unansweredShown_ = false;
  sStatusBar1->panel(1)->setText(searchFolderText_);
}

// The worker says what it waits on without a call on the file system, so
// this never blocks however the share hangs. Looked at with the clock every
// second, and once more when a wait is about to reach 2 s.
void TForm1::ShowUnanswered() {
  constexpr std::chrono::milliseconds kUnanswered{2000};
  std::optional<search::WaitWatch::Wait> wait;
  if (Worker_ && Searching) wait = Worker_->Waiting();
  if (wait && wait->waited > kUnanswered) {
    sStatusBar1->panel(1)->setText(qttext::FromText(wait->folder) + QStringLiteral("（无响应）"));
    unansweredShown_ = true;
    return;
  }
  if (unansweredShown_) {
    sStatusBar1->panel(1)->setText(searchFolderText_);
    unansweredShown_ = false;
  }
  if (wait) {
    if (!unansweredTimer_) {
      unansweredTimer_ = new QTimer(this);
      unansweredTimer_->setSingleShot(true);
      connect(unansweredTimer_, &QTimer::timeout, this,
              [this] { guard::Run(this, [this] { ShowUnanswered(); }); });
    }
    // Due before the clock's next second: looked at again just after 2 s.
    const auto left = kUnanswered - wait->waited;
    if (left < std::chrono::milliseconds(1000)) unansweredTimer_->start(static_cast<int>(left.count()) + 1);
  }
}

// The worker's last step: one action, so that no click falls between the
// end of the run and the button coming back.
void TForm1::SearchEnded(const search::SearchEnd& end) {
  Searching = false;
  sButton1->setText(QStringLiteral("搜索"));
  sButton1->setEnabled(true);
  if (end.unreadableFolders > 0) {
    sStatusBar1->panel(1)->setText(QStringLiteral("有 %1 个文件夹无法读取").arg(end.unreadableFolders));
  } else if (unansweredShown_) {
    sStatusBar1->panel(1)->setText(searchFolderText_);
  }
  unansweredShown_ = false;
  emit SearchFinished();
  // Shown once the hand-off is over, from the event loop, like any error of
  // a handler.
  if (end.startUnreadable)
    QTimer::singleShot(0, this, [this] { guard::Notice(this, QStringLiteral("无法读取搜索位置")); });
  if (end.error) {
    const QString message = qttext::FromText(*end.error);
    QTimer::singleShot(0, this, [this, message] { guard::ShowError(this, message); });
  }
}

// A stopped walk returns at its next entry; one whose worker shows no sign
// of progress for kStalled (blocked on a share that does not answer) is left
// behind, and so is one still running after kStopWait, so that the window
// is idle within 100 ms of "停止". While too many runs are left behind
// already, the window waits for the worker as before.
void TForm1::WatchStoppedSearch() {
  constexpr auto kStalled = std::chrono::milliseconds(50);
  constexpr qint64 kStopWaitMs = 90;
  if (!Worker_ || Searching) {
    stopWatch_->stop();
    return;
  }
  lastDrain_.restart();
  if (Worker_->Drain(searchEvents_)) {
    Worker_.reset();
    stopWatch_->stop();
    return;
  }
  if (Batch_ || search::ThreadSearch::LeftBehind() >= search::ThreadSearch::kMaxLeftBehind) return;
  const bool stalled = std::chrono::steady_clock::now() - Worker_->lastProgress() >= kStalled;
  if (stalled || stoppedAt_.elapsed() >= kStopWaitMs) LeaveSearch();
}

// The worker is left to end by itself: nothing it still finds reaches the
// list, and the window is idle, as after the worker's last step.
void TForm1::LeaveSearch() {
  stopWatch_->stop();
  if (!Worker_) return;
  Worker_->Leave();
  Worker_.reset();
  Searching = false;
  sButton1->setText(QStringLiteral("搜索"));
  sButton1->setEnabled(!Batch_);
  if (unansweredShown_) sStatusBar1->panel(1)->setText(searchFolderText_);
  unansweredShown_ = false;
  emit SearchFinished();
}

// Ends a running search before the window goes: the walk is asked to stop,
// and the UI thread goes on carrying out the worker's hand-offs until the
// worker has ended, or is left behind at deadline.
void TForm1::EndSearchNow(std::chrono::steady_clock::time_point deadline) {
  if (!Worker_) return;
  Searching = false;
  if (Worker_->DrainUntilFinished(searchEvents_, deadline)) {
    Worker_.reset();
    stopWatch_->stop();
    return;
  }
  LeaveSearch();
}

// The window goes within kCloseWait whatever its workers wait for; those
// that have not ended by then are left behind, and the program ends its
// process without waiting for them (app/main.cpp).
void TForm1::closeEvent(QCloseEvent* event) {
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  EndBatchNow(deadline);
  EndSearchNow(deadline);
  QWidget::closeEvent(event);
}

void TForm1::CriteriaChanged() {
  search::Criteria c;
  c.showFolders = sCheckBox2->isChecked();
  c.includeHidden = sCheckBox3->isChecked();
  c.matchCase = sCheckBox4->isChecked();
  c.keyword = qttext::ToText(sEdit1->text());
  c.sizeMode = SizeMode;
  c.dateMode = DateMode;
  c.sizeDirection = qttext::ToText(sComboBox1->currentText());
  c.sizeBound = qttext::ToText(sDecimalSpinEdit1->text());
  c.fromDate = qttext::ToText(sDateEdit1->displayText());
  c.toDate = qttext::ToText(sDateEdit2->displayText());
  c.subFolders = sCheckBox1->isChecked();
  Criteria.Set(std::move(c));
}

// ---- Rename: rule, preview, planning, applying ---------------------------------

void TForm1::guize() {
  renaming::RuleFields fields;
  fields.wildcard = qttext::ToText(sEdit3->text());
  fields.numberMode = sRadioButton11->isChecked();
  fields.widthText = qttext::ToText(sComboBox2->currentText());
  fields.startNumber = qttext::ToText(sEdit4->text());
  fields.endNumber = qttext::ToText(sEdit5->text());
  fields.startLetter = qttext::ToText(sEdit6->text());
  fields.endLetter = qttext::ToText(sEdit7->text());
  fields.templateText = qttext::ToText(sEdit8->text());
  const renaming::Rebuilt r = renaming::Rebuild(fields, Rule);
  if (r.templateText != fields.templateText) sEdit8->setText(qttext::FromText(r.templateText));
  QStringList lines;
  for (const std::string& line : r.preview) lines << qttext::FromText(line);
  sMemo2->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::RowsChanged(int column) {
  const std::size_t n = sListView1Rows->rows().size();
  if (n > 0) sListView1Rows->RowsChanged(0, n - 1, static_cast<results::ResultModel::Column>(column));
}

void TForm1::sButton4Click() {
  guard::Run(this, [this] {
    if (Batch_) return;  // held off: planning writes new names
    guize();
    const std::string templateText = qttext::ToText(sEdit8->text());
    if (sPanel8->isVisibleTo(sPanel2)) sPanel8->hide();
    if (sListView1Rows->rows().empty()) {
      guard::Notice(this, QStringLiteral("没有列表,请先列出文件"));
      return;
    }
    if (!sRadioButton11->isChecked() && !sRadioButton12->isChecked()) return;
    const std::string start = qttext::ToText(sEdit4->text());
    const std::string end = qttext::ToText(sEdit5->text());
    const std::string width = qttext::ToText(sComboBox2->currentText());
    renaming::PlanFields fields;
    fields.templateText = templateText;
    fields.startNumber = start;
    fields.endNumber = end;
    fields.widthText = width;
    fields.numberMode = sRadioButton11->isChecked();
    fields.keepExtension = sCheckBox5->isChecked();
    // A conversion error stops planning before any row changes.
    renaming::StoreRows rows(sListView1Rows->rowsForUpdate());
    renaming::Plan(fields, Rule, rows);
    RowsChanged(results::ResultModel::kNewName);
  });
}

void TForm1::sButton3Click() {
  guard::Run(this, [this] {
    if (Batch_) return;  // held off: one batch at a time
    if (sListView1Rows->rows().empty()) {
      guard::Notice(this, QStringLiteral("没有文件列表"));
      return;
    }
    if (sListView1Rows->rows().NewName(0).empty()) {
      guard::Notice(this, QStringLiteral("请先Ready"));
      return;
    }
    if (guard::Notice(this, QStringLiteral("确认修改?"), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
      return;
    // The number of rows is taken now, after the answer; the moves run on a
    // worker thread, in list order, and the statuses come in as they are
    // given. The run forgets the one before; its own record comes into the
    // list when it ends.
    StartBatch(std::make_unique<renaming::ApplyJob>(sListView1Rows->rowsForUpdate()));
  });
}

// ---- Batches over the rows ----------------------------------------------------

void TForm1::StartBatch(std::unique_ptr<results::BatchJob> job) {
  job_ = std::move(job);
  HoldOffRowChanges(true);
  Batch_ = std::make_unique<results::BatchRun>(
      job_->Steps(), [this] { emit BatchHandedOver(); }, batchOptions_);
  lastDrain_.invalidate();
  Batch_->Start();
}

void TForm1::WriteBatchStatuses(std::size_t first, std::span<const results::Status> statuses) {
  if (const auto changed = job_->Write(sListView1Rows->rowsForUpdate(), first, statuses))
    sListView1Rows->RowsChanged(changed->first, changed->second, results::ResultModel::kStatus);
}

void TForm1::ShowBatchProgress(std::size_t done, std::size_t count, const results::FolderRef& where) {
  sStatusBar1->panel(1)->setText(QStringLiteral("%1 %2/%3  %4")
                                     .arg(qttext::FromText(job_->Verb()))
                                     .arg(done + 1)
                                     .arg(count)
                                     .arg(qttext::FromText(where->text)));
}

// A batch with rows "ERROR" says how many went each way.
void TForm1::ShowBatchEnd(std::size_t done, std::size_t count) {
  QString text = QStringLiteral("%1 %2/%3").arg(qttext::FromText(job_->Verb())).arg(done).arg(count);
  if (job_->errors() > 0)
    text += QStringLiteral("：OK %1，ERROR %2").arg(job_->succeeded()).arg(job_->errors());
  sStatusBar1->panel(1)->setText(text);
}

void TForm1::BatchOver() {
  // What the job leaves: the record of "执行" (also after a stop, so that
  // what was moved can be taken back), the moves the undo could not make,
  // the rows whose entry was deleted leaving the list.
  const std::vector<std::size_t> gone = job_->Finish(sListView1Rows->rowsForUpdate());
  if (!gone.empty()) sListView1Rows->RemoveRowsAt(gone);
  job_.reset();
  HoldOffRowChanges(false);
  emit BatchFinished();
  // What a search found meanwhile comes in now.
  if (Worker_) DrainWork();
}

void TForm1::HoldOffRowChanges(bool held) {
  // A button that is disabled hands the keyboard focus on; it gets it back
  // when the batch is over, so a keyboard user is where they were.
  if (held) {
    QWidget* focus = focusWidget();
    focusBeforeBatch_ = (focus == sButton1 || focus == sButton3 || focus == sButton4) ? focus : nullptr;
  }
  sButton3->setEnabled(!held);
  sButton4->setEnabled(!held);
  // The search button comes back as the search left it: disabled while a
  // stop is pending.
  sButton1->setEnabled(!held && !(Worker_ && !Searching));
  sListView1Rows->HoldRows(held);
  // The menu's items come back as the menu last set them.
  QAction* const items[] = {N1, N2, N3, N4, N5};
  for (std::size_t i = 0; i < std::size(items); ++i) {
    if (held) heldMenuItems_[i] = items[i]->isEnabled();
    items[i]->setEnabled(!held && heldMenuItems_[i]);
  }
  if (held)
    N6->setEnabled(false);
  else
    UpdateUndoItem();
  if (held) {
    focusDuringBatch_ = focusWidget();
  } else {
    // Unless the user has gone elsewhere meanwhile.
    if (focusBeforeBatch_ && focusBeforeBatch_->isEnabled() && focusWidget() == focusDuringBatch_)
      focusBeforeBatch_->setFocus(Qt::OtherFocusReason);
    focusBeforeBatch_ = nullptr;
    focusDuringBatch_ = nullptr;
  }
}

void TForm1::EndBatchNow(std::chrono::steady_clock::time_point deadline) {
  if (!Batch_) return;
  Batch_->Stop();
  if (!Batch_->DrainUntilFinished(batchEvents_, deadline)) return;
  Batch_.reset();
  BatchOver();
}

// ---- Context menu of the list ------------------------------------------------

std::optional<std::size_t> TForm1::SelectedRow() const {
  return results::SelectedRow(sListView1);
}

void TForm1::PopupMenu1Popup(QObject*) {
  guard::Run(this, [this] {
    if (Batch_) {  // held off while a batch works on the rows
      for (QAction* item : {N1, N2, N3, N4, N5, N6}) item->setEnabled(false);
      return;
    }
    const results::MenuItems items = sListView1Rows->PopupEnabled(SelectedRow());
    N1->setEnabled(items.showInFileManager);
    N2->setEnabled(items.removeFromList);
    N3->setEnabled(items.deleteFromDisk);
    N4->setEnabled(items.checkAll);
    N5->setEnabled(items.invertChecks);
    UpdateUndoItem();
  });
}

void TForm1::UpdateUndoItem() {
  N6->setEnabled(!sListView1Rows->rows().LastRun().empty());
}

void TForm1::N1Click() {
  guard::Run(this, [this] {
    if (Batch_) return;
    if (const auto row = SelectedRow()) results::ShowRowInFileManager(sListView1Rows->rows(), *row);
  });
}

void TForm1::N2Click() {
  guard::Run(this, [this] {
    if (Batch_) return;
    sListView1Rows->RemoveFromList(SelectedRow());
    UpdateUndoItem();
  });
}

void TForm1::N3Click() {
  guard::Run(this, [this] {
    if (Batch_) return;
    if (guard::Notice(this, QStringLiteral("确认要删除吗?"), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
      return;
    if (Batch_) return;
    // The rows are those the list holds once the question is answered; the
    // deletions run on a worker thread in list order, and the rows whose
    // entry is gone leave the list when the batch ends.
    std::vector<std::size_t> positions = results::RowsToRemove(sListView1Rows->rows(), SelectedRow());
    if (positions.empty()) return;
    StartBatch(std::make_unique<results::DeleteJob>(sListView1Rows->rows(), std::move(positions)));
  });
}

void TForm1::N4Click() {
  guard::Run(this, [this] {
    if (Batch_) return;
    sListView1Rows->CheckAll();
  });
}

void TForm1::N5Click() {
  guard::Run(this, [this] {
    if (Batch_) return;
    sListView1Rows->InvertChecks();
  });
}

void TForm1::N6Click() {
  guard::Run(this, [this] {
    if (Batch_ || sListView1Rows->rows().LastRun().empty()) return;
    if (guard::Notice(this, QStringLiteral("确认撤销修改?"), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
      return;
    if (Batch_ || sListView1Rows->rows().LastRun().empty()) return;
    // The moves back run on a worker thread, newest first, as applying
    // runs; the record goes with them and is forgotten here at once.
    StartBatch(std::make_unique<renaming::UndoJob>(sListView1Rows->rowsForUpdate()));
  });
}
