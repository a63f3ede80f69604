// A search run: the ThreadSearch worker walks a copy of the search folder on
// a thread of its own and hands what it finds to the UI thread in order.
//
// What the worker finds travels as a stream of chunks through a bounded
// queue (handoff::Queue): the rows that passed, in walk order, with the folder the walk is in
// (for the status bar) and, in the very last chunk, the end of the walk with
// the message of the error that ended it, if any, and what it could not
// read (SearchEnd). The worker starts a new
// chunk when the current one holds kBatchRows rows or has been waiting for
// flushAfter, so the list follows the walk closely; when the queue holds
// queueChunks chunks it waits until the UI thread has taken them. The UI
// thread learns of new chunks through a callback, called on the worker thread
// when the queue gets its first chunk since the last drain, when half the
// queue waits and for the end chunk (handOverDue then says not to wait); the
// window turns it into a queued call of its own that calls Drain. The
// batches of rows are handed back and filled again.
//
// Typical use by the window:
//
//   run = std::make_unique<search::ThreadSearch>(root, criteria, Searching,
//       [this] { QMetaObject::invokeMethod(this, [this] { DrainSearch(); }, Qt::QueuedConnection); });
//   run->Start();
//   ...
//   void DrainSearch() { if (run && run->Drain(events)) run.reset(); }
//   // closing: Searching = false;
//   //          if (!run->DrainUntilFinished(events, deadline)) run->Leave();
//   //          run.reset();
//
// While the worker runs, Waiting() tells from any thread, without a call on
// the file system, which folder it works in and how long it has gone without
// an answer (search/WaitWatch.h), so that the window can tell a folder that
// does not answer.
//
// Searching belongs to the window: the worker only reads it (before every
// examined entry). The end chunk's handler is the worker's last step; it is
// the window that clears Searching there and gives the button back.
//
// A worker blocked on a share that does not answer is not waited for: Leave
// abandons its stream (nothing it finds reaches the window any more) and lets
// its thread end by itself once its call returns. What the thread still
// uses is its own (the stream, the root) or kept alive by Options::holds
// (the criteria and the flag); at most kMaxLeftBehind runs are left so at a
// time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/HandOff.h"
#include "results/ResultRows.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "search/WaitWatch.h"

namespace search {

// How a search ended.
struct SearchEnd {
  std::optional<std::string> error;   // the message (code page 936) of the error that ended the walk
  bool startUnreadable = false;       // the search folder could not be read at all
  std::size_t unreadableFolders = 0;  // folders the file system failed to read (FolderWalk)
};

// One item of the stream from the worker to the UI thread.
struct SearchChunk {
  results::RowBatch rows;     // passing entries, in walk order
  results::FolderRef folder;  // when set: the folder the walk has entered last (status panel 1)
  bool last = false;          // the walk has ended; nothing follows
  SearchEnd end;              // with last
};

// The window's handlers, run on the UI thread by Drain in stream order: for
// a chunk first its rows, then its folder, then its end.
struct SearchEvents {
  std::function<void(const results::RowBatch& rows)> rows;
  std::function<void(const results::FolderRef& folder)> folder;
  // The worker's last step. end.error: the message of the ConversionError
  // (or other error) that ended the walk; the rows before it stay listed.
  std::function<void(const SearchEnd& end)> finished;
};

class ThreadSearch {
 public:
  struct Options {
    std::size_t batchRows = 4096;              // rows per chunk at most
    std::size_t queueChunks = 8;               // chunks waiting for the UI thread at most
    std::chrono::milliseconds flushAfter{25};  // a chunk waits at most this long for more
    // Reader threads reading folders ahead of the walk (FolderWalk::Options):
    // FolderWalk::kAutoReaders for as many as the machine gives (one fewer
    // than its cores, at most 8, none on one core), or a count, 0 for none.
    int readers = FolderWalk::kAutoReaders;
    // Kept alive until the worker's thread has ended: what the criteria and
    // the flag live in, for a run that may be left behind.
    std::shared_ptr<const void> holds;
  };
  // Runs left behind at most at a time (each with its readers).
  static constexpr int kMaxLeftBehind = 8;

  // root: the search folder as exact on-disk bytes and as code page 936
  // text (for the rows' Folder). criteria and searching must outlive the
  // worker's thread (the object, unless it is left behind: see
  // Options::holds). notify is called on the worker thread, never once the
  // object has gone or left the worker.
  ThreadSearch(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
               std::function<void()> notify);
  ThreadSearch(RootFolder root, const CriteriaStore& criteria, const std::atomic<bool>& searching,
               std::function<void()> notify, Options options);
  // Waits for the worker. A worker whose stream is no longer drained stops
  // at its next chunk or tick; whatever it still had to hand over is dropped.
  ~ThreadSearch();
  ThreadSearch(const ThreadSearch&) = delete;
  ThreadSearch& operator=(const ThreadSearch&) = delete;

  // Starts the worker; once.
  void Start();

  // UI thread: handles every chunk queued so far, in order, without
  // waiting. True when this call handled the end chunk (the object may be
  // destroyed once the call has returned; never from inside a handler).
  bool Drain(const SearchEvents& events);
  // UI thread: handles chunks as they come until the end chunk has been
  // handled, waiting for the worker in between. For closing the window while
  // a search runs: clear Searching first, so that the walk ends soon.
  void DrainUntilFinished(const SearchEvents& events);
  // The same, waiting for the worker only until deadline: true when the end
  // chunk has been handled.
  bool DrainUntilFinished(const SearchEvents& events, std::chrono::steady_clock::time_point deadline);
  // True once the end chunk has been taken for handling.
  bool finished() const { return ended_; }

  // UI thread: abandons the stream and leaves the worker to end by itself
  // (joined at once when it has ended already). Nothing it still finds is
  // handed over; the object may then be destroyed without waiting.
  void Leave();
  // When the worker last showed progress (entered a folder, passed an entry,
  // examined a stretch of entries, handed a chunk over); any thread.
  std::chrono::steady_clock::time_point lastProgress() const;
  // Runs left behind whose thread has not ended yet (any thread).
  static int LeftBehind();
  // Runs left behind so far in this process, ended or not (any thread).
  static std::size_t LeftInAll();

  // True while the worker waits for the UI thread to take the queue (any
  // thread); the worker calls notify again when it starts waiting.
  bool backedUp() const;
  // True while the UI thread is to take the queue at once rather than at its
  // own pace (any thread): half the queue or more waits, or the walk has
  // ended and the end chunk is queued (the worker calls notify once more for
  // each).
  bool handOverDue() const;

  // Rows the walk has handed to the stream so far (any thread).
  std::size_t rowsPassed() const;

  // The folder the walk works in and how long it has waited for the file
  // system there (any thread; never a call on the file system); nothing
  // while it waits for the UI thread, or before it starts and after it ends.
  std::optional<WaitWatch::Wait> Waiting() const;

 private:
  class Builder;
  // What the worker's thread uses: shared by the object and the thread, so
  // that a thread left behind keeps it.
  struct State;
  static void Execute(State& state);
  void Handle(SearchChunk& chunk, const SearchEvents& events, bool& endHandled);

  std::shared_ptr<State> state_;
  bool ended_ = false;  // UI thread
  std::thread thread_;
};

// True when the folder (exact on-disk bytes) is "/" or a mount point (its
// device differs from its parent's): a search there covers a whole drive.
// Asked without waiting on a share that does not answer: a folder that the
// mount table lists is one without any request to its file system; for any
// other the folder, "/" and its parent are looked at on a thread of its own,
// waited for at most `limit` (no answer by then: false).
bool IsWholeDrive(const std::string& diskFolder,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(100));
// True when the folder (exact on-disk bytes, "." and ".." resolved by name
// only) is the mount point of a file system in /proc/self/mountinfo.
bool IsListedMountPoint(const std::string& diskFolder);

}  // namespace search
