#include "search/SearchRun.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "base/FolderReader.h"
#include "base/Folders.h"
#include "base/SystemCalls.h"
#include "base/TimedCall.h"
#include "search/ReaderThreads.h"

namespace search {
namespace {

// Unwinds the worker once nobody drains its stream any more.
struct Abandoned {};

std::atomic<int> leftBehind{0};
std::atomic<std::size_t> leftInAll{0};

std::int64_t NowTicks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

struct ThreadSearch::State {
  State(RootFolder r, const CriteriaStore& c, const std::atomic<bool>& s, std::function<void()> notify,
        Options o)
      : root(std::move(r)),
        criteria(c),
        searching(s),
        options(std::move(o)),
        queue(options.queueChunks, std::move(notify)) {}

  // Worker: waits for room, queues the chunk and notifies when the queue was
  // empty. Throws Abandoned once nobody drains the stream any more.
  void Push(SearchChunk chunk) {
    // Waiting for the UI thread to take the queue is no wait on the file
    // system; the walk gets on once it may go on.
    watch.Idle();
    const bool taken = queue.Push(std::move(chunk));
    watch.Answered();
    if (!taken) throw Abandoned{};
    Progressed();
    // Half the queue waiting: the window takes it now, while the walk goes
    // on filling the other half, rather than once the walk waits for room
    // (in a queue of 4 chunks or more; in a shorter one the first chunk
    // asks already).
    pushed.fetch_add(1, std::memory_order_relaxed);
    if (HalfQueue() > 1 && ChunksWaiting() == HalfQueue()) queue.Nudge();
  }
  std::size_t HalfQueue() const { return options.queueChunks / 2; }
  // Only the worker pushes: seen from it, this counts its own chunks exactly.
  std::size_t ChunksWaiting() const {
    return pushed.load(std::memory_order_relaxed) - handled.load(std::memory_order_relaxed);
  }
  bool HalfFull() const { return HalfQueue() > 1 && ChunksWaiting() >= HalfQueue(); }
  void Progressed() { Progressed(std::chrono::steady_clock::now()); }
  void Progressed(std::chrono::steady_clock::time_point now) {
    progress.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }

  // Row batches go back and forth between the worker and the UI thread, so
  // that the walk fills memory it has used before instead of fresh memory
  // for every chunk (and the UI thread gives none back to the allocator).
  results::RowBatch TakeSpare() {
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spare.empty()) return {};
    results::RowBatch b = std::move(spare.back());
    spare.pop_back();
    return b;
  }
  void GiveBack(results::RowBatch&& b) {
    b.clear();
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spare.size() < options.queueChunks + 2) spare.push_back(std::move(b));
  }

  RootFolder root;
  const CriteriaStore& criteria;
  const std::atomic<bool>& searching;
  Options options;
  handoff::Queue<SearchChunk> queue;
  std::atomic<std::size_t> rowsPassed{0};
  std::atomic<bool> endQueued{false};   // the end chunk is on its way
  std::atomic<std::size_t> pushed{0};   // chunks queued so far
  std::atomic<std::size_t> handled{0};  // chunks taken by the UI thread so far
  WaitWatch watch;
  std::atomic<std::int64_t> progress{NowTicks()};
  std::mutex mutex;
  bool threadEnded = false;  // guarded by mutex
  bool left = false;         // guarded by mutex: the thread is left to end by itself
  std::mutex spareMutex;
  std::vector<results::RowBatch> spare;  // guarded by spareMutex: emptied batches
};

// Collects what the walk finds into chunks and hands them over.
class ThreadSearch::Builder final : public WalkSink {
 public:
  explicit Builder(State& run) : run_(run) { Fresh(); }

  void FolderEntered(const WalkFolderState& folder) override {
    const auto now = std::chrono::steady_clock::now();
    run_.Progressed(now);
    folder_ = &folder;
    statusChanged_ = true;
    if (!waiting_) {
      Wait(now);
    } else if (Due(now)) {
      Flush();
    }
  }

  void EntryPassed(const WalkFolderState& folder, const WalkEntry& entry) override {
    if (!waiting_) Wait(std::chrono::steady_clock::now());
    chunk_.rows.Add(folder.Ref(), entry.name(), entry.diskName(), entry.nameExact(), entry.isFolder());
    run_.rowsPassed.store(++passed_, std::memory_order_relaxed);
    if (chunk_.rows.size() >= run_.options.batchRows) Flush();
  }

  void Tick() override {
    if (run_.queue.abandoned()) throw Abandoned{};
    const auto now = std::chrono::steady_clock::now();
    run_.Progressed(now);
    if (waiting_ && Due(now)) Flush();
  }

  // The rows found reach the window before the readers are waited for, so
  // that a window which leaves the worker behind then still has them.
  void Ending() override { Flush(); }

  // Hands over the chunk being filled, unless it holds nothing.
  void Flush() {
    if (!waiting_) return;
    Close();
    run_.Push(std::move(chunk_));
    Fresh();
  }

  // The end of the stream, after every row. The window takes it at once:
  // the search is over only once its end has been handled.
  void Finish(SearchEnd end) {
    Close();
    chunk_.last = true;
    chunk_.end = std::move(end);
    run_.endQueued.store(true, std::memory_order_relaxed);
    run_.Push(std::move(chunk_));
    run_.queue.Nudge();
  }

 private:
  void Fresh() {
    chunk_ = SearchChunk{};
    // A batch of its own is made whole at once, so that it does not grow
    // step by step: names and disk names of 48 bytes or so a row.
    chunk_.rows = run_.TakeSpare();
    chunk_.rows.reserve(run_.options.batchRows, run_.options.batchRows * 48);
    waiting_ = false;
    statusChanged_ = false;
  }
  void Wait(std::chrono::steady_clock::time_point now) {
    waiting_ = true;
    since_ = now;
  }
  bool Due(std::chrono::steady_clock::time_point now) const {
    return now - since_ >= run_.options.flushAfter;
  }
  void Close() {
    if (statusChanged_ && folder_) chunk_.folder = folder_->Ref();
  }

  State& run_;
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
                           std::function<void()> notify, Options options) {
  if (options.batchRows == 0) options.batchRows = 1;
  state_ =
      std::make_shared<State>(std::move(root), criteria, searching, std::move(notify), std::move(options));
}

ThreadSearch::~ThreadSearch() {
  state_->queue.Abandon();
  if (thread_.joinable()) thread_.join();
}

void ThreadSearch::Start() {
  if (thread_.joinable()) return;
  // The thread holds the state, and through it what Options::holds keeps.
  thread_ = std::thread([state = state_] {
    AskForShortTurns();
    Execute(*state);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->threadEnded = true;
    if (state->left) leftBehind.fetch_sub(1);
  });
}

void ThreadSearch::Leave() {
  state_->queue.Abandon();
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->threadEnded) {
      state_->left = true;
      leftBehind.fetch_add(1);
      leftInAll.fetch_add(1);
      thread_.detach();
      return;
    }
  }
  thread_.join();
}

int ThreadSearch::LeftBehind() {
  return leftBehind.load();
}

std::size_t ThreadSearch::LeftInAll() {
  return leftInAll.load();
}

std::chrono::steady_clock::time_point ThreadSearch::lastProgress() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(state_->progress.load(std::memory_order_relaxed)));
}

bool ThreadSearch::backedUp() const {
  return state_->queue.backedUp();
}

bool ThreadSearch::handOverDue() const {
  return state_->queue.backedUp() || state_->endQueued.load(std::memory_order_relaxed) || state_->HalfFull();
}

std::size_t ThreadSearch::rowsPassed() const {
  return state_->rowsPassed.load(std::memory_order_relaxed);
}

std::optional<WaitWatch::Wait> ThreadSearch::Waiting() const {
  return state_->watch.Waiting();
}

void ThreadSearch::Execute(State& state) {
  Builder builder(state);
  FolderWalk walk(state.root, state.criteria, state.searching, builder,
                  FolderWalk::Options{state.options.readers, &state.watch});
  SearchEnd end;
  try {
    walk.Run();
  } catch (const Abandoned&) {
    state.watch.Idle();
    return;
  } catch (const std::exception& e) {
    // A text of a criterion that does not convert (or anything else that
    // goes wrong) ends the walk; what was found so far is still handed over.
    end.error = e.what();
  }
  state.watch.Idle();
  end.startUnreadable = walk.startUnreadable();
  end.unreadableFolders = walk.unreadableFolders();
  try {
    builder.Finish(std::move(end));
  } catch (const Abandoned&) {
  }
  state.watch.Idle();
}

void ThreadSearch::Handle(SearchChunk& chunk, const SearchEvents& events, bool& endHandled) {
  state_->handled.fetch_add(1, std::memory_order_relaxed);
  if (!chunk.rows.empty() && events.rows) events.rows(chunk.rows);
  state_->GiveBack(std::move(chunk.rows));
  if (chunk.folder && events.folder) events.folder(chunk.folder);
  if (chunk.last) {
    ended_ = true;
    if (events.finished) events.finished(chunk.end);
    endHandled = true;
  }
}

bool ThreadSearch::Drain(const SearchEvents& events) {
  bool endHandled = false;
  state_->queue.Drain([&](SearchChunk& chunk) { Handle(chunk, events, endHandled); });
  return endHandled;
}

void ThreadSearch::DrainUntilFinished(const SearchEvents& events) {
  DrainUntilFinished(events, std::chrono::steady_clock::time_point::max());
}

bool ThreadSearch::DrainUntilFinished(const SearchEvents& events,
                                      std::chrono::steady_clock::time_point deadline) {
  if (ended_) return true;
  if (!thread_.joinable()) return false;
  bool endHandled = false;
  return state_->queue.DrainUntil([&](SearchChunk& chunk) { Handle(chunk, events, endHandled); },
                                  [&] { return ended_; }, deadline);
}

namespace {

// A folder text as the mount table writes it: "." and ".." resolved by name,
// no repeated or trailing "/".
std::string LexicalFolder(const std::string& diskFolder) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= diskFolder.size()) {
    std::size_t end = diskFolder.find('/', at);
    if (end == std::string::npos) end = diskFolder.size();
    const std::string part = diskFolder.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The mount table's escapes (\040 for a blank, \011, \012, \134) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(octal, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

bool IsListedMountPoint(const std::string& diskFolder) {
  if (diskFolder.empty() || diskFolder.front() != '/') return false;
  const std::string folder = LexicalFolder(diskFolder);
  if (folder == "/") return true;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // mount id, parent id, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    if (Unescaped(point) == folder) return true;
  }
  return false;
}

bool IsWholeDrive(const std::string& diskFolder, std::chrono::milliseconds limit) {
  if (diskFolder.empty()) return false;
  if (IsListedMountPoint(diskFolder)) return true;
  // A link to a mount point, say: asked of the file system, which a share
  // that does not answer must not hold the window on.
  const std::optional<bool> answer = timedcall::Within<bool>(limit, [folder = diskFolder] {
    using fsys::Links;
    fsys::SystemCalls& sys = fsys::Sys();
    const fsys::Identity self = fsys::IdentifyPath(sys, AT_FDCWD, folder.c_str(), Links::kFollowed);
    if (!self.known) return false;
    if (self.Same(fsys::IdentifyPath(sys, AT_FDCWD, "/", Links::kFollowed))) return true;
    if (self.mountRoot) return true;
    const std::string up = folders::WithTrailingSlash(folder) + "..";
    const fsys::Identity parent = fsys::IdentifyPath(sys, AT_FDCWD, up.c_str(), Links::kFollowed);
    return parent.known && !self.SameDevice(parent);
  });
  return answer.value_or(false);
}

}  // namespace search
