// The main window of Files Search: its controls, under the names the window
// description gives them, and its event handlers.
#pragma once

#include <QChar>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QInputMethodEvent;
class QKeyEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class QToolButton;

namespace results {
class ImageList;
class ResultModel;
}  // namespace results

#include "rename/RenameRule.h"
#include "results/BatchJob.h"
#include "results/BatchRun.h"
#include "search/Criteria.h"
#include "search/SearchRun.h"

namespace app {
class AlphaImageList;
class DateEdit;
class Panel;
class SpinEdit;
class Splitter;
class StatusBar;
class WebLabel;
}  // namespace app

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- Controls ----
  app::StatusBar* sStatusBar1;
  app::WebLabel* sWebLabel1;
  app::Panel* sPanel1;
  app::Splitter* sSplitter1;
  app::Panel* sPanel2;
  // top area of the left panel
  QFrame* sBevel1;
  QLabel* sLabel1;
  QLineEdit* sEdit1;
  QLabel* sLabel2;
  QLineEdit* sEdit2;
  QToolButton* sSpeedButton1;
  QCheckBox* sCheckBox1;
  QCheckBox* sCheckBox2;
  QPushButton* sButton1;
  QToolButton* sSpeedButton3;
  QToolButton* sSpeedButton4;
  QToolButton* sSpeedButton2;
  // search options
  app::Panel* sPanel3;
  QCheckBox* sCheckBox3;
  QCheckBox* sCheckBox4;
  QGroupBox* sRadioGroup1;
  QRadioButton* sRadioButton1;
  QRadioButton* sRadioButton2;
  QRadioButton* sRadioButton3;
  QRadioButton* sRadioButton4;
  QRadioButton* sRadioButton5;
  QComboBox* sComboBox1;
  app::SpinEdit* sDecimalSpinEdit1;
  app::Panel* sPanel4;
  QGroupBox* sRadioGroup2;
  QRadioButton* sRadioButton6;
  QRadioButton* sRadioButton7;
  QRadioButton* sRadioButton8;
  QRadioButton* sRadioButton9;
  QRadioButton* sRadioButton10;
  app::Panel* sPanel5;
  QLabel* sLabel3;
  QLabel* sLabel4;
  app::DateEdit* sDateEdit1;
  app::DateEdit* sDateEdit2;
  // rename panel
  app::Panel* sPanel6;
  QGroupBox* sGroupBox1;
  QLabel* sLabel6;
  QLineEdit* sEdit3;
  QToolButton* sSpeedButton5;
  QGroupBox* sRadioGroup3;
  app::Panel* sPanel7;
  QRadioButton* sRadioButton11;
  QLineEdit* sEdit4;
  QLabel* sLabel5;
  QLineEdit* sEdit5;
  QLabel* sLabel7;
  QComboBox* sComboBox2;
  QRadioButton* sRadioButton12;
  QLineEdit* sEdit6;
  QLabel* sLabel8;
  QLineEdit* sEdit7;
  QLabel* sLabel9;
  QLineEdit* sEdit8;
  QCheckBox* sCheckBox5;
  QPlainTextEdit* sMemo2;
  QPushButton* sButton4;
  QPushButton* sButton3;
  // right panel
  QTableView* sListView1;
  app::Panel* sPanel8;
  QPlainTextEdit* sMemo1;
  QPushButton* sButton2;
  // components
  results::ResultModel* sListView1Rows;  // the rows of sListView1
  results::ImageList* ImageList1;
  QTimer* Timer1;
  QMenu* PopupMenu1;
  QAction* N1;
  QAction* N2;
  QAction* N3;
  QAction* N4;
  QAction* N5;
  QAction* N6;  // "撤销修改": takes back the last "执行"; also Ctrl+Z in the list
  app::AlphaImageList* sAlphaImageList1;
  QButtonGroup* speedButtonGroup1;

  // ---- State shared by the handlers ----
 private:
  // What a search's worker reads (Searching, Criteria), shared with the
  // workers so that one left behind on a share that does not answer can
  // still end by itself after the window has gone.
  struct SearchShared {
    std::atomic<bool> searching{false};
    search::CriteriaStore criteria;
  };
  std::shared_ptr<SearchShared> searchShared_ = std::make_shared<SearchShared>();

 public:
  std::atomic<bool>& Searching = searchShared_->searching;
  std::u16string SearchRoot;   // normalised, ends in "/"
  std::string SearchRootDisk;  // the same folder as exact on-disk bytes
  std::atomic<int> SizeMode{1};
  std::atomic<int> DateMode{1};
  // The rename rule: Wildcard, PreviousWildcard, SequenceValue, SequenceEnd.
  renaming::RuleState Rule;
  // The criteria as the controls hold them, for the search thread.
  search::CriteriaStore& Criteria = searchShared_->criteria;

  // The search worker while one exists (a search runs or a stop is pending).
  search::ThreadSearch* worker() const { return Worker_.get(); }
  // The batch of "执行" or of "从硬盘上删除" while one runs; meanwhile every
  // input that would change rows or their new names is held off.
  results::BatchRun* batch() const { return Batch_.get(); }
  // The reader threads of the next searches' read-ahead:
  // search::FolderWalk::kAutoReaders (as many as the machine gives, the
  // default) or a count, 0 for none. For benchmarks and tools.
  void SetSearchReaders(int readers) { searchReaders_ = readers; }
  // How the next batches hand their statuses over (chunk size, queue, how
  // often). For tests and tools.
  void SetBatchOptions(const results::BatchRun::Options& options) { batchOptions_ = options; }

  // The folder the chooser yielded last (empty before the first choice).
  QString chooserFolder() const { return chooserFolder_; }

  // True when threads of the window's work are still blocked (on a share
  // that does not answer) after it has closed: the process that shows the
  // window then ends without destroying it, since destroying it would wait
  // for them (app/main.cpp).
  bool LeavesThreadsBehind() const;

 signals:
  // The search worker has handed something over (emitted on its thread).
  void SearchHandedOver();
  // A search has ended: its last step has run.
  void SearchFinished();
  // The batch worker has handed something over (emitted on its thread).
  void BatchHandedOver();
  // A batch has ended: every status it gave is in the list, and the inputs
  // it held off work again.
  void BatchFinished();

 public slots:
  void FormCreate();
  void Timer1Timer();
  void sSpeedButton2Click();
  void sSpeedButton5Click();
  void sButton2Click();
  void sSpeedButton1Click();
  void sButton1Click();
  void sRadioButton1Click(QObject* Sender);
  void sRadioButton10Click(QObject* Sender);
  void sDecimalSpinEdit1KeyPress(QObject* Sender, QChar& Key);
  void sDecimalSpinEdit1Exit();
  void sEdit3KeyUp();
  void sEdit4KeyPress(QObject* Sender, QChar& Key);
  void sEdit4KeyUp();
  void sEdit6KeyPress(QObject* Sender, QChar& Key);
  void sEdit6KeyUp();
  void sEdit8KeyUp();
  void sComboBox2Change();
  void sRadioButton11Click();
  void sRadioButton12Click();
  void sButton4Click();
  void sButton3Click();
  void PopupMenu1Popup(QObject* Sender);
  void N1Click();
  void N2Click();
  void N3Click();
  void N4Click();
  void N5Click();
  void N6Click();
  void guize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTopArea();
  void BuildSearchOptions();
  void BuildRenamePanel();
  void BuildRightPanel();
  void BuildStatusBar();
  void BuildComponents();
  void Connect();
  void LayoutWindow();
  void LayoutLeftPanel();
  void LayoutRightPanel();
  void SetSearchRoot(const QString& folder);
  // A radio button of a class group was clicked: its tag (0 when Sender is
  // none), the group's two extra inputs enabled only for class 5.
  int ClassClicked(QObject* Sender, QWidget* extra1, QWidget* extra2);
  // The number sequence (true) or the letter sequence takes its fields.
  void EnableSequenceFields(bool numbers);
  void ChooserClosed();
  static std::optional<bool> IsFolderNow(const QString& path);
  std::optional<std::size_t> SelectedRow() const;
  // N6 is enabled exactly while the last run of "执行" can be taken back.
  void UpdateUndoItem();
  void RowsChanged(int column);
  using TypedHandler = void (TForm1::*)(QObject*, QChar&);
  TypedHandler TypedHandlerFor(QObject* watched) const;
  bool DropsTyped(QObject* watched, const QString& text);
  bool FilterKey(QObject* watched, QKeyEvent* key);
  // A rule field's text was changed by the user without a typed key (an
  // input method's commit, a paste or a drop with the mouse): no key release
  // follows, so the field's key-released handler runs once, right after.
  void RuleFieldEdited(QLineEdit* field);
  void RunHandlersOfEditedFields();
  // Brings the search's snapshot of the criteria in line with the controls.
  void CriteriaChanged();

  // The worker's hand-offs, carried out on the UI thread.
  // The search's and the batch's hand-offs, taken by one throttled drain.
  void DrainWork();
  void AddResultRows(const results::RowBatch& rows);
  void ShowSearchFolder(const results::FolderRef& folder);
  void SearchEnded(const search::SearchEnd& end);
  // Panel 1 names the folder the search has waited on for over 2 s, followed
  // by "（无响应）", and the folder entered last again once it answers.
  void ShowUnanswered();
  void WriteCountText();
  // After "停止": the search ends as usual when its worker does so soon;
  // a worker that shows no progress is left to end by itself and the window
  // is idle at once.
  void WatchStoppedSearch();
  void LeaveSearch();
  // Closing: the walk is asked to stop and its hand-offs carried out until
  // the worker has ended or deadline has passed; then it is left behind.
  void EndSearchNow(std::chrono::steady_clock::time_point deadline);

  // Batches over the rows on a worker thread: "执行", "从硬盘上删除" and
  // "撤销修改", each a job (results/BatchJob.h) that the window only runs.
  void StartBatch(std::unique_ptr<results::BatchJob> job);
  void WriteBatchStatuses(std::size_t first, std::span<const results::Status> statuses);
  void ShowBatchProgress(std::size_t done, std::size_t count, const results::FolderRef& where);
  void ShowBatchEnd(std::size_t done, std::size_t count);
  // After the worker has ended: the job leaves what it leaves in the rows
  // (rows removed, a record); the inputs come back.
  void BatchOver();
  void HoldOffRowChanges(bool held);
  // Closing: the batch stops after the step under way, and its statuses are
  // written until the worker has ended or deadline has passed (a step
  // blocked on a share: the batch is then kept unfinished, and only
  // destroying the window waits for it).
  void EndBatchNow(std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<search::ThreadSearch> Worker_;
  int searchReaders_ = search::FolderWalk::kAutoReaders;
  QElapsedTimer lastDrain_;
  QTimer* drainTimer_ = nullptr;
  QTimer* stopWatch_ = nullptr;  // while a stopped search winds down
  QElapsedTimer stoppedAt_;
  search::SearchEvents searchEvents_;
  QString searchFolderText_;           // panel 1 as the search last set it
  bool unansweredShown_ = false;       // panel 1 tells a folder that does not answer
  QTimer* unansweredTimer_ = nullptr;  // looks again when a wait reaches 2 s
  // The batch while one runs: the job (what it does to the rows) and its
  // worker, which runs the job's steps (so it goes first).
  std::unique_ptr<results::BatchJob> job_;
  std::unique_ptr<results::BatchRun> Batch_;
  results::BatchRun::Options batchOptions_;
  QPointer<QWidget> focusBeforeBatch_;                      // a held-off button that had the focus
  QPointer<QWidget> focusDuringBatch_;                      // where the focus went from it
  bool heldMenuItems_[5] = {true, true, true, true, true};  // N1 to N5 before the batch
  results::BatchEvents batchEvents_;
  int leftWidth_ = 185;
  QObject* keyHeldIn_ = nullptr;              // the field a key was pressed in and not yet released
  std::vector<QLineEdit*> editedWithoutKey_;  // rule fields whose handler is still to run
  QString chooserFolder_;
  QFileDialog* sPathDialog1_ = nullptr;
};
