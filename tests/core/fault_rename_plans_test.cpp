// Random rename plans through the whole path a rename takes: the folder walk
// lists a temporary tree into the row store, the user's edits and removals
// of rows are made on the store, planning writes the new names into it and
// applying moves the entries the rows stand for. After every plan:
// - the multiset of file contents is exactly what it was before;
// - every row's status says truly whether its move was possible and made:
//   "OK" exactly when its entry existed under its exact name in a folder
//   that was still there, the new name stayed in the folder and had an
//   exact on-disk form, and no entry carried that name yet;
// - nothing else changed: the tree equals the one worked out by making
//   only the moves of the rows that report "OK", in list order (entries
//   outside the plan, and every entry of a row that failed, keep their
//   names).
// Names come with characters of code page 936 (one whose second byte is
// "A"), "\", quotes, blanks, leading dashes, newlines, bytes that are no
// valid UTF-8 and characters outside code page 936 (the last two listed
// with "?", next to files really named with "?").
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "results/ResultRows.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "support/PlanTree.h"
#include "support/TempTree.h"

namespace {

using testing_support::TempTree;
using namespace testing_support::plans;

std::optional<std::string> NewDiskName(std::string_view newName) {
  if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string_view::npos ||
      newName.find('\0') != std::string_view::npos)
    return std::nullopt;
  return cp936::ToDisk(newName);
}

TEST(FaultRenamePlans, ThousandRandomPlansLoseNothingAndEveryStatusTellsTheTruth) {
  Random rnd(20240601);
  int oks = 0, errors = 0;
  for (int plan = 0; plan < 1000; ++plan) {
    SCOPED_TRACE("plan " + std::to_string(plan));
    TempTree t;
    FillRandomTree(rnd, t);

    // The search: every entry, folders and hidden ones included, in walk
    // order (a folder comes before its own entries).
    const std::vector<Found> listed = ListEverything(t.path());

    // The list: most entries (the others stay outside the plan), now and
    // then in another order, some twice; some captions edited by the user:
    // to another entry's name, to a new name, or to a text without an exact
    // on-disk form.
    results::RowStore rows;
    if (RandomList(rnd, listed, 0.8, 0.06, {"a", "\x81", kZhong + "?"}, rows).empty()) continue;

    // A random rule, rebuilt and planned as "Ready" does it.
    PlanRandomRule(rnd, 0.85, rows);

    ino_t rootIno = 0;
    const Tree before = ReadTree(t.path(), rootIno);
    renaming::ApplyJob job(rows);
    results::RunJobInOrder(job, rows);
    ino_t rootAfter = 0;
    const Tree after = ReadTree(t.path(), rootAfter);

    ASSERT_EQ(after.Contents(), before.Contents()) << "a file's content was lost or doubled";
    ASSERT_EQ(after.contents, before.contents) << "a file's content changed";

    // Make only the moves of the rows that say "OK", in list order, on the
    // tree as it was; each must have been possible, and each row that says
    // "ERROR" must have been impossible at its turn.
    Tree expected = before;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::string& folderDisk = rows.Folder(r).disk;
      // The row's folder, resolved name by name from the root.
      const ino_t dir = Resolve(expected, rootIno, t.folder(), folderDisk);
      const std::optional<std::string> oldName = rows.DiskName(r);
      const std::optional<std::string> newName = NewDiskName(rows.NewName(r));
      const bool possible = dir != 0 && oldName && newName && expected.names.count({dir, *oldName}) &&
                            !expected.names.count({dir, *newName});
      const results::Status status = rows.GetStatus(r);
      ASSERT_NE(status, results::Status::None) << "row " << r << " has no status";
      EXPECT_EQ(status == results::Status::Ok, possible)
          << "row " << r << " \"" << rows.Name(r) << "\" -> \"" << rows.NewName(r) << "\" in " << folderDisk;
      if (status == results::Status::Ok && possible) {
        const auto node = expected.names.extract({dir, *oldName});
        expected.names[{dir, *newName}] = node.mapped();
        ++oks;
      } else {
        ++errors;
      }
    }
    ASSERT_EQ(rootAfter, rootIno);
    ASSERT_EQ(after.names, expected.names) << "the tree changed beyond the moves the rows report";
  }
  // The plans reach both outcomes often (so neither side goes untested).
  EXPECT_GT(oks, 1000);
  EXPECT_GT(errors, 1000);
}

}  // namespace
