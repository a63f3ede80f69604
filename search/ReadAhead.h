// Read-ahead for the folder walk: a few reader threads read the folders the
// walk will enter next, while the walk goes on examining entries one by one
// in pre-order. The readers decide nothing: they hand over a folder's
// listing as the walk would make it (search/FolderListing.h: the getdents64
// records, the entries in name order, sorted on the reader's thread), with
// the type of entries the file system did not type and, when the
// criteria need them, each entry's size and time, together with the handle
// the folder was read through, and (with ReadPlan::offload) each entry
// tested under the criteria the reader read with (search/ListingMarks.h),
// which the walk goes by only while its own criteria are the same. The walk takes a listing when it enters
// that folder, and reads the folder itself when the listing is not there (never read, or the read failed for
// whatever reason). When a reader is in the middle of it, the walk does not sit idle: it reads the next
// folder no one has taken yet, as a reader would, and looks again.
//
// Which folders: the folders below the ones the walk has read, in the order
// the walk will enter them. Each folder read (by a reader or by the walk)
// adds its sub-folders, as one run, to the order of folders to read
// (search/ReadOrder.h), kept by their place in pre-order, so that readers
// always take the first folder in pre-order not yet read, whichever reader
// found it and when. Only folders whose
// sub-folders are walked add them (sub-folders included, in the criteria the
// reader or the walk reads), and reading stops while the run flag is clear.
//
// Bounds (search/ReadBudget.h): at most kRoomFolders folders (as far as the
// open-file limit allows: its soft limit is raised towards the hard one for
// that, see FolderRoom) are read or being read and waiting for the walk,
// and a reader starts on a folder only while fewer than kMaxEntries entries
// wait (a folder with more entries is left to the walk, so a reader holds at
// most kMaxEntries more); a quarter of that room more, while fewer than
// twice kMaxEntries entries wait, for folders the walk needs before those
// holding it (see NextTask). Readers open sub-folders through the handle the
// folder was read with, kept for that while its sub-folders are still to be
// read (for at most kMaxOpeners folders, the deepest kept). Handles and
// listings the walk is done with go back to the readers in batches.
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
// How it reads (search/ReadMode.h): as on a local disk, or, where reading
// waits (a network or FUSE file system, known from the file-system type, or
// folder reads seen to wait for the device), as on a share. Then the readers
// wait, they do not compute: the number of folders in flight sets the time,
// not the cores. The read-ahead keeps many readers (ReadPlan::shareReaders,
// kWaitingReaders for a search), which sleep rather than look again when
// idle; the walk waits for a folder being read instead of reading others
// itself, and reads a folder no reader has got to as a reader would. The
// size and time of a folder's entries, when the criteria need them, are
// then fetched by the pool of search/FetchPool.h and the reader together
// on a network or FUSE file system; where reading waits for a local device
// only a large folder's are (kFetchTogether, as on a local disk), since
// reading one inode brings its neighbours in. The listing handed over is
// the same either way. Every read of a reader
// is told to the mode, which may go back to reading as on a local disk; the
// readers beyond ReadPlan::readers then end.
//
// On a local disk a large folder whose sizes or times are asked for (at
// least kFetchTogether entries, where no keyword narrows the search) would
// keep one reader busy for milliseconds while the walk, which needs it next,
// waits: its entries are fetched together too, by the reader, the walk
// waiting for it and every reader, which join such a folder before they
// start on another (it comes before any of them in pre-order). No threads
// are added for it; readers asleep for want of room are woken.
//
// The folders' states: Unread -> Reading -> Ready or Failed -> Walk, or
// Unread -> Walk when the walk gets there first, or Reading -> Walk when the
// walk, on a local disk, finds the folder's reader held off its core (it ran
// for a quarter of the time the walk waited, or less; see ReaderHeldOff) and
// reads the folder itself (TakeOver): under the lock, as the reader's
// Publish, which then drops what it read. Whoever moves a folder off
// Unread has claimed it (TryClaim); every later change goes through
// SetState, which also wakes the walk when it sleeps on that folder, and the
// walk's wait looks at the state again whenever it wakes. So no change of a
// folder's state can leave the walk asleep, whichever thread makes it and
// whether or not it holds the lock.
//
// Memory, besides the listings within the bounds above (so at most
// (readers + 2) kMaxEntries entries): each reading thread keeps a buffer of
// kBufferSize bytes and one spare listing; a folder whose sizes or times
// are fetched after it is read (where reading waits, or with no keyword on
// a local disk) holds one LaterFetch per entry to fetch while it is read;
// with ReadPlan::offload, the nodes of folders the walk is done with wait
// for a reader to free them (at most kMaxSpentNodes, beyond which the walk
// frees them itself);
// at most ReadPlan::shareReaders readers (48 for a search where reading waits) and
// kFetchers fetching threads run, started as they are needed.
//
// Everything the walk is done with is released when it says so (Release);
// the destructor stops the readers, waits for them and closes what is left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "search/Criteria.h"
#include "search/FetchPool.h"
#include "search/FolderListing.h"
#include "search/ReadBudget.h"
#include "search/ReadMode.h"
#include "search/ReadOrder.h"
#include "search/ReaderThreads.h"

namespace search {

class ReadAhead {
 public:
  static constexpr std::size_t kMaxFolders = ReadBudget::kMaxFolders;
  static constexpr std::size_t kMaxEntries = ReadBudget::kMaxEntries;
  static constexpr std::size_t kMaxOpeners = search::kMaxOpeners;
  static constexpr std::size_t kRoomFolders = ReadBudget::kRoomFolders;
  // Readers for a search where reading waits.
  static constexpr unsigned kWaitingReaders = 48;
  // Readers from which on they take work off the walk (ReadPlan::offload).
  static constexpr unsigned kOffloadingReaders = 3;
  // Threads that fetch sizes and times together where reading waits.
  static constexpr unsigned kFetchers = FetchPool::kThreads;
  // On a local disk, folders with at least this many entries to fetch are
  // fetched together by the readers and the walk.
  static constexpr std::size_t kFetchTogether = 256;
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // The room for folders read ahead, for a walk that keeps up to
  // walkHandles handles of its own: kRoomFolders when the open-file
  // limit allows (the soft limit is raised towards the hard one for it),
  // less when it does not, never below kMaxFolders.
  static std::size_t FolderRoom(std::size_t walkHandles);
  // What a search whose first folder is rootFd decides once: readers is a
  // count of readers, or -1 for as many as this machine gives (where
  // reading waits, kWaitingReaders); the walk keeps up to walkHandles
  // handles of its own.
  static ReadPlan Plan(int rootFd, int readers, std::size_t walkHandles);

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

  ReadAhead(const ReadPlan& plan, const CriteriaStore& criteria, const std::atomic<bool>& searching);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The calls below are the walk's, all on its one thread.

  // A node for a folder the walk reads without a parent node (the root).
  NodePtr Detached(std::size_t depth);
  // The walk enters sub-folder `index` (named `name`) of parent, whose
  // handle is parentFd.
  Taken Take(const NodePtr& parent, std::size_t index, std::string_view name, std::size_t depth,
             int parentFd);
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
    std::size_t takenOver = 0;    // folders the walk read itself, their reader held off its core
    std::size_t readers = 0;      // reader threads at the end
    bool waits = false;           // reading waits at the end (known, or seen)
    unsigned modeChanges = 0;     // times the way of reading changed
    std::size_t fanned = 0;       // folders whose sizes and times were fetched together
  };
  Figures figures();

  // How the read-ahead of every search of this process so far ended: all of
  // them, and those that ended reading as on a share (for the benchmark).
  struct Ended {
    std::size_t searches = 0, waiting = 0;
  };
  static Ended EndedSoFar();

 private:
  struct Scratch;  // what one reading thread keeps between folders
  struct Outcome;  // one folder read

  // The one way a folder's state changes after its claim: sets it and wakes
  // the walk if it sleeps on it.
  static void SetState(Node& n, int state);
  // Moves n off Unread to `to`; false when someone else has claimed it.
  static bool TryClaim(Node& n, int to);

  // A reader's loop, and its one folder.
  void Reader();
  void ReadOne(std::unique_lock<SpinningMutex>& lock, const NodePtr& n, HandlePtr opener, Scratch& scratch,
               std::vector<HandlePtr>& toDrop);
  // Readers beyond what the mode wants end; with the lock held.
  bool Surplus() const;
  // Takes the first folder in pre-order that is still to read, when there is
  // room for it; with the lock held.
  NodePtr NextTask(HandlePtr& opener, std::vector<HandlePtr>& toDrop, Scratch& scratch);
  void FlushRecycled();
  // The walk is done with nodes: freed by the readers (see nodesToFree_).
  void Spend(std::vector<NodePtr>& nodes);
  Outcome ReadFolder(Node& n, int openerFd, Scratch& scratch);
  // Hands a folder read over to the walk (or drops it); with the lock held.
  void Publish(const NodePtr& n, Outcome&& o, std::vector<HandlePtr>& toDrop);
  // The walk reads n, which no reader has got to, as a reader would.
  void ReadAsReader(Node& parent, const NodePtr& n, int parentFd);
  // The walk takes what a reader left in n.
  void TakeListing(Node& n, int state, Taken& t);
  // The walk reads one folder ahead while the one it needs is being read.
  // Unless it may wait for the lock, it does not while readers hold it: the
  // folder it needs may be ready by the time it would have it.
  enum class Helped { kRead, kNothing, kBusy };
  Helped Help(bool mayWait);
  // The walk waits for the reader on n; the state it ends in.
  int WaitForReader(Node& n);
  // The walk reads n itself, its reader held off its core: true when n was
  // still being read (its reader's outcome is dropped then).
  bool TakeOver(Node& n);
  void Wake();
  // The nodes of n's sub-folders; without the lock.
  static std::vector<NodePtr> MakeChildren(Node& n, const std::string& subNames);
  // Gives n its sub-folders, to be read through opener; with the lock held.
  void AdoptChildren(const NodePtr& n, std::vector<NodePtr>&& children, HandlePtr opener,
                     std::vector<HandlePtr>& toDrop);
  void Discard(Node& n, std::vector<HandlePtr>& toDrop);
  void Claimed(Node& parent, std::vector<HandlePtr>& toDrop);
  // The mode reads as on a share; looked at without the lock too.
  bool Waits() const { return mode_.mode() == Reading::kShare; }
  // A reader's read told to the mode, and what follows when it changes;
  // with the lock held.
  void Observe(const ReadSample& sample);
  // Fetches a folder's sizes and times together: with the pool's threads
  // where reading waits, else with the readers and the walk; ranks the
  // listing by name meanwhile.
  void FetchTogether(int fd, FolderListing& listing, const std::vector<LaterFetch>& later, bool withThreads,
                     ListingScratch& rank);

  const CriteriaStore& criteria_;
  const std::atomic<bool>& searching_;
  const ReadPlan plan_;
  ReadMode mode_;  // changed under the lock, looked at without it too

  SpinningMutex mutex_;
  ReaderThreads threads_;
  ReadOrder<Node> order_;  // under the lock (AnyWaiting without it)
  Openers<Node> openers_;  // under the lock
  NodePtr filledRoom_;     // the folder whose claim last filled the room; under the lock
  ReadBudget budget_;
  Recycler recycler_;
  Figures figures_;  // peaks and helped under the lock, the rest the walk's own
  std::atomic<bool> stop_{false};
  std::unique_ptr<Scratch> walkScratch_;
  // Nodes the walk is done with: its own until a batch of listings and
  // handles is recycled, then (under the lock) for the next reader to free
  // off the walk's thread.
  static constexpr std::size_t kMaxSpentNodes = 16 * 1024;
  // Looks at a folder being read, finding the lock busy each time, before
  // the walk waits for the lock to help.
  static constexpr unsigned kBusyLooks = 64;
  std::vector<NodePtr> spentNodes_;
  std::vector<NodePtr> nodesToFree_;  // under the lock
  FetchPool fetch_;
};

}  // namespace search
