// What the read-ahead may hold, besides the walk's own handles:
//
// - folders read (or being read) and waiting for the walk: at most
//   kRoomFolders of them as far as the open-file limit allows, never fewer
//   than kMaxFolders, and a reader starts on a folder only while
//   fewer than kMaxEntries entries wait, so each reader holds at most
//   kMaxEntries more (ReadBudget); and a quarter of that room more for
//   folders the walk needs before those, while fewer than twice
//   kMaxEntries entries wait;
// - the handles readers open sub-folders through: one per folder whose
//   sub-folders are still to be read, for at most kMaxOpeners folders, the
//   deepest kept (Openers);
// - handles and listings the walk is done with, handed back to the readers
//   a batch at a time (the walk holding at most kMaxSpent until it can),
//   at most kMaxFolders of each (Recycler), so that they are used again or
//   closed off the walk's thread.
//
// So the read-ahead holds at most max() + max() / 4 + kMaxFolders +
// kMaxOpeners + kMaxSpent handles, whatever the depth of the tree:
// 1,792, or 672 where the open-file limit leaves no more room.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "search/FolderListing.h"

namespace search {

// A folder handle shared by the walk and the readers (who open the
// folder's sub-folders through it); closed when the last holder lets go.
struct SharedHandle {
  explicit SharedHandle(int f) : fd(f) {}
  ~SharedHandle();
  SharedHandle(const SharedHandle&) = delete;
  SharedHandle& operator=(const SharedHandle&) = delete;
  const int fd;
};
using SharedHandlePtr = std::shared_ptr<SharedHandle>;

// Folders and entries read and not yet taken by the walk: raised by readers
// under the read-ahead's lock, lowered by the walk without it.
class ReadBudget {
 public:
  static constexpr std::size_t kMaxFolders = 128;
  static constexpr std::size_t kRoomFolders = 1024;
  static constexpr std::size_t kMaxEntries = 32 * 1024;

  // Beyond the room, readers may start on a quarter of it more for folders
  // the walk needs before those holding it (see ReadAhead::NextTask), while
  // fewer than twice kMaxEntries entries wait: at most kNeededNow.
  static constexpr std::size_t kNeededNow = kRoomFolders / 4;

  bool HasRoom() const {
    return folders_.load(std::memory_order_relaxed) < max() &&
           entries_.load(std::memory_order_relaxed) < kMaxEntries;
  }
  bool HasRoomForNeeded() const {
    return folders_.load(std::memory_order_relaxed) < max() + max() / 4 &&
           entries_.load(std::memory_order_relaxed) < 2 * kMaxEntries;
  }
  // The folders that may wait, at most: kMaxFolders unless raised (to the
  // room the open-file limit leaves), never above kRoomFolders. A large room
  // matters on a narrow tree: readers that have filled a small one with
  // folders far ahead cannot start on the sub-folders the walk is about to
  // enter, and the walk then waits for them or reads them itself.
  std::size_t max() const { return max_.load(std::memory_order_relaxed); }
  void Raise(std::size_t max) {
    max = std::min(max, kRoomFolders);
    if (max > this->max()) max_.store(max, std::memory_order_relaxed);
  }
  // A reader starts on a folder: its place is taken from now on.
  void Claim() { folders_.fetch_add(1, std::memory_order_relaxed); }
  // A folder claimed or read gives its place back without being taken.
  void Give(std::size_t entries) {
    folders_.fetch_sub(1, std::memory_order_relaxed);
    entries_.fetch_sub(entries, std::memory_order_relaxed);
  }
  // A folder read holds its entries until it is taken; the entries waiting.
  std::size_t Hold(std::size_t entries) {
    return entries_.fetch_add(entries, std::memory_order_relaxed) + entries;
  }
  std::size_t folders() const { return folders_.load(std::memory_order_relaxed); }
  // The walk takes a folder of `entries` entries. True when readers held
  // back by the bound should go on: once half of it is free again, not at
  // every folder taken.
  bool Take(std::size_t entries) {
    const std::size_t folders = folders_.fetch_sub(1, std::memory_order_relaxed);
    const std::size_t waiting = entries_.fetch_sub(entries, std::memory_order_relaxed);
    return folders == max() / 2 + 1 || (waiting >= kMaxEntries / 2 && waiting - entries < kMaxEntries / 2);
  }

 private:
  std::atomic<std::size_t> folders_{0}, entries_{0};
  std::atomic<std::size_t> max_{kMaxFolders};
};

// The folders that hold a handle for reading their sub-folders; with the
// read-ahead's lock held. Node: opener, openerSlot, holdsOpener, depth.
inline constexpr std::size_t kMaxOpeners = 128;

template <class Node>
class Openers {
 public:
  // Gives n the handle its sub-folders are read through; false when
  // kMaxOpeners deeper folders hold one (n's sub-folders are left to the
  // walk then).
  bool Admit(Node& n, SharedHandlePtr opener, std::vector<SharedHandlePtr>& toDrop) {
    if (nodes_.size() >= kMaxOpeners) {
      // Keep the deepest: the shallowest folder's sub-folders are needed last.
      auto shallowest = std::min_element(nodes_.begin(), nodes_.end(),
                                         [](const Node* a, const Node* b) { return a->depth < b->depth; });
      if ((*shallowest)->depth >= n.depth) return false;
      Drop(**shallowest, toDrop);
    }
    n.opener = std::move(opener);
    n.holdsOpener.store(true, std::memory_order_release);
    n.openerSlot = nodes_.size();
    nodes_.push_back(&n);
    return true;
  }
  void Drop(Node& n, std::vector<SharedHandlePtr>& toDrop) {
    if (!n.opener) return;
    toDrop.push_back(std::move(n.opener));
    n.opener.reset();
    n.holdsOpener.store(false, std::memory_order_release);
    Node* last = nodes_.back();
    nodes_[n.openerSlot] = last;
    last->openerSlot = n.openerSlot;
    nodes_.pop_back();
  }
  void Clear(std::vector<SharedHandlePtr>& toDrop) {
    for (Node* n : nodes_) {
      toDrop.push_back(std::move(n->opener));
      n->holdsOpener.store(false, std::memory_order_relaxed);
    }
    nodes_.clear();
  }

 private:
  std::vector<Node*> nodes_;
};

// Handles and listings the walk is done with: its own until a batch is
// full, then (with the read-ahead's lock held) the readers'.
class Recycler {
 public:
  static constexpr std::size_t kRecycleBatch = 64;
  // While readers hold the lock, the walk keeps batches until this many
  // handles and listings wait (see ReadAhead::FlushRecycled).
  static constexpr std::size_t kMaxSpent = 4 * kRecycleBatch;
  static constexpr std::size_t kKeptRecordBytes = 64 * 1024;  // larger listings are not kept

  // The walk's side. True when a batch is full and is to be handed over.
  bool Add(std::unique_ptr<FolderListing> listing) {
    if (listing->records.capacity() > kKeptRecordBytes) return false;  // freed here
    spentListings_.push_back(std::move(listing));
    return Full();
  }
  bool Add(SharedHandlePtr handle) {
    spentHandles_.push_back(std::move(handle));
    return Full();
  }
  // With the lock held: the batch goes to the readers, up to their bound.
  void HandOver() {
    for (auto& l : spentListings_) {
      if (spareListings_.size() >= ReadBudget::kMaxFolders) break;
      spareListings_.push_back(std::move(l));
    }
    // While the readers sleep, handles to close wait for them up to a bound.
    for (auto& h : spentHandles_) {
      if (handlesToClose_.size() >= ReadBudget::kMaxFolders) break;
      handlesToClose_.push_back(std::move(h));
    }
  }
  // The walk's side: the most it holds waits, to be handed over now.
  bool Overdue() const { return spentListings_.size() + spentHandles_.size() >= kMaxSpent; }
  // Without the lock, after HandOver: what did not fit goes here.
  void DropSpent() {
    spentListings_.clear();
    spentHandles_.clear();
  }

  // A reader's side, with the lock held: the handles to close (outside the
  // lock), and a listing to fill next.
  void TakeHandlesToClose(std::vector<SharedHandlePtr>& into) {
    for (SharedHandlePtr& h : handlesToClose_) into.push_back(std::move(h));
    handlesToClose_.clear();
  }
  std::unique_ptr<FolderListing> TakeSpare() {
    if (spareListings_.empty()) return nullptr;
    std::unique_ptr<FolderListing> l = std::move(spareListings_.back());
    spareListings_.pop_back();
    return l;
  }

 private:
  bool Full() const { return spentListings_.size() + spentHandles_.size() >= kRecycleBatch; }

  std::vector<std::unique_ptr<FolderListing>> spentListings_, spareListings_;
  std::vector<SharedHandlePtr> spentHandles_, handlesToClose_;
};

}  // namespace search
