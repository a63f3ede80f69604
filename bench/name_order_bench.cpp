// Name order over a generated tree: what putting each folder's entries in
// name order costs next to reading the folders, and what sorting one folder
// of a million entries takes in time and memory.
//
//   name_order_bench [--entries N] [--runs R] [--tree CACHE_DIR] [--seed S] [--make-tree PATH]
//                    [--one-folder M]
//
// (a) Every folder of the tree of N entries (default 1,000,000) is read with
//     getdents64, --runs times (default 5), and each folder's listing put in
//     name order right after it is read, as a reader does
//     (search::ListingScratch::Sort). Printed: the minimum, per entry, and
//     beside it the time of reading the whole tree (cache warm) for scale;
//     then the same in memory, without the system calls, also for the
//     names alone put in order by a nameorder::NameSorter.
// (b) One folder of M entries (default a million; 0: none) on the disk, named
//     after the tree's names (each made unique by a number), made once into
//     CACHE_DIR and kept: the walk over it with every entry listed, at 0 and
//     2 readers (the folder is beyond the read-ahead's bound: the walk reads
//     and sorts it itself), its time and its peak memory, and find over it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "base/NameOrder.h"
#include "search/Criteria.h"
#include "search/FolderListing.h"
#include "search/FolderWalk.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Timed;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A folder as a listing holds it: its getdents64 records as the kernel
// gave them, where each real entry's record starts, and (for the sorter
// alone) its names.
struct Folder {
  search::FolderListing listing;
  std::vector<std::string_view> names;
};

// Reads every folder below fd (not following links) into folders; with a
// scratch, puts each folder's entries in name order right after reading it
// (as a reader does, while its records are fresh in the cache), adding the
// time that takes to sorting.
void ReadTree(int fd, std::deque<Folder>& folders, std::vector<char>& buffer, search::ListingScratch* scratch,
              double& sorting) {
  folders.emplace_back();
  Folder& f = folders.back();
  search::FolderListing& listing = f.listing;
  std::vector<std::string> subs;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    const std::size_t base = listing.records.size();
    listing.records.insert(listing.records.end(), buffer.data(), buffer.data() + n);
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + pos);
      const std::size_t at = base + static_cast<std::size_t>(pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      listing.order.push_back(at);
      if (d->d_type == DT_DIR) subs.emplace_back(name);
    }
  }
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const char* name = listing.Record(i)->d_name;
    f.names.emplace_back(name, std::strlen(name));
  }
  if (scratch) {
    const auto start = Clock::now();
    scratch->Sort(listing);
    sorting += Since(start);
  }
  for (const std::string& s : subs) {
    const int child = ::openat(fd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    ReadTree(child, folders, buffer, scratch, sorting);
    ::close(child);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  bench::SearchOptions o;
  std::size_t oneFolder = 1000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--one-folder") {
      oneFolder = std::stoul(argv[i + 1]);
    } else {
      bench::ParseSearchOption(o, argv[i], argv[i + 1]);
    }
  }
  const std::string tree = bench::EnsureTree(o.treeCache, o.entries, o.seed, o.makeTree);
  if (tree.empty()) return 1;

  std::vector<char> buffer(64 * 1024);
  std::deque<Folder> folders;
  search::ListingScratch scratch;
  std::vector<double> reads, sorts;
  for (int run = 0; run < o.runs; ++run) {
    folders.clear();
    double sorting = 0;
    const auto start = Clock::now();
    ReadTree(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folders, buffer, &scratch, sorting);
    reads.push_back(Since(start) - sorting);
    sorts.push_back(sorting);
  }
  std::size_t entries = 0, largest = 0;
  for (const Folder& f : folders) {
    entries += f.names.size();
    largest = std::max(largest, f.names.size());
  }
  std::printf("name_order_bench: tree %s, %zu folders, %zu entries (largest folder %zu)\n", tree.c_str(),
              folders.size(), entries, largest);
  std::printf(
      "(a) each folder's listing put in name order right after it is read: min %.1f ms, median %.1f ms, "
      "%.1f ns per entry\n",
      bench::Min(sorts) * 1e3, bench::Median(sorts) * 1e3, bench::Min(sorts) * 1e9 / double(entries));
  std::printf("    reading the folders (getdents64, records copied out; cache warm): min %.1f ms\n",
              bench::Min(reads) * 1e3);

  // The same without the system calls, against the copying alone: each
  // folder's listing copied (so that it is in the cache, as after reading)
  // and put in name order; and each folder's names (in a copy of its
  // records) put in name order by a sorter alone.
  enum Pass { kCopy, kListing, kSorter };
  std::vector<double> times[3];
  search::FolderListing copy;
  nameorder::NameSorter sorter;
  std::vector<std::uint32_t> order;
  for (int run = 0; run < 3 * o.runs; ++run) {
    const Pass pass = static_cast<Pass>(run % 3);
    const auto start = Clock::now();
    std::size_t sum = 0;
    for (const Folder& f : folders) {
      copy.records.assign(f.listing.records.begin(), f.listing.records.end());
      copy.order.assign(f.listing.order.begin(), f.listing.order.end());
      if (pass == kListing) {
        scratch.Sort(copy);
      } else if (pass == kSorter) {
        const char* const from = f.listing.records.data();
        for (std::string_view n : f.names) sorter.Add({copy.records.data() + (n.data() - from), n.size()});
        sorter.Sort(order);
        sum += order.empty() ? 0 : order[0];
      }
      sum += copy.order.empty() ? 0 : copy.order[0];
    }
    times[pass].push_back(Since(start));
    if (sum == 1) std::printf(" ");
  }
  const double copying = bench::Min(times[kCopy]);
  std::printf(
      "    in memory: copying every folder's listing %.1f ms; and sorting it too %.1f ms: %.1f ns per entry; "
      "and its names by a sorter alone %.1f ms: %.1f ns per entry\n",
      copying * 1e3, bench::Min(times[kListing]) * 1e3,
      (bench::Min(times[kListing]) - copying) * 1e9 / double(entries), bench::Min(times[kSorter]) * 1e3,
      (bench::Min(times[kSorter]) - copying) * 1e9 / double(entries));

  // (b) one folder of a million entries on the disk, walked.
  if (oneFolder == 0) return 0;
  const std::string cache = o.treeCache.empty() ? "/tmp/filessearch-bench" : o.treeCache;
  const std::string big = cache + "/one-folder-n" + std::to_string(oneFolder) + "-s" + std::to_string(o.seed);
  if (!bench::IsDirectory(big)) {
    std::fprintf(stderr, "making %zu entries in %s ...\n", oneFolder, big.c_str());
    const std::string partial = big + ".partial";
    bench::RunProgram({"rm", "-rf", "--", partial});
    ::mkdir(partial.c_str(), 0755);
    const int dir = ::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 1;
    for (std::size_t i = 0; i < oneFolder; ++i) {
      const Folder& f = folders[i % folders.size()];
      const std::string_view n = f.names.empty() ? "x" : f.names[(i / folders.size()) % f.names.size()];
      const std::string name = std::string(n.substr(0, 200)) + " " + std::to_string(i);
      const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    ::close(dir);
    if (::rename(partial.c_str(), big.c_str()) != 0) return 1;
  }
  struct Counting final : search::WalkSink {
    long entries = 0;
    void FolderEntered(const search::WalkFolderState&) override {}
    void EntryPassed(const search::WalkFolderState&, const search::WalkEntry&) override { ++entries; }
  };
  search::Criteria everything;
  everything.showFolders = true;
  everything.includeHidden = true;
  everything.subFolders = true;
  for (int readers : {0, 2}) {
    std::vector<double> walks;
    long peakKb = 0, listed = 0;
    for (int run = 0; run < 3; ++run) {
      search::CriteriaStore store(everything);
      std::atomic<bool> searching{true};
      Counting sink;
      const long before = bench::StatusKb("VmRSS");
      bench::ResetPeakRss();
      const auto start = Clock::now();
      search::FolderWalk walk({big + "/", big + "/"}, store, searching, sink,
                              search::FolderWalk::Options{readers});
      walk.Run();
      walks.push_back(Since(start));
      peakKb = std::max(peakKb, bench::StatusKb("VmHWM") - before);
      listed = sink.entries;
    }
    std::printf(
        "(b) one folder of %ld entries on the disk, every entry listed, %d readers: walked in min %.0f ms; "
        "peak memory %.1f MB beyond the start (%.0f bytes an entry)\n",
        listed, readers, bench::Min(walks) * 1e3, double(peakKb) / 1024.0,
        double(peakKb) * 1024.0 / double(std::max(1L, listed)));
  }
  const Timed find = bench::RunFind(big, {});
  std::printf("    find over it: %.0f ms\n", find.seconds * 1e3);
  return 0;
}
