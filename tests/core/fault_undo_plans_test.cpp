// Random rename plans, each run by "执行" and then taken back, through the
// whole path: the folder walk lists a temporary tree into the row store,
// some captions are edited, planning writes the new names and applying
// moves the entries with the record of the run; now and then another
// program meddles before the undo: it puts a file under an old name,
// replaces the entry under a new name, takes the entry away, or takes away
// a folder that moved entries are in. After every undo:
// - without meddling, every moved row says "已撤销" and the tree is exactly
//   the tree before the run: every entry under its old name in its folder;
// - with meddling, each row of the record says "已撤销" exactly when its
//   entry was still the one moved, in the folder it was listed in, and its
//   old name was free at its turn (newest move first), and the tree is the
//   tree after the meddling with exactly those moves back made;
// - rows outside the record keep the status the run gave them;
// - nothing is lost or replaced: the multiset of file contents (the tree and
//   what the meddler took away) is the one before plus the meddler's files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Cp936.h"
#include "rename/Applying.h"
#include "rename/Planning.h"
#include "rename/RenameRule.h"
#include "rename/StoreRows.h"
#include "rename/Undo.h"
#include "results/ResultRows.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "support/PlanTree.h"
#include "support/TempTree.h"

namespace {

using testing_support::TempTree;
using namespace testing_support::plans;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool PutFile(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok;
}

TEST(FaultUndoPlans, SixHundredRandomPlansComeBackWholeAndMeddlingIsLeftAlone) {
  Random rnd(20241221);
  int undone = 0, meddledPlans = 0, refused = 0;
  for (int plan = 0; plan < 600; ++plan) {
    SCOPED_TRACE("plan " + std::to_string(plan));
    TempTree t, stash;
    int serial = FillRandomTree(rnd, t);

    const std::vector<Found> listed = ListEverything(t.path());

    results::RowStore rows;
    if (RandomList(rnd, listed, 0.85, 0.05, {"a", "\x81"}, rows).empty()) continue;

    PlanRandomRule(rnd, 1, rows);

    ino_t rootIno = 0;
    const Tree before = ReadTree(t.path(), rootIno);
    renaming::ApplyJob apply(rows);
    results::RunJobInOrder(apply, rows);
    std::vector<results::Status> applied;
    for (std::size_t r = 0; r < rows.size(); ++r) applied.push_back(rows.GetStatus(r));
    const results::RunRecord& record = rows.LastRun();
    std::size_t oks = 0;
    for (results::Status s : applied) oks += s == results::Status::Ok;
    ASSERT_EQ(record.size(), oks) << "the record holds exactly the rows given OK";

    // Another program meddles.
    std::multiset<std::string> meddlerContents;
    bool meddling = false;
    if (!record.empty() && rnd.Chance(0.4)) {
      for (int k = rnd.Int(1, 3); k > 0; --k) {
        const results::RunRecord::Move m =
            record[static_cast<std::size_t>(rnd.Int(0, int(record.size()) - 1))];
        const std::string folder(m.folder);
        const std::string oldPath = folder + std::string(m.oldName);
        const std::string newPath = folder + std::string(m.newName);
        const std::string away = stash.path("s" + std::to_string(serial++));
        const std::string content = "meddler " + std::to_string(serial++);
        switch (rnd.Int(0, 3)) {
          case 0:  // a file under the old name
            if (!Exists(oldPath) && PutFile(oldPath, content)) meddlerContents.insert(content);
            break;
          case 1:  // the entry under the new name replaced
            if (::rename(newPath.c_str(), away.c_str()) == 0 && PutFile(newPath, content))
              meddlerContents.insert(content);
            break;
          case 2:  // the entry taken away
            ::rename(newPath.c_str(), away.c_str());
            break;
          default:  // the folder taken away
            if (folder != t.folder()) ::rename(folder.substr(0, folder.size() - 1).c_str(), away.c_str());
            break;
        }
      }
      meddling = true;
    }
    ino_t rootMeddled = 0;
    const Tree meddled = ReadTree(t.path(), rootMeddled);
    ino_t stashIno = 0;
    const Tree stashed = ReadTree(stash.path(), stashIno);

    // What the undo must do, newest move first.
    Tree expected = meddled;
    std::vector<results::Status> expectedStatus = applied;
    for (std::size_t i = record.size(); i-- > 0;) {
      const results::RunRecord::Move m = record[i];
      const ino_t dir = Resolve(expected, rootIno, t.folder(), std::string(m.folder));
      const std::string oldName(m.oldName), newName(m.newName);
      bool possible = dir != 0 && m.folderId && m.folderId->ino == dir && m.entry;
      if (possible) {
        const auto it = expected.names.find({dir, newName});
        possible =
            it != expected.names.end() && it->second == m.entry->ino && !expected.names.count({dir, oldName});
      }
      if (possible) {
        const auto node = expected.names.extract({dir, newName});
        expected.names[{dir, oldName}] = node.mapped();
      }
      expectedStatus[m.row] = possible ? results::Status::Undone : results::Status::Error;
    }

    renaming::UndoJob undo(rows);
    results::RunJobInOrder(undo, rows);
    EXPECT_TRUE(rows.LastRun().empty()) << "no move back was refused by the file system";
    ino_t rootAfter = 0;
    const Tree after = ReadTree(t.path(), rootAfter);
    ino_t stashAfterIno = 0;
    const Tree stashAfter = ReadTree(stash.path(), stashAfterIno);
    ASSERT_EQ(rootAfter, rootIno);
    ASSERT_EQ(stashAfter.names, stashed.names) << "the undo reached outside the listed tree";

    std::multiset<std::string> all = after.Contents();
    for (const std::string& c : stashAfter.Contents()) all.insert(c);
    std::multiset<std::string> want = before.Contents();
    want.insert(meddlerContents.begin(), meddlerContents.end());
    ASSERT_EQ(all, want) << "a file was lost, doubled or replaced";

    for (std::size_t r = 0; r < rows.size(); ++r)
      EXPECT_EQ(results::StatusText(rows.GetStatus(r)), results::StatusText(expectedStatus[r]))
          << "row " << r << " \"" << rows.Name(r) << "\" -> \"" << rows.NewName(r) << "\" in "
          << rows.Folder(r).disk;
    ASSERT_EQ(after.names, expected.names) << "the tree is not the one the moves back give";
    if (!meddling) {
      ASSERT_EQ(after.names, before.names) << "without meddling the tree comes back whole";
      ASSERT_EQ(after.contents, before.contents);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      undone += rows.GetStatus(r) == results::Status::Undone;
      refused += meddling && applied[r] == results::Status::Ok && rows.GetStatus(r) == results::Status::Error;
    }
    meddledPlans += meddling;
    if (HasFailure()) break;
  }
  // Both outcomes come often, so that neither goes untested.
  EXPECT_GT(undone, 1000);
  EXPECT_GT(meddledPlans, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
