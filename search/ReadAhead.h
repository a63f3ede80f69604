// Read-ahead for the folder walk: a few reader threads read the folders the
// walk will enter next, while the walk goes on examining entries one by one
// in pre-order. The readers decide nothing: they hand over a folder's
// listing exactly as the kernel gave it (the getdents64 records, in order),
// with the type of entries the file system did not type and, when the
// criteria need them, each entry's size and time, together with the handle
// the folder was read through. The walk takes a listing when it enters that
// folder, and reads the folder itself when the listing is not there (never
// read, or the read failed for whatever reason). When a reader is in the
// middle of it, the walk does not sit idle: it reads the next folder no one
// has taken yet, as a reader would, and looks again.
//
// Which folders: the folders below the ones the walk has read, in the order
// the walk will enter them. Each folder read (by a reader or by the walk)
// adds its sub-folders to a heap of folders to read, ordered by their place
// in pre-order, so that readers always take the first folder in pre-order
// not yet read, whichever reader found it and when. Only folders whose
// sub-folders are walked add them (sub-folders included, in the criteria the
// reader or the walk reads), and reading stops while the run flag is clear.
//
// Bounds (search/ReadBudget.h): at most kMaxFolders folders are read or
// being read and waiting for the walk, and a reader starts on a folder only
// while fewer than kMaxEntries entries wait (a folder with more entries is
// left to the walk, so a reader holds at most kMaxEntries more). Readers
// open sub-folders through the handle the folder was read with, kept for
// that while its sub-folders are still to be read (for at most kMaxOpeners
// folders, the deepest kept). Handles and listings the walk is done with go
// back to the readers in batches.
//
// The parts: the order of the folders still to read (search/ReadOrder.h),
// the budget of handles and listings (search/ReadBudget.h), the reading of
// one folder (search/FolderListing.h, through the folder reader) and the
// readers' threads (search/ReaderThreads.h); this class ties them to the
// walk's folders.
//
// The walk's side is cheap: taking a listing, or claiming a folder to read
// itself, is a look at the folder's state without a lock. Readers with
// nothing to do, and the walk waiting for a reader, look again for a moment
// before they sleep, and a reader is woken only when there is something for
// it and it sleeps.
//
// Everything the walk is done with is released when it says so (Release);
// the destructor stops the readers, waits for them and closes what is left.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "search/Criteria.h"
#include "search/FolderListing.h"
#include "search/ReadBudget.h"
#include "search/ReadOrder.h"
#include "search/ReaderThreads.h"

namespace search {

class ReadAhead {
 public:
  static constexpr std::size_t kMaxFolders = ReadBudget::kMaxFolders;
  static constexpr std::size_t kMaxEntries = ReadBudget::kMaxEntries;
  static constexpr std::size_t kMaxOpeners = search::kMaxOpeners;

  struct Node;
  using NodePtr = std::shared_ptr<Node>;

  using Handle = SharedHandle;
  using HandlePtr = SharedHandlePtr;

  // What the walk gets for a folder it enters. With a listing, handle is the
  // folder's; without, the walk reads it itself.
  struct Taken {
    NodePtr node;
    HandlePtr handle;
    std::unique_ptr<FolderListing> listing;
  };

  ReadAhead(unsigned readers, const CriteriaStore& criteria, const std::atomic<bool>& searching);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The calls below are the walk's, all on its one thread.

  // A node for a folder the walk reads without a parent node (the root).
  NodePtr Detached(std::size_t depth);
  // The walk enters sub-folder `index` (named `name`) of parent.
  Taken Take(const NodePtr& parent, std::size_t index, std::string_view name, std::size_t depth);
  // The walk has read node's folder itself (through handle) and will walk its
  // sub-folders, whose names are each followed by a NUL.
  void Register(const NodePtr& node, const std::string& subNames, HandlePtr handle);
  // True when the sub-folders of node are already known to the read-ahead.
  bool HasChildren(const NodePtr& node) const;
  // The walk will enter none of node's sub-folders (any more).
  void Release(const NodePtr& node);

  // The walk is done with a listing or a handle: they go to the readers a
  // batch at a time, to be used again or closed off the walk's thread.
  void Recycle(std::unique_ptr<FolderListing> listing);
  void Recycle(HandlePtr handle);

  // Figures of the read-ahead so far (for the benchmark).
  struct Figures {
    std::size_t taken = 0;        // listings the walk took
    std::size_t peakFolders = 0;  // folders read and waiting at most
    std::size_t peakEntries = 0;  // entries in them at most
    std::size_t waited = 0;       // folders the walk found a reader on
    std::size_t missed = 0;       // folders the walk entered with no listing ready
    std::size_t helped = 0;       // folders the walk read ahead while it waited
  };
  Figures figures();

 private:
  struct Scratch;  // what one reading thread keeps between folders
  struct Outcome;  // one folder read

  void Reader();
  // Takes the first folder in pre-order that is still to read, when there is
  // room for it; with the lock held.
  NodePtr NextTask(HandlePtr& opener, std::vector<HandlePtr>& toDrop, Scratch& scratch);
  void FlushRecycled();
  Outcome ReadFolder(Node& n, const Handle& opener, Scratch& scratch);
  // Hands a folder read over to the walk (or drops it); with the lock held.
  void Publish(const NodePtr& n, Outcome&& o, std::vector<HandlePtr>& toDrop);
  // The walk reads one folder ahead while the one it needs is being read;
  // false when there was nothing to read.
  bool Help();
  // The walk waits for the reader on n; the state it ends in.
  int WaitForReader(Node& n);
  void Wake();
  // The nodes of n's sub-folders; without the lock.
  static std::vector<NodePtr> MakeChildren(Node& n, const std::string& subNames);
  // Gives n its sub-folders, to be read through opener; with the lock held.
  void AdoptChildren(Node& n, std::vector<NodePtr>&& children, HandlePtr opener,
                     std::vector<HandlePtr>& toDrop);
  void Discard(Node& n, std::vector<HandlePtr>& toDrop);
  void Claimed(Node& parent, std::vector<HandlePtr>& toDrop);

  const CriteriaStore& criteria_;
  const std::atomic<bool>& searching_;

  SpinningMutex mutex_;
  ReaderThreads threads_;
  ReadOrder<Node> order_;               // under the lock
  Openers<Node> openers_;               // under the lock
  std::atomic<std::size_t> queued_{0};  // order_.size(), for readers that look without the lock
  ReadBudget budget_;
  Recycler recycler_;
  Figures figures_;  // peaks and helped under the lock, the rest the walk's own
  std::atomic<bool> stop_{false};
  std::unique_ptr<Scratch> walkScratch_;
};

}  // namespace search
