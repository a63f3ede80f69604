// A plain Qt window with the same kinds of widget as the program's window
// and nothing for assistive technology beyond the toolkit's own: captions,
// a label linked to its field, a captioned frame around two radio buttons, a
// list with check marks and a context menu, a status bar. The Orca test
// hears it beside the program, to tell what the screen reader and the
// toolkit do anyway from what the program does.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Plain Window"));
  auto* central = new QWidget;
  window.setCentralWidget(central);
  auto* column = new QVBoxLayout(central);

  auto* label = new QLabel(QStringLiteral("全部或部分文件名："));
  auto* edit = new QLineEdit;
  label->setBuddy(edit);
  column->addWidget(label);
  column->addWidget(edit);
  column->addWidget(new QCheckBox(QStringLiteral("包含子文件夹")));
  column->addWidget(new QPushButton(QStringLiteral("搜索")));
  auto* group = new QGroupBox(QStringLiteral("大小"));
  auto* groupColumn = new QVBoxLayout(group);
  auto* first = new QRadioButton(QStringLiteral("不记得"));
  first->setChecked(true);
  groupColumn->addWidget(first);
  groupColumn->addWidget(new QRadioButton(QStringLiteral("小 (小于100KB)")));
  column->addWidget(group);
  auto* width = new QLabel(QStringLiteral("长度"));
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  width->setBuddy(combo);
  column->addWidget(width);
  column->addWidget(combo);

  auto* model = new QStandardItemModel(0, 2, &window);
  model->setHorizontalHeaderLabels({QStringLiteral("文件名"), QStringLiteral("所在路径")});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    auto* item = new QStandardItem(QString::fromLatin1(name));
    item->setCheckable(true);
    item->setCheckState(Qt::Checked);
    item->setEditable(false);
    auto* folder = new QStandardItem(QStringLiteral("/srv/data/"));
    folder->setEditable(false);
    model->appendRow({item, folder});
  }
  auto* table = new QTableView;
  table->setAccessibleName(QStringLiteral("文件列表"));
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setTabKeyNavigation(false);  // Tab leaves the list, as in the program
  table->verticalHeader()->hide();
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = new QMenu(table);
  menu->addAction(QStringLiteral("打开所在位置"))->setEnabled(false);
  menu->addAction(QStringLiteral("全选"));
  menu->addAction(QStringLiteral("反选"));
  QObject::connect(table, &QWidget::customContextMenuRequested, menu,
                   [menu, table](const QPoint& at) { menu->popup(table->viewport()->mapToGlobal(at)); });
  column->addWidget(table);
  window.statusBar()->addWidget(new QLabel(QStringLiteral("Count:3")));

  window.resize(400, 500);
  window.show();
  edit->setFocus();
  return app.exec();
}
