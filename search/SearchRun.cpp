#include "search/SearchRun.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <utility>

#include "base/FolderReader.h"
#include "base/Folders.h"
#include "base/SystemCalls.h"

namespace search {
namespace {

// Unwinds the worker once nobody drains its stream any more.
struct Abandoned {};

}  // namespace

// Collects what the walk finds into chunks and hands them over.
class ThreadSearch::Builder final : public WalkSink {
 public:
  explicit Builder(ThreadSearch& run) : run_(run) { Fresh(); }

  void FolderEntered(const WalkFolderState& folder) override {
    folder_ = &folder;
    statusChanged_ = true;
    if (!waiting_) {
      Wait();
    } else if (Due()) {
      Flush();
    }
  }

  void EntryPassed(const WalkFolderState& folder, const WalkEntry& entry) override {
    if (!waiting_) Wait();
    chunk_.rows.Add(folder.Ref(), entry.name(), entry.diskName(), entry.nameExact(), entry.isFolder());
    run_.rowsPassed_.store(++passed_, std::memory_order_relaxed);
    if (chunk_.rows.size() >= run_.options_.batchRows) Flush();
  }

  void Tick() override {
    if (run_.queue_.abandoned()) throw Abandoned{};
    if (waiting_ && Due()) Flush();
  }

  // Hands over the chunk being filled, unless it holds nothing.
  void Flush() {
    if (!waiting_) return;
    Close();
    run_.Push(std::move(chunk_));
    Fresh();
  }

  // The end of the stream, after every row.
  void Finish(SearchEnd end) {
    Close();
    chunk_.last = true;
    chunk_.end = std::move(end);
    run_.Push(std::move(chunk_));
  }

 private:
  void Fresh() {
    chunk_ = SearchChunk{};
    chunk_.rows.reserve(run_.options_.batchRows < 1024 ? run_.options_.batchRows : 1024, 16 * 1024);
    waiting_ = false;
    statusChanged_ = false;
  }
  void Wait() {
    waiting_ = true;
    since_ = std::chrono::steady_clock::now();
  }
  bool Due() const { return std::chrono::steady_clock::now() - since_ >= run_.options_.flushAfter; }
  void Close() {
    if (statusChanged_ && folder_) chunk_.folder = folder_->Ref();
  }

  ThreadSearch& run_;
  SearchChunk chunk_;
  const WalkFolderState* folder_ = nullptr;
  bool waiting_ = false;  // the chunk holds rows or a folder change
  bool statusChanged_ = false;
  std::chrono::steady_clock::time_point since_;
  std::size_t passed_ = 0;
};

ThreadSearch::ThreadSearch(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
                           std::function<void()> notify)
    : ThreadSearch(std::move(root), criteria, searching, std::move(notify), Options{}) {}

ThreadSearch::ThreadSearch(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
                           std::function<void()> notify, Options options)
    : root_(std::move(root)),
      criteria_(criteria),
      searching_(searching),
      options_(options),
      queue_(options.queueChunks, std::move(notify)) {
  if (options_.batchRows == 0) options_.batchRows = 1;
}

ThreadSearch::~ThreadSearch() {
  queue_.Abandon();
  if (thread_.joinable()) thread_.join();
}

void ThreadSearch::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void ThreadSearch::Execute() {
  Builder builder(*this);
  FolderWalk walk(root_, criteria_, searching_, builder, FolderWalk::Options{options_.readers, &watch_});
  SearchEnd end;
  try {
    walk.Run();
  } catch (const Abandoned&) {
    watch_.Idle();
    return;
  } catch (const std::exception& e) {
    // A text of a criterion that does not convert (or anything else that
    // goes wrong) ends the walk; what was found so far is still handed over.
    end.error = e.what();
  }
  watch_.Idle();
  end.startUnreadable = walk.startUnreadable();
  end.unreadableFolders = walk.unreadableFolders();
  try {
    builder.Finish(std::move(end));
  } catch (const Abandoned&) {
  }
  watch_.Idle();
}

void ThreadSearch::Push(SearchChunk chunk) {
  // Waiting for the UI thread to take the queue is no wait on the file
  // system; the walk gets on once it may go on.
  watch_.Idle();
  const bool taken = queue_.Push(std::move(chunk));
  watch_.Answered();
  if (!taken) throw Abandoned{};
}

void ThreadSearch::Handle(SearchChunk& chunk, const SearchEvents& events, bool& endHandled) {
  if (!chunk.rows.empty() && events.rows) events.rows(chunk.rows);
  if (chunk.folder && events.folder) events.folder(chunk.folder);
  if (chunk.last) {
    ended_ = true;
    if (events.finished) events.finished(chunk.end);
    endHandled = true;
  }
}

bool ThreadSearch::Drain(const SearchEvents& events) {
  bool endHandled = false;
  queue_.Drain([&](SearchChunk& chunk) { Handle(chunk, events, endHandled); });
  return endHandled;
}

void ThreadSearch::DrainUntilFinished(const SearchEvents& events) {
  if (!thread_.joinable()) return;
  bool endHandled = false;
  queue_.DrainUntil([&](SearchChunk& chunk) { Handle(chunk, events, endHandled); }, [&] { return ended_; });
}

bool IsWholeDrive(const std::string& diskFolder) {
  using fsys::Links;
  fsys::SystemCalls& sys = fsys::Sys();
  if (diskFolder.empty()) return false;
  const fsys::Identity self = fsys::IdentifyPath(sys, AT_FDCWD, diskFolder.c_str(), Links::kFollowed);
  if (!self.known) return false;
  if (self.Same(fsys::IdentifyPath(sys, AT_FDCWD, "/", Links::kFollowed))) return true;
  if (self.mountRoot) return true;
  const std::string up = folders::WithTrailingSlash(diskFolder) + "..";
  const fsys::Identity parent = fsys::IdentifyPath(sys, AT_FDCWD, up.c_str(), Links::kFollowed);
  return parent.known && !self.SameDevice(parent);
}

}  // namespace search
