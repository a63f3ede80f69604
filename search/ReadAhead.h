// Read-ahead for the folder walk: a few reader threads read the folders the
// walk will enter next, while the walk goes on examining entries one by one
// in pre-order. The readers decide nothing: they hand over a folder's
// listing exactly as the kernel gave it (the getdents64 records, in order),
// with the type of entries the file system did not type and, when the
// criteria need them, each entry's size and time, together with the handle
// the folder was read through. The walk takes a listing when it enters that
// folder, and reads the folder itself when the listing is not there (never
// read, or the read failed for whatever reason); when a reader is in the
// middle of it, the walk waits for that one read.
//
// Which folders: the folders below the ones the walk has read, in the order
// the walk will enter them. Each folder read (by a reader or by the walk)
// adds its sub-folders to a heap of folders to read, ordered by their place
// in pre-order, so that readers always take the first folder in pre-order
// not yet read, whichever reader found it and when. Only folders whose
// sub-folders are walked add them (sub-folders included, in the criteria the
// reader or the walk reads), and reading stops while the run flag is clear.
//
// Bounds: at most kMaxFolders folders or kMaxEntries entries are read and
// waiting for the walk (a folder with more entries is left to the walk);
// readers open sub-folders relative to handles of their own (one per folder
// whose sub-folders are still to be read, at most kMaxOpeners, the deepest
// kept), never the walk's. So the read-ahead holds at most kMaxFolders +
// kMaxOpeners + 3 per reader handles, whatever the depth of the tree.
//
// Everything the walk is done with is released when it says so (Release);
// the destructor stops the readers, waits for them and closes what is left.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/FileSystem.h"
#include "search/Criteria.h"

namespace search {

// What a reader learnt of one getdents64 record beyond the record itself.
struct ListedEntry {
  enum : std::uint8_t { kTyped = 1, kFolder = 2, kFetched = 4 };
  std::uint8_t flags = 0;  // kTyped: a DT_UNKNOWN entry whose type was asked (kFolder tells it)
  std::int64_t size = 0;   // with kFetched, as the walk would fetch them
  fsys::FileTime mtime;
};

// A folder read whole: the records of each getdents64 call, and one
// ListedEntry per record, in the same order.
struct FolderListing {
  std::vector<std::vector<char>> chunks;
  std::vector<ListedEntry> entries;
};

// Readers for a machine: one fewer than the cores this process may run on,
// at most 8.
unsigned DefaultReaders();

// The size and time the walk gives an entry from its statx data.
void TakeStatx(const struct ::statx& st, bool folder, std::int64_t& size, fsys::FileTime& mtime);

class ReadAhead {
 public:
  static constexpr std::size_t kMaxFolders = 64;
  static constexpr std::size_t kMaxEntries = 64 * 1024;
  static constexpr std::size_t kMaxOpeners = 64;

  struct Node;
  using NodePtr = std::shared_ptr<Node>;

  // What the walk gets for a folder it enters. With a listing, fd is the
  // folder's handle, now the walk's; without, the walk reads it itself.
  struct Taken {
    NodePtr node;
    int fd = -1;
    std::unique_ptr<FolderListing> listing;
  };

  ReadAhead(unsigned readers, const CriteriaStore& criteria, const std::atomic<bool>& searching);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // A node for a folder the walk reads without a parent node (the root).
  NodePtr Detached(std::size_t depth);
  // The walk enters sub-folder `index` (named `name`) of parent.
  Taken Take(const NodePtr& parent, std::size_t index, std::string_view name, std::size_t depth);
  // The walk has read node's folder itself (handle fd, the walk's) and will
  // walk its sub-folders, whose names are each followed by a NUL.
  void Register(const NodePtr& node, const std::string& subNames, int fd);
  // True when the sub-folders of node are already known to the read-ahead.
  bool HasChildren(const NodePtr& node);
  // The walk will enter none of node's sub-folders (any more).
  void Release(const NodePtr& node);

  // Figures of the read-ahead so far (for the benchmark).
  struct Figures {
    std::size_t taken = 0;        // listings the walk took
    std::size_t peakFolders = 0;  // folders read and waiting at most
    std::size_t peakEntries = 0;  // entries in them at most
    std::size_t waited = 0;       // folders the walk waited for, a reader being on them
    std::size_t missed = 0;       // folders the walk entered with no listing ready
  };
  Figures figures();

 private:
  struct Handle;
  void Reader();
  void AdoptChildren(Node& n, const std::string& subNames, int openerFd, std::vector<int>& toClose,
                     std::vector<std::shared_ptr<Handle>>& toDrop);
  void DropOpener(Node& n, std::vector<std::shared_ptr<Handle>>& toDrop);
  void Discard(Node& n, std::vector<int>& toClose, std::vector<std::shared_ptr<Handle>>& toDrop);
  void Claimed(Node& parent, std::vector<std::shared_ptr<Handle>>& toDrop);

  const CriteriaStore& criteria_;
  const std::atomic<bool>& searching_;

  std::mutex mutex_;
  std::condition_variable work_;  // readers wait for folders to read and room
  std::condition_variable done_;  // the walk waits for a folder being read
  std::vector<NodePtr> tasks_;    // folders to read, a heap: the first in pre-order on top
  std::vector<Node*> openers_;    // nodes holding a handle for their sub-folders
  std::size_t ready_ = 0, readyEntries_ = 0;
  Figures figures_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace search
