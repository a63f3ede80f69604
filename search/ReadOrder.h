// The order of the folders the read-ahead still has to read: a heap with the
// first folder in pre-order on top, whichever reader found it and when. A
// folder's place is the path of sub-folder indices that leads to it from
// the walk's first folder (Node::path); in pre-order, a folder comes before
// another exactly when its path is the smaller. The start of each path is
// kept in the heap itself, so that a comparison seldom looks at the nodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace search {

template <class Node>
class ReadOrder {
 public:
  using NodePtr = std::shared_ptr<Node>;

  void Push(NodePtr node) {
    Task& t = tasks_.emplace_back();
    t.depth = static_cast<std::uint32_t>(node->path.size());
    std::copy_n(node->path.begin(), std::min<std::size_t>(node->path.size(), Task::kHead), t.head);
    t.node = std::move(node);
    std::push_heap(tasks_.begin(), tasks_.end(), Later{});
  }
  // The first folder in pre-order; not on an empty heap.
  NodePtr Pop() {
    std::pop_heap(tasks_.begin(), tasks_.end(), Later{});
    NodePtr n = std::move(tasks_.back().node);
    tasks_.pop_back();
    return n;
  }
  bool empty() const { return tasks_.empty(); }
  std::size_t size() const { return tasks_.size(); }
  void clear() { tasks_.clear(); }

 private:
  struct Task {
    static constexpr std::size_t kHead = 11;
    std::uint32_t depth = 0;  // of the node's path
    std::uint32_t head[kHead];
    NodePtr node;
  };
  struct Later {
    bool operator()(const Task& a, const Task& b) const {
      const std::size_t common = std::min<std::size_t>({a.depth, b.depth, Task::kHead});
      for (std::size_t i = 0; i < common; ++i)
        if (a.head[i] != b.head[i]) return a.head[i] > b.head[i];
      if (std::min(a.depth, b.depth) <= Task::kHead) return a.depth > b.depth;
      return a.node->path > b.node->path;
    }
  };
  std::vector<Task> tasks_;
};

}  // namespace search
