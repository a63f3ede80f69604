// The order of the folders to read, alone: whatever order the readers add
// runs of sub-folders in, each folder taken is the first in pre-order of
// those added and not yet taken, including places deeper than the part of
// a path the order keeps itself; runs whose parent is no longer read from
// are dropped without their sub-folders being taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "search/ReadOrder.h"

namespace {

struct Node {
  std::vector<std::uint32_t> path;
  std::vector<std::shared_ptr<Node>> children;
  bool live = true;
};
using NodePtr = std::shared_ptr<Node>;

// A random tree: `folders` folders below the root, up to `depth` deep, a
// new folder going below one of the last few as often as anywhere (so that
// the tree goes deep, with siblings at every depth).
NodePtr RandomTree(std::mt19937& rng, std::size_t folders, std::size_t depth) {
  auto root = std::make_shared<Node>();
  std::vector<Node*> all{root.get()};
  while (all.size() <= folders) {
    const std::size_t recent = std::min<std::size_t>(all.size(), 3);
    Node* parent = rng() % 2 ? all[all.size() - 1 - rng() % recent] : all[rng() % all.size()];
    if (parent->path.size() >= depth) continue;
    auto child = std::make_shared<Node>();
    child->path = parent->path;
    child->path.push_back(static_cast<std::uint32_t>(parent->children.size()));
    all.push_back(child.get());
    parent->children.push_back(std::move(child));
  }
  return root;
}

const auto kLive = [](const Node& n) { return n.live; };

TEST(ReadOrder, TakesTheFirstInPreOrderWhateverOrderRunsComeIn) {
  struct Case {
    std::size_t folders, depth;
  };
  // Shallow and wide; deeper than the places the order keeps in itself.
  for (const Case c : {Case{300, 4}, Case{300, 25}, Case{60, 60}}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << "folders " << c.folders << " depth " << c.depth << " seed " << seed);
      std::mt19937 rng(seed);
      NodePtr root = RandomTree(rng, c.folders, c.depth);
      search::ReadOrder<Node> order;
      // Folders added and not yet taken (as the reference), and folders
      // taken whose sub-folders are still to be added, as readers that
      // finish in any order.
      auto byPath = [](const Node* a, const Node* b) { return a->path < b->path; };
      std::set<const Node*, decltype(byPath)> waiting(byPath);
      std::vector<NodePtr> read{root};
      std::size_t taken = 0;
      while (!read.empty() || !order.empty()) {
        if (!read.empty() && (order.empty() || rng() % 3 == 0)) {
          const std::size_t i = rng() % read.size();
          NodePtr done = read[i];
          read.erase(read.begin() + static_cast<std::ptrdiff_t>(i));
          if (done->children.empty()) continue;
          for (const NodePtr& child : done->children) waiting.insert(child.get());
          order.Push(done);
          continue;
        }
        NodePtr n = order.Pop(kLive);
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n.get(), *waiting.begin());
        waiting.erase(waiting.begin());
        read.push_back(n);
        ++taken;
      }
      EXPECT_TRUE(waiting.empty());
      EXPECT_EQ(taken, c.folders);
      EXPECT_EQ(order.Pop(kLive), nullptr);
    }
  }
}

TEST(ReadOrder, DropsTheRunsOfParentsNoLongerReadFrom) {
  std::mt19937 rng(7);
  NodePtr root = RandomTree(rng, 200, 6);
  search::ReadOrder<Node> order;
  // Every folder with sub-folders is in the order at once; the first half
  // of them (in pre-order) stop being read from, and one loses its
  // sub-folders as when the walk is done with it.
  std::vector<Node*> parents;
  std::vector<Node*> stack{root.get()};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!n->children.empty()) parents.push_back(n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  for (Node* p : parents) {
    NodePtr shared(root, p);  // aliasing: kept alive by the root
    order.Push(shared);
  }
  std::sort(parents.begin(), parents.end(), [](Node* a, Node* b) { return a->path < b->path; });
  std::vector<const Node*> expected;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    if (i < parents.size() / 2) {
      parents[i]->live = false;
    } else if (i == parents.size() - 1) {
      parents[i]->children.clear();
    } else {
      for (const NodePtr& c : parents[i]->children) expected.push_back(c.get());
    }
  }
  std::sort(expected.begin(), expected.end(), [](const Node* a, const Node* b) { return a->path < b->path; });
  std::vector<const Node*> got;
  while (NodePtr n = order.Pop(kLive)) got.push_back(n.get());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(order.empty());
}

TEST(ReadOrder, TakesBeyondAPlaceOnlyWhatComesBeforeIt) {
  // The root's sub-folders a, b (with a1, a2 below a), c.
  auto root = std::make_shared<Node>();
  for (std::uint32_t i = 0; i < 3; ++i) root->children.push_back(std::make_shared<Node>(Node{{i}, {}}));
  Node& a = *root->children[0];
  for (std::uint32_t i = 0; i < 2; ++i) a.children.push_back(std::make_shared<Node>(Node{{0, i}, {}}));
  // The order once a has been taken and read.
  auto orderAfterA = [&](search::ReadOrder<Node>& order) {
    order.Push(root);
    ASSERT_EQ(order.Pop(kLive), root->children[0]);
    order.Push(root->children[0]);
  };
  struct Case {
    std::vector<std::uint32_t> before;
    const Node* taken;  // null: nothing
  };
  // Next in the order is a1: before a2, b, c, and a deeper folder below a1's
  // later sibling; not before a1 itself, a (its parent) or anything above.
  const Node* a1 = a.children[0].get();
  for (const Case& c : std::vector<Case>{{{0, 1}, a1},
                                         {{1}, a1},
                                         {{0, 0, 5}, a1},
                                         {{0, 1, 0, 0}, a1},
                                         {{0, 0}, nullptr},
                                         {{0}, nullptr},
                                         {{}, nullptr}}) {
    search::ReadOrder<Node> order;
    orderAfterA(order);
    const NodePtr n = order.Pop(kLive, &c.before);
    EXPECT_EQ(n.get(), c.taken) << "before a path of " << c.before.size();
    // Nothing taken leaves the order as it was.
    if (!c.taken) {
      EXPECT_EQ(order.Pop(kLive).get(), a1);
    }
  }
}

}  // namespace
