// The fault suite through the real window on the offscreen platform: the
// tree changing under a search and between "Ready" and "执行" (also from
// another thread while applying runs), names at the limits, hostile sizes
// and shapes of trees, and starting, stopping and closing at random moments.
//
// Changes at an exact moment of a walk or of applying are made from inside
// the layer of system calls (the walk and the moves go through it), so that
// each case is the same on every run; changes at arbitrary moments come
// from a helper thread. CI runs as root, for whom permissions deny nothing:
// a folder that cannot be read is a refusal of that layer.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "base/Cp936.h"
#include "base/SystemCalls.h"
#include "results/ResultRows.h"
#include "results/ui/FileManager.h"
#include "results/ui/ResultModel.h"
#include "search/SearchRun.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

using testing_support::kGetdents64;
using testing_support::kOpenat;
using testing_support::kRenameat2;
using testing_support::kUnlinkat;
using Match = testing_support::FakeSystemCalls::Match;

namespace stdfs = std::filesystem;

// ---- The window --------------------------------------------------------------

class FaultWindow {
 public:
  FaultWindow() : form(testing_support::OpenWindow()) {
    // A message box that no step waits for (the error box of a search that
    // ended with an error, say) is noted and closed: it fails the test
    // instead of blocking it.
    watch_.setInterval(20);
    QObject::connect(&watch_, &QTimer::timeout, [this] {
      if (!watching_) return;
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        unexpected << box->text();
        box->done(0);
      }
    });
    watch_.start();
  }
  ~FaultWindow() {
    if (form) form->close();
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(" | ").toStdString();
  }
  // While a step answers a box itself.
  void expectBoxes(bool expected) { watching_ = !expected; }

  void root(const std::string& folder) { testing_support::SetSearchFolder(*form, folder); }
  bool idle() const { return testing_support::Idle(*form); }
  // One search from the click to the button coming back.
  void search(int timeoutMs = 120000) {
    ASSERT_TRUE(idle());
    ASSERT_TRUE(testing_support::RunSearch(*form, timeoutMs)) << "the search did not end";
    ASSERT_EQ(form->worker(), nullptr);
    ASSERT_FALSE(form->Searching);
    QTest::qWait(1);  // an error box would open now
    ASSERT_TRUE(unexpected.isEmpty()) << "the search ended with " << unexpected.join(" | ").toStdString();
  }
  const results::RowStore& rows() const { return form->sListView1Rows->rows(); }
  int count() const { return form->sListView1Rows->rowCount(); }
  // The exact on-disk path each row stands for.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rows().size(); ++r)
      out.push_back(rows().DiskPath(r).value_or("<no exact path>"));
    return out;
  }
  QStringList column(int c) const { return testing_support::Column(*form, c); }
  QString countText() const { return form->sStatusBar1->panel(2)->text(); }
  void retype(QLineEdit* e, const QString& text) {
    e->setText(text);
    form->guize();
  }
  // Number mode: template, start, end, width; the extension kept or not.
  void rule(const QString& templateText, const QString& start, const QString& end, int widthIndex,
            bool keepExtension = true) {
    form->sRadioButton11->click();
    form->sEdit8->setText(templateText);
    form->sEdit4->setText(start);
    form->sEdit5->setText(end);
    form->sComboBox2->setCurrentIndex(widthIndex);
    form->sCheckBox5->setChecked(keepExtension);
  }
  void ready() { QTest::mouseClick(form->sButton4, Qt::LeftButton); }
  void apply() {
    expectBoxes(true);
    const auto seen = AnswerMessageBox([this] { QTest::mouseClick(form->sButton3, Qt::LeftButton); },
                                       QMessageBox::Yes, 60000);
    expectBoxes(false);
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.text, QStringLiteral("确认修改?"));
    // The moves run on a worker; the statuses are all in once it has ended.
    EXPECT_TRUE(WaitUntil([this] { return !form->batch(); }, 120000)) << "the batch did not end";
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rows().size(); ++r)
      out.emplace_back(results::StatusText(rows().GetStatus(r)));
    return out;
  }
  // Row position by the on-disk path its entry had when listed.
  std::size_t rowOf(const std::string& path) const {
    const auto p = paths();
    const auto it = std::find(p.begin(), p.end(), path);
    EXPECT_NE(it, p.end()) << path << " is not listed";
    return static_cast<std::size_t>(it - p.begin());
  }
  std::string newDiskName(std::size_t row) const {
    return cp936::ToDisk(rows().NewName(row)).value_or("<no exact new name>");
  }

  std::unique_ptr<TForm1> form;
  QStringList unexpected;  // texts of message boxes no step waited for

 private:
  QTimer watch_;
  bool watching_ = true;
};

// Every entry below a folder as on-disk paths (files, links and folders).
std::set<std::string> TreePaths(const std::string& root, bool withFolders = false) {
  std::set<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    const bool folder = it->is_directory() && !it->is_symlink();
    if (!folder || withFolders) out.insert(it->path().string());
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return "<missing>";
  std::string s;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

bool WriteNew(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok;
}

// ---- The tree changes under a search -----------------------------------------

struct UnderSearchCase {
  const char* label;
  const char* folder;  // the sub-folder whose opening triggers the change
  const char* change;  // "remove", "rename", "refuse", "remove parent", or "" (second read fails)
  const char* lost;    // the part of the tree that cannot be listed
};

TEST(FaultUnderSearch, TreeChangesAsTheWalkReachesAFolder) {
  const UnderSearchCase cases[] = {
      {"a folder removed as the walk opens it", "b", "remove", "b/"},
      {"a folder renamed away as the walk opens it", "b", "rename", "b/"},
      {"a folder that cannot be read", "b", "refuse", "b/"},
      {"a sub-folder removed while its parent is walked", "deep", "remove", "b/deep/"},
      {"the parent removed as the walk opens its sub-folder", "deep", "remove parent", "b/deep/"},
      {"a folder whose second read fails", "big", "", "big/"},
  };
  for (const UnderSearchCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree t;
    for (const char* f : {"r0.txt", "r1.txt", "a/a0", "a/a1", "a/a2", "b/b0", "b/b1", "b/deep/d0",
                          "b/deep/d1", "c/c0", "c/c1"})
      t.fileNamedContent(f);
    // Large enough for several reads of the walk's buffer.
    for (int i = 0; i < 2500; ++i) {
      char n[64];
      std::snprintf(n, sizeof n, "big/an-entry-with-a-rather-long-name-%04d", i);
      t.file(n);
    }
    const std::set<std::string> all = TreePaths(t.path());

    // The tree changes, or refuses, at the moment the sub-folder is first
    // opened (by the walk or by any helper thread of the search), or the
    // second read of any of its handles fails.
    testing_support::FakeSystemCalls changes;
    const std::string change = c.change;
    const std::string opened = t.path(c.lost);  // the folder being opened, ending in "/"
    std::error_code ec;                         // nothing thrown on the walk's thread
    std::function<void()> at;
    if (change == "remove")
      at = [opened, &ec] { stdfs::remove_all(opened, ec); };
    else if (change == "rename")
      at = [opened, &ec] { stdfs::rename(opened, opened.substr(0, opened.size() - 1) + "-moved", ec); };
    else if (change == "remove parent")
      at = [&t, &ec] { stdfs::remove_all(t.path("b"), ec); };
    // The change is whole before any other open of the folder goes on, as a
    // change the kernel makes would be: another thread of the search (a
    // reader, or the walk reading a folder whose reader is held off its core)
    // may open it meanwhile.
    std::promise<void> changed;
    const std::shared_future<void> whole = changed.get_future().share();
    if (at) {
      at = [change = std::move(at), &changed] {
        change();
        changed.set_value();
      };
      changes.Add({.calls = kOpenat,
                   .path = c.folder,
                   .match = Match::kWhole,
                   .relativeOnly = true,
                   .from = 2,
                   .action = [whole] { whole.wait(); }});
    }
    const int struck = change.empty()       ? changes.Add({.calls = kGetdents64,
                                                           .err = EIO,
                                                           .path = c.folder,
                                                           .match = Match::kWhole,
                                                           .from = 2,
                                                           .perHandle = true})
                       : change == "refuse" ? changes.Add({.calls = kOpenat,
                                                           .err = EACCES,
                                                           .path = c.folder,
                                                           .match = Match::kWhole,
                                                           .relativeOnly = true})
                                            : changes.Add({.calls = kOpenat,
                                                           .path = c.folder,
                                                           .match = Match::kWhole,
                                                           .relativeOnly = true,
                                                           .times = 1,
                                                           .action = at});

    FaultWindow w;
    w.root(t.path());
    w.form->sCheckBox1->setChecked(true);
    {
      fsys::ScopedSystemCalls scoped(changes);
      w.search();
    }
    EXPECT_GE(changes.Strikes(struck), 1);
    EXPECT_FALSE(ec) << ec.message();
    const std::vector<std::string> listed = w.paths();
    const std::set<std::string> unique(listed.begin(), listed.end());
    EXPECT_EQ(unique.size(), listed.size()) << "an entry is listed twice";
    EXPECT_EQ(w.countText(), QStringLiteral("Count:%1").arg(listed.size()));
    // Everything listed existed; everything outside the lost part is listed.
    const std::string lost = t.path(c.lost);
    std::set<std::string> expected;
    for (const std::string& p : all)
      if (p.compare(0, lost.size(), lost) != 0) expected.insert(p);
    std::set<std::string> lostListed;
    for (const std::string& p : unique) {
      EXPECT_TRUE(all.count(p)) << p << " never existed";
      if (!expected.count(p)) lostListed.insert(p);
    }
    for (const std::string& p : expected) EXPECT_TRUE(unique.count(p)) << p << " is missing";
    if (change.empty()) {
      // What the first read gave is listed; the rest of that folder is not.
      EXPECT_GT(lostListed.size(), 0u);
      EXPECT_LT(lostListed.size(), 2500u);
    } else {
      EXPECT_TRUE(lostListed.empty()) << *lostListed.begin() << " is listed";
    }

    // The window stays usable: the next search lists the tree as it is now,
    // and "Ready" plans every row.
    w.search();
    const std::vector<std::string> again = w.paths();
    EXPECT_EQ(std::set<std::string>(again.begin(), again.end()), TreePaths(t.path()));
    EXPECT_EQ(again.size(), TreePaths(t.path()).size());
    w.ready();
    for (std::size_t r = 0; r < w.rows().size(); ++r) ASSERT_FALSE(w.rows().NewName(r).empty());
  }
}

TEST(FaultUnderSearch, FoldersRemovedRenamedAndRefusedByAnotherThreadWhileTheWalkRuns) {
  TempTree t;
  std::set<std::string> everExisted;
  for (int d = 0; d < 40; ++d) {
    const std::string dn = "d" + std::to_string(d);
    for (const std::string& name : {dn, dn + "-moved"}) {
      for (int f = 0; f < 25; ++f) {
        everExisted.insert(t.path(name + "/f" + std::to_string(f)));
        for (int s = 0; s < 2; ++s)
          everExisted.insert(t.path(name + "/s" + std::to_string(s) + "/g" + std::to_string(f)));
      }
    }
    for (int f = 0; f < 25; ++f) {
      t.file(dn + "/f" + std::to_string(f));
      for (int s = 0; s < 2; ++s) t.file(dn + "/s" + std::to_string(s) + "/g" + std::to_string(f));
    }
  }

  FaultWindow w;
  w.root(t.path());
  w.form->sCheckBox1->setChecked(true);
  // Refusals that a helper thread switches on and off while the walk runs;
  // reads of folders are slowed down a little, so that the walk lasts as
  // long as the helper's changes.
  testing_support::FakeSystemCalls refusals;
  refusals.readDelayUs = 200;
  std::map<std::string, int> refused;  // the helper's own
  const auto refuse = [&](const std::string& name, bool on) {
    const auto it = refused.find(name);
    if (on && it == refused.end()) {
      refused[name] = refusals.Add(
          {.calls = kOpenat, .err = EACCES, .path = name, .match = Match::kWhole, .relativeOnly = true});
    } else if (!on && it != refused.end()) {
      refusals.Remove(it->second);
      refused.erase(it);
    }
  };
  std::atomic<bool> done{false};
  {
    fsys::ScopedSystemCalls scoped(refusals);
    QTest::mouseClick(w.form->sButton1, Qt::LeftButton);
    std::thread changer([&] {
      std::mt19937 rnd(7);
      std::vector<int> order(40);
      for (int i = 0; i < 40; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rnd);
      for (int i = 0; i < 40 && !done; ++i) {
        const std::string dn = "d" + std::to_string(order[i]);
        std::error_code ec;
        switch (i % 4) {
          case 0:
            stdfs::remove_all(t.path(dn), ec);
            break;
          case 1:
            stdfs::rename(t.path(dn), t.path(dn + "-moved"), ec);
            break;
          case 2:
            refuse(dn, true);
            break;
          default:
            refuse("s" + std::to_string(i % 2), i % 8 == 3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const bool ended = WaitUntil([&] { return w.idle(); }, 120000);
    done = true;
    changer.join();
    ASSERT_TRUE(ended) << "the search did not end";
  }
  EXPECT_EQ(w.form->worker(), nullptr);
  const std::vector<std::string> listed = w.paths();
  const std::set<std::string> unique(listed.begin(), listed.end());
  EXPECT_EQ(unique.size(), listed.size()) << "an entry is listed twice";
  for (const std::string& p : listed) EXPECT_TRUE(everExisted.count(p)) << p << " never existed";
  if (!listed.empty()) {
    EXPECT_EQ(w.countText(), QStringLiteral("Count:%1").arg(listed.size()));
  }

  // Usable afterwards: a new search lists exactly what is there now.
  w.search();
  const std::vector<std::string> again = w.paths();
  EXPECT_EQ(std::set<std::string>(again.begin(), again.end()), TreePaths(t.path()));
}

// ---- The tree changes between "Ready" and "执行" --------------------------------

TEST(FaultBeforeApplying, ChangedEntriesFailAndNothingIsReplaced) {
  TempTree t;
  for (const char* n : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt", "sub/s1.txt"})
    t.fileNamedContent(n);
  FaultWindow w;
  w.root(t.path());
  w.form->sCheckBox1->setChecked(true);
  w.search();
  ASSERT_EQ(w.count(), 7);
  w.rule("new*", "0", "9", 0);
  w.ready();
  auto planned = [&](const std::string& rel) {
    const std::size_t r = w.rowOf(t.path(rel));
    return w.rows().Folder(r).disk + w.newDiskName(r);
  };
  const std::string p3 = planned("f3.txt"), p5 = planned("f5.txt"), p6 = planned("f6.txt"),
                    p4 = planned("f4.txt");

  // Between "Ready" and "执行".
  t.remove("f1.txt");                                   // a listed file removed
  stdfs::rename(t.path("f2.txt"), t.path("away.txt"));  // one renamed away
  ASSERT_TRUE(WriteNew(p3, "intruder"));                // another file under a planned name
  ASSERT_EQ(::mkdir(p5.c_str(), 0755), 0);              // a folder under a planned name
  stdfs::rename(t.path("sub"), t.path("sub2"));         // a row's folder renamed
  w.apply();

  std::map<std::string, std::string> status;
  for (const char* n : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt", "sub/s1.txt"})
    status[n] = w.statuses()[w.rowOf(t.path(n))];
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"f1.txt", "ERROR"},
                                                        {"f2.txt", "ERROR"},
                                                        {"f3.txt", "ERROR"},
                                                        {"f4.txt", "OK"},
                                                        {"f5.txt", "ERROR"},
                                                        {"f6.txt", "OK"},
                                                        {"sub/s1.txt", "ERROR"}}));
  EXPECT_EQ(ReadFile(t.path("away.txt")), "f2.txt");
  EXPECT_EQ(ReadFile(p3), "intruder") << "a file under a planned name is never replaced";
  EXPECT_EQ(ReadFile(t.path("f3.txt")), "f3.txt");
  EXPECT_TRUE(stdfs::is_directory(p5) && stdfs::is_empty(p5));
  EXPECT_EQ(ReadFile(t.path("f5.txt")), "f5.txt");
  EXPECT_EQ(ReadFile(t.path("sub2/s1.txt")), "s1.txt");
  EXPECT_EQ(ReadFile(p4), "f4.txt");
  EXPECT_EQ(ReadFile(p6), "f6.txt");
}

TEST(FaultWhileApplying, ChangesFromAnotherThreadAtAChosenMove) {
  TempTree t;
  for (int i = 0; i < 10; ++i) t.fileNamedContent("g" + std::to_string(i));
  FaultWindow w;
  w.root(t.path());
  w.search();
  ASSERT_EQ(w.count(), 10);
  w.rule("h*", "0", "9", 0, false);
  w.ready();
  // The rows in list order, with their names and planned names.
  std::vector<std::string> old, planned;
  for (std::size_t r = 0; r < 10; ++r) {
    old.push_back(t.folder() + *w.rows().DiskName(r));
    planned.push_back(t.folder() + w.newDiskName(r));
  }
  // Changes on a thread of their own when applying reaches row 2's move,
  // which goes on only once they are made.
  testing_support::FakeSystemCalls changes;
  const std::function<void()> made = [&] {
    EXPECT_TRUE(WriteNew(planned[3], "intruder"));  // row 3's new name taken
    EXPECT_EQ(::unlink(old[4].c_str()), 0);         // row 4's entry removed, another file under its name
    EXPECT_TRUE(WriteNew(old[4], "a new file under row 4's old name"));
    stdfs::rename(old[5], t.path("elsewhere"));  // row 5's entry renamed away
  };
  changes.Add({.calls = kRenameat2, .from = 3, .times = 1, .action = [&] { std::thread(made).join(); }});
  {
    fsys::ScopedSystemCalls scoped(changes);
    w.apply();
  }
  const std::vector<std::string> s = w.statuses();
  // Row 4's old name holds a new file, which its move takes: a row stands
  // for the name it lists.
  EXPECT_EQ(s, (std::vector<std::string>{"OK", "OK", "OK", "ERROR", "OK", "ERROR", "OK", "OK", "OK", "OK"}));
  EXPECT_EQ(ReadFile(planned[3]), "intruder");
  EXPECT_EQ(ReadFile(old[3]), old[3].substr(t.folder().size()));
  EXPECT_EQ(ReadFile(planned[4]), "a new file under row 4's old name");
  EXPECT_EQ(ReadFile(t.path("elsewhere")), old[5].substr(t.folder().size()));
  for (int r : {0, 1, 2, 6, 7, 8, 9}) EXPECT_EQ(ReadFile(planned[r]), old[r].substr(t.folder().size()));
}

// ---- A listed folder swapped between the search and the action ---------------

// Puts a symbolic link to target (relative to the tree) where the folder rel
// was, the folder itself moved to rel + "-moved".
void SwapForLink(const TempTree& t, const std::string& rel, const std::string& target) {
  stdfs::rename(t.path(rel), t.path(rel + "-moved"));
  stdfs::create_directory_symlink(t.path(target), t.path(rel));
}

struct SwapCase {
  const char* label;
  std::string root;                     // the chosen folder, relative to the tree
  std::function<void(TempTree&)> swap;  // made between the search and the action
  std::string listedNow;                // where the listed folder is then
  std::string otherNow;                 // and where the other one is
  bool acts;                            // the action reaches the listed entries
};

// Two files in search/p/q/d are listed; other/p/q/d holds two files under
// the same names. The action must land in the very folder that was listed
// or nowhere: the other files always keep their names and contents.
std::vector<SwapCase> SwapCases() {
  const std::string d = "search/p/q/d";
  return {
      {"the folder swapped for a link", "search", [d](TempTree& t) { SwapForLink(t, d, "other/p/q/d"); },
       d + "-moved", "other/p/q/d", false},
      {"a parent two levels up swapped for a link", "search",
       [](TempTree& t) { SwapForLink(t, "search/p", "other/p"); }, "search/p-moved/q/d", "other/p/q/d",
       false},
      {"the folder swapped for another folder", "search",
       [d](TempTree& t) {
         stdfs::rename(t.path(d), t.path(d + "-moved"));
         stdfs::rename(t.path("other/p/q/d"), t.path(d));
       },
       d + "-moved", d, false},
      {"the folder renamed away and back", "search",
       [d](TempTree& t) {
         stdfs::rename(t.path(d), t.path(d + "-away"));
         stdfs::rename(t.path(d + "-away"), t.path(d));
       },
       d, "other/p/q/d", true},
      {"the chosen folder is a link", "chosen", nullptr, d, "other/p/q/d", true},
      {"the chosen folder lies below a link", "up/search", nullptr, d, "other/p/q/d", true},
  };
}

class SwappedFolder {
 public:
  explicit SwappedFolder(const SwapCase& c) : c_(c) {
    t.file("search/p/q/d/a.txt", "listed a");
    t.file("search/p/q/d/b.txt", "listed b");
    t.file("other/p/q/d/a.txt", "other a");
    t.file("other/p/q/d/b.txt", "other b");
    t.symlink(t.path("search"), "chosen");
    t.symlink(t.path(), "up");
    w.root(t.path(c.root));
    w.form->sCheckBox1->setChecked(true);
    w.search();
    EXPECT_EQ(w.count(), 2);
    for (std::size_t r = 0; r < w.rows().size(); ++r) listed.push_back(*w.rows().DiskName(r));
  }
  void swap() {
    if (c_.swap) c_.swap(t);
  }
  // The contents the tree must hold: the other files where they are then,
  // the listed ones in the listed folder under the names given.
  std::vector<std::string> expected(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    out.push_back(c_.otherNow + "/a.txt=other a");
    out.push_back(c_.otherNow + "/b.txt=other b");
    for (std::size_t r = 0; r < names.size(); ++r)
      if (!names[r].empty())
        out.push_back(c_.listedNow + "/" + names[r] + "=" + (listed[r] == "a.txt" ? "listed a" : "listed b"));
    std::sort(out.begin(), out.end());
    return out;
  }

  TempTree t;
  FaultWindow w;
  std::vector<std::string> listed;  // the rows' names in list order

 private:
  const SwapCase& c_;
};

TEST(FaultBeforeApplying, AFolderSwappedAfterTheSearchIsNeverFollowed) {
  for (const SwapCase& c : SwapCases()) {
    SCOPED_TRACE(c.label);
    SwappedFolder f(c);
    f.w.rule("h*", "0", "9", 0, false);
    f.w.ready();
    std::vector<std::string> planned;
    for (std::size_t r = 0; r < f.w.rows().size(); ++r) planned.push_back(f.w.newDiskName(r));
    f.swap();
    f.w.apply();
    const std::string status = c.acts ? "OK" : "ERROR";
    EXPECT_EQ(f.w.statuses(), (std::vector<std::string>{status, status}));
    EXPECT_EQ(f.t.contents(), f.expected(c.acts ? planned : f.listed));
  }
}

TEST(FaultBeforeDeleting, AFolderSwappedAfterTheSearchIsNeverFollowed) {
  for (const SwapCase& c : SwapCases()) {
    SCOPED_TRACE(c.label);
    SwappedFolder f(c);
    f.swap();
    f.w.expectBoxes(true);
    const auto seen = AnswerMessageBox([&] { f.w.form->N3->trigger(); }, QMessageBox::Yes);
    f.w.expectBoxes(false);
    EXPECT_TRUE(seen.seen);
    ASSERT_TRUE(WaitUntil([&] { return !f.w.form->batch(); }, 120000)) << "the deletions did not end";
    EXPECT_EQ(f.w.count(), c.acts ? 0 : 2) << "rows whose entry stays stay";
    EXPECT_EQ(f.t.contents(), f.expected(c.acts ? std::vector<std::string>{"", ""} : f.listed));
  }
}

// Folders d and e of four files each are listed; at the second move (or
// deletion), another thread swaps both for links to folders that hold files
// under the same names. The folder being worked on is held: its rows go on
// in it. The other folder is opened after the swap and found to be another
// folder: its rows fail and its entries stay.
TEST(FaultWhileApplying, FoldersSwappedByAnotherThreadDuringTheBatch) {
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "deleting" : "applying");
    TempTree t;
    std::vector<std::string> others;
    for (const std::string dir : {"d", "e"})
      for (int i = 0; i < 4; ++i) {
        const std::string name = dir + std::to_string(i);
        t.file("search/" + dir + "/" + name, "listed " + name);
        t.file("other/" + dir + "/" + name, "other " + name);
        others.push_back("other/" + dir + "/" + name + "=other " + name);
      }
    FaultWindow w;
    w.root(t.path("search"));
    w.form->sCheckBox1->setChecked(true);
    w.search();
    ASSERT_EQ(w.count(), 8);
    w.rule("h*", "0", "9", 0, false);
    w.ready();
    const std::string first = w.rows().Folder(0).disk == t.folder("search/d") ? "d" : "e";
    const std::string second = first == "d" ? "e" : "d";
    std::vector<std::string> names, planned;
    for (std::size_t r = 0; r < 8; ++r) {
      names.push_back(*w.rows().DiskName(r));
      planned.push_back(w.newDiskName(r));
    }
    // The swaps are made on a thread of their own at the second move or
    // deletion, which goes on only once they are made.
    testing_support::FakeSystemCalls swaps;
    const std::function<void()> swap = [&] {
      SwapForLink(t, "search/d", "other/d");
      SwapForLink(t, "search/e", "other/e");
    };
    swaps.Add({.calls = kRenameat2 | kUnlinkat, .from = 2, .times = 1, .action = [&] {
                 std::thread(swap).join();
               }});
    {
      fsys::ScopedSystemCalls scoped(swaps);
      if (deleting) {
        w.expectBoxes(true);
        const auto seen = AnswerMessageBox([&] { w.form->N3->trigger(); }, QMessageBox::Yes);
        w.expectBoxes(false);
        EXPECT_TRUE(seen.seen);
        ASSERT_TRUE(WaitUntil([&] { return !w.form->batch(); }, 120000)) << "the deletions did not end";
      } else {
        w.apply();
      }
    }
    std::vector<std::string> expected = others;
    for (std::size_t r = 0; r < 8; ++r) {
      const bool inFirst = r < 4;
      const std::string folder = "search/" + (inFirst ? first : second) + "-moved/";
      if (!inFirst)
        expected.push_back(folder + names[r] + "=listed " + names[r]);
      else if (!deleting)
        expected.push_back(folder + planned[r] + "=listed " + names[r]);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(t.contents(), expected);
    if (deleting) {
      EXPECT_EQ(w.count(), 4);
    } else {
      EXPECT_EQ(w.statuses(),
                (std::vector<std::string>{"OK", "OK", "OK", "OK", "ERROR", "ERROR", "ERROR", "ERROR"}));
    }
  }
}

TEST(FaultWhileApplying, AThreadRacingTheMovesForTheirNamesNeverGetsAFileReplaced) {
  constexpr int kFiles = 1500;
  TempTree t;
  for (int i = 0; i < kFiles; ++i) t.fileNamedContent("p" + std::to_string(i));
  FaultWindow w;
  w.root(t.path());
  w.search();
  ASSERT_EQ(w.count(), kFiles);
  w.rule("q*", "0", "9999", 2, false);
  w.ready();
  std::vector<std::string> old, planned;
  for (std::size_t r = 0; r < kFiles; ++r) {
    old.push_back(t.folder() + *w.rows().DiskName(r));
    planned.push_back(t.folder() + w.newDiskName(r));
  }

  // From the first move on, a thread takes planned names and removes
  // listed files, in an order of its own, until applying is over.
  std::atomic<bool> go{false}, done{false};
  std::map<std::string, std::string> intruders;  // path -> content; written by the racer, read after it ended
  std::set<std::string> removed;
  std::thread racer([&] {
    while (!go && !done) std::this_thread::yield();
    std::mt19937 rnd(11);
    std::uniform_int_distribution<int> pick(0, kFiles - 1);
    while (!done) {
      const int i = pick(rnd);
      if (rnd() % 2) {
        const std::string content = "intruder " + std::to_string(i);
        if (WriteNew(planned[i], content)) intruders[planned[i]] = content;
      } else if (::unlink(old[i].c_str()) == 0) {
        removed.insert(old[i]);
      }
    }
  });
  testing_support::FakeSystemCalls start;
  start.Add({.calls = kRenameat2, .times = 1, .action = [&] { go = true; }});
  {
    fsys::ScopedSystemCalls scoped(start);
    w.apply();
  }
  done = true;
  racer.join();

  const std::vector<std::string> s = w.statuses();
  std::multiset<std::string> expected;
  int ok = 0;
  for (int r = 0; r < kFiles; ++r) {
    const std::string content = old[r].substr(t.folder().size());
    SCOPED_TRACE(content);
    if (s[r] == "OK") {
      ++ok;
      EXPECT_EQ(ReadFile(planned[r]), content) << "an OK row's entry carries its new name";
      EXPECT_FALSE(removed.count(old[r]));
    } else {
      ASSERT_EQ(s[r], "ERROR");
      EXPECT_TRUE(removed.count(old[r]) || intruders.count(planned[r])) << "the move failed for no reason";
      if (!removed.count(old[r])) {
        EXPECT_EQ(ReadFile(old[r]), content) << "a failed row's entry stays";
      }
    }
    if (!removed.count(old[r])) expected.insert(content);
  }
  for (const auto& [path, content] : intruders) expected.insert(content);
  std::multiset<std::string> now;
  for (const std::string& p : TreePaths(t.path())) now.insert(ReadFile(p));
  EXPECT_EQ(now, expected) << "a file was replaced or lost";
  RecordProperty("rows moved", ok);
}

// ---- Names at the limits ---------------------------------------------------------

struct LimitName {
  const char* label;
  std::string disk;       // the exact on-disk name
  std::string lookAlike;  // a real file named like the listed text, or empty
};

std::vector<LimitName> LimitNames() {
  std::string chinese255;
  for (int i = 0; i < 85; ++i) chinese255 += "\xE4\xB8\xAD";  // 中, 3 bytes on disk each
  return {
      {"255 bytes", std::string(251, 'x') + ".txt", ""},
      {"255 bytes of Chinese", chinese255, ""},
      {"not valid UTF-8", "bad\xFF\xFEname.txt", "bad??name.txt"},
      {"outside code page 936", "smile\xF0\x9F\x98\x80.txt", "smile?.txt"},
      {"a newline", "two\nlines.txt", ""},
      {"leading dashes", "--help", ""},
      {"a single dash", "-rf", ""},
      {"a backslash", "back\\slash.txt", ""},
      {"quotes", "it's \"quoted\".txt", ""},
      {"blanks around", " spaced out .txt", ""},
      {"wildcard characters", "star*and?.txt", ""},
  };
}

TEST(FaultLimitNames, ListedRenamedAndFailingExactly) {
  TempTree t;
  const std::vector<LimitName> names = LimitNames();
  for (const LimitName& n : names) {
    t.file(n.disk, "content of " + n.disk);
    if (!n.lookAlike.empty()) t.file(n.lookAlike, "look-alike " + n.lookAlike);
  }
  FaultWindow w;
  w.root(t.path());
  w.search();
  // Every entry listed once, standing for its exact name, with the best
  // text available as its caption.
  const std::vector<std::string> listed = w.paths();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), TreePaths(t.path()));
  EXPECT_EQ(listed.size(), TreePaths(t.path()).size());
  for (const LimitName& n : names) {
    SCOPED_TRACE(n.label);
    const std::size_t r = w.rowOf(t.path(n.disk));
    EXPECT_EQ(std::string(w.rows().Name(r)), cp936::FromDisk(n.disk).text);
    // The file manager is asked for exactly this entry.
    const QString uri = results::FileUri(*w.rows().DiskPath(r));
    ASSERT_TRUE(uri.startsWith(QStringLiteral("file://")));
    EXPECT_EQ(QByteArray::fromPercentEncoding(uri.mid(7).toLatin1()).toStdString(), t.path(n.disk));
  }

  // The look-alikes stay outside the plan; everything else is renamed.
  std::vector<std::size_t> lookAlikeRows;
  for (const LimitName& n : names)
    if (!n.lookAlike.empty()) lookAlikeRows.push_back(w.rowOf(t.path(n.lookAlike)));
  std::sort(lookAlikeRows.begin(), lookAlikeRows.end());
  w.form->sListView1Rows->RemoveRowsAt(lookAlikeRows);
  ASSERT_EQ(w.rows().size(), names.size());
  w.rule("R*", "0", "99", 1);
  w.ready();
  std::vector<std::string> before = w.paths(), planned;
  for (std::size_t r = 0; r < w.rows().size(); ++r) planned.push_back(t.folder() + w.newDiskName(r));
  w.apply();
  for (std::size_t r = 0; r < w.rows().size(); ++r) {
    const std::string disk = before[r].substr(t.folder().size());
    SCOPED_TRACE(disk);
    EXPECT_EQ(w.statuses()[r], "OK");
    EXPECT_EQ(ReadFile(planned[r]), "content of " + disk) << "the listed entry itself is moved";
    EXPECT_FALSE(t.exists(disk));
  }
  for (const LimitName& n : names)
    if (!n.lookAlike.empty()) {
      EXPECT_EQ(ReadFile(t.path(n.lookAlike)), "look-alike " + n.lookAlike);
    }

  // New names one byte over the limit fail and leave their entries alone;
  // those within it are made.
  w.search();
  w.rule(QString(250, QLatin1Char('y')) + "*", "0", "9", 0);
  w.ready();
  before = w.paths();
  planned.clear();
  for (std::size_t r = 0; r < w.rows().size(); ++r) planned.push_back(t.folder() + w.newDiskName(r));
  w.apply();
  int over = 0;
  for (std::size_t r = 0; r < w.rows().size(); ++r) {
    const std::size_t length = planned[r].size() - t.folder().size();
    SCOPED_TRACE(planned[r].substr(t.folder().size()));
    const std::string content = ReadFile(before[r]);
    if (length > 255) {
      ++over;
      EXPECT_EQ(w.statuses()[r], "ERROR");
      EXPECT_NE(content, "<missing>");
    } else {
      EXPECT_EQ(w.statuses()[r], "OK");
      EXPECT_EQ(content, "<missing>");
    }
  }
  EXPECT_GT(over, 0);
}

TEST(FaultLimitNames, DeletedExactlyAndLookAlikesStay) {
  TempTree t;
  const std::vector<LimitName> names = LimitNames();
  std::set<std::string> stay;
  for (const LimitName& n : names) {
    t.file(n.disk, "content of " + n.disk);
    if (!n.lookAlike.empty()) {
      t.file(n.lookAlike, "look-alike");
      stay.insert(t.path(n.lookAlike));
    }
  }
  FaultWindow w;
  w.root(t.path());
  w.search();
  // Only the entries at the limits checked, the look-alikes not.
  for (std::size_t r = 0; r < w.rows().size(); ++r)
    w.form->sListView1Rows->SetChecked(r, !stay.count(*w.rows().DiskPath(r)));
  w.expectBoxes(true);
  const auto seen = AnswerMessageBox([&] { w.form->N3->trigger(); }, QMessageBox::Yes);
  w.expectBoxes(false);
  ASSERT_TRUE(WaitUntil([&] { return !w.form->batch(); }, 120000)) << "the deletions did not end";
  EXPECT_EQ(seen.text, QStringLiteral("确认要删除吗?"));
  EXPECT_EQ(TreePaths(t.path()), stay);
  const std::vector<std::string> left = w.paths();
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), stay) << "deleted rows leave the list";
}

// ---- Sizes and shapes ---------------------------------------------------------------

// A chain of nested folders "d", made and removed relative to folder handles
// so that no path handed to the kernel grows with the depth.
class Chain {
 public:
  Chain(const std::string& root, int depth) : root_(root), depth_(depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
      EXPECT_EQ(::mkdirat(fd, "d", 0755), 0);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int f = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(::write(f, "bottom", 6), 6);
    ::close(f);
    ::close(fd);
  }
  ~Chain() {
    // Level by level, each level moved up to the root first.
    const int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    std::string level = "d";
    for (int i = 0;; ++i) {
      const int fd = ::openat(root, level.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) break;
      const std::string next = "up" + std::to_string(i);
      const bool more = ::renameat(fd, "d", root, next.c_str()) == 0;
      if (DIR* d = ::fdopendir(::dup(fd))) {
        std::vector<std::string> files;
        while (dirent* e = ::readdir(d))
          if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) files.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& n : files) ::unlinkat(fd, n.c_str(), 0);
      }
      ::close(fd);
      ::unlinkat(root, level.c_str(), AT_REMOVEDIR);
      if (!more) break;
      level = next;
    }
    ::close(root);
  }
  // The names in the bottom folder.
  std::set<std::string> Bottom() const {
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth_; ++i) {
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    std::set<std::string> out;
    if (DIR* d = ::fdopendir(fd)) {
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(e->d_name);
      ::closedir(d);
    }
    return out;
  }

 private:
  std::string root_;
  int depth_;
};

TEST(FaultShapes, ChainOfTenThousandNestedFolders) {
  constexpr int kDepth = 10'000;
  TempTree t;
  t.fileNamedContent("top.txt");
  Chain chain(t.path(), kDepth);
  FaultWindow w;
  w.root(t.path());
  w.form->sCheckBox1->setChecked(true);
  w.search();
  ASSERT_EQ(w.count(), 2);
  const std::size_t bottom = w.column(0).indexOf("bottom.txt");
  ASSERT_NE(bottom, std::size_t(-1));
  EXPECT_EQ(w.rows().Folder(bottom).disk.size(), t.folder().size() + 2 * kDepth);
  EXPECT_EQ(w.column(1)[int(bottom)].size(), int(t.folder().size() + 2 * kDepth));

  // A rename of the deepest entry either moves exactly it or fails and
  // leaves it; the one at the top is moved.
  w.rule("moved*", "0", "9", 0);
  w.ready();
  w.apply();
  const std::size_t top = 1 - bottom;
  EXPECT_EQ(w.statuses()[top], "OK");
  EXPECT_EQ(ReadFile(t.folder() + w.newDiskName(top)), "top.txt");
  const std::set<std::string> left = chain.Bottom();
  if (w.statuses()[bottom] == "OK")
    EXPECT_EQ(left, (std::set<std::string>{w.newDiskName(bottom)}));
  else
    EXPECT_EQ(left, (std::set<std::string>{"bottom.txt"}));
  RecordProperty("deepest rename", w.statuses()[bottom]);
}

TEST(FaultShapes, SymbolicLinkLoopsAreListedOnceAndNeverWalked) {
  TempTree t;
  t.fileNamedContent("a/a.txt");
  t.symlink("..", "a/up");
  t.symlink(".", "self");
  t.symlink("y", "x");
  t.symlink("x", "y");
  FaultWindow w;
  w.root(t.path());
  w.form->sCheckBox1->setChecked(true);
  w.form->sCheckBox2->setChecked(true);
  w.search();
  const std::vector<std::string> listed = w.paths();
  EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()),
            (std::multiset<std::string>{t.path("a"), t.path("a/a.txt"), t.path("a/up"), t.path("self"),
                                        t.path("x"), t.path("y")}));
}

TEST(FaultShapes, FolderOfOneHundredThousandEntries) {
  constexpr int kEntries = 100'000;
  TempTree t;
  {
    const int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kEntries; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "e%06d", i);
      const int f = ::openat(fd, n, O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(f, 0);
      ::close(f);
    }
    ::close(fd);
  }
  FaultWindow w;
  w.root(t.path());
  w.search();
  ASSERT_EQ(w.count(), kEntries);
  EXPECT_EQ(w.countText(), QStringLiteral("Count:%1").arg(kEntries));
  std::set<std::string> names;
  for (std::size_t r = 0; r < w.rows().size(); ++r) names.insert(std::string(w.rows().Name(r)));
  EXPECT_EQ(names.size(), std::size_t(kEntries));
  EXPECT_EQ(*names.begin(), "e000000");
  EXPECT_EQ(*names.rbegin(), "e099999");
  w.ready();
  EXPECT_EQ(w.column(2).last(), QStringLiteral("ABC%1cbd").arg(kEntries - 1));
  // The list scrolls to its end and stays responsive.
  w.form->sListView1->scrollToBottom();
  QTest::qWait(1);
  EXPECT_TRUE(w.idle());
}

// ---- Start, stop and close at random moments -------------------------------------

// Stops the test program with a message when a round takes far too long:
// a hang shows as what it is, not as a timeout of the whole program.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!stop_) {
            const auto seen = round_;
            if (!wake_.wait_for(lock, limit, [&] { return stop_ || round_ != seen; })) {
              std::fprintf(stderr, "round %d has not ended after %lld s: hang\n", seen,
                           static_cast<long long>(limit.count()));
              std::abort();
            }
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Round(int n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      round_ = n;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int round_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

TEST(FaultRandomMoments, StartStopAndCloseAtRandomMomentsOfASearch) {
  TempTree t;
  for (int d = 0; d < 60; ++d)
    for (int f = 0; f < 25; ++f) t.file("d" + std::to_string(d) + "/s/f" + std::to_string(f));
  for (int f = 0; f < 50; ++f) t.file("r" + std::to_string(f));
  // Every read of a folder takes a little while, so that a search of a small
  // tree lasts long enough for its moments to be hit.
  testing_support::FakeSystemCalls slow;
  slow.readDelayUs = 250;
  fsys::ScopedSystemCalls scoped(slow);

  // The whole listing, in walk order, from a search left to end.
  std::vector<std::string> full;
  {
    FaultWindow w;
    w.root(t.path());
    w.form->sCheckBox1->setChecked(true);
    w.search();
    full = w.paths();
  }
  ASSERT_EQ(full.size(), 60u * 25 + 50);
  auto isPrefix = [&](const std::vector<std::string>& rows, std::size_t from, std::size_t to) {
    if (to - from > full.size()) return false;
    return std::equal(rows.begin() + from, rows.begin() + to, full.begin());
  };

  std::mt19937 rnd(936);
  Watchdog watchdog(std::chrono::seconds(120));
  for (int round = 0; round < 100; ++round) {
    watchdog.Round(round);
    SCOPED_TRACE("round " + std::to_string(round));
    auto w = std::make_unique<FaultWindow>();
    w->root(t.path());
    w->form->sCheckBox1->setChecked(true);
    // A random moment: right away, after some turns of the event loop, after
    // some milliseconds, or once some rows are listed.
    auto moment = [&] {
      switch (rnd() % 4) {
        case 0:
          break;
        case 1:
          for (int i = int(rnd() % 20); i > 0; --i) QCoreApplication::processEvents();
          break;
        case 2:
          QTest::qWait(int(rnd() % 80));
          break;
        default: {
          const int rows = int(rnd() % full.size());
          WaitUntil([&] { return w->count() >= rows || w->idle(); }, 20000);
        }
      }
    };
    // Rows the worker has handed over so far: all of them must be listed
    // once it has gone, unless the window left it behind, still winding
    // down after its bound (on a slow machine); the rows are the walk's
    // first ones either way.
    const std::size_t leftBefore = search::ThreadSearch::LeftInAll();
    auto waitedFor = [&] { return search::ThreadSearch::LeftInAll() == leftBefore; };
    auto passed = [&] {
      return w->form->worker() ? w->form->worker()->rowsPassed() : std::size_t(w->count());
    };
    // A click on "停止" while the search still runs (once it has ended, the
    // button starts a new one).
    auto stop = [&] {
      if (w->form->Searching) QTest::mouseClick(w->form->sButton1, Qt::LeftButton);
    };

    QTest::mouseClick(w->form->sButton1, Qt::LeftButton);
    ASSERT_EQ(w->form->sButton1->text(), QStringLiteral("停止"));
    moment();
    std::size_t atLeast = 0;
    std::size_t firstRun = std::size_t(-1);  // rows of the first search when a second one follows
    switch (rnd() % 5) {
      case 0:  // close during the search
        break;
      case 1:  // stop, then close at once
        atLeast = passed();
        stop();
        break;
      case 2:  // stop, wait for the end, then close
        atLeast = passed();
        stop();
        ASSERT_TRUE(WaitUntil([&] { return w->idle(); }, 60000));
        if (waitedFor()) {
          EXPECT_GE(std::size_t(w->count()), atLeast) << "a row that passed was lost";
        }
        break;
      case 3:  // stop, start again appending, close at another moment
        stop();
        ASSERT_TRUE(WaitUntil([&] { return w->idle(); }, 60000));
        firstRun = std::size_t(w->count());
        EXPECT_TRUE(isPrefix(w->paths(), 0, firstRun));
        w->form->sSpeedButton4->click();
        QTest::mouseClick(w->form->sButton1, Qt::LeftButton);
        moment();
        break;
      default:  // the window destroyed without being closed first
        atLeast = passed();
        w->form.reset();
        break;
    }
    if (!w->form) continue;
    atLeast = std::max(atLeast, passed());
    w->form->close();
    EXPECT_EQ(w->form->worker(), nullptr) << "the worker has ended before the window goes";
    EXPECT_FALSE(w->form->Searching);
    const std::vector<std::string> rows = w->paths();
    if (waitedFor()) {
      EXPECT_GE(rows.size(), atLeast) << "a row that passed was lost";
    }
    if (firstRun == std::size_t(-1)) {
      EXPECT_TRUE(isPrefix(rows, 0, rows.size())) << "rows are the walk's first rows, without a gap";
    } else {
      EXPECT_TRUE(isPrefix(rows, firstRun, rows.size()))
          << "the appended search lists from the start, without a gap";
    }
    if (!rows.empty()) {
      EXPECT_EQ(w->countText(), QStringLiteral("Count:%1").arg(rows.size()));
    }
    w->form.reset();
    if (HasFailure()) break;
  }
  // A worker that was still winding down when its window closed (the
  // machine being slow) was left to end by itself, with the layer of system
  // calls it uses, which lives until then.
  EXPECT_TRUE(WaitUntil([] { return search::ThreadSearch::LeftBehind() == 0; }, 60000));
  std::printf("workers left behind: %zu of 100 rounds\n", search::ThreadSearch::LeftInAll());
}

}  // namespace
