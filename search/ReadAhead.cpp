#include "search/ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/SystemCalls.h"
#include "search/EntryFilter.h"

namespace search {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

SpinningMutex::SpinningMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

SpinningMutex::~SpinningMutex() {
  pthread_mutex_destroy(&mutex_);
}
void SpinningMutex::lock() {
  pthread_mutex_lock(&mutex_);
}
void SpinningMutex::unlock() {
  pthread_mutex_unlock(&mutex_);
}

unsigned DefaultReaders() {
  unsigned cores = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return std::min(cores - 1, 8u);
}

ReadAhead::Handle::~Handle() {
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
  // Unread -> Reading -> Ready or Failed -> Walk, or Unread -> Walk when the
  // walk gets there first. Whoever moves it off Unread has claimed the
  // folder; readers change it under the lock, the walk without.
  std::atomic<int> state{kUnread};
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
  fsys::RecordReader reader{kBufferSize};
  std::string subNames;
  std::unique_ptr<FolderListing> spare;  // a listing to fill next
};

struct ReadAhead::Outcome {
  bool ok = false;
  HandlePtr handle;
  std::unique_ptr<FolderListing> listing;
  std::size_t entries = 0;
  bool adopt = false;  // the sub-folders are to be read ahead
  std::vector<NodePtr> children;
};

namespace {

// A short pause while spinning on another thread's progress.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Looks at done() for up to kSpinTime, giving the processor away now and
// then (to a thread the one waited for may be); true once it holds.
constexpr auto kSpinTime = std::chrono::microseconds(200);
template <class Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if (i % 16 == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    } else {
      Pause();
    }
  }
}

}  // namespace

// Orders the heap of folders to read so that the first in pre-order is on
// top, whichever reader added it and when. The start of each path is in the
// heap itself, so that a comparison seldom looks at the nodes.
struct ReadAhead::Later {
  bool operator()(const Task& a, const Task& b) const {
    const std::size_t common = std::min<std::size_t>({a.depth, b.depth, Task::kHead});
    for (std::size_t i = 0; i < common; ++i)
      if (a.head[i] != b.head[i]) return a.head[i] > b.head[i];
    if (std::min(a.depth, b.depth) <= Task::kHead) return a.depth > b.depth;
    return a.node->path > b.node->path;
  }
};

ReadAhead::ReadAhead(unsigned readers, const CriteriaStore& criteria, const std::atomic<bool>& searching)
    : criteria_(criteria), searching_(searching), walkScratch_(std::make_unique<Scratch>()) {
  for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { Reader(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Nothing runs any more: what is still held goes with the nodes.
  std::vector<HandlePtr> toDrop;
  for (Node* n : openers_) {
    toDrop.push_back(std::move(n->opener));
    n->holdsOpener.store(false, std::memory_order_relaxed);
  }
  openers_.clear();
  tasks_.clear();
}

ReadAhead::NodePtr ReadAhead::Detached(std::size_t depth) {
  auto n = std::make_shared<Node>();
  n->state.store(Node::kWalk, std::memory_order_relaxed);
  n->depth = depth;
  return n;
}

bool ReadAhead::HasRoom() const {
  return ready_.load(std::memory_order_relaxed) < kMaxFolders &&
         readyEntries_.load(std::memory_order_relaxed) < kMaxEntries;
}

void ReadAhead::DropOpener(Node& n, std::vector<HandlePtr>& toDrop) {
  if (!n.opener) return;
  toDrop.push_back(std::move(n.opener));
  n.opener.reset();
  n.holdsOpener.store(false, std::memory_order_release);
  Node* last = openers_.back();
  openers_[n.openerSlot] = last;
  last->openerSlot = n.openerSlot;
  openers_.pop_back();
}

void ReadAhead::Claimed(Node& parent, std::vector<HandlePtr>& toDrop) {
  if (parent.unreadChildren.fetch_sub(1, std::memory_order_acq_rel) == 1) DropOpener(parent, toDrop);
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

void ReadAhead::AdoptChildren(Node& n, std::vector<NodePtr>&& children, HandlePtr opener,
                              std::vector<HandlePtr>& toDrop) {
  n.children = std::move(children);
  n.unreadChildren.store(n.children.size(), std::memory_order_relaxed);
  if (!opener || n.children.empty()) return;
  if (openers_.size() >= kMaxOpeners) {
    // Keep the deepest: the shallowest folder's sub-folders are needed last.
    auto shallowest = std::min_element(openers_.begin(), openers_.end(),
                                       [](const Node* a, const Node* b) { return a->depth < b->depth; });
    if ((*shallowest)->depth >= n.depth) return;  // left to the walk
    DropOpener(**shallowest, toDrop);
  }
  n.opener = std::move(opener);
  n.holdsOpener.store(true, std::memory_order_release);
  n.openerSlot = openers_.size();
  openers_.push_back(&n);
  for (const NodePtr& c : n.children) {
    Task& t = tasks_.emplace_back();
    t.depth = static_cast<std::uint32_t>(c->path.size());
    std::copy_n(c->path.begin(), std::min<std::size_t>(c->path.size(), Task::kHead), t.head);
    t.node = c;
    std::push_heap(tasks_.begin(), tasks_.end(), Later{});
  }
  queued_.store(tasks_.size(), std::memory_order_relaxed);
  if (sleeping_ > 0) work_.notify_one();
}

void ReadAhead::Discard(Node& n, std::vector<HandlePtr>& toDrop) {
  for (NodePtr& c : n.children) {
    c->discarded = true;
    if (c->state.load(std::memory_order_acquire) == Node::kReady) {
      ready_.fetch_sub(1, std::memory_order_relaxed);
      readyEntries_.fetch_sub(c->entries, std::memory_order_relaxed);
      toDrop.push_back(std::move(c->handle));
      c->listing.reset();
      c->state.store(Node::kFailed, std::memory_order_relaxed);
    }
    DropOpener(*c, toDrop);
    Discard(*c, toDrop);
  }
  n.children.clear();
  n.unreadChildren.store(0, std::memory_order_relaxed);
  DropOpener(n, toDrop);
}

ReadAhead::Taken ReadAhead::Take(const NodePtr& parent, std::size_t index, std::string_view name,
                                 std::size_t depth) {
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
  int s = n->state.load(std::memory_order_acquire);
  if (s == Node::kUnread && n->state.compare_exchange_strong(s, Node::kWalk, std::memory_order_acq_rel)) {
    // No reader has got to it: the walk reads it itself.
    ++figures_.missed;
    if (parent->unreadChildren.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::vector<HandlePtr> toDrop;
      std::lock_guard<SpinningMutex> lock(mutex_);
      DropOpener(*parent, toDrop);
    }
    t.node = std::move(n);
    return t;
  }
  if (s == Node::kReading) {
    // A reader is on it: spin a little, then read ahead meanwhile, then sleep.
    ++figures_.waited;
    for (unsigned round = 0;; ++round) {
      s = n->state.load(std::memory_order_acquire);
      if (s != Node::kReading) break;
      if (round < 64) {
        Pause();
      } else if (!Help() &&
                 !SpinUntil([&] { return n->state.load(std::memory_order_acquire) != Node::kReading; })) {
        n->waiter.store(true);
        n->state.wait(Node::kReading, std::memory_order_acquire);
      }
    }
  }
  if (s == Node::kReady) {
    ++figures_.taken;
    t.handle = std::move(n->handle);
    t.listing = std::move(n->listing);
    const std::size_t folders = ready_.fetch_sub(1, std::memory_order_relaxed);
    const std::size_t entries = readyEntries_.fetch_sub(n->entries, std::memory_order_relaxed);
    // Readers held back by the bound go on once half of it is free again,
    // not at every folder taken.
    if (folders == kMaxFolders / 2 + 1 ||
        (entries >= kMaxEntries / 2 && entries - n->entries < kMaxEntries / 2))
      Wake();
  } else {
    ++figures_.missed;
  }
  n->state.store(Node::kWalk, std::memory_order_relaxed);
  t.node = std::move(n);
  return t;
}

void ReadAhead::Wake() {
  std::lock_guard<SpinningMutex> lock(mutex_);
  if (sleeping_ > 0) work_.notify_all();
}

bool ReadAhead::HasChildren(const NodePtr& node) const {
  return !node->children.empty();
}

void ReadAhead::Register(const NodePtr& node, const std::string& subNames, HandlePtr handle) {
  if (threads_.empty() || subNames.empty()) return;
  std::vector<NodePtr> children = MakeChildren(*node, subNames);
  std::vector<HandlePtr> toDrop;
  std::lock_guard<SpinningMutex> lock(mutex_);
  AdoptChildren(*node, std::move(children), std::move(handle), toDrop);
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
      node->children.clear();
      return;
    }
  }
  std::vector<HandlePtr> toDrop;
  bool freed = false;
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    const bool full = !HasRoom();
    Discard(*node, toDrop);
    freed = full && HasRoom() && sleeping_ > 0;
  }
  if (freed) work_.notify_all();
}

void ReadAhead::Recycle(std::unique_ptr<FolderListing> listing) {
  if (listing->records.capacity() > kKeptRecordBytes) return;  // freed here
  spentListings_.push_back(std::move(listing));
  if (spentListings_.size() + spentHandles_.size() >= kRecycleBatch) FlushRecycled();
}

void ReadAhead::Recycle(HandlePtr handle) {
  spentHandles_.push_back(std::move(handle));
  if (spentListings_.size() + spentHandles_.size() >= kRecycleBatch) FlushRecycled();
}

void ReadAhead::FlushRecycled() {
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    for (auto& l : spentListings_) {
      if (spareListings_.size() >= kMaxFolders) break;
      spareListings_.push_back(std::move(l));
    }
    // While the readers sleep, handles to close wait for them up to a bound.
    for (auto& h : spentHandles_) {
      if (handlesToClose_.size() >= kMaxFolders) break;
      handlesToClose_.push_back(std::move(h));
    }
  }
  spentListings_.clear();  // what did not fit goes here
  spentHandles_.clear();
}

ReadAhead::Figures ReadAhead::figures() {
  std::lock_guard<SpinningMutex> lock(mutex_);
  return figures_;
}

ReadAhead::NodePtr ReadAhead::NextTask(HandlePtr& opener, std::vector<HandlePtr>& toDrop, Scratch& scratch) {
  if (!handlesToClose_.empty()) {
    for (HandlePtr& h : handlesToClose_) toDrop.push_back(std::move(h));
    handlesToClose_.clear();
  }
  if (!scratch.spare && !spareListings_.empty()) {
    scratch.spare = std::move(spareListings_.back());
    spareListings_.pop_back();
  }
  while (!tasks_.empty() && HasRoom() && searching_.load(std::memory_order_relaxed) &&
         !stop_.load(std::memory_order_relaxed)) {
    std::pop_heap(tasks_.begin(), tasks_.end(), Later{});
    NodePtr n = std::move(tasks_.back().node);
    tasks_.pop_back();
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    // Claim it first: a node the walk has claimed may have lost its parent.
    int s = Node::kUnread;
    if (!n->state.compare_exchange_strong(s, Node::kReading, std::memory_order_acq_rel)) continue;
    if (n->discarded) {
      n->state.store(Node::kFailed);
      continue;
    }
    opener = n->parent->opener;
    Claimed(*n->parent, toDrop);
    if (!opener) {
      // Its parent's handle was given up: left to the walk.
      n->state.store(Node::kFailed);
      continue;
    }
    // Its place in the bound is taken from now on.
    ready_.fetch_add(1, std::memory_order_relaxed);
    return n;
  }
  return {};
}

ReadAhead::Outcome ReadAhead::ReadFolder(Node& n, const Handle& opener, Scratch& scratch) {
  // Read the folder as the walk would, keeping everything it would learn.
  Outcome o;
  criteria_.Refresh(scratch.criteria, scratch.seen);
  const Criteria& c = scratch.criteria;
  const bool fetch = EntryFilter::NeedsSizeOrTime(c);
  fsys::SystemCalls& sys = fsys::Sys();
  std::string& subNames = scratch.subNames;
  subNames.clear();
  const int fd = fsys::OpenSubFolder(sys, opener.fd, n.name.c_str());
  if (fd < 0) return o;
  o.handle = std::make_shared<Handle>(fd);
  std::unique_ptr<FolderListing> listing = std::move(scratch.spare);
  if (listing) {
    listing->records.clear();
    listing->entries.clear();
  } else {
    listing = std::make_unique<FolderListing>();
  }
  std::vector<char>& records = listing->records;
  std::vector<ListedEntry>& info = listing->entries;
  std::size_t entries = 0, record = 0;
  // The ListedEntry of the record being looked at; made only when there is
  // something to say about one.
  auto entry = [&]() -> ListedEntry& {
    if (info.size() <= record) info.resize(record + 1);
    return info[record];
  };
  for (bool first = true;; first = false) {
    if (stop_.load(std::memory_order_relaxed)) {
      o.ok = false;
      break;
    }
    const ssize_t got = scratch.reader.Fill(sys, fd);
    if (got < 0) {
      o.ok = !first;  // the walk ends a folder at a read that fails after the first
      break;
    }
    o.ok = true;
    if (got == 0) break;
    fsys::RecordCursor cursor = scratch.reader.records();
    for (const struct dirent64* d; (d = cursor.Next()); ++record) {
      const char* name = d->d_name;
      if (fsys::IsDots(name)) continue;
      ++entries;
      bool folder = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) {
        const fsys::TypeProbe p = fsys::ProbeType(sys, fd, name);
        ListedEntry& e = entry();
        e.flags |= ListedEntry::kTyped;
        folder = p.folder;
        if (p.folder) e.flags |= ListedEntry::kFolder;
        if (p.fetched) {
          e.flags |= ListedEntry::kFetched;
          e.st = p.st;
        }
      } else if (fetch && EntryFilter::PassesGates(c, fsys::AttributesOf(name, folder))) {
        fsys::SizeAndTime st;
        if (fsys::FetchSizeAndTime(sys, fd, name, folder, st)) {
          ListedEntry& e = entry();
          e.flags |= ListedEntry::kFetched;
          e.st = st;
        }
      }
      if (folder) subNames.append(name, std::strlen(name) + 1);
    }
    records.insert(records.end(), scratch.reader.data(), scratch.reader.data() + got);
    if (entries > kMaxEntries) {  // too large to hold: left to the walk
      o.ok = false;
      break;
    }
  }
  if (!o.ok) {
    scratch.spare = std::move(listing);
    return o;
  }
  if (!info.empty()) info.resize(record);
  o.listing = std::move(listing);
  o.entries = entries;
  o.adopt = c.subFolders && !subNames.empty();
  if (o.adopt) o.children = MakeChildren(n, subNames);
  return o;
}

void ReadAhead::Publish(const NodePtr& n, Outcome&& o, std::vector<HandlePtr>& toDrop) {
  if (n->discarded || stop_.load(std::memory_order_relaxed) || !o.ok) {
    if (o.handle) toDrop.push_back(std::move(o.handle));
    ready_.fetch_sub(1, std::memory_order_relaxed);
    n->state.store(Node::kFailed);
    return;
  }
  n->listing = std::move(o.listing);
  n->entries = o.entries;
  const std::size_t entries = readyEntries_.fetch_add(o.entries, std::memory_order_relaxed) + o.entries;
  figures_.peakFolders = std::max(figures_.peakFolders, ready_.load(std::memory_order_relaxed));
  figures_.peakEntries = std::max(figures_.peakEntries, entries);
  if (o.adopt) AdoptChildren(*n, std::move(o.children), o.handle, toDrop);
  n->handle = std::move(o.handle);
  n->state.store(Node::kReady);
}

bool ReadAhead::Help() {
  HandlePtr opener;
  std::vector<HandlePtr> toDrop;
  NodePtr n;
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    n = NextTask(opener, toDrop, *walkScratch_);
    if (!n) return false;
    ++figures_.helped;
  }
  toDrop.clear();
  Outcome o = ReadFolder(*n, *opener, *walkScratch_);
  opener.reset();
  {
    std::lock_guard<SpinningMutex> lock(mutex_);
    Publish(n, std::move(o), toDrop);
  }
  return true;
}

void ReadAhead::Reader() {
  // Named so that a profile tells them from the walk.
  pthread_setname_np(pthread_self(), "read-ahead");
  Scratch scratch;
  std::vector<HandlePtr> toDrop;
  std::unique_lock<SpinningMutex> lock(mutex_);
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    HandlePtr opener;
    NodePtr n = NextTask(opener, toDrop, scratch);
    if (!toDrop.empty() && !n) {
      lock.unlock();
      toDrop.clear();  // handles are closed outside the lock
      lock.lock();
      continue;
    }
    if (!n) {
      // Nothing to read, or no room. Both come soon while the walk goes fast,
      // so look again for a moment before sleeping, since waking up again
      // takes longer.
      if (searching_.load(std::memory_order_relaxed)) {
        lock.unlock();
        const bool more = SpinUntil([&] {
          return stop_.load(std::memory_order_relaxed) ||
                 (HasRoom() && queued_.load(std::memory_order_relaxed) > 0);
        });
        lock.lock();
        if (more) continue;
      }
      // Wait to be woken. While the run flag is clear nothing is read, and a
      // stop of the walk is seen within a few ms.
      ++sleeping_;
      work_.wait_for(lock, std::chrono::milliseconds(20));
      --sleeping_;
      continue;
    }
    lock.unlock();
    toDrop.clear();  // handles are closed outside the lock
    Outcome o = ReadFolder(*n, *opener, scratch);
    opener.reset();
    lock.lock();
    Publish(n, std::move(o), toDrop);
    if (toDrop.empty() && !n->waiter.load()) continue;
    lock.unlock();
    if (n->waiter.load()) n->state.notify_all();
    toDrop.clear();
    lock.lock();
  }
}

}  // namespace search
