// How a search reads its folders ahead, and when that changes: as on a local
// disk (a few readers that compute, the walk reading folders itself while it
// would wait) or as on a share (many readers that mostly wait, the walk
// waiting for them). Reading as on a share pays only where a folder read
// waits for the device or the server; on a warm local tree it costs the
// search several times its time.
//
// What it goes by:
// - the file system's type, once at the start: a network or FUSE file
//   system waits at every request, and the search reads as on a share from
//   start to end;
// - elsewhere, every folder read of a reader: how long it took, and whether
//   the reading thread had bytes read from a storage device meanwhile (the
//   kernel's I/O accounting of the thread). A read that took long without
//   any bytes from a device waited for a processor, a lock or a page of
//   memory, never for the disk: a busy desktop and threads that contend do
//   not make a search read as on a share. Reads that wait for the device (a
//   cold cache, a slow stick) do, after engageAfter of them. Where the
//   kernel keeps no such account of threads, no read counts as waiting for
//   the device, and the type alone decides.
// - once it reads as on a share for that reason, it looks again at every
//   `review` reads: unless keepAtLeast of them waited for the device, it
//   goes back, so that a wrong guess costs at most `review` folder reads.
//   After maxChanges changes the mode stays as it is.
//
// On a local disk, the walk that waits for a folder a reader has reads it
// itself once the reader's thread is seen held off its core (ReaderHeldOff):
// on a busy desktop another program may hold it off for milliseconds.
//
// ReadMode decides alone; ReadAhead observes for it and carries out what it
// decides. ReadPlan is what a search decides once, at its start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace search {

enum class Reading { kLocal, kShare };

// One folder read of a reader.
struct ReadSample {
  std::chrono::nanoseconds took{0};
  // Bytes the reading thread had read from a storage device since its last
  // sample that was looked at this way; -1 when unknown (not looked at, or
  // the kernel does not say).
  long long deviceBytes = -1;
};

// The thresholds of the decision (the names in the comment at the top).
struct ReadRules {
  // A read at least this long, with bytes from a device, waited for it.
  std::chrono::nanoseconds waitedRead = std::chrono::microseconds(300);
  unsigned engageAfter = 8;  // reads that waited for the device before reading as on a share
  unsigned review = 32;      // reads looked at together while reading so for that reason
  unsigned keepAtLeast = 4;  // of them, waited for the device, to go on reading so
  unsigned maxChanges = 4;
  // The walk reads a folder a reader has itself (ReaderHeldOff) once it has
  // waited this long for it, and the reader ran for less than a quarter of
  // the time looked at. No longer than the walk's spin before it sleeps.
  std::chrono::nanoseconds takeOverAfter = std::chrono::microseconds(200);
};

// On a local disk, the walk waited `waited` for a folder a reader has, and
// the reader's thread ran for `ran` of that time: true when the reader is
// held off its core (a busy desktop runs other work there for milliseconds
// at a time), so that the walk had better read the folder itself than wait
// for it. A reader that runs is reading, however long the folder.
inline bool ReaderHeldOff(std::chrono::nanoseconds waited, std::chrono::nanoseconds ran,
                          const ReadRules& rules) {
  return waited >= rules.takeOverAfter && ran * 4 < waited;
}

class ReadMode {
 public:
  // byType: the file system's type says that reading waits.
  explicit ReadMode(bool byType, ReadRules rules = {});

  // Any thread may look at the mode; it changes only in Observe.
  Reading mode() const { return mode_.load(std::memory_order_relaxed); }
  bool fixed() const { return byType_ || changes_ >= rules_.maxChanges; }
  // Takes one read into account; true when the mode changed with it.
  bool Observe(const ReadSample& sample);
  unsigned changes() const { return changes_; }
  const ReadRules& rules() const { return rules_; }

 private:
  bool WaitedForDevice(const ReadSample& s) const { return s.took >= rules_.waitedRead && s.deviceBytes > 0; }

  ReadRules rules_;
  bool byType_;
  std::atomic<Reading> mode_;
  unsigned waited_ = 0;  // reads that waited for the device, in this mode (and review)
  unsigned seen_ = 0;    // reads of the review under way
  unsigned changes_ = 0;
};

// What a search decides once, at its start, for its read-ahead.
struct ReadPlan {
  unsigned readers = 0;       // reader threads at the start, and while reading as on a local disk
  unsigned shareReaders = 0;  // readers while reading as on a share
  bool waitsByType = false;   // the file system's type says that reading waits
  std::size_t walkHandles = 0;
  std::size_t room = 0;  // folders read ahead and waiting for the walk, at most
  // The readers take work off the walk's thread: they test the entries of
  // the folders they read (search/ListingMarks.h) and free what the walk is
  // done with. It pays where they are several, or wait rather than compute;
  // a lone reader has the walk waiting for it already.
  bool offload = false;
  // On a local disk, the walk reads a folder itself when its reader is held
  // off its core (ReaderHeldOff). It pays where the readers are several: a
  // lone reader shares the cores with the walk and the window, which are what
  // hold it off then, and reading its folder twice costs cores the search
  // lacks.
  bool takeOver = false;
  // The walk passes the readers' lock by while they hold it (to read a
  // folder ahead, to hand back what it is done with) rather than sleep on
  // it. It pays where the readers are several and contend for the lock; a
  // lone reader holding it is soon done, unless other work holds it off its
  // core, and then the walk had better give its own core away.
  bool passBusyLock = false;
  ReadRules rules;
};

}  // namespace search
