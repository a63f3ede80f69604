#include "search/ReadAhead.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "base/SystemCalls.h"

namespace search {

namespace {

// How long the reader of a folder ran while the walk waited for it, from the
// processor time of the reader's thread. Asking for another thread's time
// is a system call that may take microseconds: it is asked only once the
// walk has waited takeOverAfter, and again each takeOverAfter after.
class ReaderWatch {
 public:
  enum Seen { kNotYet, kRuns, kHeldOff };
  ReaderWatch(clockid_t reader, const ReadRules& rules) : reader_(reader), rules_(rules) {}
  void Start() { since_ = std::chrono::steady_clock::now(); }
  bool Due() const { return std::chrono::steady_clock::now() - since_ >= rules_.takeOverAfter; }
  // Whether the reader was held off its core since the last look (see
  // ReaderHeldOff), kNotYet at the first look; looks again from now on.
  // Where the reader's time cannot be known, it is taken to run: the walk
  // waits for it as it did before it looked.
  Seen Look() {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds ran = Ran();
    Seen seen = kRuns;
    if (ran.count() >= 0 && ranBefore_.count() < 0)
      seen = kNotYet;
    else if (ran.count() >= 0)
      seen = ReaderHeldOff(now - since_, ran - ranBefore_, rules_) ? kHeldOff : kRuns;
    since_ = now;
    ranBefore_ = ran;
    return seen;
  }

 private:
  // -1 where the reader's time is not known (a folder the walk claimed).
  std::chrono::nanoseconds Ran() const {
    struct timespec t;
    if (reader_ == CLOCK_THREAD_CPUTIME_ID || clock_gettime(reader_, &t) != 0)
      return std::chrono::nanoseconds(-1);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

  const clockid_t reader_;
  const ReadRules& rules_;
  std::chrono::steady_clock::time_point since_;
  std::chrono::nanoseconds ranBefore_{-1};
};

std::atomic<std::size_t> endedSearches{0}, endedWaiting{0};

}  // namespace

ReadAhead::Ended ReadAhead::EndedSoFar() {
  return {endedSearches.load(std::memory_order_relaxed), endedWaiting.load(std::memory_order_relaxed)};
}

SharedHandle::~SharedHandle() {
  fsys::Sys().close(fd);
}

struct ReadAhead::Node {
  enum State : int { kUnread, kReading, kReady, kFailed, kWalk };

  std::string name;
  Node* parent = nullptr;  // valid while the node is not discarded
  std::size_t depth = 0;
  // The indices of the sub-folders leading here from the walk's first
  // folder: in pre-order, a folder comes before another exactly when its
  // path is the smaller.
  std::vector<std::uint32_t> path;
  // See the header: claimed with TryClaim, changed with SetState only.
  std::atomic<int> state{kUnread};
  // The processor time of the thread reading the folder, set by a reader
  // when it claims it.
  std::atomic<clockid_t> readerClock{CLOCK_THREAD_CPUTIME_ID};
  std::atomic<bool> waiter{false};  // the walk sleeps until state changes
  // Written by whoever read the folder before it is Ready, or by the walk.
  std::vector<NodePtr> children;
  std::atomic<std::size_t> unreadChildren{0};
  // Under the lock; holdsOpener mirrors opener for the walk.
  bool discarded = false;
  HandlePtr opener;  // for reading the sub-folders
  std::size_t openerSlot = 0;
  std::atomic<bool> holdsOpener{false};
  // Written before Ready, taken by the walk after.
  HandlePtr handle;
  std::unique_ptr<FolderListing> listing;
  std::size_t entries = 0;
};

struct ReadAhead::Scratch {
  Criteria criteria;
  std::uint64_t seen = 0;
  ListingScratch reading;
  ListingExaminer examiner;
  std::string subNames;
  std::unique_ptr<FolderListing> spare;  // a listing to fill next
  std::vector<LaterFetch> later;         // entries to fetch together
  std::vector<NodePtr> toFree;           // nodes the walk is done with, freed outside the lock
  long long deviceBytes = -1;            // of the thread, when last asked
  // The thread's processor time, for the walk to tell whether it runs.
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
};

struct ReadAhead::Outcome {
  bool ok = false;
  HandlePtr handle;
  std::unique_ptr<FolderListing> listing;
  std::size_t entries = 0;
  bool adopt = false;            // the sub-folders are to be read ahead
  bool fetchedTogether = false;  // on a local disk, with the other readers and the walk
  std::vector<NodePtr> children;
};

ReadAhead::ReadAhead(const ReadPlan& plan, const CriteriaStore& criteria, const std::atomic<bool>& searching)
    : criteria_(criteria),
      searching_(searching),
      plan_(plan),
      mode_(plan.waitsByType, plan.rules),
      walkScratch_(std::make_unique<Scratch>()),
      fetch_(searching) {
  // The room is taken once, for the whole search: it sets how many handles
  // the search may hold.
  budget_.Raise(plan_.room);
  std::lock_guard<SpinningMutex> lock(mutex_);
  threads_.Start(Waits() ? plan_.shareReaders : plan_.readers, [this] { Reader(); });
}

ReadPlan ReadAhead::Plan(int rootFd, int readers, std::size_t walkHandles) {
  ReadPlan p;
  p.waitsByType = ReadingWaits(rootFd);
  if (readers < 0) {
    p.readers = p.waitsByType ? kWaitingReaders : DefaultReaders();
    p.shareReaders = kWaitingReaders;
  } else {
    p.readers = p.shareReaders = static_cast<unsigned>(readers);
  }
  p.walkHandles = walkHandles;
  p.room = p.readers > 0 ? FolderRoom(walkHandles) : kMaxFolders;
  p.offload = p.readers >= kOffloadingReaders || p.waitsByType;
  p.takeOver = p.passBusyLock = p.readers >= kOffloadingReaders;
  return p;
}

std::size_t ReadAhead::FolderRoom(std::size_t walkHandles) {
  // Besides the folders waiting: those read beyond them for the walk,
  // handles to close, openers, the batches being recycled, the walk's own, and
  // a reserve for the rest of the program.
  const std::size_t others =
      ReadBudget::kNeededNow + kMaxFolders + kMaxOpeners + Recycler::kMaxSpent + walkHandles + 256;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return kMaxFolders;
  const rlim_t want = others + kRoomFolders;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want &&
      (rl.rlim_max == RLIM_INFINITY || rl.rlim_cur < rl.rlim_max)) {
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return kRoomFolders;
  if (rl.rlim_cur < others + kMaxFolders) return kMaxFolders;
  return std::min<std::size_t>(kRoomFolders, rl.rlim_cur - others);
}

void ReadAhead::SetState(Node& n, int state) {
  // Sequentially consistent with the walk's raising of waiter before it
  // sleeps: either it sees the new state, or this sees it waiting.
  n.state.store(state);
  if (n.waiter.load()) n.state.notify_all();
}

bool ReadAhead::TryClaim(Node& n, int to) {
  int s = Node::kUnread;
  return n.state.compare_exchange_strong(s, to, std::memory_order_acq_rel);
}

void ReadAhead::Observe(const ReadSample& sample) {
  if (!mode_.Observe(sample)) return;
  const bool share = Waits();
  if (share && !stop_.load(std::memory_order_relaxed))
    threads_.GrowTo(plan_.shareReaders, [this] { Reader(); });
  // Readers asleep look at the new mode: readers beyond what it wants end.
  if (threads_.AnySleeping()) threads_.WakeAll();
}

bool ReadAhead::Surplus() const {
  return threads_.size() > (Waits() ? plan_.shareReaders : plan_.readers);
}

ReadAhead::~ReadAhead() {
  endedSearches.fetch_add(1, std::memory_order_relaxed);
  if (Waits()) endedWaiting.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  fetch_.Stop();
  // Readers are added only under the lock and before the stop.
  threads_.Join();
  // Nothing runs any more: what is still held goes with the nodes.
  std::vector<HandlePtr> toDrop;
  openers_.Clear(toDrop);
  order_.clear();
  filledRoom_.reset();
}

ReadAhead::NodePtr ReadAhead::Detached(std::size_t depth) {
  auto n = std::make_shared<Node>();
  n->state.store(Node::kWalk, std::memory_order_relaxed);
  n->depth = depth;
  return n;
}

void ReadAhead::Claimed(Node& parent, std::vector<HandlePtr>& toDrop) {
  if (parent.unreadChildren.fetch_sub(1, std::memory_order_acq_rel) == 1) openers_.Drop(parent, toDrop);
}

std::vector<ReadAhead::NodePtr> ReadAhead::MakeChildren(Node& n, const std::string& subNames) {
  std::vector<NodePtr> children;
  for (std::size_t pos = 0; pos < subNames.size();) {
    const std::size_t end = subNames.find('\0', pos);
    auto child = std::make_shared<Node>();
    child->name.assign(subNames, pos, end - pos);
    child->parent = &n;
    child->depth = n.depth + 1;
    child->path.reserve(n.path.size() + 1);
    child->path = n.path;
    child->path.push_back(static_cast<std::uint32_t>(children.size()));
    children.push_back(std::move(child));
    pos = end + 1;
  }
  return children;
}

void ReadAhead::AdoptChildren(const NodePtr& node, std::vector<NodePtr>&& children, HandlePtr opener,
                              std::vector<HandlePtr>& toDrop) {
  Node& n = *node;
  n.children = std::move(children);
  const std::size_t count = n.children.size();
  n.unreadChildren.store(count, std::memory_order_relaxed);
  if (!opener || count == 0) return;
  if (!openers_.Admit(n, std::move(opener), toDrop)) return;  // left to the walk
  order_.Push(node);
  if (threads_.AnySleeping()) {
    // Readers that wait do not look again before they sleep: wake one for
    // each folder to read.
    // Where they wait for room, these may be read beyond it (NextTask).
    const bool many = Waits() || !budget_.HasRoom();
    const std::size_t wake = many ? std::min(count, threads_.sleeping()) : 1;
    for (std::size_t i = 0; i < wake; ++i) threads_.WakeOne();
  }
}

void ReadAhead::Discard(Node& n, std::vector<HandlePtr>& toDrop) {
  for (NodePtr& c : n.children) {
    c->discarded = true;
    if (c->state.load(std::memory_order_acquire) == Node::kReady) {
      budget_.Give(c->entries);
      toDrop.push_back(std::move(c->handle));
      c->listing.reset();
      SetState(*c, Node::kFailed);
    }
    openers_.Drop(*c, toDrop);
    Discard(*c, toDrop);
  }
  n.children.clear();
  n.unreadChildren.store(0, std::memory_order_relaxed);
  openers_.Drop(n, toDrop);
}

ReadAhead::Taken ReadAhead::Take(const NodePtr& parent, std::size_t index, std::string_view name,
                                 std::size_t depth, int parentFd) {
  Taken t;
  if (!parent || index >= parent->children.size() || parent->children[index]->name != name) {
    t.node = Detached(depth);
    if (parent) {
      t.node->path = parent->path;
      t.node->path.push_back(static_cast<std::uint32_t>(index));
    }
    return t;
  }
  NodePtr n = parent->children[index];
  bool missed = false;
  if (Waits() && TryClaim(*n, Node::kReading)) {
    // No reader has got to it, and reading waits: the walk reads it here as a
    // reader would, so that its sizes and times are fetched together and its
    // sub-folders are read ahead at once.
    ReadAsReader(*parent, n, parentFd);
    missed = true;
  } else if (TryClaim(*n, Node::kWalk)) {
    // No reader has got to it: the walk reads it itself.
    ++figures_.missed;
    if (parent->unreadChildren.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::vector<HandlePtr> toDrop;
      std::lock_guard<SpinningMutex> lock(mutex_);
      openers_.Drop(*parent, toDrop);
    }
    t.node = std::move(n);
    return t;
  }
  int s = n->state.load(std::memory_order_acquire);
  if (s == Node::kReading) {
    ++figures_.waited;
    s = WaitForReader(*n);
  }
  if (s != Node::kReady || missed) ++figures_.missed;
  TakeListing(*n, s, t);
  t.node = std::move(n);
  return t;
}

void ReadAhead::ReadAsReader(Node& parent, const NodePtr& n, int parentFd) {
  std::vector<HandlePtr> toDrop;
  if (parent.unreadChildren.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard<SpinningMutex> lock(mutex_);
    openers_.Drop(parent, toDrop);
  }
  budget_.Claim();
  Outcome o = ReadFolder(*n, parentFd, *walkScratch_);
  std::lock_guard<SpinningMutex> lock(mutex_);
  Publish(n, std::move(o), toDrop);
}

void ReadAhead::TakeListing(Node& n, int state, Taken& t) {
  if (state == Node::kReady) {
    ++figures_.taken;
    t.handle = std::move(n.handle);
    t.listing = std::move(n.listing);
    if (budget_.Take(n.entries)) Wake();
  }
  SetState(n, Node::kWalk);
}

int ReadAhead::WaitForReader(Node& n) {
  // Spin a little, then read ahead meanwhile, then sleep. On a local disk
  // (ReadPlan::takeOver), the walk reads the folder itself once it sees its
  // reader held off its core: it looks every takeOverAfter while it reads
  // ahead, and sleeps only once it has seen the reader run.
  unsigned busy = 0;
  ReaderWatch watch(n.readerClock.load(std::memory_order_relaxed), plan_.rules);
  ReaderWatch::Seen seen = ReaderWatch::kNotYet;
  const auto takenOver = [&] {
    seen = watch.Look();
    return seen == ReaderWatch::kHeldOff && TakeOver(n);
  };
  for (unsigned round = 0;; ++round) {
    const int s = n.state.load(std::memory_order_acquire);
    if (s != Node::kReading) return s;
    if (round < 64) {
      Pause();
      continue;
    }
    if (round == 64) watch.Start();
    if (!Waits()) {
      if (plan_.takeOver && watch.Due() && takenOver()) return Node::kWalk;
      // Most likely the folder waited for.
      if (fetch_.Join()) continue;
      // While readers hold the lock, the walk looks at the folder again
      // rather than sleep on the lock: asleep, it would wake up long after
      // the folder is ready, then read another one first. Only when the
      // lock stays busy does it wait for it.
      const Helped h = Help(!plan_.passBusyLock || busy >= kBusyLooks);
      if (h == Helped::kRead) continue;
      if (h == Helped::kBusy) {
        ++busy;
        for (int i = 0; i < 16; ++i) Pause();
        continue;
      }
      if (SpinUntil([&] { return n.state.load(std::memory_order_acquire) != Node::kReading; })) continue;
      if (plan_.takeOver) {
        if (takenOver()) return Node::kWalk;
        if (seen == ReaderWatch::kNotYet) continue;  // not to sleep before the reader is seen to run
      }
    }
    // Where reading waits, readers are many and reading a folder here
    // would only delay this one.
    n.waiter.store(true);
    n.state.wait(Node::kReading, std::memory_order_acquire);
  }
}

bool ReadAhead::TakeOver(Node& n) {
  // Under the lock, as the reader's Publish: either the reader has handed
  // the folder over, or it finds it the walk's and drops what it read.
  std::lock_guard<SpinningMutex> lock(mutex_);
  if (n.state.load(std::memory_order_relaxed) != Node::kReading) return false;
  SetState(n, Node::kWalk);
  ++figures_.takenOver;
  return true;
}

void ReadAhead::Wake() {
  std::lock_guard<SpinningMutex> lock(mutex_);
  if (threads_.AnySleeping()) threads_.WakeAll();
}

bool ReadAhead::HasChildren(const NodePtr& node) const {
  return !node->children.empty();
}

void ReadAhead::Register(const NodePtr& node, const std::string& subNames, HandlePtr handle) {
  if (plan_.readers == 0 || subNames.empty()) return;
  std::vector<NodePtr> children = MakeChildren(*node, subNames);
  std::vector<HandlePtr> toDrop;
  std::lock_guard<SpinningMutex> lock(mutex_);
  AdoptChildren(node, std::move(children), std::move(handle), toDrop);
}

void ReadAhead::Release(const NodePtr& node) {
  if (!node) return;
  if (!node->holdsOpener.load(std::memory_order_acquire)) {
    // Every sub-folder taken by the walk and done with (the walk leaves a
    // folder only after its sub-folders), none being read: nothing below
    // is held, and readers pass over nodes that are not Unread without
    // looking further.
    bool consumed = true;
    for (const NodePtr& c : node->children) {
      if (c->state.load(std::memory_order_acquire) != Node::kWalk) {
        consumed = false;
        break;
      }
    }
    if (consumed) {
      Spend(node->children);
      return;
    }
  }
  std::vector<HandlePtr> toDrop;
  bool freed = false;
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    const bool full = !budget_.HasRoom();
    Discard(*node, toDrop);
    freed = full && budget_.HasRoom() && threads_.AnySleeping();
  }
  if (freed) threads_.WakeAll();
}

void ReadAhead::Recycle(std::unique_ptr<FolderListing> listing) {
  if (recycler_.Add(std::move(listing))) FlushRecycled();
}

void ReadAhead::Recycle(HandlePtr handle) {
  if (recycler_.Add(std::move(handle))) FlushRecycled();
}

void ReadAhead::FlushRecycled() {
  {
    // While readers hold the lock, the batch waits for the next look, up to
    // a few batches: the walk is not to sleep on the lock for it.
    std::unique_lock<SpinningMutex> lock(mutex_, std::defer_lock);
    if (!plan_.passBusyLock || recycler_.Overdue()) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return;
    }
    recycler_.HandOver();
    if (nodesToFree_.empty()) {
      nodesToFree_.swap(spentNodes_);
    } else if (nodesToFree_.size() < kMaxSpentNodes) {
      for (NodePtr& n : spentNodes_) nodesToFree_.push_back(std::move(n));
    }
  }
  recycler_.DropSpent();
  spentNodes_.clear();  // what the readers did not take is freed here
}

ReadAhead::Figures ReadAhead::figures() {
  std::lock_guard<SpinningMutex> lock(mutex_);
  Figures f = figures_;
  f.readers = threads_.size();
  f.waits = Waits();
  f.modeChanges = mode_.changes();
  f.fanned = fetch_.fetched();
  return f;
}

void ReadAhead::Spend(std::vector<NodePtr>& nodes) {
  // Freeing them (a few blocks each) is left to the readers: they go with
  // the next batch recycled, unless so many wait that the readers are not
  // taking any.
  if (!plan_.offload || spentNodes_.size() + nodes.size() > kMaxSpentNodes) {
    nodes.clear();
    return;
  }
  for (NodePtr& n : nodes) spentNodes_.push_back(std::move(n));
  nodes.clear();
}

ReadAhead::NodePtr ReadAhead::NextTask(HandlePtr& opener, std::vector<HandlePtr>& toDrop, Scratch& scratch) {
  // Closing handles and freeing nodes is the readers' work where they take
  // work off the walk (ReadPlan::offload), not the walk's when it helps; a
  // lone reader has the walk waiting for it already.
  const bool walk = &scratch == walkScratch_.get();
  if (!walk || !plan_.offload) recycler_.TakeHandlesToClose(toDrop);
  if (scratch.toFree.empty() && !walk) scratch.toFree.swap(nodesToFree_);
  if (!scratch.spare) scratch.spare = recycler_.TakeSpare();
  while (!order_.empty() && searching_.load(std::memory_order_relaxed) &&
         !stop_.load(std::memory_order_relaxed)) {
    // The room may be full of folders far ahead when a reader that was slow
    // on a folder publishes its sub-folders: the others have read past it
    // meanwhile. The walk needs those before any folder holding room, so
    // they are read beyond it (up to a quarter of it more), as long as they
    // come before the folder that filled the room. Without that, the walk
    // read all of that folder's tree itself while the readers slept (a
    // keyword search then took 0.3-0.6 s instead of 0.22 s; with 64 more,
    // still 0.38 s at times).
    const bool room = budget_.HasRoom();
    if (!room && (!filledRoom_ || !budget_.HasRoomForNeeded())) break;
    // The sub-folders of a folder that gave up its handle (discarded, or
    // kMaxOpeners deeper folders hold one) are left to the walk, unclaimed.
    NodePtr n = order_.Pop([](const Node& parent) { return parent.opener != nullptr; },
                           room ? nullptr : &filledRoom_->path);
    if (!n) break;
    // Claim it first: the walk may have got there before.
    n->readerClock.store(scratch.clock, std::memory_order_relaxed);
    if (!TryClaim(*n, Node::kReading)) continue;
    // A folder is discarded only with its parent, whose handle goes then.
    opener = n->parent->opener;
    Claimed(*n->parent, toDrop);
    budget_.Claim();
    if (room && !budget_.HasRoom()) filledRoom_ = n;
    return n;
  }
  return {};
}

ReadAhead::Outcome ReadAhead::ReadFolder(Node& n, int openerFd, Scratch& scratch) {
  // Read the folder as the walk would, keeping everything it would learn.
  Outcome o;
  criteria_.Refresh(scratch.criteria, scratch.seen);
  const Criteria& c = scratch.criteria;
  fsys::SystemCalls& sys = fsys::Sys();
  const int fd = fsys::OpenSubFolder(sys, openerFd, n.name.c_str());
  if (fd < 0) return o;
  o.handle = std::make_shared<Handle>(fd);
  std::unique_ptr<FolderListing> listing = std::move(scratch.spare);
  if (!listing) listing = std::make_unique<FolderListing>();
  // Where reading waits because the file system is a network or FUSE one,
  // every request is a round trip: the sizes and times are fetched together
  // once the whole folder is read. Where it waits for a local device, and
  // on a local disk, only those of a large folder are (the others one by
  // one, as they would be while reading): asking for one entry's inode
  // brings its neighbours' into the cache too, so the reader asking in the
  // folder's order does as well as many threads, which would only wait on
  // one another's reads (a size-class search on a cold disk took 4.3 s so,
  // 2.5 s without). A folder fetched together is put in name order while
  // the others fetch.
  const bool waits = Waits();
  const bool later = waits || c.keyword.empty();
  const std::size_t together = waits && plan_.waitsByType ? 2 : kFetchTogether;
  o.ok = ListFolder(sys, fd, c, scratch.reading, kMaxEntries, stop_, *listing, scratch.subNames, o.entries,
                    later ? &scratch.later : nullptr, together);
  if (!o.ok) {
    scratch.spare = std::move(listing);
    return o;
  }
  if (later && !scratch.later.empty()) {
    if (scratch.later.size() >= together) {
      FetchTogether(fd, *listing, scratch.later, waits, scratch.reading);
      scratch.reading.Reorder(*listing);
      o.fetchedTogether = !waits;
    } else {
      for (const LaterFetch& l : scratch.later) FetchLater(sys, fd, l, *listing);
    }
  }
  // The walk only hands on what passes, while its criteria are these.
  if (plan_.offload) scratch.examiner.Mark(sys, fd, c, scratch.seen, waits, *listing, scratch.reading);
  o.listing = std::move(listing);
  o.adopt = c.subFolders && !scratch.subNames.empty();
  if (o.adopt) o.children = MakeChildren(n, scratch.subNames);
  return o;
}

void ReadAhead::FetchTogether(int fd, FolderListing& listing, const std::vector<LaterFetch>& later,
                              bool withThreads, ListingScratch& rank) {
  const auto listed = [&] {
    // Readers asleep for want of room would sleep through it: the walk is
    // about to wait for this folder, and frees no room meanwhile.
    if (withThreads) return;
    std::lock_guard<SpinningMutex> lock(mutex_);
    if (threads_.AnySleeping()) threads_.WakeAll();
  };
  // The names alone are ranked while the others fill in the entries.
  fetch_.Fetch(fd, listing, later, withThreads, listed, [&] { rank.Rank(listing); });
}

void ReadAhead::Publish(const NodePtr& n, Outcome&& o, std::vector<HandlePtr>& toDrop) {
  // A folder the walk read itself meanwhile (TakeOver) is the walk's: what
  // the reader read is dropped as for a failed read, its state left alone.
  const bool takenOver = n->state.load(std::memory_order_relaxed) != Node::kReading;
  if (takenOver || n->discarded || stop_.load(std::memory_order_relaxed) || !o.ok) {
    if (o.handle) toDrop.push_back(std::move(o.handle));
    budget_.Give(0);
    if (!takenOver) SetState(*n, Node::kFailed);
    return;
  }
  n->listing = std::move(o.listing);
  n->entries = o.entries;
  const std::size_t entries = budget_.Hold(o.entries);
  figures_.peakFolders = std::max(figures_.peakFolders, budget_.folders());
  figures_.peakEntries = std::max(figures_.peakEntries, entries);
  if (o.adopt) AdoptChildren(n, std::move(o.children), o.handle, toDrop);
  n->handle = std::move(o.handle);
  SetState(*n, Node::kReady);
}

ReadAhead::Helped ReadAhead::Help(bool mayWait) {
  HandlePtr opener;
  std::vector<HandlePtr> toDrop;
  NodePtr n;
  {
    std::unique_lock<SpinningMutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (!mayWait) return Helped::kBusy;
      lock.lock();
    }
    n = NextTask(opener, toDrop, *walkScratch_);
    if (!n) return Helped::kNothing;
    ++figures_.helped;
  }
  toDrop.clear();
  Outcome o = ReadFolder(*n, opener->fd, *walkScratch_);
  opener.reset();
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    Publish(n, std::move(o), toDrop);
  }
  return Helped::kRead;
}

void ReadAhead::Reader() {
  // Named so that a profile tells them from the walk.
  pthread_setname_np(pthread_self(), "read-ahead");
  AskForShortTurns();
  Scratch scratch;
  scratch.deviceBytes = fsys::Sys().threadDeviceReadBytes();
  if (pthread_getcpuclockid(pthread_self(), &scratch.clock) != 0) scratch.clock = CLOCK_THREAD_CPUTIME_ID;
  std::vector<HandlePtr> toDrop;
  std::unique_lock<SpinningMutex> lock(mutex_);
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    if (Surplus() && threads_.Retire()) return;
    if (!Waits() && fetch_.AnyOpen()) {
      // A large folder being fetched together comes before any folder still
      // to read: the walk needs it first.
      lock.unlock();
      const bool helped = fetch_.Join();
      lock.lock();
      if (helped) continue;
    }
    HandlePtr opener;
    NodePtr n = NextTask(opener, toDrop, scratch);
    if (n) {
      ReadOne(lock, n, std::move(opener), scratch, toDrop);
    } else if (!toDrop.empty() || !scratch.toFree.empty()) {
      lock.unlock();
      toDrop.clear();  // handles are closed outside the lock
      scratch.toFree.clear();
      lock.lock();
    } else if (searching_.load(std::memory_order_relaxed) && !Waits()) {
      // Nothing to read, or no room. Both come soon while the walk goes fast,
      // so look again for a moment before sleeping, since waking up again
      // takes longer.
      lock.unlock();
      const bool more = SpinUntil([&] {
        return stop_.load(std::memory_order_relaxed) || fetch_.AnyOpen() ||
               (budget_.HasRoom() && order_.AnyWaiting());
      });
      lock.lock();
      if (!more) threads_.Sleep(lock);
    } else {
      threads_.Sleep(lock);
    }
  }
}

void ReadAhead::ReadOne(std::unique_lock<SpinningMutex>& lock, const NodePtr& n, HandlePtr opener,
                        Scratch& scratch, std::vector<HandlePtr>& toDrop) {
  lock.unlock();
  toDrop.clear();  // handles are closed outside the lock
  scratch.toFree.clear();
  // How long the read took, and whether the thread had bytes read from a
  // device meanwhile, asked only after a long read.
  const auto start = std::chrono::steady_clock::now();
  Outcome o = ReadFolder(*n, opener->fd, scratch);
  ReadSample sample;
  sample.took = std::chrono::steady_clock::now() - start;
  opener.reset();
  // (The mode may also be fixed by now: asking then costs a little and
  // decides nothing.)
  if (!plan_.waitsByType && sample.took >= plan_.rules.waitedRead) {
    const long long now = fsys::Sys().threadDeviceReadBytes();
    if (now >= 0 && scratch.deviceBytes >= 0) sample.deviceBytes = now - scratch.deviceBytes;
    scratch.deviceBytes = now;
  }
  lock.lock();
  Observe(sample);
  Publish(n, std::move(o), toDrop);
  if (toDrop.empty()) return;
  lock.unlock();
  toDrop.clear();
  lock.lock();
}

}  // namespace search
