#include "search/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/ConversionError.h"
#include "base/Cp936.h"
#include "base/Folders.h"
#include "base/SystemCalls.h"

namespace search {
namespace {

// The walk keeps its own listing's memory from folder to folder up to this.
constexpr std::size_t kKeptListingBytes = 1024 * 1024;

// A listing in name order is read out of the order its records lie in,
// which the processor does not foresee; and a reader wrote it on another
// core. Asking for its first kPrefetchedBytes at once, before the first
// entry is examined, lets those misses overlap instead of coming one by one.
constexpr std::size_t kPrefetchedBytes = 8 * 1024;

void PrefetchRecords(const FolderListing& listing) {
  const char* records = listing.records.data();
  const std::size_t bytes = std::min(listing.records.size(), kPrefetchedBytes);
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(records + at);
}

// The same for a folder a reader examined: what the walk reads of it is the
// marked entries, each through its place in the order to its record, three
// misses one after the other. Asked for all at once, the first kPrefetchedMarks
// of them overlap.
constexpr std::size_t kPrefetchedMarks = 128;

void PrefetchMarked(const FolderListing& listing) {
  const std::vector<ListingMarks::Marked>& marked = listing.marks.handOn;
  const std::size_t n = std::min(marked.size(), kPrefetchedMarks);
  for (std::size_t i = 0; i < n; ++i) __builtin_prefetch(listing.Record(marked[i].entry));
}

void AppendText(std::string& text, std::string_view diskName) {
  if (cp936::IsAscii(diskName)) {
    text.append(diskName);
  } else {
    text.append(cp936::FromDisk(diskName).text);
  }
}

}  // namespace

// ---- WalkEntry

void WalkEntry::Name() const {
  named_ = true;
  if (cp936::IsAscii(diskName_)) {
    name_ = diskName_;
    exact_ = true;
    return;
  }
  exact_ = cp936::FromDiskInto(diskName_, converted_);
  name_ = converted_;
}

std::optional<std::int64_t> WalkEntry::size() const {
  // A folder's size is 0 whatever the file system says: nothing to ask.
  if (isFolder()) return 0;
  if (!fetched_) Fetch();
  if (!known_) return std::nullopt;
  return st_.size;
}

std::optional<fsys::FileTime> WalkEntry::lastWriteTime() const {
  if (!fetched_) Fetch();
  if (!known_) return std::nullopt;
  return st_.mtime;
}

void WalkEntry::Fetch() const {
  fetched_ = true;
  known_ = fsys::FetchSizeAndTime(fsys::Sys(), dirFd_, diskName_.data(), isFolder(), st_);
}

// ---- WalkFolderState

const results::FolderRef& WalkFolderState::Ref() const {
  if (!ref_) {
    std::optional<fsys::FolderId> id;
    if (identified_) {
      id = identified_->id;
    } else if (fd_ >= 0) {
      id = fsys::IdentityOf(fd_);
    }
    ref_ = results::MakeFolder(std::string(disk()), std::string(text()), id);
  }
  return ref_;
}

// ---- FolderWalk

FolderWalk::FolderWalk(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
                       WalkSink& sink)
    : FolderWalk(std::move(root), criteria, searching, sink, Options{}) {}

FolderWalk::FolderWalk(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
                       WalkSink& sink, Options options)
    : root_(std::move(root)), criteria_(criteria), searching_(searching), sink_(sink), options_(options) {
  current_.disk_ = &disk_;
  current_.text_ = &text_;
}

FolderWalk::~FolderWalk() {
  EndReadAhead();
  handles_.Clear();
}

void FolderWalk::EndReadAhead() {
  if (!readAhead_) return;
  for (Frame& f : stack_) readAhead_->Release(f.node);
  figures_ = readAhead_->figures();
  handles_.SetReadAhead(nullptr);
  readAhead_.reset();  // the readers end here
  listing_.reset();
}

void FolderWalk::Run() {
  if (criteria_.Refresh(local_, seen_)) filter_.Reset(local_);
  disk_ = folders::WithTrailingSlash(root_.disk);
  text_ = folders::WithTrailingSlash(root_.text);
  startUnreadable_ = false;
  unreadable_ = 0;
  if (options_.watch) options_.watch->Folder(text_);
  const int rootFd = fsys::OpenFolder(fsys::Sys(), disk_.c_str());
  if (rootFd < 0) {
    startUnreadable_ = true;
    return;
  }
  // What the search decides once: how many readers, how it reads at first
  // (search/ReadMode.h), how many folders it may hold.
  const ReadPlan plan = ReadAhead::Plan(rootFd, std::max(kAutoReaders, options_.readers), kMaxHandles);
  figures_ = {};
  if (plan.readers > 0) readAhead_ = std::make_unique<ReadAhead>(plan, criteria_, searching_);
  handles_.SetReadAhead(readAhead_.get());
  // The readers end with the walk, however it ends.
  struct End {
    FolderWalk& walk;
    ~End() { walk.EndReadAhead(); }
  } end{*this};
  Enter(rootFd, {}, readAhead_ ? readAhead_->Detached(0) : nullptr);

  std::string name;
  while (!stack_.empty()) {
    const std::size_t top = stack_.size() - 1;
    if (!stack_[top].pending()) {
      Pop();
      continue;
    }
    if (!EnsureHandle(top)) continue;
    Frame& parent = stack_[top];
    const char* next = parent.subNames.data() + parent.nextSub;
    name.assign(next);
    parent.nextSub += name.size() + 1;
    const std::size_t index = parent.subIndex++;
    if (options_.watch) {
      watchText_.assign(text_, 0, parent.textLength);
      AppendText(watchText_, name);
      watchText_ += '/';
      options_.watch->Folder(watchText_);
    }
    ReadAhead::Taken taken;
    if (readAhead_) taken = readAhead_->Take(parent.node, index, name, top + 1, handles_.fd(top));
    const int fd = taken.listing ? taken.handle->fd : handles_.OpenChild(top, name.c_str());
    if (fd < 0) CountFailure(errno);
    if (!parent.pending()) {
      // Its last sub-folder: the list is done with.
      std::string().swap(parent.subNames);
      parent.nextSub = 0;
    }
    if (fd >= 0) Enter(fd, name, std::move(taken.node), std::move(taken.listing), std::move(taken.handle));
  }
  sink_.Ending();
}

void FolderWalk::Enter(int fd, std::string_view name, ReadAhead::NodePtr node,
                       std::unique_ptr<FolderListing> listing, ReadAhead::HandlePtr shared) {
  bool stopped = false;
  if (listing) {
    // Read ahead, its entries in name order.
    listing_ = std::move(listing);
    examined_ = listing_.get();
  } else {
    listing_.reset();
    // A stop while a large folder is read ends it as a stop at its next
    // examined entry would.
    static const std::atomic<bool> kNoStop{false};
    // Under a keyword few entries are listed: only those and the sub-folders
    // are put in name order (see ExamineAnyOrder).
    const ListResult r =
        ReadListing(fsys::Sys(), fd, nullptr, reading_, std::numeric_limits<std::size_t>::max(), kNoStop,
                    &searching_, own_, nullptr, local_.keyword.empty());
    if (r == ListResult::kFailed) {
      const int err = errno;
      fsys::Sys().close(fd);
      if (stack_.empty()) {
        startUnreadable_ = true;
      } else {
        CountFailure(err);
      }
      return;
    }
    stopped = r == ListResult::kGaveUp;
    examined_ = &own_;
  }
  if (examined_->failure != 0) CountFailure(examined_->failure);
  if (!stack_.empty()) {
    const Frame& parent = stack_.back();
    disk_.resize(parent.diskLength);
    disk_.append(name);
    disk_ += '/';
    text_.resize(parent.textLength);
    AppendText(text_, name);
    text_ += '/';
  }
  Frame frame;
  frame.diskLength = disk_.size();
  frame.textLength = text_.size();
  frame.node = std::move(node);
  stack_.push_back(std::move(frame));
  handles_.Push(fd, std::move(shared));

  current_.diskLength_ = disk_.size();
  current_.textLength_ = text_.size();
  current_.ref_.reset();
  if (readAhead_ && !listing_ && !stopped) RegisterEarly();
  {
    // The handle is the folder's identity only while its entries are read,
    // however that ends.
    current_.fd_ = fd;
    const ListingMarks& marks = examined_->marks;
    current_.identified_ = marks.version != 0 && marks.identified ? &marks : nullptr;
    struct Done {
      WalkFolderState& state;
      ~Done() {
        state.fd_ = -1;
        state.identified_ = nullptr;
      }
    } done{current_};
    sink_.FolderEntered(current_);
    if (!stopped) Examine(stack_.back(), fd);
  }
  examined_ = nullptr;
  if (own_.records.capacity() > kKeptListingBytes) own_ = FolderListing();
  if (readAhead_) {
    if (listing_) readAhead_->Recycle(std::move(listing_));
    Frame& f = stack_.back();
    if (f.subNames.empty()) {
      readAhead_->Release(f.node);
    } else if (!readAhead_->HasChildren(f.node)) {
      // Read here: the readers open its sub-folders through its handle.
      readAhead_->Register(f.node, f.subNames, handles_.Shared(stack_.size() - 1));
    }
  }
}

void FolderWalk::RegisterEarly() {
  // A folder the walk read itself: its sub-folders go to the readers now,
  // not after its entries have been examined, so that a reader can start on
  // them meanwhile. Its listing tells them only when the file system typed
  // every entry; the walk's own list, made as the entries are examined, is
  // the same then (the readers check each name when the walk takes it).
  if (criteria_.Refresh(local_, seen_)) filter_.Reset(local_);
  if (!local_.subFolders || !own_.sorted) return;
  const FolderListing& listing = own_;
  std::string& names = earlyNames_;
  names.clear();
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const struct dirent64* d = listing.Record(i);
    if (d->d_type == DT_UNKNOWN) return;
    if (d->d_type == DT_DIR) names.append(d->d_name, std::strlen(d->d_name) + 1);
  }
  Frame& f = stack_.back();
  if (!names.empty() && !readAhead_->HasChildren(f.node))
    readAhead_->Register(f.node, names, handles_.Shared(stack_.size() - 1));
}

// Inlined: it runs once per examined entry.
[[gnu::always_inline]] inline void FolderWalk::Describe(int fd, const struct dirent64* d,
                                                        const ListedEntry* listed, std::size_t length) {
  WalkEntry& e = entry_;
  const char* name = d->d_name;
  if (length == SIZE_MAX) {
    e.Start(name);
  } else {
    e.Start(name, length);
  }
  bool folder = d->d_type == DT_DIR;
  if (d->d_type == DT_UNKNOWN && listed) {
    // The reader asked for its type, and kept its size and time.
    folder = (listed->flags & ListedEntry::kFolder) != 0;
  } else if (d->d_type == DT_UNKNOWN) {
    // The file system does not say: ask it, and keep its size and time.
    const fsys::TypeProbe p = fsys::ProbeType(fsys::Sys(), fd, name);
    if (options_.watch) options_.watch->Answered();
    folder = p.folder;
    if (p.fetched) {
      e.fetched_ = e.known_ = true;
      e.st_ = p.st;
    }
  }
  if (listed && (listed->flags & ListedEntry::kFetched)) {
    e.fetched_ = e.known_ = true;
    e.st_ = listed->st;
  }
  e.attributes_ = fsys::AttributesOf(name, folder);
}

void FolderWalk::Examine(Frame& frame, int fd) {
  WalkEntry& e = entry_;
  e.dirFd_ = fd;
  if (criteria_.Refresh(local_, seen_)) filter_.Reset(local_);
  if (examined_->marks.version == seen_) {
    HandOnMarked(frame, fd);
    return;
  }
  std::size_t from = 0;
  if (!examined_->sorted && ExamineAnyOrder(frame, fd, from)) return;
  ExamineInOrder(frame, fd, from);
}

// A folder a reader examined under the criteria in force: it goes as
// examining its entries here would (ExamineInOrder for a listing in name
// order, ExamineAnyOrder for one in the kernel's order), each entry's test
// being the reader's, which depends on nothing but the entry and the
// criteria: the run flag and the criteria are looked at, and the entries
// counted, at the same points; once the criteria change, the rest of the
// folder is examined here from where those would go on.
void FolderWalk::HandOnMarked(Frame& frame, int fd) {
  FolderListing& listing = *examined_;
  const ListingMarks& marks = listing.marks;
  PrefetchMarked(listing);
  const std::size_t n = listing.size();
  if (listing.sorted) {
    auto next = marks.handOn.begin();
    for (std::size_t i = 0; i < n; ++i) {
      if (!searching_.load(std::memory_order_relaxed)) {
        frame.subNames.clear();
        return;
      }
      if (criteria_.Refresh(local_, seen_)) {
        filter_.Reset(local_);
        ExamineInOrder(frame, fd, i);
        return;
      }
      if (next == marks.handOn.end() || next->entry != i) {
        CountEntry(Calls::kNone);
        continue;
      }
      HandOn(frame, fd, *next++, true);
    }
    EndOfEntries(frame);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!searching_.load(std::memory_order_relaxed) || criteria_.Refresh(local_, seen_)) {
      filter_.Reset(local_);
      current_.identified_ = nullptr;  // the marks go with the order
      reading_.Sort(listing);
      ExamineInOrder(frame, fd, 0);
      return;
    }
    CountEntry(Calls::kNone);
  }
  for (const ListingMarks::Marked& m : marks.handOn) {
    if (!searching_.load(std::memory_order_relaxed)) {
      frame.subNames.clear();
      return;
    }
    if (criteria_.Refresh(local_, seen_)) {
      filter_.Reset(local_);
      const std::size_t at = listing.order[m.entry];
      current_.identified_ = nullptr;
      reading_.Sort(listing);
      const std::size_t from = static_cast<std::size_t>(
          std::find(listing.order.begin(), listing.order.end(), at) - listing.order.begin());
      ExamineInOrder(frame, fd, from);
      return;
    }
    HandOn(frame, fd, m, false);  // counted above
  }
  EndOfEntries(frame);
}

// One marked entry, as examining it would hand it on.
void FolderWalk::HandOn(Frame& frame, int fd, const ListingMarks::Marked& m, bool count) {
  WalkEntry& e = entry_;
  const FolderListing& listing = *examined_;
  Describe(fd, listing.Record(m.entry), listing.Listed(m.entry), m.nameLength);
  if (e.isFolder()) frame.subNames.append(e.diskName_.data(), e.diskName_.size() + 1);
  if (count) CountEntry(Calls::kNone);
  if (m.flags & ListingMarks::kPasses) {
    if (m.ascii) {
      e.Named(e.diskName_, true);
    } else {
      e.Named(listing.marks.Text(m), m.exact);
    }
    sink_.EntryPassed(current_, e);
  }
}

// A folder whose entries are still in the kernel's order is examined in
// that order, and only the entries that pass and the sub-folders are put in
// name order and handed on (rows, sub-folders) in it. What the sink sees is
// what examining in name order gives as long as neither the run flag nor
// the criteria change and no test raises an error while the entries are
// examined, since each entry's outcome depends on nothing else: when one of
// these happens, the folder is put in name order whole and examined in that
// order, from its start when nothing was handed on yet, else from the first
// entry not handed on (every entry before it having been examined under
// the criteria before the change).
bool FolderWalk::ExamineAnyOrder(Frame& frame, int fd, std::size_t& from) {
  constexpr std::uint8_t kIsFolder = 1, kPasses = 2;
  WalkEntry& e = entry_;
  FolderListing& listing = *examined_;
  const std::size_t n = listing.size();
  marks_.assign(n, 0);
  picked_.clear();
  if (criteria_.Refresh(local_, seen_)) filter_.Reset(local_);
  bool whole = true;
  try {
    for (std::size_t i = 0; i < n; ++i) {
      if (!searching_.load(std::memory_order_relaxed) || criteria_.Refresh(local_, seen_)) {
        whole = false;
        break;
      }
      Describe(fd, listing.Record(i), listing.Listed(i));
      std::uint8_t mark = e.isFolder() ? kIsFolder : 0;
      CountEntry(Calls::kMade);
      if (filter_.Passes(e)) mark |= kPasses;
      if (mark != 0) {
        marks_[i] = mark;
        picked_.push_back(static_cast<std::uint32_t>(i));
      }
    }
  } catch (const convert::ConversionError&) {
    whole = false;  // raised again where examining in name order meets it
  }
  if (!whole) {
    filter_.Reset(local_);
    reading_.Sort(listing);
    from = 0;
    return false;
  }
  reading_.SortSome(listing, picked_);
  for (std::uint32_t i : picked_) {
    if (!searching_.load(std::memory_order_relaxed)) {
      frame.subNames.clear();
      return true;
    }
    if (criteria_.Refresh(local_, seen_)) {
      filter_.Reset(local_);
      const std::size_t at = listing.order[i];
      reading_.Sort(listing);
      from = static_cast<std::size_t>(std::find(listing.order.begin(), listing.order.end(), at) -
                                      listing.order.begin());
      return false;
    }
    e.Start(listing.Record(i)->d_name);
    e.attributes_ = fsys::AttributesOf(e.diskName_.data(), (marks_[i] & kIsFolder) != 0);
    if (e.isFolder()) frame.subNames.append(e.diskName_.data(), e.diskName_.size() + 1);
    if (marks_[i] & kPasses) sink_.EntryPassed(current_, e);
  }
  EndOfEntries(frame);
  return true;
}

void FolderWalk::CountEntry(Calls calls) {
  // An entry handed on from a reader's marks took no call on the file system
  // (Describe tells the watch of the one it may make): the watch hears that
  // the walk gets on with the tick then, for a look at the clock per entry
  // would cost more than the entry.
  const bool tick = --untilTick_ == 0;
  if (options_.watch && (calls == Calls::kMade || tick)) options_.watch->Answered();
  if (!tick) return;
  untilTick_ = kTickEvery;
  sink_.Tick();
}

void FolderWalk::EndOfEntries(Frame& frame) {
  // Sub-folders are walked only while they are included, read once per
  // folder, after its entries.
  if (criteria_.Refresh(local_, seen_)) filter_.Reset(local_);
  if (!local_.subFolders) frame.subNames.clear();
}

void FolderWalk::ExamineInOrder(Frame& frame, int fd, std::size_t from) {
  WalkEntry& e = entry_;
  const FolderListing& listing = *examined_;
  const std::size_t n = listing.size();
  PrefetchRecords(listing);
  for (std::size_t i = from; i < n; ++i) {
    if (!searching_.load(std::memory_order_relaxed)) {
      // Stopped: the rest of this folder and its sub-folder pass are left out.
      frame.subNames.clear();
      return;
    }
    if (criteria_.Refresh(local_, seen_)) filter_.Reset(local_);

    Describe(fd, listing.Record(i), listing.Listed(i));
    if (e.isFolder()) frame.subNames.append(e.diskName_.data(), e.diskName_.size() + 1);

    CountEntry(Calls::kMade);
    if (filter_.Passes(e)) sink_.EntryPassed(current_, e);
  }
  EndOfEntries(frame);
}

void FolderWalk::CountFailure(int err) {
  switch (err) {
    case EACCES:
    case EPERM:  // not allowed to
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // gone, or replaced by a file or a link, since its parent was read
      return;
    default:
      ++unreadable_;
  }
}

bool FolderWalk::EnsureHandle(std::size_t depth) {
  // The name of the folder at depth k is the part of its path after its
  // parent's.
  const std::size_t gone = handles_.Ensure(depth, [&](std::size_t k) {
    const std::size_t begin = stack_[k - 1].diskLength;
    return disk_.substr(begin, stack_[k].diskLength - 1 - begin);
  });
  if (gone > depth) return true;
  // Gone, or another folder now: nothing below it can be walked.
  for (std::size_t j = gone; j <= depth; ++j) stack_[j].Done();
  return false;
}

void FolderWalk::Pop() {
  if (readAhead_) readAhead_->Release(stack_.back().node);
  handles_.Pop();
  stack_.pop_back();
}

void WalkFolder(const RootFolder& root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
                WalkSink& sink, FolderWalk::Options options) {
  FolderWalk walk(root, criteria, searching, sink, options);
  walk.Run();
}

}  // namespace search
