#include "search/ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/SystemCalls.h"

namespace search {
namespace {

constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kSelfFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::size_t kBufferSize = 64 * 1024;

// Orders the heap of folders to read so that the first in pre-order is on
// top, whichever reader added it and when.
struct Later {
  template <class P>
  bool operator()(const P& a, const P& b) const {
    return a->path > b->path;
  }
};

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the filter would ask an entry that passes the folder and hidden
// gates for its size or time under these criteria.
bool NeedsStatx(const Criteria& c) {
  switch (c.sizeMode) {
    case 1:
      return c.dateMode >= 2 && c.dateMode <= 5;
    case 2:
    case 3:
    case 4:
      return true;
    case 5:
      return c.sizeDirection == kAtLeast || c.sizeDirection == kAtMost;
    default:
      return false;
  }
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) fsys::Sys().close(fd);
}

}  // namespace

unsigned DefaultReaders() {
  unsigned cores = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return std::min(cores - 1, 8u);
}

void TakeStatx(const struct ::statx& st, bool folder, std::int64_t& size, fsys::FileTime& mtime) {
  size = 0;
  mtime = {};
  if (!folder && (st.stx_mask & STATX_SIZE)) size = static_cast<std::int64_t>(st.stx_size);
  if (st.stx_mask & STATX_MTIME)
    mtime = {st.stx_mtime.tv_sec, static_cast<std::int32_t>(st.stx_mtime.tv_nsec)};
}

struct ReadAhead::Handle {
  explicit Handle(int f) : fd(f) {}
  ~Handle() { fsys::Sys().close(fd); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd;
};

struct ReadAhead::Node {
  enum State { kUnread, kReading, kReady, kFailed, kWalk };
  std::string name;
  Node* parent = nullptr;  // valid while the node is not discarded
  std::size_t depth = 0;
  // The indices of the sub-folders leading here from the walk's first
  // folder: in pre-order, a folder comes before another exactly when its
  // path is the smaller.
  std::vector<std::uint32_t> path;
  State state = kUnread;
  bool discarded = false;
  std::vector<NodePtr> children;
  std::size_t unreadChildren = 0;
  std::shared_ptr<Handle> opener;  // for reading the sub-folders
  // While ready:
  int fd = -1;
  std::unique_ptr<FolderListing> listing;
  std::size_t entries = 0;
};

ReadAhead::ReadAhead(unsigned readers, const CriteriaStore& criteria, const std::atomic<bool>& searching)
    : criteria_(criteria), searching_(searching) {
  for (unsigned i = 0; i < readers; ++i) threads_.emplace_back([this] { Reader(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Nothing runs any more: close what is still held.
  std::vector<int> toClose;
  std::vector<std::shared_ptr<Handle>> toDrop;
  for (NodePtr& n : tasks_) {
    if (!n->discarded && n->state == Node::kReady) {
      toClose.push_back(n->fd);
      n->fd = -1;
    }
  }
  for (Node* n : openers_) toDrop.push_back(std::move(n->opener));
  openers_.clear();
  tasks_.clear();
  toDrop.clear();
  CloseAll(toClose);
}

ReadAhead::NodePtr ReadAhead::Detached(std::size_t depth) {
  auto n = std::make_shared<Node>();
  n->state = Node::kWalk;
  n->depth = depth;
  return n;
}

void ReadAhead::DropOpener(Node& n, std::vector<std::shared_ptr<Handle>>& toDrop) {
  if (!n.opener) return;
  toDrop.push_back(std::move(n.opener));
  n.opener.reset();
  openers_.erase(std::find(openers_.begin(), openers_.end(), &n));
}

void ReadAhead::Claimed(Node& parent, std::vector<std::shared_ptr<Handle>>& toDrop) {
  if (parent.unreadChildren > 0 && --parent.unreadChildren == 0) DropOpener(parent, toDrop);
}

void ReadAhead::AdoptChildren(Node& n, const std::string& subNames, int openerFd, std::vector<int>& toClose,
                              std::vector<std::shared_ptr<Handle>>& toDrop) {
  for (std::size_t pos = 0; pos < subNames.size();) {
    const std::size_t end = subNames.find('\0', pos);
    auto child = std::make_shared<Node>();
    child->name.assign(subNames, pos, end - pos);
    child->parent = &n;
    child->depth = n.depth + 1;
    child->path.reserve(n.path.size() + 1);
    child->path = n.path;
    child->path.push_back(static_cast<std::uint32_t>(n.children.size()));
    n.children.push_back(std::move(child));
    pos = end + 1;
  }
  n.unreadChildren = n.children.size();
  if (openerFd < 0) return;
  if (openers_.size() >= kMaxOpeners) {
    // Keep the deepest: the shallowest folder's sub-folders are needed last.
    auto shallowest = std::min_element(openers_.begin(), openers_.end(),
                                       [](const Node* a, const Node* b) { return a->depth < b->depth; });
    if ((*shallowest)->depth >= n.depth) {
      toClose.push_back(openerFd);
      return;
    }
    DropOpener(**shallowest, toDrop);
  }
  n.opener = std::make_shared<Handle>(openerFd);
  openers_.push_back(&n);
  for (const NodePtr& c : n.children) {
    tasks_.push_back(c);
    std::push_heap(tasks_.begin(), tasks_.end(), Later{});
  }
}

void ReadAhead::Discard(Node& n, std::vector<int>& toClose, std::vector<std::shared_ptr<Handle>>& toDrop) {
  for (NodePtr& c : n.children) {
    c->discarded = true;
    if (c->state == Node::kReady) {
      --ready_;
      readyEntries_ -= c->entries;
      toClose.push_back(c->fd);
      c->fd = -1;
      c->listing.reset();
    }
    DropOpener(*c, toDrop);
    Discard(*c, toClose, toDrop);
  }
  n.children.clear();
  n.unreadChildren = 0;
  DropOpener(n, toDrop);
}

ReadAhead::Taken ReadAhead::Take(const NodePtr& parent, std::size_t index, std::string_view name,
                                 std::size_t depth) {
  Taken t;
  std::vector<std::shared_ptr<Handle>> toDrop;
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!parent || index >= parent->children.size() || parent->children[index]->name != name) {
      lock.unlock();
      t.node = Detached(depth);
      if (parent) {
        t.node->path = parent->path;
        t.node->path.push_back(static_cast<std::uint32_t>(index));
      }
      return t;
    }
    NodePtr n = parent->children[index];
    if (n->state == Node::kReading) ++figures_.waited;
    done_.wait(lock, [&] { return n->state != Node::kReading; });
    if (n->state == Node::kReady) {
      --ready_;
      readyEntries_ -= n->entries;
      ++figures_.taken;
      t.fd = n->fd;
      n->fd = -1;
      t.listing = std::move(n->listing);
    } else {
      ++figures_.missed;
      if (n->state == Node::kUnread) Claimed(*parent, toDrop);
    }
    n->state = Node::kWalk;
    t.node = std::move(n);
    // Readers held back by the bound go on once half of it is free again,
    // not at every folder taken.
    wake = t.listing && ready_ == kMaxFolders / 2;
  }
  if (wake) work_.notify_all();
  return t;
}

bool ReadAhead::HasChildren(const NodePtr& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !node->children.empty();
}

void ReadAhead::Register(const NodePtr& node, const std::string& subNames, int fd) {
  if (threads_.empty() || subNames.empty()) return;
  const int openerFd = fsys::Sys().openat(fd, ".", kSelfFlags, 0);
  if (openerFd < 0) return;
  std::vector<int> toClose;
  std::vector<std::shared_ptr<Handle>> toDrop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    AdoptChildren(*node, subNames, openerFd, toClose, toDrop);
  }
  work_.notify_all();
  toDrop.clear();
  CloseAll(toClose);
}

void ReadAhead::Release(const NodePtr& node) {
  if (!node) return;
  std::vector<int> toClose;
  std::vector<std::shared_ptr<Handle>> toDrop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (node->children.empty() && !node->opener) return;
    Discard(*node, toClose, toDrop);
  }
  if (!toClose.empty()) work_.notify_all();
  toDrop.clear();
  CloseAll(toClose);
}

ReadAhead::Figures ReadAhead::figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return figures_;
}

void ReadAhead::Reader() {
  Criteria c;
  std::uint64_t seen = 0;
  std::vector<char> buffer(kBufferSize);
  std::string subNames;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Wait for a folder to read and room for it; while the run flag is clear
    // nothing is read, and a stop of the walk is seen within a few ms.
    work_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return stop_.load(std::memory_order_relaxed) ||
             (!tasks_.empty() && ready_ < kMaxFolders && readyEntries_ < kMaxEntries &&
              searching_.load(std::memory_order_relaxed));
    });
    if (stop_.load(std::memory_order_relaxed)) return;
    if (tasks_.empty() || ready_ >= kMaxFolders || readyEntries_ >= kMaxEntries ||
        !searching_.load(std::memory_order_relaxed))
      continue;
    std::pop_heap(tasks_.begin(), tasks_.end(), Later{});
    NodePtr n = std::move(tasks_.back());
    tasks_.pop_back();
    if (n->discarded || n->state != Node::kUnread || !n->parent || !n->parent->opener) continue;
    std::vector<std::shared_ptr<Handle>> toDrop;
    std::shared_ptr<Handle> opener = n->parent->opener;
    n->state = Node::kReading;
    Claimed(*n->parent, toDrop);
    lock.unlock();
    toDrop.clear();

    // Read the folder as the walk would, keeping everything it would learn.
    criteria_.Refresh(c, seen);
    const bool statx = NeedsStatx(c);
    fsys::SystemCalls& sys = fsys::Sys();
    auto listing = std::make_unique<FolderListing>();
    subNames.clear();
    bool ok = false;
    std::size_t entries = 0;
    const int fd = sys.openat(opener->fd, n->name.c_str(), kChildFlags, 0);
    opener.reset();
    if (fd >= 0) {
      for (bool first = true;; first = false) {
        if (stop_.load(std::memory_order_relaxed)) {
          ok = false;
          break;
        }
        const ssize_t got = sys.getdents64(fd, buffer.data(), buffer.size());
        if (got < 0) {
          ok = !first;  // the walk ends a folder at a read that fails after the first
          break;
        }
        ok = true;
        if (got == 0) break;
        listing->chunks.emplace_back(buffer.data(), buffer.data() + got);
        const char* data = listing->chunks.back().data();
        for (std::size_t pos = 0; pos < static_cast<std::size_t>(got);) {
          const auto* d = reinterpret_cast<const struct dirent64*>(data + pos);
          pos += d->d_reclen;
          ListedEntry& e = listing->entries.emplace_back();
          const char* name = d->d_name;
          if (IsDots(name)) continue;
          ++entries;
          bool folder = d->d_type == DT_DIR;
          if (d->d_type == DT_UNKNOWN) {
            struct statx st;
            e.flags |= ListedEntry::kTyped;
            if (sys.statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) == 0 &&
                (st.stx_mask & STATX_TYPE)) {
              folder = S_ISDIR(st.stx_mode);
              if (folder) e.flags |= ListedEntry::kFolder;
              if ((st.stx_mask & (STATX_SIZE | STATX_MTIME)) == (STATX_SIZE | STATX_MTIME)) {
                e.flags |= ListedEntry::kFetched;
                TakeStatx(st, folder, e.size, e.mtime);
              }
            }
          } else if (statx && !(folder && !c.showFolders) && !(name[0] == '.' && !c.includeHidden)) {
            struct statx st;
            if (sys.statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &st) == 0) {
              e.flags |= ListedEntry::kFetched;
              TakeStatx(st, folder, e.size, e.mtime);
            }
          }
          if (folder) subNames.append(name, std::strlen(name) + 1);
        }
        if (entries > kMaxEntries) {  // too large to hold: left to the walk
          ok = false;
          break;
        }
      }
    }
    int openerFd = -1;
    if (ok && c.subFolders && !subNames.empty()) openerFd = sys.openat(fd, ".", kSelfFlags, 0);

    std::vector<int> toClose;
    lock.lock();
    if (n->discarded || stop_.load(std::memory_order_relaxed) || !ok) {
      if (fd >= 0) toClose.push_back(fd);
      if (openerFd >= 0) toClose.push_back(openerFd);
      n->state = Node::kFailed;
    } else {
      n->state = Node::kReady;
      n->fd = fd;
      n->listing = std::move(listing);
      n->entries = entries;
      ++ready_;
      readyEntries_ += entries;
      figures_.peakFolders = std::max(figures_.peakFolders, ready_);
      figures_.peakEntries = std::max(figures_.peakEntries, readyEntries_);
      if (openerFd >= 0) AdoptChildren(*n, subNames, openerFd, toClose, toDrop);
    }
    const bool more = !tasks_.empty();
    lock.unlock();
    done_.notify_all();
    if (more) work_.notify_one();  // sub-folders to read, for another reader
    toDrop.clear();
    CloseAll(toClose);
    lock.lock();
  }
}

}  // namespace search
