// The tree generator the read-ahead tests and the search benchmarks rely on:
// the same count and seed give the same tree, and a tree holds what those
// searches need: the exact count, about ten entries a folder, deep nesting,
// hidden entries, Chinese and ASCII names with and without extensions, and
// entries inside and outside every size class and every date class.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "search/Criteria.h"
#include "search/EntryFilter.h"
#include "support/GeneratedTree.h"
#include "support/TempTree.h"

namespace {

using testing_support::RunMakeTree;

struct Entry {
  bool folder;
  std::int64_t size;
  fsys::FileTime time;
};

std::map<std::string, Entry>* listing = nullptr;
std::size_t rootLength = 0;

int Visit(const char* path, const struct stat* st, int, FTW*) {
  if (std::string(path).size() <= rootLength) return 0;
  (*listing)[path + rootLength] = {S_ISDIR(st->st_mode),
                                   static_cast<std::int64_t>(st->st_size),
                                   {st->st_mtim.tv_sec, static_cast<std::int32_t>(st->st_mtim.tv_nsec)}};
  return 0;
}

std::map<std::string, Entry> List(const std::string& root) {
  std::map<std::string, Entry> out;
  listing = &out;
  rootLength = root.size() + 1;
  EXPECT_EQ(::nftw(root.c_str(), Visit, 64, FTW_PHYS), 0);
  listing = nullptr;
  return out;
}

std::string Make(const testing_support::TempTree& tree, const std::string& name, long n, long seed,
                 const std::string& now) {
  std::string out;
  const std::string root = tree.path(name);
  EXPECT_EQ(RunMakeTree({"--now", now, root, std::to_string(n), std::to_string(seed)}, out), 0) << out;
  return root;
}

bool SameEntries(const std::map<std::string, Entry>& a, const std::map<std::string, Entry>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.folder != j->second.folder ||
        (!i->second.folder && i->second.size != j->second.size) || !(i->second.time == j->second.time))
      return false;
  return true;
}

TEST(MakeTree, SameCountAndSeedGiveTheSameTree) {
  testing_support::TempTree tree;
  const auto a = List(Make(tree, "a", 3000, 7, "1700000000"));
  const auto b = List(Make(tree, "b", 3000, 7, "1700000000"));
  const auto c = List(Make(tree, "c", 3000, 8, "1700000000"));
  EXPECT_EQ(a.size(), 3000u);
  EXPECT_TRUE(SameEntries(a, b));
  EXPECT_FALSE(SameEntries(a, c));
}

TEST(MakeTree, HoldsEveryKindOfEntryTheSearchesNeed) {
  testing_support::TempTree tree;
  const long n = 5000;
  const auto entries = List(Make(tree, "t", n, 1, std::to_string(std::time(nullptr))));
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(n));
  std::size_t folders = 0, hiddenFiles = 0, hiddenFolders = 0, chinese = 0, ascii = 0, noExtension = 0;
  std::size_t depth = 0;
  for (const auto& [path, e] : entries) {
    const std::string name = path.substr(path.rfind('/') + 1);
    depth = std::max<std::size_t>(depth, std::count(path.begin(), path.end(), '/') + 1);
    if (e.folder) ++folders;
    if (name[0] == '.') ++(e.folder ? hiddenFolders : hiddenFiles);
    bool allAscii = true;
    for (unsigned char ch : name) allAscii = allAscii && ch < 0x80;
    if (allAscii) ++ascii;
    if (name.find("\xE6\x96\x87") != std::string::npos || name.find("\xE6\x8A\xA5") != std::string::npos ||
        name.find("\xE7\x85\xA7") != std::string::npos)  // 文, 报, 照
      ++chinese;
    if (!e.folder && name.find('.', 1) == std::string::npos) ++noExtension;
  }
  EXPECT_GE(depth, 12u);
  EXPECT_GT(folders, static_cast<std::size_t>(n / 12));  // about ten entries a folder
  EXPECT_LT(folders, static_cast<std::size_t>(n / 8));
  EXPECT_GT(hiddenFiles, 0u);
  EXPECT_GT(hiddenFolders, 0u);
  EXPECT_GT(chinese, 100u);
  EXPECT_GT(ascii, 100u);
  EXPECT_GT(noExtension, 50u);

  // Every class passes some files and fails others.
  struct Class {
    const char* name;
    search::Criteria c;
  };
  std::vector<Class> classes;
  for (int mode : {2, 3, 4}) {
    search::Criteria c;
    c.sizeMode = mode;
    classes.push_back({"size class", c});
  }
  for (const char* direction : {search::kAtLeast.data(), search::kAtMost.data()}) {
    search::Criteria c;
    c.sizeMode = 5;
    c.sizeDirection = direction;
    c.sizeBound = "2";
    classes.push_back({direction, c});
  }
  for (int mode : {2, 3, 4}) {
    search::Criteria c;
    c.dateMode = mode;
    classes.push_back({"date class", c});
  }
  // A file past the gates, as the size and date tests see it.
  struct SizeAndTime {
    std::int64_t bytes;
    fsys::FileTime time;
    std::uint32_t attributes() const { return 0; }
    std::string_view name() const { return {}; }
    std::int64_t size() const { return bytes; }
    fsys::FileTime lastWriteTime() const { return time; }
  };
  for (const Class& k : classes) {
    std::size_t passed = 0, failed = 0;
    search::EntryFilter filter(k.c);
    for (const auto& [path, e] : entries) {
      if (e.folder) continue;
      const SizeAndTime file{e.size, e.time};
      const bool in = filter.SizeMatches(file) && filter.DateMatches(file);
      ++(in ? passed : failed);
    }
    EXPECT_GT(passed, 0u) << k.name << " " << k.c.sizeMode << " " << k.c.dateMode;
    EXPECT_GT(failed, 0u) << k.name << " " << k.c.sizeMode << " " << k.c.dateMode;
  }
  // The sizes that are in neither class 3 nor class 4, and those of 2 GB and more.
  std::size_t between = 0, huge = 0;
  for (const auto& [path, e] : entries) {
    if (e.folder) continue;
    between += e.size >= 1048576 && e.size < 1049600;
    huge += e.size >= (std::int64_t{2} << 30);
  }
  EXPECT_GT(between, 0u);
  EXPECT_GT(huge, 0u);
}

// A cached tree is made once, under a name with the generator's version; a
// folder that is not empty is never written into.
TEST(MakeTree, CacheAndRefusal) {
  testing_support::TempTree tree;
  std::string first, second, out;
  ASSERT_EQ(RunMakeTree({"--cached", tree.path("cache"), "200", "5"}, first), 0);
  std::string version;
  ASSERT_EQ(RunMakeTree({"--version"}, version), 0);
  version.pop_back();
  EXPECT_NE(first.find("/tree-g" + version + "-n200-s5"), std::string::npos) << first;
  tree.file("cache/" + first.substr(first.rfind('/') + 1, first.size() - first.rfind('/') - 2) + "/mark");
  ASSERT_EQ(RunMakeTree({"--cached", tree.path("cache"), "200", "5"}, second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(tree.entries("cache").size(), 1u);  // no partial tree left
  tree.file("full/x");
  EXPECT_NE(RunMakeTree({tree.path("full"), "10", "1"}, out), 0);
  EXPECT_EQ(tree.entries("full").size(), 1u);
}

}  // namespace
