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
// Bounds: at most kMaxFolders folders are read or being read and waiting
// for the walk, and a reader starts on a folder only while fewer than
// kMaxEntries entries wait (a folder with more entries is left to the walk,
// so a reader holds at most kMaxEntries more). Readers open sub-folders
// through the handle the folder was read with, kept for that while its
// sub-folders are still to be read (for at most kMaxOpeners folders, the
// deepest kept). Handles and listings the walk is done with go back to the
// readers in batches (at most kMaxFolders of each wait for them). So the
// read-ahead holds at most 2 kMaxFolders + kMaxOpeners + kRecycleBatch
// handles besides the walk's, whatever the depth of the tree.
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

#include <pthread.h>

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

#include "base/FolderReader.h"
#include "search/Criteria.h"

namespace search {

// What a reader learnt of one getdents64 record beyond the record itself.
struct ListedEntry {
  enum : std::uint8_t { kTyped = 1, kFolder = 2, kFetched = 4 };
  std::uint8_t flags = 0;  // kTyped: a DT_UNKNOWN entry whose type was asked (kFolder tells it)
  fsys::SizeAndTime st;    // with kFetched, as the walk would fetch them
};

// A folder read whole: the records of every getdents64 call one after the
// other, and either no ListedEntry (nothing to add to any record) or one per
// record, in the same order.
struct FolderListing {
  std::vector<char> records;
  std::vector<ListedEntry> entries;
};

// Readers for a machine: one fewer than the cores this process may run on,
// at most 8.
unsigned DefaultReaders();

// A mutex that spins a little before it sleeps: the read-ahead's lock is
// held only for moments, by several threads at a high rate, and sleeping on
// it at once costs more than the wait.
class SpinningMutex {
 public:
  SpinningMutex();
  ~SpinningMutex();
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

class ReadAhead {
 public:
  static constexpr std::size_t kMaxFolders = 128;
  static constexpr std::size_t kMaxEntries = 32 * 1024;
  static constexpr std::size_t kMaxOpeners = 128;

  struct Node;
  using NodePtr = std::shared_ptr<Node>;

  // A folder handle shared by the walk and the readers (who open the
  // folder's sub-folders through it); closed when the last holder lets go.
  struct Handle {
    explicit Handle(int f) : fd(f) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const int fd;
  };
  using HandlePtr = std::shared_ptr<Handle>;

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
  void Wake();
  // The nodes of n's sub-folders; without the lock.
  static std::vector<NodePtr> MakeChildren(Node& n, const std::string& subNames);
  // Gives n its sub-folders, to be read through opener; with the lock held.
  void AdoptChildren(Node& n, std::vector<NodePtr>&& children, HandlePtr opener,
                     std::vector<HandlePtr>& toDrop);
  void DropOpener(Node& n, std::vector<HandlePtr>& toDrop);
  void Discard(Node& n, std::vector<HandlePtr>& toDrop);
  void Claimed(Node& parent, std::vector<HandlePtr>& toDrop);
  bool HasRoom() const;

  const CriteriaStore& criteria_;
  const std::atomic<bool>& searching_;

  SpinningMutex mutex_;
  std::condition_variable_any work_;  // readers wait for folders to read and room
  struct Task {
    static constexpr std::size_t kHead = 11;
    std::uint32_t depth = 0;  // of the node's path
    std::uint32_t head[kHead];
    NodePtr node;
  };
  struct Later;
  std::vector<Task> tasks_;             // folders to read, a heap: the first in pre-order on top
  std::vector<Node*> openers_;          // nodes holding a handle for their sub-folders
  std::size_t sleeping_ = 0;            // readers waiting on work_
  std::atomic<std::size_t> queued_{0};  // tasks_.size(), for readers that look without the lock
  // Folders and entries read and not yet taken: raised by readers under the
  // lock, lowered by the walk without it.
  std::atomic<std::size_t> ready_{0}, readyEntries_{0};
  Figures figures_;  // peaks and helped under the lock, the rest the walk's own
  std::atomic<bool> stop_{false};
  std::unique_ptr<Scratch> walkScratch_;
  // What the walk is done with: its own until a batch is full, then under
  // the lock for the readers.
  static constexpr std::size_t kRecycleBatch = 32;
  static constexpr std::size_t kKeptRecordBytes = 64 * 1024;  // larger listings are not kept
  std::vector<std::unique_ptr<FolderListing>> spentListings_, spareListings_;
  std::vector<HandlePtr> spentHandles_, handlesToClose_;
  std::vector<std::thread> threads_;
};

}  // namespace search
