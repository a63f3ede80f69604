// The folder walk of a search: depth first, in pre-order, through the folder
// a search starts in.
//
// For each folder: it is read whole (a folder that cannot be opened or read
// is passed over without a word), the folder is reported as entered, and
// every real entry of it is examined in name order (search/FolderListing.h;
// "." and ".." are passed over and never listed). Before each examined
// entry the run flag is checked; a cleared flag ends the folder at once,
// without its sub-folder pass. An entry that passes the filter goes to the
// sink. Then, when sub-folders are included (read once per folder, after its
// entries), each of its sub-folders is walked the same way, in that order:
// real folders only, never a symbolic link, hidden folders and folders
// that are not listed included. The sub-folder pass does not look at the run
// flag, so after a stop the sub-folders still pending above are still
// entered, each ending at its first examined entry (or while it is read,
// when it takes more than one read).
//
// A folder that cannot be read because the file system fails (not for want
// of permission, nor because it is gone since its parent was read) is
// counted, and so is a folder whose reading fails part way (the walk lists
// what it read of it); whether the start folder could be read at all is
// kept too. With a watch (Options::watch) the walk tells it which folder it
// works in or opens next, and that it gets on, entry by entry.
//
// The walk works through folder handles: a sub-folder is opened relative to
// its parent's handle without following a symbolic link, and a folder's
// listing is read whole (its sub-folder names kept) before the walk descends.
// Only some folders of the path being walked keep their handles
// (search/KeptHandles.h); a folder that is no longer the same when it is
// opened again is passed over. So the depth of a tree is limited neither by
// the open-file limit nor by the stack, and no path handed to the kernel is
// longer than one name.
//
// With readers (Options::readers), a read-ahead (search/ReadAhead.h) reads
// the folders the walk will enter next on threads of its own; the walk takes
// a folder's listing from it when it is there and reads the folder itself
// when it is not. A reader also tests the entries of the folder it read
// under the criteria it read with (search/ListingMarks.h); while the walk's
// criteria are the same, it hands on what passed instead of testing every
// entry again. The walk examines the same entries in the same order either
// way, so its findings never depend on the readers, with one exception: a
// folder read ahead before the criteria changed may be in name order where
// the walk would have read it in the kernel's order (or the other way
// round), and the two orders take a second change of the criteria while
// that folder's entries are examined at different entries (see
// ExamineAnyOrder). Either is a fair outcome of criteria changed while
// entries are examined.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FolderReader.h"
#include "results/ResultRows.h"
#include "search/Criteria.h"
#include "search/EntryFilter.h"
#include "search/KeptHandles.h"
#include "search/ReadAhead.h"
#include "search/WaitWatch.h"

namespace search {

// The folder a search starts in.
struct RootFolder {
  std::string disk;  // exact on-disk bytes
  std::string text;  // code page 936 text of the same folder
};

// An examined entry, valid during the call it is handed to.
class WalkEntry {
 public:
  std::string_view diskName() const { return diskName_; }
  // Code page 936 (the best text available), worked out on first use.
  std::string_view name() const {
    if (!named_) Name();
    return name_;
  }
  bool nameExact() const {
    if (!named_) Name();
    return exact_;
  }
  std::uint32_t attributes() const { return attributes_; }
  bool isFolder() const { return (attributes_ & fsys::kAttrFolder) != 0; }
  // Fetched on first use, relative to the folder's handle, without following
  // a symbolic link; a folder's size is 0 without asking. Neither is known
  // of an entry the file system cannot tell them of (the call failed, or
  // the entry is gone since the folder was read).
  std::optional<std::int64_t> size() const;
  std::optional<fsys::FileTime> lastWriteTime() const;

 private:
  friend class FolderWalk;
  void Name() const;
  void Fetch() const;
  // A new entry named by the NUL-terminated name, nothing known of it yet.
  void Start(const char* name) { Start(name, std::strlen(name)); }
  void Start(const char* name, std::size_t length) {
    diskName_ = std::string_view(name, length);
    named_ = false;
    fetched_ = false;
  }
  // Its name as a reader worked it out (search/ListingMarks.h).
  void Named(std::string_view name, bool exact) {
    named_ = true;
    name_ = name;
    exact_ = exact;
  }

  int dirFd_ = -1;
  std::string_view diskName_;  // points at a NUL-terminated name
  std::uint32_t attributes_ = 0;
  mutable bool named_ = false;
  mutable bool exact_ = true;
  mutable std::string_view name_;
  mutable std::string converted_;
  mutable bool fetched_ = false;
  mutable bool known_ = false;  // once fetched: the file system told them
  mutable fsys::SizeAndTime st_;
};

// The folder the walk has entered last: the folder whose entries are being
// examined, and after the walk the last folder it entered. Its shared record
// is made on first use and kept until the walk enters the next folder; made
// while the folder's entries are examined, it holds the identity of the
// handle they are read through (read ahead or not).
class WalkFolderState {
 public:
  const results::FolderRef& Ref() const;
  std::string_view disk() const { return std::string_view(*disk_).substr(0, diskLength_); }
  std::string_view text() const { return std::string_view(*text_).substr(0, textLength_); }
  bool entered() const { return diskLength_ != 0; }

 private:
  friend class FolderWalk;
  const std::string* disk_ = nullptr;
  const std::string* text_ = nullptr;
  std::size_t diskLength_ = 0;
  std::size_t textLength_ = 0;
  int fd_ = -1;  // the handle its entries are read through, while they are examined
  // While they are examined: that handle's identity, when its reader asked.
  const ListingMarks* identified_ = nullptr;
  mutable results::FolderRef ref_;
};

// Receives what the walk finds, on the walking thread.
class WalkSink {
 public:
  virtual ~WalkSink() = default;
  // The walk has started to read a folder (the status bar shows it).
  virtual void FolderEntered(const WalkFolderState& folder) = 0;
  // An examined entry of that folder passed the filter.
  virtual void EntryPassed(const WalkFolderState& folder, const WalkEntry& entry) = 0;
  // Called every few examined entries, whether they passed or not.
  virtual void Tick() {}
  // The walk is done with its folders (at its end or after a stop), before
  // it waits for its readers to end: what is pending can go out now.
  virtual void Ending() {}
};

class FolderWalk {
 public:
  // Folders that keep their handle while their sub-folders are walked.
  static constexpr std::size_t kMaxHandles = KeptHandles::kMaxHandles;
  // Bytes read from a folder at a time.
  static constexpr std::size_t kBufferSize = ListingScratch::kBufferSize;
  // Examined entries between two calls of WalkSink::Tick.
  static constexpr unsigned kTickEvery = 32;

  struct Options {
    // Reader threads of the read-ahead: 0 none, kAutoReaders as many as
    // DefaultReaders() gives for this machine, or kWaitingReaders where
    // reading waits (see ReadAhead).
    int readers = 0;
    // Told which folder the walk works in and when it gets on (none: not told).
    WaitWatch* watch = nullptr;
  };
  static constexpr int kAutoReaders = -1;

  FolderWalk(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
             WalkSink& sink);
  FolderWalk(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
             WalkSink& sink, Options options);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // Walks the whole tree. Returns at the end, or soon after the run flag is
  // cleared; a ConversionError of the filter passes through and ends it.
  void Run();

  // The last folder entered; stays valid after Run until the object goes.
  const WalkFolderState& current() const { return current_; }
  // What the read-ahead did in the last Run (zeros without readers).
  const ReadAhead::Figures& readAheadFigures() const { return figures_; }
  // Whether the last Run could not read the folder it starts in at all
  // (for whatever reason: it yields nothing then).
  bool startUnreadable() const { return startUnreadable_; }
  // The folders (below the start folder, or the start folder read in part)
  // that the last Run could not read, or not read whole, because the file
  // system failed (a share gone or in trouble, a disk error): not those it
  // may not read, nor those gone or replaced since their parent was read.
  std::size_t unreadableFolders() const { return unreadable_; }

 private:
  // A folder of the path being walked; its handle is in handles_ at the
  // same depth.
  struct Frame {
    std::size_t diskLength = 0;  // of the path buffers, the folder's own "/" included
    std::size_t textLength = 0;
    std::string subNames;  // the sub-folders still to walk: names, each followed by NUL
    std::size_t nextSub = 0;
    std::size_t subIndex = 0;  // of the next sub-folder, counted from 0
    ReadAhead::NodePtr node;   // the folder in the read-ahead, with readers
    bool pending() const { return nextSub < subNames.size(); }
    void Done() {
      subNames.clear();
      nextSub = 0;
    }
  };

  // Starts the enumeration of the folder whose handle is fd (name: its name
  // in the folder on top of the stack, empty for the root). When it cannot
  // start, fd is closed and nothing is reported; otherwise the folder's frame
  // is pushed, the folder reported and its entries examined.
  void Enter(int fd, std::string_view name, ReadAhead::NodePtr node = {},
             std::unique_ptr<FolderListing> listing = {}, ReadAhead::HandlePtr shared = {});
  void EndReadAhead();
  // Hands the sub-folders of the folder just read by the walk to the readers.
  void RegisterEarly();
  void Examine(Frame& frame, int fd);
  // Examines a folder left in the kernel's order; false when it is to be
  // examined in name order from entry `from` on (it is sorted then).
  bool ExamineAnyOrder(Frame& frame, int fd, std::size_t& from);
  void ExamineInOrder(Frame& frame, int fd, std::size_t from);
  // Hands on the entries a reader marked under the walk's criteria.
  void HandOnMarked(Frame& frame, int fd);
  // One marked entry, counted (CountEntry) when `count`.
  void HandOn(Frame& frame, int fd, const ListingMarks::Marked& m, bool count);
  // Every entry examined or handed on: the sink's Tick every kTickEvery of
  // them, and the watch told that the walk got on after the calls made for
  // it (kNone: an entry a reader examined, the walk making no call for it).
  enum class Calls { kMade, kNone };
  void CountEntry(Calls calls);
  // After a folder's last entry: its sub-folder pass unless sub-folders are
  // left out now.
  void EndOfEntries(Frame& frame);
  // What the record d of the folder fd tells of its entry, into entry_
  // (its name's length: when known).
  void Describe(int fd, const struct dirent64* d, const ListedEntry* listed, std::size_t length = SIZE_MAX);
  // A folder could not be opened or read (whole) with error err.
  void CountFailure(int err);
  // Makes sure the folder at depth has its handle; when it cannot, the
  // folders from where the path is gone pass over their sub-folders.
  bool EnsureHandle(std::size_t depth);
  void Pop();

  RootFolder root_;
  const CriteriaStore& criteria_;
  const std::atomic<bool>& searching_;
  WalkSink& sink_;

  Criteria local_;
  std::uint64_t seen_ = 0;
  EntryFilter filter_;

  std::vector<Frame> stack_;
  KeptHandles handles_;
  std::string disk_;  // path of the last folder entered, up to current_.diskLength_
  std::string text_;
  WalkFolderState current_;
  WalkEntry entry_;
  ListingScratch reading_;
  FolderListing own_;  // of the folder being examined, when the walk read it
  std::string earlyNames_;
  Options options_;
  std::unique_ptr<ReadAhead> readAhead_;
  ReadAhead::Figures figures_;
  std::unique_ptr<FolderListing> listing_;  // of the folder being examined, when read ahead
  FolderListing* examined_ = nullptr;       // own_ or listing_
  std::vector<std::uint8_t> marks_;         // per entry of a folder examined in any order
  std::vector<std::uint32_t> picked_;       // its entries to hand on
  unsigned untilTick_ = kTickEvery;
  std::string watchText_;  // the folder told to the watch
  bool startUnreadable_ = false;
  std::size_t unreadable_ = 0;
};

// Walks a search's tree with the criteria of `criteria` (see above).
void WalkFolder(const RootFolder& root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
                WalkSink& sink, FolderWalk::Options options = {});

}  // namespace search
