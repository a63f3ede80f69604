// Taking back the last "执行" in a temporary folder: every entry the run
// moved goes back to its old name, newest move first, but only while the
// entry under its new name is still the one that was moved, and never over
// an entry that took the old name meanwhile. Checked by file content.
#include "rename/Undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/SystemCalls.h"
#include "rename/Applying.h"
#include "results/BatchJob.h"
#include "results/BatchRun.h"
#include "results/ResultRows.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"

namespace {

using testing_support::TempTree;

const std::string kUndone(results::StatusText(results::Status::Undone));

// One row to be listed. Row i of a plan becomes row i of the store, so the positions also index
// the expected statuses.
struct PlannedRow {
  std::string folder;  // relative to the root, "" for the root itself
  std::string name;
  std::string newName;
};

// The rows of a plan in a row store, as a search and "Ready" leave them.
class Plan {
 public:
  Plan() = default;
  Plan(const TempTree& t, const std::vector<PlannedRow>& planned) {
    std::map<std::string, results::FolderRef> folders;
    results::RowBatch batch;
    for (const PlannedRow& p : planned) {
      results::FolderRef& f = folders[p.folder];
      if (!f) f = results::MakeFolderHere(t.folder(p.folder), t.folder(p.folder));
      batch.Add(f, p.name, p.name, true, false);
    }
    rows.Append(batch);
    for (std::size_t i = 0; i < planned.size(); ++i) rows.SetNewName(i, planned[i].newName);
  }
  // The jobs the window runs, their steps in order on this thread.
  void Apply() {
    renaming::ApplyJob job(rows);
    results::RunJobInOrder(job, rows);
  }
  void Undo() {
    renaming::UndoJob job(rows);
    results::RunJobInOrder(job, rows);
  }
  // The same as the window runs them: the steps on the batch worker, each
  // status written into its row as it comes.
  void ApplyOnWorker() {
    results::RunRecord record;
    RunBatch(std::make_unique<renaming::ApplySteps>(rows, &record), [](std::size_t i) { return i; });
    rows.LastRun() = std::move(record);
  }
  void UndoOnWorker() {
    auto steps = std::make_unique<renaming::UndoSteps>(rows, std::move(rows.LastRun()));
    rows.LastRun().Clear();
    std::vector<std::size_t> rowOf;
    for (std::size_t i = 0; i < steps->Count(); ++i) rowOf.push_back(steps->RowOf(i));
    RunBatch(std::move(steps), [&rowOf](std::size_t i) { return rowOf[i]; });
  }
  std::vector<std::string> Statuses() const {
    std::vector<std::string> s;
    for (std::size_t i = 0; i < rows.size(); ++i) s.emplace_back(results::StatusText(rows.GetStatus(i)));
    return s;
  }
  results::RowStore rows;

 private:
  // Owns the steps for the length of the run and returns only once it has finished. The callers
  // rely on that: they read the statuses and the record directly afterwards, and the handlers
  // refer to locals of this call and of its caller.
  void RunBatch(std::unique_ptr<results::BatchSteps> steps,
                const std::function<std::size_t(std::size_t)>& rowOf) {
    results::BatchRun::Options options;
    options.batchSteps = 2;  // several chunks even for a few rows
    options.flushAfter = std::chrono::milliseconds(0);
    results::BatchRun run(std::move(steps), nullptr, options);
    results::BatchEvents events;
    events.statuses = [&](std::size_t first, std::span<const results::Status> statuses) {
      // Statuses arrive in chunks numbered by step: in a chunk with first = 2, entry j = 0 is step
      // 2, which rowOf turns into the row.
      for (std::size_t j = 0; j < statuses.size(); ++j) rows.SetStatus(rowOf(first + j), statuses[j]);
    };
    events.progress = [](std::size_t, std::size_t, const results::FolderRef&) {};
    // A run that ended before its last step would be caught here.
    events.finished = [](std::size_t done, std::size_t count) { EXPECT_EQ(done, count); };
    run.Start();
    run.DrainUntilFinished(events);
  }
};

// Renames outside the program: rel paths below the root.
void Move(const TempTree& t, const std::string& from, const std::string& to) {
  // Calls the system directly. An existing target file is replaced, which the case of the saved
  // copy depends on. A failed assertion leaves this helper only, not the case that called it.
  ASSERT_EQ(::rename(t.path(from).c_str(), t.path(to).c_str()), 0) << from << " -> " << to;
}

// One run and its undo. Each file contains its own original path, so an entry such as "x=a" in the
// contents says that the file now called x is the one that was a.
struct UndoCase {
  const char* label;
  std::vector<std::string> files;  // content: their own name
  std::vector<PlannedRow> rows;
  std::vector<std::string> applied;         // statuses after the run
  std::function<void(TempTree&)> intruder;  // between the run and the undo
  std::vector<std::string> undone;          // statuses after the undo
  std::vector<std::string> contents;        // TempTree::contents() at the end; empty: as at the start
};

// The order of the rows is what many cases are about. In the chain 2 to 3, 1 to 2, the undo must
// first take 2 back to 1, since 3 could not return to a name still in use. With entries before
// their folder, e becomes d again first, and only then is d/x2 found under the path the row holds.
// The later cases change the tree in between and expect ERROR for just the rows concerned.
std::vector<UndoCase> UndoCases() {
  return {
      {"a run in number mode",
       {"a.txt", "b.jpg", "c"},
       {{"", "a.txt", "ABC0cbd.txt"}, {"", "b.jpg", "ABC1cbd.jpg"}, {"", "c", "ABC2cbd"}},
       {"OK", "OK", "OK"},
       nullptr,
       {kUndone, kUndone, kUndone},
       {}},
      {"a run in letter mode",
       {"x", "y"},
       {{"", "x", "a"}, {"", "y", "b"}},
       {"OK", "OK"},
       nullptr,
       {kUndone, kUndone},
       {}},
      {"a chain, each name freed by the row before",
       {"1.txt", "2.txt"},
       {{"", "2.txt", "3.txt"}, {"", "1.txt", "2.txt"}},
       {"OK", "OK"},
       nullptr,
       {kUndone, kUndone},
       {}},
      {"a chain blocked at the run: the failed row keeps its status",
       {"1.txt", "2.txt"},
       {{"", "1.txt", "2.txt"}, {"", "2.txt", "3.txt"}},
       {"ERROR", "OK"},
       nullptr,
       {"ERROR", kUndone},
       {}},
      {"two entries swapped through a third name",
       {"a", "b"},
       {{"", "a", "t"}, {"", "b", "a"}, {"", "t", "b"}},
       {"OK", "OK", "OK"},
       nullptr,
       {kUndone, kUndone, kUndone},
       {}},
      {"entries before their folder",
       {"d/x", "d/y"},
       {{"d", "x", "x2"}, {"d", "y", "y2"}, {"", "d", "e"}},
       {"OK", "OK", "OK"},
       nullptr,
       {kUndone, kUndone, kUndone},
       {}},
      {"a folder before its entries",
       {"d/x", "d/y"},
       {{"", "d", "e"}, {"d", "x", "x2"}},
       {"OK", "ERROR"},
       nullptr,
       {kUndone, "ERROR"},
       {}},
      {"a row listed twice",
       {"a"},
       {{"", "a", "b"}, {"", "a", "c"}},
       {"OK", "ERROR"},
       nullptr,
       {kUndone, "ERROR"},
       {}},
      {"another program put a file under an old name",
       {"a", "b"},
       {{"", "a", "x"}, {"", "b", "y"}},
       {"OK", "OK"},
       [](TempTree& t) { t.file("a", "intruder"); },
       {"ERROR", kUndone},
       {"a=intruder", "b=b", "x=a"}},
      {"an old name taken blocks the chain behind it",
       {"1", "2"},
       {{"", "2", "3"}, {"", "1", "2"}},
       {"OK", "OK"},
       [](TempTree& t) { t.file("1", "intruder"); },
       {"ERROR", "ERROR"},
       {"1=intruder", "2=1", "3=2"}},
      {"the entry under its new name replaced by another one",
       {"a", "b"},
       {{"", "a", "x"}, {"", "b", "y"}},
       {"OK", "OK"},
       [](TempTree& t) {
         // The move has to come first, otherwise the intruder's file would be the one called
         // "kept". The undo does not go looking for the moved entry elsewhere: it stays under
         // "kept".
         Move(t, "x", "kept");
         t.file("x", "intruder");
       },
       {"ERROR", kUndone},
       {"b=b", "kept=a", "x=intruder"}},
      {"the entry under its new name replaced by a copy of itself, as editors save",
       {"a"},
       {{"", "a", "x"}},
       {"OK"},
       [](TempTree& t) {
         // The copy has the same name and the same content, so only the identity of the entry
         // tells it from the moved one. Both files exist at once before the rename, so they cannot
         // share an inode number.
         t.file("x.new", "a");
         Move(t, "x.new", "x");
       },
       {"ERROR"},
       {"x=a"}},
      {"the entry removed",
       {"a", "b"},
       {{"", "a", "x"}, {"", "b", "y"}},
       {"OK", "OK"},
       [](TempTree& t) { Move(t, "x", "d/x"); },
       {"ERROR", kUndone},
       {"b=b", "d/x=a"}},
      {"the entry moved away and back is still the one",
       {"a"},
       {{"", "a", "x"}},
       {"OK"},
       [](TempTree& t) {
         // A rename within the file system keeps the inode, so the entry is recognised although it
         // was away for a while.
         Move(t, "x", "elsewhere");
         Move(t, "elsewhere", "x");
       },
       {kUndone},
       {}},
      {"the folder renamed",
       {"d/a", "b"},
       {{"d", "a", "x"}, {"", "b", "y"}},
       {"OK", "OK"},
       [](TempTree& t) { Move(t, "d", "d2"); },
       {"ERROR", kUndone},
       {"b=b", "d2/x=a"}},
      {"the folder replaced by another with the same names",
       {"d/a"},
       {{"d", "a", "x"}},
       {"OK"},
       [](TempTree& t) {
         // The path d/x exists again, but in a new folder with a new file. The record holds the
         // identity of the folder as well as that of the entry, and neither fits.
         Move(t, "d", "d2");
         t.file("d/x", "intruder");
       },
       {"ERROR"},
       {"d/x=intruder", "d2/x=a"}},
  };
}

// The plain loops, and the batches on a worker as the window runs them.
void CheckUndoCases(bool onWorker) {
  for (const UndoCase& c : UndoCases()) {
    SCOPED_TRACE(c.label);
    TempTree t;
    // Present in every case, because one intruder moves a file into it. Being empty it does not
    // appear in contents(), which lists files only.
    t.dir("d");
    for (const std::string& f : c.files) t.fileNamedContent(f);
    // Taken before the run; cases without expected contents of their own must come back to exactly
    // this.
    const std::vector<std::string> start = t.contents();
    Plan plan(t, c.rows);
    onWorker ? plan.ApplyOnWorker() : plan.Apply();
    // The expectations after the undo mean something only if the run went as the case says, so a
    // difference ends the check here.
    ASSERT_EQ(plan.Statuses(), c.applied);
    if (c.intruder) c.intruder(t);
    onWorker ? plan.UndoOnWorker() : plan.Undo();
    EXPECT_EQ(plan.Statuses(), c.undone);
    EXPECT_EQ(t.contents(), c.contents.empty() ? start : c.contents);
    EXPECT_TRUE(plan.rows.LastRun().empty()) << "an undo forgets the record";
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(plan.rows.Name(i), c.rows[i].name) << "rows keep their names";
      EXPECT_EQ(plan.rows.NewName(i), c.rows[i].newName) << "rows keep their new names";
      EXPECT_TRUE(plan.rows.Checked(i));
    }
  }
}

TEST(Undo, GivesBackTheTreeAndLeavesWhatOthersChangedAlone) {
  CheckUndoCases(false);
}

TEST(Undo, OnTheBatchWorkerAsTheWindowRunsIt) {
  CheckUndoCases(true);
}

TEST(Undo, TheRecordHoldsTheRowsGivenOkWithTheirExactNames) {
  TempTree t;
  const std::string utf8Zhong = "\xE4\xB8\xAD";  // 中 on disk
  t.fileNamedContent("a");
  t.fileNamedContent("sub/" + utf8Zhong);
  // The second row's caption stands for no entry; the third's is the
  // entry's own name in code page 936.
  Plan plan;
  {
    results::RowBatch batch;
    const results::FolderRef root = results::MakeFolderHere(t.folder(), t.folder());
    const results::FolderRef sub = results::MakeFolderHere(t.folder("sub"), t.folder("sub"));
    batch.Add(root, "a", "a", true, false);
    batch.Add(root, "missing", "missing", true, false);
    // The caption is in code page 936 and the name on disk in UTF-8, so a record filled from the
    // caption would be noticed below.
    batch.Add(sub, "\xD6\xD0", utf8Zhong, true, false);
    plan.rows.Append(batch);
    plan.rows.SetNewName(0, "\xD6\xD0.txt");
    plan.rows.SetNewName(1, "m");
    plan.rows.SetNewName(2, "b");
  }
  // Read before the run: a rename keeps the inode number, so the record must show these same
  // numbers afterwards.
  struct stat a, zhong;
  ASSERT_EQ(::lstat(t.path("a").c_str(), &a), 0);
  ASSERT_EQ(::lstat(t.path("sub/" + utf8Zhong).c_str(), &zhong), 0);
  plan.Apply();
  ASSERT_EQ(plan.Statuses(), (std::vector<std::string>{"OK", "ERROR", "OK"}));
  const results::RunRecord& record = plan.rows.LastRun();
  // The row that failed has no entry, so positions in the record and row numbers part: record[1]
  // belongs to row 2.
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].row, 0u);
  EXPECT_EQ(record[0].folder, t.folder());
  EXPECT_EQ(record[0].folderId, plan.rows.Folder(0).id);
  EXPECT_EQ(record[0].oldName, "a");
  EXPECT_EQ(record[0].newName, utf8Zhong + ".txt") << "the new name as it is on disk";
  ASSERT_TRUE(record[0].entry.has_value());
  EXPECT_EQ(record[0].entry->ino, a.st_ino);
  EXPECT_EQ(record[1].row, 2u);
  EXPECT_EQ(record[1].folder, t.folder("sub"));
  // Needed before the comparison, as two empty optionals would be equal too.
  ASSERT_TRUE(record[1].folderId.has_value());
  EXPECT_EQ(record[1].folderId, plan.rows.Folder(2).id);
  EXPECT_EQ(record[1].oldName, utf8Zhong) << "the old name as it is on disk";
  EXPECT_EQ(record[1].newName, "b");
  ASSERT_TRUE(record[1].entry.has_value());
  EXPECT_EQ(record[1].entry->ino, zhong.st_ino);
  EXPECT_EQ(record[0].entry->dev, record[1].entry->dev);

  plan.Undo();
  EXPECT_EQ(plan.Statuses(), (std::vector<std::string>{kUndone, "ERROR", kUndone}));
  EXPECT_EQ(t.contents(), (std::vector<std::string>{"a=a", "sub/" + utf8Zhong + "=" + utf8Zhong}));
}

TEST(Undo, TheRecordIsForgottenByTheNextRunAClearedListAndRemovedRows) {
  TempTree t;
  for (const char* f : {"a", "b", "c"}) t.fileNamedContent(f);
  Plan plan(t, {{"", "a", "x"}, {"", "b", "y"}, {"", "c", "z"}});
  plan.Apply();
  ASSERT_EQ(plan.rows.LastRun().size(), 3u);

  // Kept: rows appended by a search that adds to the list, edits, marks.
  results::RowBatch more;
  // This row has no file and no new name, so it can only fail in the runs below.
  more.Add(results::MakeFolderHere(t.folder(), t.folder()), "later", "later", true, false);
  plan.rows.Append(more);
  // The edits change the rows, not the record, which keeps the names of the run itself.
  plan.rows.SetName(1, "edited");
  plan.rows.SetChecked(0, false);
  plan.rows.SetNewName(2, "other");
  plan.rows.RemoveRows({});
  EXPECT_EQ(plan.rows.LastRun().size(), 3u);

  // The next run: only its own moves.
  plan.rows.SetName(1, "b");
  plan.rows.SetNewName(2, "z");
  // With a and b there again, rows 0 and 1 fail because x and y are still taken from the first
  // run; row 2 fails because c is gone.
  for (const char* f : {"a", "b"}) t.fileNamedContent(f);
  plan.Apply();
  EXPECT_EQ(plan.Statuses(), (std::vector<std::string>{"ERROR", "ERROR", "ERROR", "ERROR"}));
  EXPECT_TRUE(plan.rows.LastRun().empty()) << "a run without a move leaves nothing to undo";
  // Frees the new name of row 0 alone, so the next run makes exactly one move while y still blocks
  // row 1.
  t.remove("x");
  plan.Apply();
  ASSERT_EQ(plan.rows.LastRun().size(), 1u);
  EXPECT_EQ(plan.rows.LastRun()[0].row, 0u);

  // Row 3 was never moved, yet removing it drops the whole record: the record refers to rows by
  // number, and a removal can shift those.
  plan.rows.RemoveAt(3);
  EXPECT_TRUE(plan.rows.LastRun().empty()) << "a removed row forgets the record";
  // Lets row 1 move, so that there is a record again for Clear() to forget.
  t.remove("y");
  plan.Apply();
  ASSERT_FALSE(plan.rows.LastRun().empty());
  plan.rows.Clear();
  EXPECT_TRUE(plan.rows.LastRun().empty()) << "a cleared list forgets the record";
}

using testing_support::FakeSystemCalls;
using testing_support::kRenameat2;
using testing_support::kStatx;

// Refuses the no-replace rename, as some file systems do, so that the move
// back takes the fallbacks.
FakeSystemCalls::Rule NoReplaceRefused() {
  // EINVAL is what the kernel's renameat2 gives where the file system does not support the flag.
  return {.calls = kRenameat2, .err = EINVAL};
}
// Refuses reading the identity of entries (a handle's own identity still
// reads).
FakeSystemCalls::Rule IdentitiesRefused() {
  return {.calls = kStatx, .err = EACCES, .match = FakeSystemCalls::Match::kSomeName};
}

// A file deleted and another made under its name soon after often gets the
// freed inode number; where the file system keeps birth times, that does not
// make it the moved entry.
TEST(Undo, ANewEntryOnAReusedInodeIsNotTheMovedOne) {
  TempTree t;
  t.fileNamedContent("a");
  Plan plan(t, {{"", "a", "x"}});
  plan.Apply();
  ASSERT_EQ(plan.Statuses(), std::vector<std::string>{"OK"});
  // A copy, because the undo empties the record.
  const fsys::EntryId moved = *plan.rows.LastRun()[0].entry;
  // Without a birth time a reused inode number could not be told from the old entry, so there is
  // nothing to test.
  if (moved.born == fsys::FileTime{}) GTEST_SKIP() << "the file system keeps no birth times";
  // Birth times tick in steps of a few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Removed first and created afterwards, which gives the new file the chance to get the freed
  // inode number.
  t.remove("x");
  t.file("x", "intruder");
  plan.Undo();
  EXPECT_EQ(plan.Statuses(), std::vector<std::string>{"ERROR"});
  EXPECT_EQ(t.contents(), std::vector<std::string>{"x=intruder"});
}

TEST(Undo, WithoutTheKernelsNoReplaceMoveNothingIsReplacedEither) {
  TempTree t;
  for (const char* f : {"a", "b"}) t.fileNamedContent(f);
  t.dir("d");
  // A folder is among the rows, so that the fallbacks have to move files and a folder, both in the
  // run and in the undo.
  Plan plan(t, {{"", "a", "x"}, {"", "b", "y"}, {"", "d", "e"}});
  FakeSystemCalls refusing;
  refusing.Add(NoReplaceRefused());
  fsys::ScopedSystemCalls installed(refusing);
  plan.Apply();
  ASSERT_EQ(plan.Statuses(), (std::vector<std::string>{"OK", "OK", "OK"}));
  // Takes the old name of row 1. The kernel's own check is refused here, so the fallback has to
  // notice the file and leave both it and y as they are.
  t.file("b", "intruder");
  plan.Undo();
  EXPECT_EQ(plan.Statuses(), (std::vector<std::string>{kUndone, "ERROR", kUndone}));
  EXPECT_EQ(t.contents(), (std::vector<std::string>{"a=a", "b=intruder", "y=b"}));
  // The folder is empty and so missing from contents(); it has to be looked for by name.
  EXPECT_TRUE(t.exists("d"));
  EXPECT_FALSE(t.exists("e"));
}

TEST(Undo, AnEntryWhoseIdentityCouldNotBeReadIsLeftAlone) {
  TempTree t;
  t.fileNamedContent("a");
  Plan plan(t, {{"", "a", "x"}});
  {
    // The refusal lasts only for this block. The undo below can read identities again, so its
    // ERROR comes from the gap in the record and not from a refused call.
    FakeSystemCalls refusing;
    refusing.Add(IdentitiesRefused());
    fsys::ScopedSystemCalls installed(refusing);
    plan.Apply();
  }
  // An unreadable identity does not stop the rename; the move is recorded without one, and the
  // undo then has nothing to compare the file with.
  ASSERT_EQ(plan.Statuses(), std::vector<std::string>{"OK"});
  ASSERT_EQ(plan.rows.LastRun().size(), 1u);
  EXPECT_FALSE(plan.rows.LastRun()[0].entry.has_value());
  plan.Undo();
  EXPECT_EQ(plan.Statuses(), std::vector<std::string>{"ERROR"});
  EXPECT_EQ(t.contents(), std::vector<std::string>{"x=a"});
}

}  // namespace
