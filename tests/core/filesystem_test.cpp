// The file-system layer on real folders: reading a folder (as the walk does,
// through the folder reader), the move that never
// replaces (also through its fallbacks, with refusals injected into the layer
// of system calls), deletion and local time.
#include "base/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/SystemCalls.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"

namespace {

using testing_support::TempTree;

// The shared stand-in for the kernel with refusals from the tables below,
// keeping count, and watching the rules of the no-replace move: a rename
// without the no-replace flag may only go onto a name the program has just
// reserved (created exclusively) itself.
class Injected : public testing_support::FakeSystemCalls {
 public:
  // A refusal of the tables: the call, its errno, a part of its path (empty:
  // every path).
  struct Rule {
    // The name must be a key of the table in Refuse(); with any other text kinds.at() throws
    // std::out_of_range and the test fails.
    std::string call;
    int err;
    std::string pathPart;
  };
  // Plain data until Refuse() is called: rules set afterwards have no effect, and a second call
  // would add them all again.
  std::vector<Rule> rules;
  // Filled by Watch() as calls come in and compared with an empty list at the end of a test, so a
  // failure prints the offending steps.
  std::vector<std::string> violations;

  // The callback holds the address of this object, so the object must stay in place for as long as
  // calls are routed through it.
  Injected() {
    watch = [this](testing_support::Call call, const char* path, const char* other, unsigned flags, long r) {
      Watch(call, path, other, flags, r);
    };
  }
  // Installs the refusals of `rules`.
  void Refuse() {
    using namespace testing_support;
    const std::map<std::string, unsigned> kinds = {{"openat", kOpenat},     {"getdents64", kGetdents64},
                                                   {"statx", kStatx},       {"renameat2", kRenameat2},
                                                   {"renameat", kRenameat}, {"linkat", kLinkat},
                                                   {"unlinkat", kUnlinkat}, {"mkdirat", kMkdirat}};
    for (const Rule& r : rules) Add({.calls = kinds.at(r.call), .err = r.err, .path = r.pathPart});
  }
  long statxCalls() const { return Count(testing_support::kStatx); }
  long getdentsCalls() const { return Count(testing_support::kGetdents64); }
  std::set<int> openFds() const { return OpenFds(); }

 private:
  // Sees each call with its result `r`. For the renames `other` is the new name. A rename is
  // judged whether or not it succeeded, because the mere attempt already breaks the rule;
  // reservations change only on success.
  void Watch(testing_support::Call call, const char* path, const char* other, unsigned flags, long r) {
    using namespace testing_support;
    switch (call) {
      case kOpenat:
        // Both flags are needed: without O_EXCL the open could have succeeded on a file that was
        // already there, which would prove nothing about the name being free.
        if (r >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) reserved_.insert(path);
        break;
      case kClose:
        // For a close, `flags` carries no open flags: here the value 1 marks a handle that was not
        // opened through this layer.
        if (flags == 1) violations.push_back("close of a handle not opened here");
        break;
      case kRenameat2:
        if (!(flags & RENAME_NOREPLACE))
          violations.push_back(std::string("rename without no-replace onto ") + other);
        break;
      case kRenameat:
        if (!reserved_.count(other))
          violations.push_back(std::string("rename onto a name not reserved: ") + other);
        if (r == 0) reserved_.erase(other);
        // Once the rename has succeeded the name holds the moved entry and no longer a
        // placeholder, so a second plain rename onto it counts as a violation.
        break;
      case kUnlinkat:
        // Covers the clean-up of a reservation after a failed move: the name is free again and
        // must be reserved anew before the next plain rename.
        if (r == 0) reserved_.erase(path);
        break;
      case kMkdirat:
        // Creating a folder fails on a name that exists, so success alone proves that the name was
        // free.
        if (r == 0) reserved_.insert(path);
        break;
      default:
        break;
    }
  }
  // Names exactly as they were passed to the calls. They are compared as text, so a reservation
  // and the rename onto it must spell the name the same way.
  std::set<std::string> reserved_;
};

// Everything below the root: "rel/" for a folder, "rel -> target" for a
// link, "rel = content" for a file; sorted.
std::vector<std::string> Snapshot(const TempTree& t) {
  namespace stdfs = std::filesystem;
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(t.root())) {
    const std::string rel = e.path().lexically_relative(t.root()).string();
    // symlink_status does not follow links, so a link to a folder is recorded as a link with its
    // target text and not as a folder.
    const auto st = e.symlink_status();
    if (stdfs::is_symlink(st))
      out.push_back(rel + " -> " + stdfs::read_symlink(e.path()).string());
    else if (stdfs::is_directory(st))
      out.push_back(rel + "/");
    else
      out.push_back(rel + " = " + t.read(rel));
  }
  // Directory iteration has no fixed order; two snapshots can be compared only once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// The snapshot with the entry `from` (and all below it) renamed to `to`.
std::vector<std::string> Moved(std::vector<std::string> snap, const std::string& from,
                               const std::string& to) {
  // The character after the prefix must end the name, so moving "src" to "dst" turns "src = S"
  // into "dst = S" and "src/inner = S" into "dst/inner = S", but leaves an entry such as "src2 =
  // S" alone. Link targets stand after the name and are not rewritten.
  for (auto& s : snap)
    if (s.compare(0, from.size(), from) == 0 &&
        (s.size() == from.size() || s[from.size()] == ' ' || s[from.size()] == '/'))
      s = to + s.substr(from.size());
  // The new name may sort elsewhere, and the result is compared with a sorted Snapshot().
  std::sort(snap.begin(), snap.end());
  return snap;
}

// What one entry answered while the walk was passing it, kept as copies so that the tests can look
// at it after the walk has ended.
struct Seen {
  std::string disk;
  std::string name;
  bool exact;
  std::uint32_t attributes;
  // -1 when the size was not asked for or the walk could not give one, which keeps both apart from
  // an empty file's 0.
  std::int64_t size;
  fsys::FileTime time;
};

// Takes every entry the walk lists of one folder (every entry: folders and
// hidden entries shown, sub-folders not walked); sizes and times only when
// asked, and then (for `ask`, or for all when empty) twice each.
struct Lister final : search::WalkSink {
  bool withStat = true;
  // Disk name of the single entry to ask for size and time; has no effect when withStat is false.
  std::string ask;
  int entered = 0;
  std::vector<Seen> seen;
  void FolderEntered(const search::WalkFolderState&) override { ++entered; }
  void EntryPassed(const search::WalkFolderState&, const search::WalkEntry& e) override {
    const bool stat = withStat && (ask.empty() || e.diskName() == ask);
    seen.push_back({std::string(e.diskName()), std::string(e.name()), e.nameExact(), e.attributes(),
                    stat ? e.size().value_or(-1) : -1,
                    stat ? e.lastWriteTime().value_or(fsys::FileTime{}) : fsys::FileTime{}});
    // The second round of questions must be answered from what the first one fetched; the count of
    // statx calls in StatsOnlyWhenSizeOrTimeIsAsked would show a repeated call.
    if (stat) {
      e.size();
      e.lastWriteTime();
    }
  }
};

// Runs one walk over `path` and hands back what the lister saw. The list is moved out of the
// lister, so a lister passed in is used up by the call.
std::vector<Seen> List(const std::string& path, Lister&& lister = Lister()) {
  search::Criteria c;
  c.showFolders = true;
  c.includeHidden = true;
  search::CriteriaStore store(c);
  std::atomic<bool> searching{true};
  search::WalkFolder({path, path}, store, searching, lister);
  return std::move(lister.seen);
}

// Sorted, because a folder is read in no particular order. Duplicates are kept, so an entry listed
// twice makes a comparison fail.
std::vector<std::string> Names(const std::vector<Seen>& seen) {
  std::vector<std::string> names;
  for (const Seen& s : seen) names.push_back(s.disk);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Reading a folder

TEST(ReadingAFolder, EveryEntryOnceWithAttributesSizeAndTime) {
  TempTree t;
  t.file("plain.txt", "12345");
  t.file("noext");
  t.file(".hidden", "x");
  t.dir("sub");
  t.file("sub/inner", "inner");
  t.dir(".hiddendir");
  // 5,368,709,127 bytes, more than 32 bits can hold, so a size cut short anywhere on the way would
  // show.
  t.sized("big.bin", (5LL << 30) + 7);
  t.symlink("sub", "link-to-folder");
  t.symlink("plain.txt", ".link-to-file");
  t.setMtime("plain.txt", 1600000000, 123456789);
  // Must come after "sub/inner" is created: adding an entry to a folder sets that folder's own
  // last-write time to now.
  t.setMtime("sub", 1500000000, 5);
  struct Expected {
    std::uint32_t attributes;
    std::int64_t size;
  };
  // A folder is expected with size 0, whatever the file system reports for it. The size of a link
  // is the length of its target text: "sub" gives 3, "plain.txt" gives 9.
  const std::map<std::string, Expected> expected = {
      {"plain.txt", {0, 5}},
      {"noext", {0, 0}},
      {".hidden", {fsys::kAttrHidden, 1}},
      {"sub", {fsys::kAttrFolder, 0}},
      {".hiddendir", {fsys::kAttrFolder | fsys::kAttrHidden, 0}},
      {"big.bin", {0, (5LL << 30) + 7}},
      {"link-to-folder", {0, 3}},  // a link is never a folder; its own size
      {".link-to-file", {fsys::kAttrHidden, 9}},
  };
  // The second round withholds the entry types from the folder reading, so folders and links have
  // to be told apart some other way; the listing must come out the same.
  for (const bool unknownTypes : {false, true}) {
    SCOPED_TRACE(unknownTypes ? "file system without entry types" : "entry types given");
    Injected calls;
    calls.unknownTypes = unknownTypes;
    {
      // The inner block ends the replacement before the handles are counted, so everything the
      // walk opened has had its chance to be closed.
      fsys::ScopedSystemCalls use(calls);
      const auto seen = List(t.root());
      EXPECT_EQ(Names(seen), t.entries());  // "." and ".." are never listed
      for (const Seen& s : seen) {
        ASSERT_TRUE(expected.count(s.disk)) << s.disk;
        EXPECT_EQ(s.attributes, expected.at(s.disk).attributes) << s.disk;
        EXPECT_EQ(s.size, expected.at(s.disk).size) << s.disk;
        EXPECT_EQ(s.name, s.disk);
        EXPECT_TRUE(s.exact);
      }
      // Only for names known to be in the listing, since the result of the search is used
      // directly.
      const auto timeOf = [&](const std::string& n) {
        return std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.disk == n; })->time;
      };
      EXPECT_EQ(timeOf("plain.txt"), (fsys::FileTime{1600000000, 123456789}));
      EXPECT_EQ(timeOf("sub"), (fsys::FileTime{1500000000, 5}));
    }
    EXPECT_TRUE(calls.openFds().empty());
    EXPECT_EQ(calls.violations, std::vector<std::string>{});
  }
}

TEST(ReadingAFolder, StatsOnlyWhenSizeOrTimeIsAsked) {
  TempTree t;
  for (const char* n : {"a", "b", "c"}) t.file(n, "abc");
  t.dir("d");
  Injected calls;
  fsys::ScopedSystemCalls use(calls);
  Lister quiet;
  quiet.withStat = false;
  EXPECT_EQ(List(t.root(), std::move(quiet)).size(), 4u);
  // Names, kinds and the hidden mark therefore have to come from reading the folder alone, even
  // for the sub-folder "d".
  EXPECT_EQ(calls.statxCalls(), 0);

  Lister one;
  one.ask = "a";
  const auto seen = List(t.root(), std::move(one));
  const auto a = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.disk == "a"; });
  ASSERT_NE(a, seen.end());
  EXPECT_EQ(a->size, 3);
  // The lister asks "a" four questions, size and time twice each, and one call answers them all.
  // The count runs on from the first listing, which added nothing.
  EXPECT_EQ(calls.statxCalls(), 1);
}

TEST(ReadingAFolder, LargeFolderAcrossManyReads) {
  TempTree t;
  std::vector<std::string> names;
  // With names of 58 to 61 characters each record takes 80 or 88 bytes on 64-bit Linux, so the
  // folder yields about 256,000 bytes of records, far more than a small buffer holds.
  for (int i = 0; i < 3000; ++i) {
    names.push_back("entry-with-a-rather-long-name-to-fill-the-buffer-quickly-" + std::to_string(i));
    t.file(names.back());
  }
  // The numbers in the names sort as text, "-10" before "-2", so creation order is not the order
  // Names() returns.
  std::sort(names.begin(), names.end());
  Injected calls;
  {
    fsys::ScopedSystemCalls use(calls);
    Lister quiet;
    quiet.withStat = false;
    EXPECT_EQ(Names(List(t.root(), std::move(quiet))), names);
    EXPECT_GT(calls.getdentsCalls(), 3);  // the folder did not fit one read
  }
  EXPECT_TRUE(calls.openFds().empty());
}

TEST(ReadingAFolder, EmptyFolderAndOneEntry) {
  TempTree t;
  t.dir("empty");
  t.dir("one");
  t.file("one/x");
  // The second round must give the same as the first: nothing read from one folder may linger and
  // turn up in the next listing.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(List(t.path("empty")).empty());
    EXPECT_EQ(Names(List(t.path("one"))), std::vector<std::string>{"x"});
  }
}

TEST(ReadingAFolder, FolderThatCannotBeReadListsNothingAndLeaksNothing) {
  TempTree t;
  t.dir("locked");
  t.file("locked/x");
  t.file("plain-file");
  struct Case {
    const char* what;
    std::vector<Injected::Rule> rules;
    const char* folder;
  };
  // The refused open is limited to paths containing "locked", so the root can still be opened for
  // the check through a handle. The refused reads apply to every folder. The last two cases need
  // no rule, because the real kernel refuses them.
  const std::vector<Case> cases = {
      {"open refused", {{"openat", EACCES, "locked"}}, "locked"},
      {"read refused", {{"getdents64", EACCES, ""}}, "locked"},
      {"read fails", {{"getdents64", EIO, ""}}, "locked"},
      {"missing folder", {}, "missing"},
      {"a file", {}, "plain-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Injected calls;
    calls.rules = c.rules;
    calls.Refuse();
    {
      // Declared before the handles below and so destroyed after them: their closes still pass
      // through `calls`, which the check for open handles relies on.
      fsys::ScopedSystemCalls use(calls);
      Lister lister;
      const auto seen = List(t.path(c.folder), std::move(lister));
      EXPECT_TRUE(seen.empty());
      // Through a handle: the handle itself, or reading through it, refuses.
      const fsys::DirHandle root = fsys::DirHandle::Open(t.root());
      const fsys::DirHandle child = root.OpenChild(c.folder);
      char buffer[4096];
      // Either step may be the one that refuses. When the child did not open, the && skips the
      // read, so no invalid descriptor is used.
      EXPECT_FALSE(child.valid() && calls.getdents64(child.fd(), buffer, sizeof buffer) >= 0);
    }
    EXPECT_TRUE(calls.openFds().empty());
  }
}

TEST(ReadingAFolder, FolderWithoutReadPermissionFailsForAnUnprivilegedUser) {
  TempTree t;
  t.dir("locked");
  t.file("locked/x");
  t.dir("open");
  t.file("open/y");
  // The empty name stands for the root of the tree. The unprivileged user must be able to pass
  // through it, or every folder would be refused and the test would prove nothing about "locked".
  t.chmod("", 0755);
  t.chmod("open", 0755);
  t.chmod("locked", 0300);  // write and search, no read
  // Giving up root cannot be taken back in this process, so it happens in a child. The child
  // leaves by _exit, which runs no destructors or exit handlers; otherwise it would remove the
  // tree the parent still owns. Its exit status tells which check failed.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The order matters: groups first, then the group id, the user id last, because without the
    // root user id the other two changes would be refused. When the tests already run as an
    // ordinary user, nothing is changed.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(10);
    // Root passes over permission bits, so the checks below mean something only if the change
    // really took effect.
    if (::geteuid() == 0) ::_exit(11);
    if (Names(List(t.path("open"))) != std::vector<std::string>{"y"})
      ::_exit(12);  // it can read where it may
    if (!List(t.path("locked")).empty()) ::_exit(13);
    if (fsys::DirHandle::Open(t.path("locked")).valid()) ::_exit(14);
    const fsys::DirHandle root = fsys::DirHandle::Open(t.root());
    if (!root.valid()) ::_exit(15);
    const fsys::DirHandle child = root.OpenChild("locked");
    char buffer[4096];
    if (child.valid() && fsys::Sys().getdents64(child.fd(), buffer, sizeof buffer) >= 0) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status may be read only when the child ended by itself; a child killed by a signal
  // has none.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop privileges, 12: readable folder refused, 13-16: the "
                                       "unreadable folder was read";
}

TEST(ReadingAFolder, NamesKeepTheirExactBytes) {
  TempTree t;
  struct Case {
    std::string disk;
    bool exact;
    std::string cp936;  // expected text when exact
  };
  // The last two names belong together: a lossy conversion would turn the emoji name into "?.txt",
  // which is also a real file here, so mixing them up would reach the wrong entry.
  const std::vector<Case> cases = {
      {"caf\xe9", false, ""},                                          // not UTF-8
      {"\xff\xfe", false, ""},                                         // not UTF-8
      {"\xe5\x90\x8d\xe5\xad\x97.txt", true, "\xc3\xfb\xd7\xd6.txt"},  // two Chinese characters
      {"\xf0\x9f\x98\x80.txt", false, ""},                             // no code page 936 form
      {"?.txt", true, "?.txt"},                                        // the look-alike of the last one
  };
  // Each file's content is its own disk name, so its size and content tell later which entry was
  // really reached.
  for (const Case& c : cases) t.fileNamedContent(c.disk);
  const auto seen = List(t.root());
  std::vector<std::string> disks;
  for (const Case& c : cases) disks.push_back(c.disk);
  std::sort(disks.begin(), disks.end());
  EXPECT_EQ(Names(seen), disks);
  int n = 0;
  for (const Seen& s : seen) {
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.disk == s.disk; });
    ASSERT_NE(c, cases.end());
    EXPECT_EQ(s.exact, c->exact) << s.disk;
    if (c->exact) {
      EXPECT_EQ(s.name, c->cp936);
    }
    EXPECT_EQ(s.size, static_cast<std::int64_t>(s.disk.size()));
    // The exact name reaches the very entry.
    ASSERT_TRUE(fsys::MoveNoReplace(t.path(s.disk), t.path("moved-" + std::to_string(n))));
    // Reading the old name out of the moved file proves that exactly this entry was moved and not
    // one with a similar converted name.
    EXPECT_EQ(t.read("moved-" + std::to_string(n)), s.disk);
    ++n;
  }
}

// ---- Folder handles

TEST(DirHandle, OpensChildFoldersOnlyAndReachesAnyDepth) {
  TempTree t;
  t.dir("sub");
  t.file("file");
  t.symlink("sub", "link-to-folder");
  const fsys::DirHandle root = fsys::DirHandle::Open(t.root());
  ASSERT_TRUE(root.valid());
  EXPECT_TRUE(root.OpenChild("sub").valid());
  // A child is one plain name. A path with a slash is refused, and so is "/tmp": given an absolute
  // path, openat ignores the folder handle and would leave the tree.
  for (const char* bad : {"file", "link-to-folder", "missing", "", "sub/", "/tmp"})
    EXPECT_FALSE(root.OpenChild(bad).valid()) << bad;
  EXPECT_FALSE(fsys::DirHandle::Open(t.path("file")).valid());
  EXPECT_TRUE(fsys::DirHandle::Open(t.path("link-to-folder")).valid());  // a chosen path is followed

  // A chain of folders whose full path is far longer than a path may be.
  const std::string level(200, 'd');
  // fds[i] is the folder at depth i. The chain is built with raw descriptors because its full
  // path, 30 times 201 characters or 6,030, exceeds Linux's limit of 4,096 for a path.
  std::vector<int> fds{::open(t.root().c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0755), 0);
    fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  const int f = ::openat(fds.back(), "bottom.txt", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(f, 0);
  ::close(f);

  std::vector<fsys::DirHandle> chain;
  // Each handle is opened from the one before it, so no step ever passes a path longer than one
  // name.
  chain.push_back(fsys::DirHandle::Open(t.root()));
  for (int i = 0; i < 30; ++i) {
    chain.push_back(chain.back().OpenChild(level));
    ASSERT_TRUE(chain.back().valid()) << i;
  }
  // The deepest folder reads as any other, through the folder reader.
  fsys::RecordReader reader(4096);
  std::vector<std::string> names;
  // Each Fill brings a batch of records, and the cursor hands them out until it returns null. The
  // outer loop ends on 0 as well as on a negative result, so a failed read would show up as a
  // missing name below.
  while (reader.Fill(fsys::Sys(), chain.back().fd()) > 0) {
    fsys::RecordCursor records = reader.records();
    while (const dirent64* d = records.Next())
      if (!fsys::IsDots(d->d_name)) names.push_back(d->d_name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"bottom.txt"});
  chain.clear();

  ::unlinkat(fds.back(), "bottom.txt", 0);
  // Removed from the bottom up, each folder through the descriptor of its parent, since a folder
  // must be empty to go and the deep ones have no usable path. The loop stops before index 0,
  // which is the root of the tree and is only closed.
  for (std::size_t i = fds.size() - 1; i > 0; --i) {
    ::close(fds[i]);
    EXPECT_EQ(::unlinkat(fds[i - 1], level.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(fds[0]);
}

// ---- Move

struct Layer {
  const char* what;
  std::vector<Injected::Rule> rules;
};
// Each set of refusals closes the ways tried earlier, so the move has to use the named one. A
// folder cannot be hard-linked, so it needs the reservation even where only the no-replace rename
// is refused.
const std::vector<Layer> kLayers = {
    {"kernel no-replace rename", {}},
    {"no-replace refused (EINVAL): link and unlink", {{"renameat2", EINVAL, ""}}},
    {"no-replace unknown (ENOSYS)", {{"renameat2", ENOSYS, ""}}},
    {"no-replace and links refused (EINVAL, EPERM): reservation",
     {{"renameat2", EINVAL, ""}, {"linkat", EPERM, ""}}},
};

TEST(MoveNoReplace, MovesOnlyOntoAFreeNameAndNeverReplaces) {
  const std::vector<std::string> sources = {"file", "folder", "link"};
  // The empty folder matters because a plain rename of a folder silently replaces an empty one, so
  // only a real no-replace move keeps it.
  const std::vector<std::string> targets = {"none", "file", "empty folder", "full folder", "link"};
  // Builds one entry of the given kind. "none" matches no branch and leaves the name free.
  const auto make = [](TempTree& t, const std::string& kind, const std::string& rel, const char* tag) {
    if (kind == "file") t.file(rel, tag);
    if (kind == "empty folder") t.dir(rel);
    if (kind == "folder" || kind == "full folder") t.file(rel + "/inner", tag);
    if (kind == "link") t.symlink(std::string("other-") + tag, rel);
  };
  for (const Layer& layer : kLayers)
    for (const auto& source : sources)
      for (const auto& target : targets) {
        SCOPED_TRACE(std::string(layer.what) + ": " + source + " onto " + target);
        TempTree t;
        // Gives the source link a real folder to point at, while a link placed at the target
        // points to "other-T", which does not exist. A check that followed links would take that
        // name for free.
        t.file("other-S/x", "x");
        make(t, source, "src", "S");
        make(t, target, "dst", "T");
        // Taken before the refusals are in force and compared after they are lifted, so the
        // snapshots themselves are neither refused nor counted.
        const auto before = Snapshot(t);
        Injected calls;
        calls.rules = layer.rules;
        calls.Refuse();
        bool moved;
        {
          fsys::ScopedSystemCalls use(calls);
          moved = fsys::MoveNoReplace(t.path("src"), t.path("dst"));
        }
        EXPECT_EQ(moved, target == "none");
        EXPECT_EQ(Snapshot(t), moved ? Moved(before, "src", "dst") : before);
        EXPECT_EQ(calls.violations, std::vector<std::string>{});
        EXPECT_TRUE(calls.openFds().empty());
      }
}

// The identity of the folder at a path as it is now.
std::optional<fsys::FolderId> IdentityNow(const std::string& path) {
  // Empty when the path cannot be opened as a folder. A link at the path is followed, so the
  // identity is that of the folder behind it. The handle closes on return; the identity stays
  // usable.
  const fsys::DirHandle h = fsys::DirHandle::Open(path);
  return h.valid() ? fsys::IdentityOf(h.fd()) : std::nullopt;
}

// The same moves relative to the handle of a folder "d" that is swapped for
// a link to another folder "o" once the handle is open: every step of every
// layer happens in the folder behind the handle, never behind the link.
TEST(MoveNoReplaceAt, EveryLayerActsInTheFolderBehindTheHandle) {
  const std::vector<std::string> sources = {"file", "folder", "link"};
  const std::vector<std::string> targets = {"none", "file", "full folder"};
  const auto make = [](TempTree& t, const std::string& kind, const std::string& rel, const char* tag) {
    if (kind == "file") t.file(rel, tag);
    if (kind == "folder" || kind == "full folder") t.file(rel + "/inner", tag);
    if (kind == "link") t.symlink(std::string("other-") + tag, rel);
  };
  for (const Layer& layer : kLayers)
    for (const auto& source : sources)
      for (const auto& target : targets) {
        SCOPED_TRACE(std::string(layer.what) + ": " + source + " onto " + target);
        TempTree t;
        make(t, source, "d/src", "S");
        make(t, target, "d/dst", "T");
        // After the swap the path "d/src" leads here, so a step that went by path instead of by
        // handle would find an entry to move and the snapshot would show it.
        t.file("o/src", "other src");
        const auto id = IdentityNow(t.path("d"));
        ASSERT_TRUE(id);
        Injected calls;
        calls.rules = layer.rules;
        calls.Refuse();
        bool moved;
        std::vector<std::string> before;
        {
          fsys::ScopedSystemCalls use(calls);
          // The order is the point of the test: the handle is opened while "d" is still the
          // recorded folder, and only then is the name given to the link.
          const fsys::DirHandle d = fsys::DirHandle::OpenVerified(t.path("d"), *id);
          ASSERT_TRUE(d.valid());
          std::filesystem::rename(t.path("d"), t.path("d-moved"));
          t.symlink("o", "d");
          // Taken after the swap, so the folder behind the handle appears under "d-moved", the
          // name the expected move is written with.
          before = Snapshot(t);
          moved = fsys::MoveNoReplaceAt(d, "src", "dst");
        }
        EXPECT_EQ(moved, target == "none");
        EXPECT_EQ(Snapshot(t), moved ? Moved(before, "d-moved/src", "d-moved/dst") : before);
        EXPECT_EQ(calls.violations, std::vector<std::string>{});
        EXPECT_TRUE(calls.openFds().empty());
      }
}

// A folder opened from its path is kept only while it is the folder that
// was recorded; the run of operations opens it once per run of one folder.
TEST(FolderRun, OpensEachRunOfOneFolderOnceAndOnlyTheRecordedFolder) {
  TempTree t;
  t.file("a/x", "x");
  t.file("b/y", "y");
  t.file("c/z", "z");
  t.file("o/x", "other");
  const auto a = IdentityNow(t.path("a")), b = IdentityNow(t.path("b")), c = IdentityNow(t.path("c"));
  ASSERT_TRUE(a && b && c);
  // Without this, the last row below, folder b with the identity of a, could not be told from a
  // correct one.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(IdentityNow(t.path("a")), a) << "the same folder, the same identity";

  // Renamed away and back: the same folder.
  std::filesystem::rename(t.path("a"), t.path("a2"));
  // Identity belongs to the folder and not to its name's history, so the identity recorded before
  // the two renames must still be accepted.
  std::filesystem::rename(t.path("a2"), t.path("a"));
  // c swapped for a link to o.
  std::filesystem::rename(t.path("c"), t.path("c-moved"));
  t.symlink("o", "c");
  Injected calls;
  std::vector<bool> opened;
  {
    fsys::ScopedSystemCalls use(calls);
    fsys::FolderRun run;
    const struct {
      std::string folder;
      std::optional<fsys::FolderId> id;
    } rows[] = {
        {t.folder("a"), a},       {t.folder("a"), a}, {t.folder("b"), b}, {t.folder("b"), b},
        {t.folder("a"), a},       {t.folder("c"), c}, {t.folder("c"), c}, {t.folder("b"), std::nullopt},
        {t.folder("missing"), b}, {t.folder("b"), a}};
    // A null result means the rows of that folder must not be touched. Ten rows make seven runs;
    // the one without an identity and the missing folder need no check, which leaves a, b, a, c
    // and b with a's identity: five. The second row of c repeats the refusal without asking again.
    for (const auto& r : rows) opened.push_back(run.Enter(r.folder, r.id) != nullptr);
    // One check per run of a folder that has a recorded identity and opens.
    EXPECT_EQ(calls.statxCalls(), 5);
  }
  EXPECT_EQ(opened, (std::vector<bool>{true, true, true, true, true, false, false, false, false, false}));
  EXPECT_TRUE(calls.openFds().empty());
}

// Every case must report failure and leave the tree as it was, so placeholders and extra links
// made on the way have to be gone again.
TEST(MoveNoReplace, FallbackUndoesItsStepsWhenALaterStepFails) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<Injected::Rule> rules;
  };
  // Limiting the refused unlink to "/src" lets the new link "dst" still be removed. In the last
  // two cases nothing further is refused, so a fallback tried after EACCES would succeed; the
  // expected failure shows that such an error ends the move.
  const std::vector<Case> cases = {
      {"linked, old name cannot be unlinked",
       "file",
       {{"renameat2", EINVAL, ""}, {"unlinkat", EACCES, "/src"}}},
      {"file reserved, rename fails",
       "file",
       {{"renameat2", EINVAL, ""}, {"linkat", EPERM, ""}, {"renameat", EIO, ""}}},
      {"folder reserved, rename fails", "folder", {{"renameat2", EINVAL, ""}, {"renameat", EIO, ""}}},
      {"folder into itself", "folder", {{"renameat2", EINVAL, ""}}},
      {"reservation refused",
       "file",
       {{"renameat2", EINVAL, ""}, {"linkat", EPERM, ""}, {"openat", EACCES, ""}}},
      {"link refused otherwise", "file", {{"renameat2", EINVAL, ""}, {"linkat", EACCES, ""}}},
      {"no-replace refused otherwise", "file", {{"renameat2", EACCES, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    if (std::string(c.source) == "file")
      t.file("src", "S");
    else
      t.file("src/inner", "S");
    // The target depends on the text of the label, so changing that label also changes what the
    // case tests. The reservation "src/dst" lies inside the source and has to be removed when the
    // rename fails.
    const std::string to = std::string(c.what) == "folder into itself" ? "src/dst" : "dst";
    const auto before = Snapshot(t);
    Injected calls;
    calls.rules = c.rules;
    calls.Refuse();
    {
      fsys::ScopedSystemCalls use(calls);
      EXPECT_FALSE(fsys::MoveNoReplace(t.path("src"), t.path(to)));
    }
    EXPECT_EQ(Snapshot(t), before);
    EXPECT_EQ(calls.violations, std::vector<std::string>{});
    EXPECT_TRUE(calls.openFds().empty());
  }
}

// ---- Delete

TEST(DeleteFile, RemovesFilesAndLinksButNoFolder) {
  struct Case {
    const char* what;
    const char* name;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"file", "file", true},
      {"empty folder", "empty", false},
      {"folder with content", "full", false},
      {"link to a file: the link goes, the file stays", "link-to-file", true},
      {"link to a folder: the link goes, the folder stays", "link-to-folder", true},
      {"missing", "missing", false},
  };
  // Each case gets a fresh tree, so one deletion cannot influence the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.file("file", "F");
    t.dir("empty");
    t.file("full/x", "X");
    t.symlink("file", "link-to-file");
    t.symlink("full", "link-to-folder");
    const auto before = Snapshot(t);
    EXPECT_EQ(fsys::DeleteFile(t.path(c.name)), c.deleted);
    auto expected = before;
    // For "file" this drops the line "file = F". The trailing space makes the match end at the
    // whole name, and for a link only its own line goes, so a target deleted along with it would
    // be noticed. When no deletion is expected nothing is dropped.
    std::erase_if(expected, [&](const std::string& s) {
      return c.deleted && s.compare(0, std::strlen(c.name) + 1, std::string(c.name) + " ") == 0;
    });
    EXPECT_EQ(Snapshot(t), expected);

    // The same relative to the handle of a folder swapped for a link to a
    // folder of the same entries: the entry goes behind the handle only.
    TempTree h;
    // Both folders hold the same entries, so a deletion that went through the link would also
    // report success; only the snapshot shows which folder lost the entry.
    for (const char* d : {"d", "o"}) {
      const std::string f(d);
      h.file(f + "/file", "F");
      h.dir(f + "/empty");
      h.file(f + "/full/x", "X");
      h.symlink("file", f + "/link-to-file");
      h.symlink("full", f + "/link-to-folder");
    }
    const auto id = IdentityNow(h.path("d"));
    ASSERT_TRUE(id);
    // Opened before the swap below; afterwards the path "d" leads to "o" and the identity would no
    // longer match.
    const fsys::DirHandle d = fsys::DirHandle::OpenVerified(h.path("d"), *id);
    ASSERT_TRUE(d.valid());
    std::filesystem::rename(h.path("d"), h.path("d-moved"));
    h.symlink("o", "d");
    const auto swapped = Snapshot(h);
    EXPECT_EQ(fsys::DeleteFileAt(d, c.name), c.deleted);
    expected = swapped;
    std::erase_if(expected, [&](const std::string& s) {
      const std::string entry = std::string("d-moved/") + c.name + " ";
      return c.deleted && s.compare(0, entry.size(), entry) == 0;
    });
    EXPECT_EQ(Snapshot(h), expected);
  }
}

// ---- Local time

TEST(ToLocalTime, UsesTheOffsetInForceAtTheEntrysOwnTime) {
  const char* oldTz = std::getenv("TZ");
  // Copied at once, because the setenv below may invalidate the text getenv returned. Afterwards
  // `oldTz` only tells whether the variable was set at all.
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // +1 in winter, +2 in summer
  ::tzset();
  struct Case {
    fsys::FileTime utc;
    fsys::LocalTime local;
  };
  // 1679792400 is 01:00 UTC on 26 March, shown as 03:00 at +2; one second earlier is 01:59:59 at
  // +1. In October the hour from 02:00 comes twice, so 02:59:59 is followed by 02:00:00.
  // Nanoseconds are cut and not rounded: 987654321 gives 987 and 999999 gives 0.
  const std::vector<Case> cases = {
      {{1688212800, 0}, {2023, 7, 1, 14, 0, 0, 0}},               // summer
      {{1673784000, 987654321}, {2023, 1, 15, 13, 0, 0, 987}},    // winter
      {{1679792399, 999999}, {2023, 3, 26, 1, 59, 59, 0}},        // last second of winter time
      {{1679792400, 0}, {2023, 3, 26, 3, 0, 0, 0}},               // first second of summer time
      {{1698541199, 500000000}, {2023, 10, 29, 2, 59, 59, 500}},  // last second of summer time
      {{1698541200, 0}, {2023, 10, 29, 2, 0, 0, 0}},              // first second of winter time
  };
  for (const Case& c : cases) {
    const fsys::LocalTime l = fsys::ToLocalTime(c.utc);
    // Compared as lists of numbers, so one check covers all the fields and a failure prints both
    // times in full.
    EXPECT_EQ(std::vector<int>({l.year, l.month, l.day, l.hour, l.minute, l.second, l.millisecond}),
              std::vector<int>({c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute,
                                c.local.second, c.local.millisecond}))
        << c.utc.sec;
  }
  // An unset TZ and an empty one mean different things, so the variable is removed again if it was
  // not there before. The tzset after it makes the C library take up the restored zone for the
  // tests that follow.
  if (oldTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
