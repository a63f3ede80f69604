// Shared parts of the tests that run random rename plans on a real
// temporary tree: the tree read as identities ((folder inode, name) ->
// inode, and each file's content), the search's listing of it, random
// on-disk names of the awkward kinds a user's folders hold, and the random
// list and rule a user may make of it.
#pragma once

#include <sys/types.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "results/ResultRows.h"
#include "search/FolderWalk.h"
#include "support/TempTree.h"

namespace testing_support::plans {

struct Tree {
  std::map<std::pair<ino_t, std::string>, ino_t> names;
  std::map<ino_t, std::string> contents;  // files only
  std::multiset<std::string> Contents() const {
    std::multiset<std::string> out;
    for (const auto& [ino, c] : contents) out.insert(c);
    return out;
  }
};

// The whole tree below `root`; `rootIno` gets the root's own inode.
Tree ReadTree(const std::string& root, ino_t& rootIno);

// The folder at an absolute on-disk path below the root, resolved name by
// name in the tree; 0 (no inode is numbered 0) when a step is missing.
ino_t Resolve(const Tree& tree, ino_t rootIno, const std::string& rootFolder, const std::string& folder);

// ---- Listing the tree as the search does -----------------------------------

struct Found {
  results::FolderRef folder;
  std::string name, disk;
  bool exact, isFolder;
};

struct Collect final : search::WalkSink {
  std::vector<Found> found;
  void FolderEntered(const search::WalkFolderState&) override {}
  void EntryPassed(const search::WalkFolderState& f, const search::WalkEntry& e) override {
    found.push_back({f.Ref(), std::string(e.name()), std::string(e.diskName()), e.nameExact(), e.isFolder()});
  }
};

// ---- Random parts ----------------------------------------------------------

extern const std::string kZhong;   // 中
extern const std::string kTrailA;  // a character whose second byte is "A"

class Random {
 public:
  explicit Random(unsigned seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }
  std::mt19937& engine() { return rng_; }

 private:
  std::mt19937 rng_;
};

// Fills an empty folder with a few files in it and in up to two
// sub-folders, under random names, each file with a content of its own;
// gives the number of files made.
int FillRandomTree(Random& rnd, TempTree& tree);

// Every entry below root as the search lists it with folders, hidden
// entries and sub-folders on, in walk order.
std::vector<Found> ListEverything(const std::string& root);

// The list a user may make of the search's findings: each found entry kept
// with chance `keep`, now and then in another order, one of them now and
// then twice; every row checked. Then some captions (chance `edit` a row)
// edited to another kept entry's name or to one of `edits`. Gives the kept
// entries in list order (none: nothing was kept, and rows stay empty).
std::vector<Found> RandomList(Random& rnd, const std::vector<Found>& listed, double keep, double edit,
                              const std::vector<std::string>& edits, results::RowStore& rows);

// A random rule of the rename panel, rebuilt and planned over rows as
// "Ready" does it; the template holds the wildcard with chance
// `wildcardChance` (1: always).
void PlanRandomRule(Random& rnd, double wildcardChance, results::RowStore& rows);

// An on-disk name, unique among `taken`: mostly code page 936 pieces (in
// UTF-8), now and then bytes that are no UTF-8 or a character code page 936
// lacks, and the "?" those are listed with.
std::string DiskName(Random& rnd, std::set<std::string>& taken);

}  // namespace testing_support::plans
