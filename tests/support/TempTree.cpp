/*
 * Builds a real folder tree below a fresh folder and reads it back. Methods take names relative to
 * root_ and turn them into full paths through path(). Those that make or change entries throw
 * through Fail() when the file system refuses, while the reading ones give a plain value instead,
 * such as false or an empty list. Neither contents() nor the final removal follows symbolic links
 * met inside the tree, so both stay within it.
 */
#include "support/TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

void Fail(const std::string& what) {
  throw std::runtime_error("test fixture: " + what);
}

// Makes the folder before each slash: "/t/a/b" makes "/t" and "/t/a" but not "b". Results are
// ignored since the folders mostly exist already; a real failure shows in the caller's own step.
void MakeParents(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') {
      const std::string p = path.substr(0, i);
      ::mkdir(p.c_str(), 0755);
    }
}

void RemoveAll(const std::string& path) {
  // lstat, not stat: a link to a folder must be unlinked itself, not emptied through.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      // Names are gathered before anything is removed, because deleting during readdir can upset
      // the listing. The folder is also closed before the recursion, so deep trees do not pile up
      // open descriptors.
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
      for (const auto& n : names) RemoveAll(path + "/" + n);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

TempTree::TempTree()
    : TempTree([] {
        const char* base = std::getenv("TMPDIR");
        return std::string(base && *base ? base : "/tmp");
      }()) {}

TempTree::TempTree(const std::string& base) {
  std::string tmpl = base + "/fstXXXXXX";
  if (!::mkdtemp(tmpl.data())) Fail("mkdtemp failed");
  char resolved[PATH_MAX];
  // Links in the base folder are resolved, so root_ can be compared with paths that were resolved
  // elsewhere; the unresolved path is the fallback.
  root_ = ::realpath(tmpl.c_str(), resolved) ? resolved : tmpl;
}

TempTree::~TempTree() {
  RemoveAll(root_);
}

std::string TempTree::path(const std::string& rel) const {
  return rel.empty() ? root_ : root_ + "/" + rel;
}
std::string TempTree::folder(const std::string& rel) const {
  return path(rel) + "/";
}

void TempTree::file(const std::string& rel, const std::string& content) {
  const std::string p = path(rel);
  MakeParents(p);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) Fail("cannot write " + p);
}

void TempTree::fileNamedContent(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  // "a/b.txt" gets the content "b.txt".
  file(rel, slash == std::string::npos ? rel : rel.substr(slash + 1));
}

void TempTree::sized(const std::string& rel, std::int64_t size) {
  // Made empty first, also when it existed, so that truncate only extends it and no data is
  // written.
  file(rel);
  if (::truncate(path(rel).c_str(), size) != 0) Fail("cannot size " + rel);
}

void TempTree::dir(const std::string& rel) {
  const std::string p = path(rel);
  // The added slash makes MakeParents create the last folder too. The check below accepts one that
  // was there before.
  MakeParents(p + "/");
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("cannot make folder " + rel);
}

void TempTree::symlink(const std::string& target, const std::string& rel) {
  MakeParents(path(rel));
  if (::symlink(target.c_str(), path(rel).c_str()) != 0) Fail("cannot make link " + rel);
}

void TempTree::setMtime(const std::string& rel, std::time_t when, long nsec) {
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = nsec;
  // Access and modification time get the same value. For a link, its own times are set, not the
  // target's.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    Fail("cannot set time of " + rel);
}

void TempTree::chmod(const std::string& rel, int mode) {
  // The "::" matters: without it the name would find this method instead of the system call.
  if (::chmod(path(rel).c_str(), mode) != 0) Fail("cannot chmod " + rel);
}

void TempTree::remove(const std::string& rel) {
  // unlink refuses a folder, and rmdir then takes it only if it is empty.
  if (::unlink(path(rel).c_str()) != 0 && ::rmdir(path(rel).c_str()) != 0) Fail("cannot remove " + rel);
}

bool TempTree::exists(const std::string& rel) const {
  struct stat st;
  // A link whose target is missing still exists here.
  return ::lstat(path(rel).c_str(), &st) == 0;
}

std::string TempTree::read(const std::string& rel) const {
  std::ifstream f(path(rel), std::ios::binary);
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> TempTree::entries(const std::string& rel) const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path(rel).c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TempTree::contents() const {
  std::vector<std::string> out;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    for (const auto& n : entries(rel)) {
      const std::string r = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (::lstat(path(r).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        walk(r);
      else if (S_ISREG(st.st_mode))
        out.push_back(r + "=" + read(r));
    }
  };
  walk({});
  // Sorting within each folder is not enough: the walk gives "a/x=" before "a.txt=", as "a" sorts
  // before "a.txt", but as whole strings "a.txt=" comes first because "." is below "/".
  std::sort(out.begin(), out.end());
  return out;
}

bool RunningAsRoot() {
  // Root passes the usual permission checks, so a mode of 0 does not keep it out of a file.
  return ::geteuid() == 0;
}

std::string CreationOrderBase() {
  const std::string shm = "/dev/shm";
  struct statfs fs;
  if (::statfs(shm.c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC || ::access(shm.c_str(), W_OK | X_OK) != 0)
    return "";
  return shm;
}

}  // namespace testing_support
