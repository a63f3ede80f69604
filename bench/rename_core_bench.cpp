// Applying renames against a plain loop of no-replace renames over files of
// the same shape: 100,000 files in 1,000 folders, each renamed inside its
// folder once per round; the steps of "执行" alone and keeping the record of their
// moves for an undo (the identity of each entry read before its move). Also
// times planning new names for a million rows.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rename/Applying.h"
#include "rename/Planning.h"
#include "rename/RenameRule.h"
#include "results/RunRecord.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A fresh tree of kFolders folders with kFilesPerFolder empty files each;
// returns the folders, each ending in "/".
std::vector<std::string> MakeTree(const std::string& root) {
  if (::mkdir(root.c_str(), 0755) != 0) {
    std::perror(root.c_str());
    std::exit(1);
  }
  std::vector<std::string> folders;
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = root + "/d" + std::to_string(d) + "/";
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const int fd = ::open((folder + "f" + std::to_string(f) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) {
        std::perror("open");
        std::exit(1);
      }
      ::close(fd);
    }
    folders.push_back(folder);
  }
  return folders;
}

void RemoveTree(const std::string& root) {
  const std::string cmd = "rm -rf '" + root + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
}

struct BenchRows {
  std::vector<std::string> folders, names, newNames;
  std::vector<std::uint32_t> folderOf;
  std::vector<std::optional<fsys::FolderId>> ids;  // of each folder, as the walk records it
  // The rows as a search and "Ready" leave them, from names to newNames.
  void Fill(results::RowStore& store, bool back) const {
    std::vector<results::FolderRef> refs;
    for (std::size_t d = 0; d < folders.size(); ++d)
      refs.push_back(results::MakeFolder(folders[d], folders[d], ids[d]));
    results::RowBatch batch;
    const auto& from = back ? newNames : names;
    const auto& to = back ? names : newNames;
    for (std::size_t i = 0; i < from.size(); ++i) batch.Add(refs[folderOf[i]], from[i], from[i], true, false);
    store.Append(batch);
    for (std::size_t i = 0; i < to.size(); ++i) store.SetNewName(i, to[i]);
  }
};

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/rename_benchXXXXXX";
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }

  // Two trees of the same shape: one for the plain loop, one for the steps.
  // Every round renames each file once, from the names of the round before
  // to the others; the two take turns at going first.
  const std::vector<std::string> plainFolders = MakeTree(base + "/plain");
  std::vector<std::string> pathsA, pathsB;
  for (const auto& folder : plainFolders)
    for (int f = 0; f < kFilesPerFolder; ++f) {
      pathsA.push_back(folder + "f" + std::to_string(f) + ".txt");
      pathsB.push_back(folder + "ABC" + std::to_string(f) + "cbd.txt");
    }

  BenchRows rows;
  rows.folders = MakeTree(base + "/apply");
  for (const std::string& folder : rows.folders) {
    const fsys::DirHandle h = fsys::DirHandle::Open(folder);
    rows.ids.push_back(h.valid() ? fsys::IdentityOf(h.fd()) : std::nullopt);
  }
  for (std::uint32_t d = 0; d < rows.folders.size(); ++d)
    for (int f = 0; f < kFilesPerFolder; ++f) {
      rows.folderOf.push_back(d);
      rows.names.push_back("f" + std::to_string(f) + ".txt");
    }
  // The new names as "Ready" plans them from the window's start values.
  renaming::RuleState state;
  renaming::RuleFields fields;
  fields.wildcard = "*";
  fields.widthText = "1";
  fields.startNumber = "0";
  fields.endNumber = "3";
  fields.templateText = "ABC*cbd";
  const auto rebuilt = renaming::Rebuild(fields, state);
  rows.newNames = renaming::Plan({rebuilt.templateText, "0", "3", "1", true, true}, state, rows.names);
  // The rows of the rounds there (even rounds) and back (odd ones).
  results::RowStore there, back;
  rows.Fill(there, false);
  rows.Fill(back, true);

  constexpr int kRounds = 8;
  double plainBest = 1e300, applyBest = 1e300, recordBest = 1e300;
  std::size_t plainOk = 0, applyOk = 0, recorded = 0;
  results::RunRecord record;
  for (int round = 0; round < kRounds; ++round) {
    auto plain = [&] {
      const auto& from = round % 2 == 0 ? pathsA : pathsB;
      const auto& to = round % 2 == 0 ? pathsB : pathsA;
      ::sync();
      const auto t0 = std::chrono::steady_clock::now();
      std::size_t ok = 0;
      for (std::size_t i = 0; i < from.size(); ++i)
        ok += ::renameat2(AT_FDCWD, from[i].c_str(), AT_FDCWD, to[i].c_str(), RENAME_NOREPLACE) == 0;
      plainBest = std::min(plainBest, Ms(std::chrono::steady_clock::now() - t0));
      plainOk = ok;
    };
    auto apply = [&] {
      ::sync();
      // Rounds 2, 3, 6 and 7 keep the record.
      const bool keep = (round / 2) % 2 == 1;
      results::RowStore& store = round % 2 == 0 ? there : back;
      // The steps "执行" runs, in order on this thread; each status into its row.
      renaming::ApplySteps steps(store, keep ? &record : nullptr);
      std::size_t ok = 0;
      const auto t0 = std::chrono::steady_clock::now();
      results::RunInOrder(steps, [&](std::size_t i, results::Status status) {
        store.SetStatus(i, status);
        ok += status == results::Status::Ok;
      });
      double& best = keep ? recordBest : applyBest;
      best = std::min(best, Ms(std::chrono::steady_clock::now() - t0));
      if (keep) recorded = record.size();
      applyOk = ok;
    };
    if (round % 2 == 0) {
      plain();
      apply();
    } else {
      apply();
      plain();
    }
  }

  // Planning alone over a million rows.
  std::vector<std::string> million;
  million.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) million.push_back("file" + std::to_string(i) + ".txt");
  renaming::RuleState planState;
  const auto planRebuilt = renaming::Rebuild(fields, planState);
  const auto r0 = std::chrono::steady_clock::now();
  const auto planned =
      renaming::Plan({planRebuilt.templateText, "0", "3", "1", true, true}, planState, million);
  const double planMs = Ms(std::chrono::steady_clock::now() - r0);

  std::printf(
      "renames: %zu files in %d folders, best of %d rounds (Apply alone in half of them, with its record in "
      "the other half)\n",
      pathsA.size(), kFolders, kRounds);
  std::printf("plain renameat2 loop: %.1f ms (%zu moved in the last round)\n", plainBest, plainOk);
  std::printf("Apply:                %.1f ms (%zu OK in the last round)\n", applyBest, applyOk);
  std::printf("ratio Apply / plain:  %.2f\n", applyBest / plainBest);
  std::printf("Apply with its record: %.1f ms (%zu moves recorded), ratio to plain %.2f, to Apply %.2f\n",
              recordBest, recorded, recordBest / plainBest, recordBest / applyBest);
  std::printf("Plan over %zu rows: %.1f ms\n", planned.size(), planMs);
  RemoveTree(base);
  return 0;
}
