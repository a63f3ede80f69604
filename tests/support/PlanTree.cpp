/*
 * Builds random folders, file lists and rename rules for tests, and takes pictures of a tree to
 * compare. A test fills a tree with FillRandomTree, lists it with ListEverything, puts a random
 * part of that in a row store with RandomList, and lets PlanRandomRule plan over those rows.
 * ReadTree records names and contents by inode, so an entry can be followed through a rename, and
 * Resolve finds a folder in such a picture. The random choices all come from the Random passed in,
 * so the order of the draws is part of what a seed stands for.
 */
#include "support/PlanTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/Cp936.h"
#include "rename/Planning.h"
#include "rename/RenameRule.h"
#include "rename/StoreRows.h"
#include "search/Criteria.h"

namespace testing_support::plans {

namespace {

// Goes down recursively, and may meet only folders and readable regular files: a symbolic link
// fails at the O_NOFOLLOW open. A failed ASSERT leaves just this call, with the tree filled in
// part.
void ReadFolder(int dirFd, ino_t dirIno, Tree& tree) {
  // closedir closes the descriptor it was given, and dirFd is still needed for the lookups below.
  const int own = ::dup(dirFd);
  DIR* d = ::fdopendir(own);
  ASSERT_NE(d, nullptr);
  // Names are gathered first so that the stream is closed before going deeper, which keeps fewer
  // descriptors open.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    struct stat st;
    ASSERT_EQ(::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    // The key holds the folder's inode, not its path, so renaming a folder leaves the entries
    // inside it unchanged.
    tree.names[{dirIno, n}] = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ASSERT_GE(fd, 0);
      ReadFolder(fd, st.st_ino, tree);
      ::close(fd);
    } else {
      const int fd = ::openat(dirFd, n.c_str(), O_RDONLY | O_NOFOLLOW);
      ASSERT_GE(fd, 0);
      std::string content;
      char buf[256];
      ssize_t r;
      while ((r = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(r));
      ::close(fd);
      tree.contents[st.st_ino] = content;
    }
  }
}

}  // namespace

Tree ReadTree(const std::string& root, ino_t& rootIno) {
  Tree tree;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_GE(fd, 0);
  struct stat st;
  ::fstat(fd, &st);
  rootIno = st.st_ino;
  ReadFolder(fd, rootIno, tree);
  ::close(fd);
  return tree;
}

// The folder at an absolute on-disk path below the root, resolved name by
// name in the tree; 0 (no inode is numbered 0) when a step is missing.
ino_t Resolve(const Tree& tree, ino_t rootIno, const std::string& rootFolder, const std::string& folder) {
  ino_t dir = rootIno;
  // Both paths must end in "/". With root "/t/" and folder "/t/a/b/" this leaves "a/b/", looked up
  // as "a" and then "b"; the last slash brings `from` to the end and stops the loop.
  const std::string rel = folder.substr(rootFolder.size());
  for (std::size_t from = 0; dir && from < rel.size();) {
    const std::size_t slash = rel.find('/', from);
    const auto it = tree.names.find({dir, rel.substr(from, slash - from)});
    dir = it == tree.names.end() ? 0 : it->second;
    from = slash + 1;
  }
  return dir;
}

const std::string kZhong = "\xD6\xD0";   // 中
// Code that searches byte by byte for the wildcard "A" would find one in the middle of this
// character.
const std::string kTrailA = "\x81\x41";  // a character whose second byte is "A"

// An on-disk name, unique among `taken`: mostly code page 936 pieces (in
// UTF-8), now and then bytes that are no UTF-8 or a character code page 936
// lacks, and the "?" those are listed with.
std::string DiskName(Random& rnd, std::set<std::string>& taken) {
  static const std::vector<std::string> pieces = {"a",     "b",  "1", "2", "3",  "A", ".txt", ".", kZhong,
                                                  kTrailA, "\\", " ", "'", "\"", "-", "\n",   "?"};
  // A byte UTF-8 never uses, a lead byte with nothing after it, and a valid four-byte character
  // outside code page 936.
  static const std::vector<std::string> diskOnly = {"\xFF", "\xC3", "\xF0\x9F\x98\x80"};
  for (;;) {
    std::string n;
    for (int i = rnd.Int(1, 3); i > 0; --i) {
      if (rnd.Chance(0.06)) {
        n += rnd.Pick(diskOnly);
      } else {
        // The result is used unchecked, so every piece must have a form on disk.
        n += *cp936::ToDisk(rnd.Pick(pieces));
      }
    }
    // "." and ".." can come out of the pieces, and neither can be created. The insert both tests
    // the name and reserves it.
    if (n == "." || n == ".." || !taken.insert(n).second) continue;
    return n;
  }
}

// Every file gets its own content, "c0", "c1" and so on, so it can be recognised under another
// name. Returns the number of files, folders not counted.
int FillRandomTree(Random& rnd, TempTree& t) {
  int serial = 0;
  std::set<std::string> rootTaken;
  for (int i = rnd.Int(0, 2); i > 0; --i) {
    const std::string d = DiskName(rnd, rootTaken);
    t.dir(d);
    // A set for each folder: the same name may turn up in different folders, but not twice in one.
    std::set<std::string> taken;
    for (int j = rnd.Int(0, 3); j > 0; --j)
      t.file(d + "/" + DiskName(rnd, taken), "c" + std::to_string(serial++));
  }
  for (int i = rnd.Int(2, 7); i > 0; --i) t.file(DiskName(rnd, rootTaken), "c" + std::to_string(serial++));
  return serial;
}

std::vector<Found> ListEverything(const std::string& root) {
  search::Criteria criteria;
  criteria.showFolders = true;
  criteria.includeHidden = true;
  criteria.subFolders = true;
  search::CriteriaStore store(criteria);
  std::atomic<bool> searching{true};
  Collect walk;
  search::WalkFolder({root, root}, store, searching, walk);
  // A member is not moved by a plain return, so the move is spelled out.
  return std::move(walk.found);
}

// Returns the chosen entries in row order with the names they were listed under; edits go only
// into the rows. The store should come in empty, so that row r matches entry r.
std::vector<Found> RandomList(Random& rnd, const std::vector<Found>& listed, double keep, double edit,
                              const std::vector<std::string>& edits, results::RowStore& rows) {
  std::vector<Found> order;
  for (const Found& f : listed)
    if (rnd.Chance(keep)) order.push_back(f);
  if (rnd.Chance(0.3)) std::shuffle(order.begin(), order.end(), rnd.engine());
  // Now and then the same entry stands in the list twice.
  if (!order.empty() && rnd.Chance(0.3)) order.push_back(rnd.Pick(order));
  if (order.empty()) return order;
  results::RowBatch batch;
  for (const Found& f : order) batch.Add(f.folder, f.name, f.disk, f.exact, f.isFolder);
  rows.Append(batch);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rnd.Chance(edit)) continue;
    // Another row's name is among the choices, so that edited names collide.
    std::vector<std::string> choices = {rnd.Pick(order).name};
    choices.insert(choices.end(), edits.begin(), edits.end());
    rows.SetName(r, rnd.Pick(choices));
  }
  return order;
}

void PlanRandomRule(Random& rnd, double wildcardChance, results::RowStore& rows) {
  static const std::vector<std::string> templatePieces = {"*", "#", "A",  "x", kZhong, kTrailA,
                                                          "/", ".", "\\", "n", "1",    "-"};
  static const std::vector<std::string> wildcards = {"*", "*", "*", "#", "A", "", "\\", "1"};
  renaming::RuleFields f;
  f.wildcard = rnd.Pick(wildcards);
  f.numberMode = rnd.Chance(0.6);
  f.widthText = std::to_string(rnd.Int(1, 3));
  f.startNumber = std::to_string(rnd.Int(0, 5));
  f.endNumber = std::to_string(rnd.Int(0, 5));
  auto letter = [&] {
    if (rnd.Chance(0.05)) return std::string();
    // One time in five any byte at all, including zero, which the counted constructor keeps.
    return std::string(1, static_cast<char>(rnd.Chance(0.8) ? rnd.Int('-', 'z') : rnd.Int(0, 255)));
  };
  f.startLetter = letter();
  f.endLetter = letter();
  f.templateText.clear();
  for (int i = rnd.Int(0, 2); i > 0; --i) f.templateText += rnd.Pick(templatePieces);
  // From 1 upwards the wildcard is certain and no number is drawn. An empty wildcard field puts in
  // "*".
  if (wildcardChance >= 1 || rnd.Chance(wildcardChance))
    f.templateText += f.wildcard.empty() ? "*" : f.wildcard;
  for (int i = rnd.Int(0, 2); i > 0; --i) f.templateText += rnd.Pick(templatePieces);
  renaming::RuleState state;
  // The previous wildcard equals the present one, so Rebuild is given no change of wildcard.
  state.PreviousWildcard = f.wildcard;
  const renaming::Rebuilt rebuilt = renaming::Rebuild(f, state);
  renaming::PlanFields pf;
  // Plan gets the text Rebuild returned, not the one put together above, and the same state, so
  // Rebuild must run first.
  pf.templateText = rebuilt.templateText;
  pf.startNumber = f.startNumber;
  pf.endNumber = f.endNumber;
  pf.widthText = f.widthText;
  pf.numberMode = f.numberMode;
  pf.keepExtension = rnd.Chance(0.5);
  renaming::StoreRows access(rows);
  renaming::Plan(pf, state, access);
}

}  // namespace testing_support::plans
