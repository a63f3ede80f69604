// The rows of the result list and the walks of its context menu: what a row
// holds, the exact entry behind it, removal, and deletion on a real file
// system.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Cp936.h"
#include "results/ContextMenu.h"
#include "results/ResultRows.h"
#include "support/Child.h"
#include "support/TempTree.h"

using results::FolderRef;
using results::MakeFolder;
using results::MenuItems;
using results::RowBatch;
using results::RowStore;
using testing_support::TempTree;

namespace {

// Code page 936 text of a UTF-8 literal.
std::string Gbk(const std::string& utf8) {
  const cp936::Lossy l = cp936::FromDisk(utf8);
  EXPECT_TRUE(l.exact) << utf8;
  return l.text;
}

// A row as the folder enumeration hands it: best text and exactness from the
// on-disk name.
void AddEntry(RowBatch& batch, const FolderRef& folder, const std::string& diskName, bool isFolder = false) {
  const cp936::Lossy l = cp936::FromDisk(diskName);
  batch.Add(folder, l.text, diskName, l.exact, isFolder);
}

FolderRef FolderAt(const std::string& disk) {
  return results::MakeFolderHere(disk, cp936::FromDisk(disk).text);
}

// Each row as its name, followed by " [x]" when checked.
std::vector<std::string> Shown(const RowStore& rows) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    out.push_back(std::string(rows.Name(i)) + (rows.Checked(i) ? " [x]" : ""));
  return out;
}

// Rows "r0", "r1", ... in one folder; checks[i] == 'x' leaves row i checked.
RowStore Lettered(const std::string& checks) {
  RowStore rows;
  RowBatch batch;
  const FolderRef f = MakeFolder("/data/", "/data/");
  for (std::size_t i = 0; i < checks.size(); ++i) AddEntry(batch, f, "r" + std::to_string(i));
  rows.Append(batch);
  for (std::size_t i = 0; i < checks.size(); ++i) rows.SetChecked(i, checks[i] == 'x');
  return rows;
}

// ---- What a row holds ----

TEST(ResultRows, AddedRowsAreCheckedWithEmptyTextsAndShareTheirFolder) {
  const FolderRef a = FolderAt("/data/甲");  // no trailing "/" given
  const FolderRef b = FolderAt("/data/b/");
  RowBatch batch;
  AddEntry(batch, a, "one.txt");
  AddEntry(batch, a, "两.txt");
  AddEntry(batch, b, "sub", true);
  RowStore rows;
  int next = 7;
  rows.Append(batch, [&](const RowBatch::Row& r) { return r.isFolder ? 0 : next++; });

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.Name(1), Gbk("两.txt"));
  EXPECT_EQ(rows.Folder(0).text, Gbk("/data/甲/"));
  EXPECT_EQ(rows.Folder(0).disk, "/data/甲/");
  EXPECT_EQ(rows.FolderOf(0).get(), rows.FolderOf(1).get()) << "one record per folder";
  EXPECT_EQ(rows.FolderOf(2).get(), b.get());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows.Checked(i));
    EXPECT_EQ(rows.NewName(i), "");
    EXPECT_EQ(rows.GetStatus(i), results::Status::None);
    EXPECT_FALSE(rows.NameEdited(i));
  }
  EXPECT_EQ(rows.IconIndex(0), 7);
  EXPECT_EQ(rows.IconIndex(1), 8);
  EXPECT_EQ(rows.IconIndex(2), 0);
  EXPECT_EQ(rows.DiskPath(1), "/data/甲/两.txt");

  rows.SetNewName(0, "new.txt");
  rows.SetStatus(0, results::Status::Error);
  EXPECT_EQ(rows.NewName(0), "new.txt");
  EXPECT_EQ(results::StatusText(rows.GetStatus(0)), "ERROR");
  EXPECT_EQ(rows.Name(0), "one.txt");
}

// A name that code page 936 cannot hold is listed with "?" but the row still
// stands for that very entry, until the user edits the name.
TEST(ResultRows, RowKnowsItsEntryExactlyUntilTheNameIsEdited) {
  struct Case {
    const char* diskName;
    std::vector<std::string> edits;   // code page 936, in order
    std::optional<std::string> path;  // below /d/
    bool edited;
  };
  const std::string smiley = "a\xF0\x9F\x98\x80.txt";  // a character outside code page 936
  const std::string shown = cp936::FromDisk(smiley).text;
  const Case cases[] = {
      {"plain.txt", {}, "plain.txt", false},
      {"中文.txt", {}, "中文.txt", false},
      {smiley.c_str(), {}, smiley, false},
      {"b\xFF.txt", {}, "b\xFF.txt", false},              // not UTF-8 at all
      {smiley.c_str(), {"b.txt"}, "b.txt", true},         // edited
      {"plain.txt", {Gbk("改.txt")}, "改.txt", true},     // converted to the on-disk encoding
      {"b\xFF.txt", {"x\x81"}, std::nullopt, true},       // no on-disk form
      {smiley.c_str(), {shown}, smiley, false},           // the same text is no edit
      {smiley.c_str(), {"b.txt", shown}, smiley, false},  // back to the text it was added with
      {smiley.c_str(), {"b.txt", "c.txt", "a?.txt"}, smiley, false},
      {"中文.txt", {"b.txt", Gbk("中文.txt")}, "中文.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diskName);
    RowBatch batch;
    AddEntry(batch, MakeFolder("/d/", "/d/"), c.diskName);
    RowStore rows;
    rows.Append(batch);
    EXPECT_EQ(rows.Name(0), cp936::FromDisk(c.diskName).text);
    for (const std::string& e : c.edits) {
      ASSERT_TRUE(rows.SetName(0, e));
      EXPECT_EQ(rows.Name(0), e);
    }
    EXPECT_EQ(rows.NameEdited(0), c.edited);
    EXPECT_EQ(rows.DiskPath(0), c.path ? std::optional<std::string>("/d/" + *c.path) : std::nullopt);
  }
}

// The walks remove many rows in one pass; the outcome must be that of
// removing each row at once and staying at its position.
TEST(ResultRows, RemovingManyRowsAtOnceKeepsTheOthersInOrder) {
  const char* patterns[] = {"x", "xx", "x.", ".x", "..xxx..", "x.x.x.x", "xxxx.", ".xxxx", "....", "x..x..x"};
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    RowStore rows = Lettered(p);
    std::vector<std::string> expected;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; p[i]; ++i) {
      if (p[i] == 'x')
        positions.push_back(i);
      else
        expected.push_back("r" + std::to_string(i));
    }
    rows.RemoveRows(positions);
    EXPECT_EQ(Shown(rows), expected);
    // The store goes on taking rows after removals.
    RowBatch more;
    AddEntry(more, MakeFolder("/e/", "/e/"), "later", false);
    rows.Append(more);
    EXPECT_EQ(rows.Name(rows.size() - 1), "later");
    EXPECT_EQ(rows.Folder(rows.size() - 1).disk, "/e/");
  }
}

// A list of tens of thousands of rows lives in blocks of rows, with folders
// as runs of rows: removals that cross blocks and runs, and rows appended
// after them, leave every row with its own texts, folder, check mark, status
// and icon, as a plain list of the same rows has them.
TEST(ResultRows, LongListsKeepEveryRowThroughRemovalsAcrossBlocks) {
  struct Plain {
    std::string name, newName;
    const results::FolderInfo* folder;
    bool checked;
    results::Status status;
    int icon;
  };
  std::vector<FolderRef> folders;
  for (int f = 0; f < 40; ++f) folders.push_back(MakeFolder("/f" + std::to_string(f) + "/", "/f/"));
  RowStore rows;
  std::vector<Plain> plain;
  int made = 0;
  // Folder runs of 1 to 3000 rows, the same folder again after another.
  auto append = [&](std::size_t count) {
    RowBatch batch;
    for (std::size_t i = 0; i < count; ++i, ++made) {
      const FolderRef& f = folders[static_cast<std::size_t>(made / (1 + made % 3000 / 100)) % folders.size()];
      AddEntry(batch, f, "n" + std::to_string(made));
      plain.push_back({"n" + std::to_string(made), "", f.get(), true, results::Status::None, made});
    }
    std::size_t at = 0;
    rows.Append(batch, [&](const RowBatch::Row&) { return plain[plain.size() - count + at++].icon; });
  };
  auto same = [&] {
    ASSERT_EQ(rows.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(rows.Name(i), plain[i].name) << i;
      ASSERT_EQ(rows.NewName(i), plain[i].newName) << i;
      ASSERT_EQ(&rows.Folder(i), plain[i].folder) << i;
      ASSERT_EQ(rows.Checked(i), plain[i].checked) << i;
      ASSERT_EQ(rows.GetStatus(i), plain[i].status) << i;
      ASSERT_EQ(rows.IconIndex(i), plain[i].icon) << i;
    }
  };
  auto remove = [&](std::vector<std::size_t> positions) {
    rows.RemoveRows(positions);
    std::vector<Plain> kept;
    std::size_t next = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      if (next < positions.size() && positions[next] == i)
        ++next;
      else
        kept.push_back(plain[i]);
    }
    plain = std::move(kept);
    same();
  };
  for (int i = 0; i < 9; ++i) append(4096);  // 36864 rows: more than two blocks
  // New names in a stretch of rows only, statuses and check marks here and there.
  for (std::size_t i = 20000; i < 20100; ++i) {
    rows.SetNewName(i, "new" + std::to_string(i));
    plain[i].newName = "new" + std::to_string(i);
  }
  for (std::size_t i = 0; i < plain.size(); i += 7) {
    rows.SetChecked(i, false);
    plain[i].checked = false;
    const auto status = static_cast<results::Status>(i % 4);
    rows.SetStatus(i, status);
    plain[i].status = status;
  }
  same();

  std::vector<std::size_t> positions;
  for (std::size_t i = 16370; i < 16400; ++i) positions.push_back(i);  // across the first block's end
  for (std::size_t i = 20050; i < plain.size(); i += 13) positions.push_back(i);
  remove(positions);
  remove({0});
  remove({plain.size() - 1});
  positions.clear();
  for (std::size_t i = 100; i < 20000; ++i) positions.push_back(i);  // a whole block and more
  remove(positions);
  append(20000);  // into the block the removals left part empty, and beyond
  same();
  positions.clear();
  for (std::size_t i = 0; i < plain.size(); ++i) positions.push_back(i);
  remove(positions);
  EXPECT_TRUE(rows.empty());
  append(3);
  same();
}

// Texts written again and again (new names at every "Ready", edits) are
// stored anew each time; the store reclaims the old ones without mixing rows
// up.
TEST(ResultRows, TextsStayRightThroughManyRewrites) {
  const std::string smiley = "s\xF0\x9F\x98\x80";
  RowStore rows;
  RowBatch batch;
  const FolderRef f1 = FolderAt("/one/"), f2 = FolderAt("/two/");
  for (int i = 0; i < 3000; ++i) AddEntry(batch, i % 2 ? f2 : f1, (i % 3 ? "n" : smiley) + std::to_string(i));
  rows.Append(batch);
  rows.RemoveRows(std::vector<std::size_t>{0, 1, 2});  // rows 3..2999 remain
  const std::string filler(200, 'z');
  for (int round = 0; round < 60; ++round)
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows.SetNewName(i, filler + std::to_string(round * 10000 + i));
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < rows.size(); i += 500)
      ASSERT_TRUE(rows.SetName(i, "edited" + std::to_string(i + round)));
  for (std::size_t i = 0; i < rows.size(); i += 500)
    ASSERT_TRUE(rows.SetName(i, "edited" + std::to_string(i)));

  ASSERT_EQ(rows.size(), 2997u);
  // About 38 MB of texts were written; all but the last of them were given back.
  EXPECT_LT(rows.MemoryBytes(), std::size_t{16} << 20);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int original = static_cast<int>(i) + 3;
    const std::string disk = (original % 3 ? "n" : smiley) + std::to_string(original);
    const std::string name = i % 500 == 0 ? "edited" + std::to_string(i) : cp936::FromDisk(disk).text;
    ASSERT_EQ(rows.Name(i), name) << i;
    ASSERT_EQ(rows.NewName(i), filler + std::to_string(59 * 10000 + i)) << i;
    ASSERT_EQ(rows.DiskPath(i), std::string(original % 2 ? "/two/" : "/one/") + (i % 500 == 0 ? name : disk))
        << i;
  }
}

// ---- The context menu ----

TEST(ContextMenu, EnabledItems) {
  struct Case {
    const char* checks;  // one letter per row, x: checked
    std::optional<std::size_t> selected;
    MenuItems expected;
  };
  const MenuItems none{}, all{true, true, true, true, true};
  const MenuItems checkOnly{false, false, false, true, true};
  const MenuItems onChecked{false, true, true, true, true};
  const Case cases[] = {
      {"", std::nullopt, none},
      {"", 0, none},  // a stale selection on an empty list
      {"...", 1, all},
      {"xxx", 0, all},
      {"...", std::nullopt, checkOnly},
      {"x..", std::nullopt, onChecked},
      {"..x", std::nullopt, onChecked},  // the scan reaches the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    EXPECT_EQ(results::PopupEnabled(Lettered(c.checks), c.selected), c.expected);
  }
  EXPECT_EQ(results::PopupEnabled(0, true, true), none);
  EXPECT_EQ(results::PopupEnabled(5, true, false), all);
  EXPECT_EQ(results::PopupEnabled(5, false, false), checkOnly);
  EXPECT_EQ(results::PopupEnabled(5, false, true), onChecked);
}

TEST(ContextMenu, RemoveFromList) {
  struct Case {
    const char* checks;
    std::optional<std::size_t> selected;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      // the selected row alone, whatever is checked
      {"x.xx", 1, {"r0 [x]", "r2 [x]", "r3 [x]"}},
      {"x.xx", 0, {"r1", "r2 [x]", "r3 [x]"}},
      // no selection: every checked row, three adjacent ones included
      {".xxx..", std::nullopt, {"r0", "r4", "r5"}},
      {"xx.x", std::nullopt, {"r2"}},
      {"xxxx", std::nullopt, {}},
      {"....", std::nullopt, {"r0", "r1", "r2", "r3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    RowStore rows = Lettered(c.checks);
    results::RemoveFromList(rows, c.selected);
    EXPECT_EQ(Shown(rows), c.remaining);
  }
}

TEST(ContextMenu, CheckAllAndInvert) {
  RowStore rows = Lettered("x.x.");
  results::InvertChecks(rows);
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"r0", "r1 [x]", "r2", "r3 [x]"}));
  results::InvertChecks(rows);
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"r0 [x]", "r1", "r2 [x]", "r3"}));
  results::CheckAll(rows);
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"r0 [x]", "r1 [x]", "r2 [x]", "r3 [x]"}));
  results::CheckAll(rows);
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"r0 [x]", "r1 [x]", "r2 [x]", "r3 [x]"}));
}

// ---- Deleting from disk ----

class DeleteFromDisk : public ::testing::Test {
 protected:
  // Adds a row for the entry folder/name below the tree.
  void Add(const std::string& folder, const std::string& name, bool checked = true) {
    RowBatch batch;
    AddEntry(batch, FolderAt(tree.folder(folder)), name,
             std::filesystem::is_directory(tree.path(folder + "/" + name)));
    rows.Append(batch);
    rows.SetChecked(rows.size() - 1, checked);
  }

  TempTree tree;
  RowStore rows;
};

TEST_F(DeleteFromDisk, SelectedUncheckedRowAlone) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) tree.file(std::string("f/") + n);
  Add("f", "a.txt");
  Add("f", "b.txt", false);
  Add("f", "c.txt");
  results::DeleteFromDisk(rows, 1);
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"a.txt [x]", "c.txt [x]"}));
  EXPECT_EQ(tree.entries("f"), (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST_F(DeleteFromDisk, SelectedRowNamingAFolderStays) {
  tree.dir("f/sub");
  tree.file("f/sub/inner.txt");
  Add("f", "sub");
  results::DeleteFromDisk(rows, 0);
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"sub [x]"}));
  EXPECT_TRUE(tree.exists("f/sub/inner.txt"));
}

// The row of an entry whose name code page 936 cannot hold and the row of
// the entry that really carries the look-alike name are two entries.
TEST_F(DeleteFromDisk, LookAlikeNamesAreDifferentEntries) {
  const std::string smiley = "a\xF0\x9F\x98\x80.txt";
  const std::string lookAlike = "a?.txt";
  ASSERT_EQ(cp936::FromDisk(smiley).text, lookAlike);
  struct Case {
    bool smileyChecked, lookAlikeChecked;
    std::optional<std::size_t> selected;
    std::vector<std::string> files, shown;
  };
  const Case cases[] = {
      {true, false, std::nullopt, {lookAlike}, {"a?.txt"}},
      {false, true, std::nullopt, {smiley}, {"a?.txt"}},
      {true, true, 1, {smiley}, {"a?.txt [x]"}},
      {false, false, 0, {lookAlike}, {"a?.txt"}},
  };
  for (const Case& c : cases) {
    tree.file("f/" + smiley);
    tree.file("f/" + lookAlike);
    rows.Clear();
    Add("f", smiley, c.smileyChecked);
    Add("f", lookAlike, c.lookAlikeChecked);
    results::DeleteFromDisk(rows, c.selected);
    EXPECT_EQ(tree.entries("f"), c.files);
    EXPECT_EQ(Shown(rows), c.shown);
    for (const std::string& left : tree.entries("f")) tree.remove("f/" + left);
  }
}

// An edited caption is the name the deletion uses; one without an on-disk
// form deletes nothing.
TEST_F(DeleteFromDisk, EditedNames) {
  tree.file("f/old.txt");
  tree.file("f/other.txt");
  tree.file("f/x.txt");
  Add("f", "old.txt");
  Add("f", "x.txt");
  ASSERT_TRUE(rows.SetName(0, "other.txt"));
  ASSERT_TRUE(rows.SetName(1, "x\x81"));
  results::DeleteFromDisk(rows, std::nullopt);
  EXPECT_EQ(tree.entries("f"), (std::vector<std::string>{"old.txt", "x.txt"}));
  EXPECT_EQ(Shown(rows), (std::vector<std::string>{"x\x81 [x]"}));
}

// Checked rows A, a folder, B, C and an unchecked D, where B's file lies in a
// folder the process may not write: A and C go, with their rows; the folder,
// B and D stay, B and the folder still checked. Root may write anywhere, so
// the walk runs in a child process that has given up root for "nobody".
TEST_F(DeleteFromDisk, CheckedRowsWithUndeletableOnesAmongThem) {
  tree.file("open/a.txt");
  tree.dir("open/sub");
  tree.file("locked/b.txt");
  tree.file("open/c.txt");
  tree.file("open/d.txt");
  Add("open", "a.txt");
  Add("open", "sub");
  Add("locked", "b.txt");
  Add("open", "c.txt");
  Add("open", "d.txt", false);
  tree.chmod("", 0755);
  tree.chmod("open", 0777);
  tree.chmod("locked", 0555);

  const testing_support::ChildRun run = testing_support::RunInChild(true, 0, [&] {
    // The refusal must be real, and the rest of the tree reachable.
    if (::access(tree.path("locked").c_str(), W_OK) == 0 || ::access(tree.path("open").c_str(), W_OK) != 0)
      ::_exit(3);
    results::DeleteFromDisk(rows, std::nullopt);
    std::string out;
    for (const std::string& s : Shown(rows)) out += s + "\n";
    return out;
  });
  const std::string& out = run.out;
  ASSERT_TRUE(run.exited);
  ASSERT_NE(run.code, 2) << "cannot become the user nobody";
  ASSERT_NE(run.code, 3) << "the locked folder is writable, or the open one is not";
  ASSERT_EQ(run.code, 0);

  EXPECT_EQ(out, "sub [x]\nb.txt [x]\nd.txt\n");
  EXPECT_EQ(tree.entries("open"), (std::vector<std::string>{"d.txt", "sub"}));
  EXPECT_EQ(tree.entries("locked"), (std::vector<std::string>{"b.txt"}));
}

}  // namespace
