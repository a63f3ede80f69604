// The folder walk over small trees in temporary folders: pre-order, the
// sub-folder switch, hidden sub-folders, folders that cannot be read or that
// vanish, "." and "..", symbolic links, a stop, criteria changed during the
// walk, when the walk asks for sizes and times, and deep chains within the
// usual open-file limit.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/ConversionError.h"
#include "base/Cp936.h"
#include "base/NameOrder.h"
#include "base/SystemCalls.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "support/Child.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"

namespace {

using search::Criteria;
using search::CriteriaStore;
using search::WalkEntry;
using search::WalkFolderState;
using testing_support::TempTree;

// What a walk reported, with paths relative to the root ("" is the root,
// folders end in "/").
struct Recorder : search::WalkSink {
  std::string root;
  std::vector<std::string> entered;
  std::vector<std::string> rows;
  std::function<void(const WalkEntry&)> onRow;

  std::string Rel(std::string_view disk) const { return std::string(disk.substr(root.size())); }
  void FolderEntered(const WalkFolderState& f) override { entered.push_back(Rel(f.disk())); }
  void EntryPassed(const WalkFolderState& f, const WalkEntry& e) override {
    rows.push_back(Rel(f.disk()) + std::string(e.diskName()));
    if (onRow) onRow(e);
  }
};

Criteria Everything() {
  Criteria c;
  c.showFolders = true;
  c.includeHidden = true;
  c.subFolders = true;
  return c;
}

// The names of a folder in name order.
std::vector<std::pair<std::string, bool>> Listing(const std::string& path) {
  std::vector<std::pair<std::string, bool>> out;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      const bool folder = ::lstat((path + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      out.emplace_back(n, folder);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return nameorder::Before(a.first, b.first); });
  return out;
}

// Pre-order of the tree in name order: a folder's own entries, then
// its sub-folders one by one. Hidden entries and folders are listed as the
// flags say; hidden folders are walked all the same.
void PreOrder(const std::string& root, const std::string& rel, bool folders, bool hidden,
              std::vector<std::string>& rows, std::vector<std::string>& entered) {
  entered.push_back(rel);
  const auto listing = Listing(root + "/" + rel);
  for (const auto& [name, isFolder] : listing) {
    if (isFolder && !folders) continue;
    if (name[0] == '.' && !hidden) continue;
    rows.push_back(rel + name);
  }
  for (const auto& [name, isFolder] : listing)
    if (isFolder) PreOrder(root, rel + name + "/", folders, hidden, rows, entered);
}

Recorder Walk(const TempTree& tree, const Criteria& criteria, const std::atomic<bool>* flag = nullptr) {
  CriteriaStore store(criteria);
  std::atomic<bool> searching{true};
  Recorder r;
  r.root = tree.folder();
  search::WalkFolder({tree.path(), tree.path()}, store, flag ? *flag : searching, r);
  return r;
}

void MakeSample(TempTree& tree) {
  tree.file("a.txt");
  tree.file("b/c.txt");
  tree.file("b/d/e.txt");
  tree.dir("b/d/empty");
  tree.file("f/g.txt");
  tree.file("f/h.txt");
  tree.file("i.txt");
}

TEST(FolderWalk, PreOrderOfTheFileSystemsOrder) {
  TempTree tree;
  MakeSample(tree);
  for (bool folders : {false, true}) {
    Criteria c = Everything();
    c.showFolders = folders;
    std::vector<std::string> rows, entered;
    PreOrder(tree.path(), "", folders, true, rows, entered);
    const Recorder r = Walk(tree, c);
    EXPECT_EQ(r.rows, rows) << "folders shown: " << folders;
    EXPECT_EQ(r.entered, entered);
  }
}

TEST(FolderWalk, WithoutSubFoldersOnlyTheRootsEntries) {
  TempTree tree;
  MakeSample(tree);
  Criteria c = Everything();
  c.subFolders = false;
  const Recorder r = Walk(tree, c);
  EXPECT_EQ(r.entered, std::vector<std::string>{""});
  std::vector<std::string> expected;
  for (const auto& [name, isFolder] : Listing(tree.path())) expected.push_back(name);
  EXPECT_EQ(r.rows, expected);
}

TEST(FolderWalk, HiddenSubFoldersAreWalkedButNotListed) {
  TempTree tree;
  tree.file(".h/x.txt");
  tree.file(".h/.y.txt");
  tree.file(".h/.deeper/z.txt");
  tree.file("v.txt");
  Criteria c;  // folders and hidden entries not listed
  c.subFolders = true;
  Recorder r = Walk(tree, c);
  std::sort(r.rows.begin(), r.rows.end());
  EXPECT_EQ(r.rows, (std::vector<std::string>{".h/.deeper/z.txt", ".h/x.txt", "v.txt"}));
  std::sort(r.entered.begin(), r.entered.end());
  EXPECT_EQ(r.entered, (std::vector<std::string>{"", ".h/", ".h/.deeper/"}));

  // Folders shown, hidden ones not: the hidden folder still is not listed.
  c.showFolders = true;
  r = Walk(tree, c);
  EXPECT_EQ(std::count(r.rows.begin(), r.rows.end(), ".h"), 0);
  c.includeHidden = true;
  r = Walk(tree, c);
  EXPECT_EQ(std::count(r.rows.begin(), r.rows.end(), ".h"), 1);
}

TEST(FolderWalk, DotAndDotDotAreNeverListed) {
  TempTree tree;
  tree.file("sub/x");
  tree.file(".hidden");
  const Recorder r = Walk(tree, Everything());
  for (const std::string& row : r.rows) {
    const std::string name = row.substr(row.rfind('/') + 1);
    EXPECT_NE(name, ".") << row;
    EXPECT_NE(name, "..") << row;
  }
  // Every real entry of the root is examined, the first one included.
  std::vector<std::string> sorted = r.rows;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{".hidden", "sub", "sub/x"}));
}

// Folders that refuse: not opened at all, or opened but not read.
struct Refusing : testing_support::FakeSystemCalls {
  void Set(const std::set<std::string>& refuseOpen, const std::set<std::string>& refuseRead) {
    for (int id : rules_) Remove(id);
    rules_.clear();
    using testing_support::kGetdents64;
    using testing_support::kOpenat;
    for (const std::string& name : refuseOpen)
      rules_.push_back(Add({.calls = kOpenat, .err = EACCES, .path = name, .match = Match::kLastName}));
    for (const std::string& name : refuseRead)
      rules_.push_back(Add({.calls = kGetdents64, .err = EACCES, .path = name, .match = Match::kLastName}));
  }
  long statxCalls() const { return Count(testing_support::kStatx); }
  std::size_t openFds() const { return OpenFds().size(); }

 private:
  std::vector<int> rules_;
};

TEST(FolderWalk, FoldersThatCannotBeReadArePassedOverSilently) {
  TempTree tree;
  tree.file("locked/in.txt");
  tree.file("unreadable/in.txt");
  tree.file("open/o.txt");
  tree.file("open/locked/deep.txt");
  tree.file("z.txt");
  Refusing sys;
  sys.Set({"locked"}, {"unreadable"});
  Recorder r;
  {
    fsys::ScopedSystemCalls scoped(sys);
    Criteria c;
    c.subFolders = true;
    r = Walk(tree, c);
  }
  std::sort(r.rows.begin(), r.rows.end());
  EXPECT_EQ(r.rows, (std::vector<std::string>{"open/o.txt", "z.txt"}));
  std::sort(r.entered.begin(), r.entered.end());
  EXPECT_EQ(r.entered, (std::vector<std::string>{"", "open/"}));  // no status for a refused folder
  EXPECT_EQ(sys.openFds(), 0u);                                   // every handle closed again

  // A root that cannot be read yields nothing at all.
  sys.Set({}, {tree.path().substr(tree.path().rfind('/') + 1)});
  {
    fsys::ScopedSystemCalls scoped(sys);
    r = Walk(tree, Everything());
  }
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.entered.empty());
}

// Runs body in a child process (as the user nobody when running as root,
// with the open-file limit given when not 0) and returns what it printed.
std::string InChild(bool asNobody, rlim_t fileLimit, const std::function<std::string()>& body) {
  const testing_support::ChildRun run = testing_support::RunInChild(asNobody, fileLimit, body);
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.code, 2) << "cannot become the user nobody";
  EXPECT_NE(run.code, 3) << "cannot lower the open-file limit";
  EXPECT_EQ(run.code, 0);
  return run.out;
}

std::string Joined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string out;
  for (const std::string& s : v) out += s + "\n";
  return out;
}

TEST(FolderWalk, FoldersTheUserMayNotReadArePassedOver) {
  TempTree tree;
  tree.file("locked/in.txt");
  tree.file("noexec/in.txt");
  tree.file("noexec/sub/in.txt");
  tree.file("open/o.txt");
  tree.file("z.txt");
  tree.chmod("", 0755);
  tree.chmod("locked", 0000);
  tree.chmod("noexec", 0644);  // readable names, but the folder cannot be entered
  const std::string out = InChild(true, 0, [&] {
    // The refusal must be real for this user, and the rest reachable.
    if (::open(tree.path("locked").c_str(), O_RDONLY | O_DIRECTORY) >= 0) return std::string("locked opens");
    if (::open(tree.path("open").c_str(), O_RDONLY | O_DIRECTORY) < 0) return std::string("open refused");
    Criteria c;
    c.subFolders = true;
    const Recorder r = Walk(tree, c);
    return Joined(r.rows) + "--\n" + Joined(r.entered);
  });
  // "locked" cannot be opened at all; "noexec" can be listed, so its names
  // are examined, but nothing below it can be opened.
  EXPECT_EQ(out, "noexec/in.txt\nopen/o.txt\nz.txt\n--\n\nnoexec/\nopen/\n");
}

TEST(FolderWalk, SymbolicLinksAreListedButNeverWalked) {
  TempTree tree;
  tree.file("sub/x.txt");
  tree.symlink(".", "loop");
  tree.symlink("..", "sub/back");
  tree.symlink(tree.path("sub"), "again");
  Criteria c = Everything();
  Recorder r = Walk(tree, c);
  std::sort(r.rows.begin(), r.rows.end());
  EXPECT_EQ(r.rows, (std::vector<std::string>{"again", "loop", "sub", "sub/back", "sub/x.txt"}));
  std::sort(r.entered.begin(), r.entered.end());
  EXPECT_EQ(r.entered, (std::vector<std::string>{"", "sub/"}));

  // A link to a folder is not a folder: it passes with folders hidden.
  c.showFolders = false;
  r = Walk(tree, c);
  EXPECT_EQ(std::count(r.rows.begin(), r.rows.end(), "again"), 1);
  EXPECT_EQ(std::count(r.rows.begin(), r.rows.end(), "sub"), 0);
}

TEST(FolderWalk, FolderRecordsAndNamesInCodePage936) {
  TempTree tree;
  const std::string folder = "\xE6\x8A\xA5\xE5\x91\x8A";  // 报告
  const std::string invalid = "bad\xFF.txt";              // not UTF-8
  const std::string outside = "M\xC3\xBCller.txt";        // ü has no code page 936 form... it has
  tree.file(folder + "/a.txt");
  tree.file(folder + "/" + invalid);
  tree.file(folder + "/\xF0\x9F\x93\xB7.jpg");  // an emoji: no code page 936 form
  CriteriaStore store(Everything());
  std::atomic<bool> searching{true};
  struct Check : search::WalkSink {
    std::map<std::string, std::pair<std::string, bool>> names;  // disk -> (name, exact)
    std::map<std::string, results::FolderRef> folders;
    void FolderEntered(const WalkFolderState&) override {}
    void EntryPassed(const WalkFolderState& f, const WalkEntry& e) override {
      names[std::string(e.diskName())] = {std::string(e.name()), e.nameExact()};
      folders[std::string(e.diskName())] = f.Ref();
      EXPECT_EQ(f.Ref().get(), f.Ref().get());  // one record per folder
    }
  } check;
  search::WalkFolder({tree.path(), "ROOT"}, store, searching, check);
  (void)outside;
  const std::string gbkFolder = "\xB1\xA8\xB8\xE6";
  EXPECT_EQ(check.names[folder], std::make_pair(gbkFolder, true));
  EXPECT_EQ(check.names["a.txt"], std::make_pair(std::string("a.txt"), true));
  EXPECT_FALSE(check.names[invalid].second);
  EXPECT_FALSE(check.names["\xF0\x9F\x93\xB7.jpg"].second);
  EXPECT_EQ(check.names["\xF0\x9F\x93\xB7.jpg"].first, "?.jpg");
  const results::FolderRef& ref = check.folders["a.txt"];
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->disk, tree.folder(folder));
  EXPECT_EQ(ref->text, "ROOT/" + gbkFolder + "/");
  EXPECT_EQ(check.folders[invalid].get(), ref.get());
  EXPECT_EQ(check.folders[folder]->disk, tree.folder());
}

// Sizes and times are asked only for entries that pass the folder and
// hidden gates while a size or date class other than 1 is chosen, and of a
// folder only its time.
TEST(FolderWalk, AsksForSizeAndTimeOnlyWhenAClassNeedsThem) {
  TempTree tree;
  tree.file("a.txt", "1234");
  tree.file("b.txt");
  tree.file(".c.txt");
  tree.file("sub/d.txt");
  tree.dir("sub2");
  struct Case {
    int sizeMode, dateMode;
    bool folders, hidden;
    int statx;
  };
  const Case cases[] = {
      {1, 1, true, true, 0},  {2, 1, false, false, 3},  // a, b, d
      {2, 1, true, false, 3},                           // a folder's size is 0 without asking
      {1, 2, false, true, 4},                           // a, b, .c, d
      {2, 2, true, false, 6},                           // a, b, d, sub, sub2 (size and time in one call)
      {6, 1, true, true, 0},                            // a class that passes nothing reads nothing
  };
  for (const Case& k : cases) {
    Refusing sys;
    Criteria c;
    c.subFolders = true;
    c.sizeMode = k.sizeMode;
    c.dateMode = k.dateMode;
    c.showFolders = k.folders;
    c.includeHidden = k.hidden;
    {
      fsys::ScopedSystemCalls scoped(sys);
      Walk(tree, c);
    }
    EXPECT_EQ(sys.statxCalls(), k.statx == 6 ? 5 : k.statx)
        << "size " << k.sizeMode << " date " << k.dateMode << " folders " << k.folders;
  }
}

// An entry whose size and time the file system cannot tell (statx fails, or
// the entry is gone between the listing and the statx) is listed under no
// size or date class, only under the classes that do not ask; with the
// read-ahead as without, and where the file system types no entry.
TEST(FolderWalk, EntriesWhoseSizeOrTimeCannotBeReadAreListedUnderNoClass) {
  using testing_support::FakeSystemCalls;
  TempTree tree;
  tree.file("small.txt", "x");
  tree.sized("big.bin", 2 * 1024 * 1024);
  tree.file("eio.txt", "x");
  tree.file("sub/small2.txt", "x");
  tree.file("sub/eio2.txt", "x");
  struct Case {
    int sizeMode, dateMode;
    std::vector<std::string> rows;  // sorted
  };
  const Case cases[] = {
      {1, 1, {"big.bin", "eio.txt", "gone.txt", "small.txt", "sub", "sub/eio2.txt", "sub/small2.txt"}},
      {2, 1, {"small.txt", "sub", "sub/small2.txt"}},  // a folder's size is 0 without asking
      {4, 1, {"big.bin"}},
      {1, 4, {"big.bin", "small.txt", "sub", "sub/small2.txt"}},
  };
  for (const Case& k : cases) {
    for (int readers : {0, 3}) {
      for (bool unknownTypes : {false, true}) {
        tree.file("gone.txt", "x");
        FakeSystemCalls sys;
        sys.unknownTypes = unknownTypes;
        sys.Add({.calls = testing_support::kStatx, .err = EIO, .path = "eio"});
        // Removed just before the file system is asked about it.
        sys.Add({.calls = testing_support::kStatx,
                 .path = "gone.txt",
                 .match = FakeSystemCalls::Match::kLastName,
                 .action = [&] { ::unlink(tree.path("gone.txt").c_str()); }});
        Criteria c = Everything();
        c.sizeMode = k.sizeMode;
        c.dateMode = k.dateMode;
        CriteriaStore store(c);
        std::atomic<bool> searching{true};
        Recorder r;
        r.root = tree.folder();
        {
          fsys::ScopedSystemCalls scoped(sys);
          search::WalkFolder({tree.path(), tree.path()}, store, searching, r,
                             search::FolderWalk::Options{readers});
        }
        std::sort(r.rows.begin(), r.rows.end());
        EXPECT_EQ(r.rows, k.rows) << "size " << k.sizeMode << " date " << k.dateMode << ", readers "
                                  << readers << ", types " << (unknownTypes ? "unknown" : "known");
        ::unlink(tree.path("gone.txt").c_str());
      }
    }
  }
}

// A stop ends the folder being read at its next examined entry and skips its
// sub-folders; the sub-folders still pending above are entered, each ending
// at its first examined entry.
TEST(FolderWalk, StopEndsAtTheNextExaminedEntry) {
  TempTree tree;
  for (const char* top : {"a", "b", "c"}) {
    for (const char* f : {"x1", "x2", "x3"}) tree.file(std::string(top) + "/" + f);
    tree.file(std::string(top) + "/deep/y");
  }
  std::atomic<bool> searching{true};
  CriteriaStore store([] {
    Criteria c;
    c.subFolders = true;
    return c;
  }());
  Recorder r;
  r.root = tree.folder();
  r.onRow = [&](const WalkEntry&) { searching = false; };
  search::WalkFolder({tree.path(), tree.path()}, store, searching, r);

  ASSERT_EQ(r.rows.size(), 1u);
  const auto top = Listing(tree.path());
  ASSERT_EQ(top.size(), 3u);
  const std::string first = top[0].first + "/";
  EXPECT_EQ(r.rows[0].substr(0, 2), first);
  // The root, the folder of the row, then its pending siblings; no "deep".
  std::vector<std::string> expected{""};
  for (const auto& [name, isFolder] : top) expected.push_back(name + "/");
  EXPECT_EQ(r.entered, expected);
}

// Criteria changed during the walk apply from the next entry, and the
// sub-folder switch from the next folder's end.
TEST(FolderWalk, ChangedCriteriaApplyFromTheNextEntry) {
  TempTree tree;
  for (int i = 0; i < 20; ++i) tree.file("f" + std::to_string(i));
  tree.file("sub/g");
  std::atomic<bool> searching{true};

  {
    CriteriaStore store(Everything());
    Recorder r;
    r.root = tree.folder();
    int seen = 0;
    r.onRow = [&](const WalkEntry&) {
      if (++seen == 5) store.Update([](Criteria& c) { c.keyword = "no such name"; });
    };
    search::WalkFolder({tree.path(), tree.path()}, store, searching, r);
    EXPECT_EQ(r.rows.size(), 5u);
  }
  {
    // Sub-folders switched off while the root's entries are read: its
    // sub-folder pass is left out.
    CriteriaStore store(Everything());
    Recorder r;
    r.root = tree.folder();
    r.onRow = [&](const WalkEntry&) { store.Update([](Criteria& c) { c.subFolders = false; }); };
    search::WalkFolder({tree.path(), tree.path()}, store, searching, r);
    EXPECT_EQ(r.entered, std::vector<std::string>{""});
    EXPECT_EQ(r.rows.size(), 21u);
  }
  {
    // ... and switched on: the sub-folders are walked.
    Criteria start = Everything();
    start.subFolders = false;
    CriteriaStore store(start);
    Recorder r;
    r.root = tree.folder();
    r.onRow = [&](const WalkEntry&) { store.Update([](Criteria& c) { c.subFolders = true; }); };
    search::WalkFolder({tree.path(), tree.path()}, store, searching, r);
    EXPECT_EQ(r.entered, (std::vector<std::string>{"", "sub/"}));
    EXPECT_EQ(r.rows.size(), 22u);
  }
}

// Under a keyword a folder's entries are examined in the kernel's order and
// only the rows and sub-folders are put in name order; what the walk hands
// on is still what examining in name order gives: the rows in name order,
// a stop or a change of the criteria at a row taking effect at the next
// entry in name order, an error raised where that order meets it, and a
// change while the entries are examined applying to the whole folder.
TEST(FolderWalk, UnderAKeywordRowsAndStopsFollowTheNameOrder) {
  TempTree tree;
  // Created out of name order, so that the kernel lists them otherwise.
  for (int i : {30, 4, 17, 1,  22, 9,  12, 27, 2, 15, 8,  25, 19, 5,  11,
                28, 3, 14, 21, 7,  16, 26, 10, 6, 24, 13, 20, 29, 18, 23})
    tree.file("f" + std::to_string(i) + ".txt");
  for (const char* other : {"g1", "g2", "h3"}) tree.file(other);
  for (const char* sub : {"s10", "s2", "s1"}) tree.file(std::string(sub) + "/f" + sub + ".txt");
  // Every row in name order without interference: the root's f-files, then
  // each sub-folder's.
  std::vector<std::string> rootRows;
  for (int i = 1; i <= 30; ++i) rootRows.push_back("f" + std::to_string(i) + ".txt");
  const std::vector<std::string> subRows = {"s1/fs1.txt", "s2/fs2.txt", "s10/fs10.txt"};
  // The root's every entry in name order.
  std::vector<std::string> rootListing = rootRows;
  for (const char* other : {"g1", "g2", "h3", "s1", "s2", "s10"}) rootListing.push_back(other);

  Criteria c = Everything();
  c.keyword = "f";
  struct Run {
    Recorder r;
    std::atomic<bool> searching{true};
  };
  for (int readers : {0, 2}) {
    SCOPED_TRACE("readers " + std::to_string(readers));
    auto walk = [&](CriteriaStore& store, Run& run) {
      run.r.root = tree.folder();
      search::FolderWalk w({tree.path(), tree.path()}, store, run.searching, run.r,
                           search::FolderWalk::Options{readers});
      w.Run();
    };
    {
      CriteriaStore store(c);
      Run run;
      walk(store, run);
      std::vector<std::string> all = rootRows;
      all.insert(all.end(), subRows.begin(), subRows.end());
      EXPECT_EQ(run.r.rows, all);
    }
    {
      // A stop at the 7th row: the first seven in name order, no sub-folder.
      CriteriaStore store(c);
      Run run;
      run.r.onRow = [&](const WalkEntry&) {
        if (run.r.rows.size() == 7) run.searching = false;
      };
      walk(store, run);
      EXPECT_EQ(run.r.rows, std::vector<std::string>(rootRows.begin(), rootRows.begin() + 7));
      EXPECT_EQ(run.r.entered, std::vector<std::string>{""});
    }
    {
      // The keyword narrowed at the 5th row applies from the next entry on.
      CriteriaStore store(c);
      Run run;
      run.r.onRow = [&](const WalkEntry&) {
        if (run.r.rows.size() == 5) store.Update([](Criteria& k) { k.keyword = "2"; });
      };
      walk(store, run);
      std::vector<std::string> expected(rootRows.begin(), rootRows.begin() + 5);
      for (std::size_t i = 5; i < rootListing.size(); ++i)
        if (rootListing[i].find('2') != std::string::npos) expected.push_back(rootListing[i]);
      expected.push_back("s2/fs2.txt");
      EXPECT_EQ(run.r.rows, expected);
    }
    {
      // A size text that is no number, chosen at the 3rd row: the next file
      // in name order raises the error; the rows before it stay.
      CriteriaStore store(c);
      Run run;
      run.r.onRow = [&](const WalkEntry&) {
        if (run.r.rows.size() == 3)
          store.Update([](Criteria& k) {
            k.sizeMode = 5;
            k.sizeDirection = std::string(search::kAtLeast);
            k.sizeBound = "many";
          });
      };
      EXPECT_THROW(walk(store, run), convert::ConversionError);
      EXPECT_EQ(run.r.rows, std::vector<std::string>(rootRows.begin(), rootRows.begin() + 3));
    }
  }
  {
    // Changed while the root's entries are examined (before any row): the
    // change applies to the whole root; a stop then leaves the root empty.
    struct Ticking : Recorder {
      std::function<void()> onTick;
      void Tick() override {
        if (onTick) onTick();
      }
    };
    for (bool stop : {false, true}) {
      CriteriaStore store(c);
      std::atomic<bool> searching{true};
      Ticking r;
      r.root = tree.folder();
      bool done = false;
      r.onTick = [&] {
        if (done || r.entered.size() != 1) return;  // the root's entries only
        done = true;
        if (stop) {
          searching = false;
        } else {
          store.Update([](Criteria& k) { k.keyword = "3"; });
        }
      };
      search::WalkFolder({tree.path(), tree.path()}, store, searching, r);
      if (stop) {
        EXPECT_TRUE(r.rows.empty());
      } else {
        std::vector<std::string> expected;
        for (const std::string& row : rootListing)
          if (row.find('3') != std::string::npos) expected.push_back(row);
        EXPECT_EQ(r.rows, expected);
      }
    }
  }
}

TEST(FolderWalk, FoldersThatVanishDuringTheWalkArePassedOver) {
  TempTree tree;
  for (const char* top : {"a", "b", "c", "d"}) tree.file(std::string(top) + "/x");
  std::atomic<bool> searching{true};
  CriteriaStore store(Everything());
  Recorder r;
  r.root = tree.folder();
  std::string removed;
  r.onRow = [&](const WalkEntry& e) {
    // At the first folder listed in the root, remove the last one.
    if (!removed.empty() || !e.isFolder()) return;
    const auto top = Listing(tree.path());
    removed = top.back().first;
    tree.remove(removed + "/x");
    tree.remove(removed);
  };
  search::WalkFolder({tree.path(), tree.path()}, store, searching, r);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(std::count(r.entered.begin(), r.entered.end(), removed + "/"), 0);
  EXPECT_EQ(r.entered.size(), 4u);  // the root and the three folders that stayed
}

// ---- Deep chains

// How the chain is made: the name of its folders, and the name of an empty
// sibling folder made beside each of them (none when empty), which the file
// system lists after the chain folder, so that every folder of the chain
// still has a sub-folder waiting while the walk is below it.
struct ChainNames {
  std::string chain = "d";
  std::string sibling;
  bool siblingFirst = false;  // made before the chain folder
};

void MakePair(const std::string& at, const ChainNames& n) {
  if (n.siblingFirst) ::mkdir((at + "/" + n.sibling).c_str(), 0755);
  ::mkdir((at + "/" + n.chain).c_str(), 0755);
  if (!n.siblingFirst) ::mkdir((at + "/" + n.sibling).c_str(), 0755);
}

// Tries names and orders of making in a scratch folder until the file
// system lists the chain folder first.
ChainNames NamesWithSiblingListedLast(const TempTree& tree) {
  const std::string probe = tree.path("probe");
  for (int i = 0; i < 50; ++i) {
    for (int variant = 0; variant < 4; ++variant) {
      ChainNames n;
      n.chain = variant & 1 ? "s" + std::to_string(i) : "d";
      n.sibling = variant & 1 ? "d" : "s" + std::to_string(i);
      n.siblingFirst = (variant & 2) != 0;
      ::mkdir(probe.c_str(), 0755);
      MakePair(probe, n);
      const auto listing = Listing(probe);
      ::rmdir((probe + "/" + n.chain).c_str());
      ::rmdir((probe + "/" + n.sibling).c_str());
      ::rmdir(probe.c_str());
      if (listing.size() == 2 && listing[0].first == n.chain) return n;
    }
  }
  return {};
}

// Makes a chain of `depth` folders below the root, each holding a file "f"
// and the sibling folder; the deepest folder holds a file too.
void MakeChain(const TempTree& tree, int depth, const ChainNames& n) {
  int fd = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i <= depth; ++i) {
    const int f = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
    if (i == depth) break;
    if (!n.sibling.empty() && n.siblingFirst) {
      ASSERT_EQ(::mkdirat(fd, n.sibling.c_str(), 0755), 0);
    }
    ASSERT_EQ(::mkdirat(fd, n.chain.c_str(), 0755), 0);
    if (!n.sibling.empty() && !n.siblingFirst) {
      ASSERT_EQ(::mkdirat(fd, n.sibling.c_str(), 0755), 0);
    }
    const int next = ::openat(fd, n.chain.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

// Removes the chain level by level: each level's chain folder is first moved
// up to the root, so that no path ever gets long.
void RemoveChain(const TempTree& tree, const ChainNames& n) {
  const int root = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  ::unlinkat(root, "f", 0);
  if (!n.sibling.empty()) ::unlinkat(root, n.sibling.c_str(), AT_REMOVEDIR);
  std::string level = n.chain;
  for (int i = 0;; ++i) {
    const int fd = ::openat(root, level.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) break;
    const std::string next = "up" + std::to_string(i);
    const bool more = ::renameat(fd, n.chain.c_str(), root, next.c_str()) == 0;
    ::unlinkat(fd, "f", 0);
    if (!n.sibling.empty()) ::unlinkat(fd, n.sibling.c_str(), AT_REMOVEDIR);
    ::close(fd);
    ::unlinkat(root, level.c_str(), AT_REMOVEDIR);
    if (!more) break;
    level = next;
  }
  ::close(root);
}

// Counts what the walk reports, without keeping paths that grow with depth.
struct Counter : search::WalkSink {
  std::size_t entered = 0, rows = 0, deepest = 0;
  void FolderEntered(const WalkFolderState& f) override {
    ++entered;
    deepest = std::max(deepest, f.disk().size());
  }
  void EntryPassed(const WalkFolderState&, const WalkEntry&) override { ++rows; }
};

class DeepChain : public ::testing::TestWithParam<bool> {};

TEST_P(DeepChain, WalkedWholeWithinTheUsualOpenFileLimit) {
  const bool siblings = GetParam();
  constexpr int kDepth = 10'000;
  TempTree tree;
  const ChainNames names = siblings ? NamesWithSiblingListedLast(tree) : ChainNames{};
  ASSERT_EQ(names.sibling.empty(), !siblings) << "no pair of names is listed in the order needed";
  MakeChain(tree, kDepth, names);
  const std::string out = InChild(false, 1024, [&] {
    Criteria c;
    c.subFolders = true;
    CriteriaStore store(c);
    std::atomic<bool> searching{true};
    Counter counter;
    // No handle is left open: the lowest free number is the same after.
    auto lowestFree = [] {
      const int probe = ::open("/", O_RDONLY);
      ::close(probe);
      return probe;
    };
    const int before = lowestFree();
    search::WalkFolder({tree.path(), tree.path()}, store, searching, counter);
    return std::to_string(counter.entered) + " " + std::to_string(counter.rows) + " " +
           std::to_string(counter.deepest) + (lowestFree() == before ? "" : " handles left open");
  });
  RemoveChain(tree, names);
  // The deepest folder entered: the end of the chain, or the sibling beside
  // it when its name is the longer.
  const std::size_t deepest = tree.folder().size() + (names.chain.size() + 1) * (kDepth - 1) +
                              std::max(names.chain.size(), siblings ? names.sibling.size() : std::size_t{0}) +
                              1;
  const int entered = 1 + kDepth + (siblings ? kDepth : 0);
  EXPECT_EQ(out, std::to_string(entered) + " " + std::to_string(kDepth + 1) + " " + std::to_string(deepest));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutPendingSiblings, DeepChain, ::testing::Bool());

}  // namespace
