// The handles of the folders on the walk's path, from the folder the search
// starts in (depth 0) to the folder being walked.
//
// At most kMaxHandles of them are kept open; beyond that the shallowest give
// theirs up (the start folder excepted), noting what folder they are, and
// take them again through their child's ".." when the walk comes back, or,
// should that fail, name by name from the nearest folder above that has a
// handle; a folder that is no longer the same is not taken again. A handle
// the read-ahead shares is let go of through it (its readers close it off
// the walk's thread).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/FolderReader.h"
#include "search/ReadAhead.h"

namespace search {

class KeptHandles {
 public:
  static constexpr std::size_t kMaxHandles = 128;

  KeptHandles() = default;
  ~KeptHandles() { Clear(); }
  KeptHandles(const KeptHandles&) = delete;
  KeptHandles& operator=(const KeptHandles&) = delete;

  // Handles shared with readAhead go back through it (none: they are let go
  // of here).
  void SetReadAhead(ReadAhead* readAhead) { readAhead_ = readAhead; }

  std::size_t size() const { return slots_.size(); }
  // The handle of the folder at depth, -1 while it has given it up.
  int fd(std::size_t depth) const { return slots_[depth].fd; }
  // The handle of the folder at depth as the read-ahead shares it, made on
  // first use (the folder must have its handle).
  const ReadAhead::HandlePtr& Shared(std::size_t depth);

  // The walk enters a folder one deeper, whose handle is fd (owned by
  // `shared` when the read-ahead shares it).
  void Push(int fd, ReadAhead::HandlePtr shared);
  // The walk leaves the deepest folder; its parent takes its handle again
  // through "..", when it had given it up and ".." is still that folder.
  void Pop();
  // Closes every handle.
  void Clear();

  // Opens the sub-folder `name` of the folder at depth `parent` (which has
  // its handle), giving up kept handles above it while the process is out of
  // handles: the handle, or -1.
  int OpenChild(std::size_t parent, const char* name);
  // Makes sure the folder at depth has its handle; nameAt(k) is the name of
  // the folder at depth k in its parent. Returns depth + 1 when it has, else
  // the depth from which on the path is gone or leads to other folders (at
  // most depth).
  template <class NameAt>
  std::size_t Ensure(std::size_t depth, NameAt nameAt) {
    if (slots_[depth].fd >= 0) return depth + 1;
    std::size_t from = depth;
    while (from > 0 && slots_[from - 1].fd < 0) --from;
    if (from == 0) return depth;
    for (std::size_t k = from; k <= depth; ++k) {
      const std::string name = nameAt(k);
      const int fd = Open(slots_[k - 1].fd, name.c_str(), k - 1);
      if (fd < 0 || !Adopt(k, fd)) return k;
      KeepWithinLimit(k);
    }
    return depth + 1;
  }

 private:
  struct Slot {
    int fd = -1;
    fsys::Identity identity;      // what the folder was when it gave up its handle, if known
    ReadAhead::HandlePtr shared;  // owns fd when the read-ahead shares it
  };

  // Opens name relative to dirFd; folders from depth `protect` on keep their
  // handles.
  int Open(int dirFd, const char* name, std::size_t protect);
  // Gives the folder at depth the handle fd, unless fd is another folder
  // than the one it stood for (fd is closed then).
  bool Adopt(std::size_t depth, int fd);
  void Close(Slot& slot);
  void KeepWithinLimit(std::size_t protect);
  bool EvictOne(std::size_t protect);

  std::vector<Slot> slots_;
  std::size_t open_ = 0;
  std::size_t evictFrom_ = 1;  // folders above this depth (the start folder excepted) have no handle
  ReadAhead* readAhead_ = nullptr;
};

}  // namespace search
