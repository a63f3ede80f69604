// The order of the folders the read-ahead still has to read, with the first
// in pre-order on top, whichever reader found it and when. A folder's place
// is the path of sub-folder indices that leads to it from the walk's first
// folder (Node::path); in pre-order, a folder comes before another exactly
// when its path is the smaller.
//
// The order keeps runs of sub-folders rather than folders: a folder read
// puts all its sub-folders in as one run, which stands at the place of the
// next one still to take. Taking a sub-folder moves its run on to the next
// sibling, so the order holds one entry per folder whose sub-folders are
// being read (bounded by the folders that keep a handle to read them with),
// not one per folder, and a folder read costs one insertion instead of one
// per sub-folder. The readers take and add folders under one lock, so this
// is most of the time they spend holding it. The start of each place is
// kept in the order itself, so that a comparison seldom looks at the nodes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace search {

template <class Node>
class ReadOrder {
 public:
  using NodePtr = std::shared_ptr<Node>;

  // The sub-folders of parent (parent->children, in their order) are to be
  // read, from the first on; parent has at least one.
  void Push(NodePtr parent) {
    Run& r = runs_.emplace_back();
    r.depth = static_cast<std::uint32_t>(parent->path.size() + 1);
    std::copy_n(parent->path.begin(), std::min<std::size_t>(parent->path.size(), Run::kHead), r.head);
    if (parent->path.size() < Run::kHead) r.head[parent->path.size()] = 0;
    r.parent = std::move(parent);
    std::push_heap(runs_.begin(), runs_.end(), Later{});
    Changed();
  }

  // Takes the first sub-folder in pre-order still in the order; null when
  // the order is empty. A run whose parent live(parent) says is no longer
  // to be read from, or whose sub-folders are gone, is dropped on the way
  // without looking at its sub-folders.
  // With `before`, the first sub-folder is taken only when it comes before
  // the folder whose path that is; null, and nothing taken, otherwise.
  template <class Live>
  NodePtr Pop(Live live, const std::vector<std::uint32_t>* before = nullptr) {
    while (!runs_.empty()) {
      Run& top = runs_.front();
      const auto& children = top.parent->children;
      if (!live(*top.parent) || top.next >= children.size()) {
        DropTop();
        continue;
      }
      if (before && !Before(top, *before)) return {};
      NodePtr n = children[top.next];
      if (++top.next >= children.size()) {
        DropTop();
      } else {
        if (top.depth <= Run::kHead) top.head[top.depth - 1] = top.next;
        SiftDownTop();
      }
      return n;
    }
    return {};
  }

  bool empty() const { return runs_.empty(); }
  // Runs, not folders.
  std::size_t size() const { return runs_.size(); }
  void clear() {
    runs_.clear();
    Changed();
  }
  // Whether any run is in the order, for threads that look without the lock
  // the order is kept under (a hint: it may have changed since).
  bool AnyWaiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

 private:
  struct Run {
    static constexpr std::size_t kHead = 10;
    std::uint32_t depth = 0;  // of the next sub-folder's path
    std::uint32_t head[kHead];
    std::uint32_t next = 0;  // index of the next sub-folder in parent->children
    NodePtr parent;
    // Element k of the next sub-folder's path (k < depth).
    std::uint32_t At(std::size_t k) const { return k + 1 < depth ? parent->path[k] : next; }
  };
  struct Later {
    bool operator()(const Run& a, const Run& b) const {
      const std::size_t shorter = std::min(a.depth, b.depth);
      const std::size_t common = std::min<std::size_t>(shorter, Run::kHead);
      for (std::size_t i = 0; i < common; ++i)
        if (a.head[i] != b.head[i]) return a.head[i] > b.head[i];
      for (std::size_t k = common; k < shorter; ++k) {
        const std::uint32_t x = a.At(k), y = b.At(k);
        if (x != y) return x > y;
      }
      return a.depth > b.depth;
    }
  };

  // The run's next sub-folder comes before the folder at `path`.
  static bool Before(const Run& r, const std::vector<std::uint32_t>& path) {
    const std::size_t shorter = std::min<std::size_t>(r.depth, path.size());
    for (std::size_t k = 0; k < shorter; ++k) {
      const std::uint32_t x = k < Run::kHead ? r.head[k] : r.At(k);
      if (x != path[k]) return x < path[k];
    }
    return r.depth < path.size();
  }

  void DropTop() {
    std::pop_heap(runs_.begin(), runs_.end(), Later{});
    runs_.pop_back();
    Changed();
  }
  void Changed() { waiting_.store(runs_.size(), std::memory_order_relaxed); }
  // The top run's place moved on: it sinks to where it belongs now.
  void SiftDownTop() {
    const std::size_t size = runs_.size();
    for (std::size_t i = 0;;) {
      std::size_t first = 2 * i + 1;
      if (first >= size) return;
      if (first + 1 < size && Later{}(runs_[first], runs_[first + 1])) ++first;
      if (!Later{}(runs_[i], runs_[first])) return;
      std::swap(runs_[i], runs_[first]);
      i = first;
    }
  }

  std::vector<Run> runs_;
  std::atomic<std::size_t> waiting_{0};  // runs_.size(), kept by every change of it
};

}  // namespace search
