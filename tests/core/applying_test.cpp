// Applying renames in a temporary folder: one move per row, in list order,
// never replacing an entry and never leaving the row's folder.
#include "rename/Applying.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/Cp936.h"
#include "base/SystemCalls.h"
#include "rename/Planning.h"
#include "rename/RenameRule.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"

namespace {

using testing_support::TempTree;

// New names are given in code page 936 while the disk holds UTF-8: these two bytes become E4 B8 AD
// in a file name.
const std::string kZhong = "\xD6\xD0";   // 中
const std::string kWen = "\xCE\xC4";     // 文
const std::string kTrailA = "\x81\x41";  // a character whose second byte is 'A'

// A row's on-disk names and its new name use different encodings, so they must not be compared
// byte for byte without cp936::ToDisk.
struct Row {
  std::string folder;               // on-disk, ends in "/"
  std::optional<std::string> name;  // on-disk; nothing: no exact name
  std::string newName;              // code page 936
  std::string status;
};

// The identity of the folder at a path as it is now, as a search would have
// recorded it; nothing when it cannot be opened.
std::optional<fsys::FolderId> IdentityNow(const std::string& folder) {
  const fsys::DirHandle h = fsys::DirHandle::Open(folder);
  return h.valid() ? fsys::IdentityOf(h.fd()) : std::nullopt;
}

// The rows' folders are taken as listed when the object is made.
class Rows {
 public:
  explicit Rows(std::vector<Row>& rows) : rows_(rows) {
    for (const Row& r : rows_) ids_.push_back(IdentityNow(r.folder));
  }
  virtual ~Rows() = default;
  std::size_t Count() const { return rows_.size(); }
  const Row& operator[](std::size_t row) const { return rows_[row]; }
  const std::optional<fsys::FolderId>& FolderIdentity(std::size_t row) const { return ids_[row]; }
  // Each status as its step gives it.
  virtual void SetStatus(std::size_t row, results::Status status) {
    rows_[row].status = results::StatusText(status);
  }

 protected:
  std::vector<Row>& rows_;
  std::vector<std::optional<fsys::FolderId>> ids_;
};

// Applies the rows as the window does: the job of "执行" over a row store
// that holds them (each with its exact on-disk name and its folder's
// identity; a row without an exact name as a caption with no on-disk form),
// its steps run in order, each status given to the rows as it comes.
void Apply(Rows& access) {
  results::RowStore store;
  results::RowBatch batch;
  constexpr std::string_view kNoDiskForm = "\x81";  // no valid code page 936
  for (std::size_t i = 0; i < access.Count(); ++i) {
    const Row& r = access[i];
    const results::FolderRef folder = results::MakeFolder(r.folder, r.folder, access.FolderIdentity(i));
    if (r.name)
      batch.Add(folder, "?", *r.name, false, false);
    else
      batch.Add(folder, kNoDiskForm, kNoDiskForm, true, false);
  }
  store.Append(batch);
  for (std::size_t i = 0; i < access.Count(); ++i) store.SetNewName(i, access[i].newName);
  renaming::ApplyJob job(store);
  results::RunInOrder(job.Steps(), [&](std::size_t i, results::Status s) {
    job.Write(store, i, std::span<const results::Status>(&s, 1));
    access.SetStatus(i, s);
  });
  job.Finish(store);
}

std::vector<std::string> Statuses(const std::vector<Row>& rows) {
  std::vector<std::string> s;
  for (const auto& r : rows) s.push_back(r.status);
  return s;
}

// Every entry below the root: files with their content, folders as "<dir>".
using Snapshot = std::map<std::string, std::string>;
// Calls itself for each folder and puts the relative path in front of the names, so a file x in d
// appears as "d" = "<dir>" and "d/x" = its content. Because the full paths differ, merge drops
// nothing.
Snapshot Snap(const TempTree& t, const std::string& rel = {}) {
  Snapshot out;
  for (const auto& n : t.entries(rel)) {
    const std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    // lstat does not follow symbolic links, so a link to a folder is not descended into.
    if (::lstat(t.path(r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[r] = "<dir>";
      out.merge(Snap(t, r));
    } else {
      out[r] = t.read(r);
    }
  }
  return out;
}

// Leaves out the paths, so two snapshots compare equal whenever the same contents exist equally
// often, wherever they have been moved. A multiset is needed for files that share one content.
std::multiset<std::string> FileContents(const Snapshot& s) {
  std::multiset<std::string> out;
  for (const auto& [path, content] : s)
    if (content != "<dir>") out.insert(content);
  return out;
}

// The calls that reach the file system, besides reading folders and
// closing handles.
constexpr unsigned kFileSystemCalls =
    testing_support::kAnyCall & ~(testing_support::kGetdents64 | testing_support::kClose);

struct RefusedCase {
  const char* label;
  std::optional<std::string> oldName;
  std::string newName;
};

TEST(Apply, NamesThatWouldLeaveTheFolderOrMissTheEntryFailWithoutAMove) {
  const std::vector<RefusedCase> cases = {
      {"empty new name", "f", ""},
      {"dot", "f", "."},
      {"dot dot", "f", ".."},
      {"slash into a sub-folder", "f", "sub/g"},
      {"slash up and out", "f", "../g"},
      {"slash alone", "f", "/"},
      {"NUL byte would cut the name short", "f", std::string("g\0h", 3)},
      {"NUL byte alone", "f", std::string("\0", 1)},
      {"not valid code page 936", "f", "g\x81"},
      {"invalid pair", "f", "\x81\x2A"},
      {"no exact old name", std::nullopt, "g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree t;
    t.fileNamedContent("f");
    t.dir("sub");
    const Snapshot before = Snap(t);
    std::vector<Row> rows = {{t.folder(), c.oldName, c.newName, ""}};
    Rows access(rows);
    testing_support::FakeSystemCalls counting;
    {
      fsys::ScopedSystemCalls installed(counting);
      Apply(access);
    }
    EXPECT_EQ(Statuses(rows), std::vector<std::string>{"ERROR"});
    EXPECT_EQ(counting.Count(kFileSystemCalls), 0);
    EXPECT_EQ(Snap(t), before);
  }
  // The counting layer does see a move that is made.
  TempTree t;
  t.fileNamedContent("f");
  std::vector<Row> rows = {{t.folder(), "f", "g", ""}};
  Rows access(rows);
  testing_support::FakeSystemCalls counting;
  {
    fsys::ScopedSystemCalls installed(counting);
    Apply(access);
  }
  EXPECT_EQ(Statuses(rows), std::vector<std::string>{"OK"});
  EXPECT_GT(counting.Count(kFileSystemCalls), 0);
}

struct PlannedRow {
  std::string folder;  // relative to the root, "" for the root itself
  std::optional<std::string> name;
  std::string newName;
};

// Each file starts with its own name as content, so "x.txt=a.txt" in contents tells which entry
// ended up under which name. Folders do not appear there: in the case "onto an existing folder"
// the expected list holds just "a=a", without d.
struct Scenario {
  const char* label;
  std::vector<std::string> files;  // content: their own name
  std::vector<std::string> dirs;
  std::vector<PlannedRow> rows;
  std::vector<std::string> statuses;
  std::vector<std::string> contents;  // TempTree::contents() afterwards
};

TEST(Apply, Scenarios) {
  const std::vector<Scenario> cases = {
      {"OK and ERROR per row",
       {"a.txt", "b.txt"},
       {},
       {{"", "a.txt", "x.txt"}, {"", "missing.txt", "y.txt"}, {"", "b.txt", "z.txt"}},
       {"OK", "ERROR", "OK"},
       {"x.txt=a.txt", "z.txt=b.txt"}},
      {"two rows to one name",
       {"a", "b"},
       {},
       {{"", "a", "n"}, {"", "b", "n"}},
       {"OK", "ERROR"},
       {"b=b", "n=a"}},
      {"same name in different folders",
       {"d1/a", "d2/a"},
       {},
       {{"d1", "a", "n"}, {"d2", "a", "n"}},
       {"OK", "OK"},
       {"d1/n=a", "d2/n=a"}},
      {"chain without temporary names",
       {"1.txt", "2.txt"},
       {},
       {{"", "1.txt", "2.txt"}, {"", "2.txt", "3.txt"}},
       {"ERROR", "OK"},
       {"1.txt=1.txt", "3.txt=2.txt"}},
      // The folder's path is gone once it has moved; a row of a folder that
      // was not there when the rows were listed has nowhere to act either.
      {"a folder before its own entries",
       {"d/x", "d/y"},
       {},
       {{"", "d", "e"}, {"d", "x", "x2"}, {"e", "y", "y2"}},
       {"OK", "ERROR", "ERROR"},
       {"e/x=x", "e/y=y"}},
      {"a row listed twice", {"a"}, {}, {{"", "a", "b"}, {"", "a", "c"}}, {"OK", "ERROR"}, {"b=a"}},
      {"the same name", {"a"}, {}, {{"", "a", "a"}}, {"ERROR"}, {"a=a"}},
      {"onto an existing folder", {"a"}, {"d"}, {{"", "a", "d"}}, {"ERROR"}, {"a=a"}},
      {"backslash is an ordinary character", {"a"}, {}, {{"", "a", "x\\y"}}, {"OK"}, {"x\\y=a"}},
      {"Chinese new name on disk in its own encoding",
       {"a.txt"},
       {},
       {{"", "a.txt", kZhong + kWen + ".txt"}},
       {"OK"},
       {"\xE4\xB8\xAD\xE6\x96\x87.txt=a.txt"}},
      {"Chinese old name, trail byte equal to A",
       {"\xE4\xB8\x84"
        "A"},
       {},
       {{"",
         "\xE4\xB8\x84"
         "A",
         "b"}},
       {"OK"},
       {"b=\xE4\xB8\x84"
        "A"}},
      {"an edited caption names another entry of the folder",
       {"a", "b"},
       {},
       {{"", "b", "c"}},
       {"OK"},
       {"a=a", "c=b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree t;
    for (const auto& f : c.files) t.fileNamedContent(f);
    for (const auto& d : c.dirs) t.dir(d);
    std::vector<Row> rows;
    for (const auto& r : c.rows) rows.push_back({t.folder(r.folder), r.name, r.newName, ""});
    Rows access(rows);
    Apply(access);
    EXPECT_EQ(Statuses(rows), c.statuses);
    EXPECT_EQ(t.contents(), c.contents);
  }
}

TEST(Apply, SecondRunFailsForEveryMovedEntryAndOverwritesTheStatus) {
  TempTree t;
  t.fileNamedContent("a");
  t.fileNamedContent("b");
  std::vector<Row> rows = {
      {t.folder(), "a", "x", ""}, {t.folder(), "b", "y", ""}, {t.folder(), "c", "z", ""}};
  Rows access(rows);
  Apply(access);
  EXPECT_EQ(Statuses(rows), (std::vector<std::string>{"OK", "OK", "ERROR"}));
  t.fileNamedContent("c");
  Apply(access);
  EXPECT_EQ(Statuses(rows), (std::vector<std::string>{"ERROR", "ERROR", "OK"}));
  EXPECT_EQ(t.contents(), (std::vector<std::string>{"x=a", "y=b", "z=c"}));
}

// Letter mode counting down from "1" reaches "0", "/" and ".": the name with
// the slash must not move its entry into the folder "a".
TEST(Apply, SlashFromLetterModeNeverLeavesTheFolder) {
  TempTree t;
  for (const char* f : {"f1", "f2", "f3", "f4"}) t.fileNamedContent(f);
  t.dir("a");
  renaming::RuleFields f;
  f.wildcard = "*";
  f.numberMode = false;
  f.widthText = "1";
  f.startLetter = "1";
  f.endLetter = "";
  f.templateText = "a*b";
  renaming::RuleState state;
  const auto rebuilt = renaming::Rebuild(f, state);
  const std::vector<std::string> names = {"f1", "f2", "f3", "f4"};
  const auto planned = renaming::Plan({rebuilt.templateText, "0", "3", "1", false, false}, state, names);
  ASSERT_EQ(planned, (std::vector<std::string>{"a1b", "a0b", "a/b", "a.b"}));
  std::vector<Row> rows;
  for (std::size_t i = 0; i < names.size(); ++i) rows.push_back({t.folder(), names[i], planned[i], ""});
  Rows access(rows);
  Apply(access);
  EXPECT_EQ(Statuses(rows), (std::vector<std::string>{"OK", "OK", "ERROR", "OK"}));
  EXPECT_EQ(t.contents(), (std::vector<std::string>{"a.b=f4", "a0b=f2", "a1b=f1", "f3=f3"}));
  EXPECT_TRUE(t.entries("a").empty());
}

// ---- Random plans ----

// Rows that check, at every status, what the row's move did to the tree:
// "OK" exactly when the entry (with everything inside it) now carries its
// new name and nothing else changed; "ERROR" exactly when the move could
// not be made, with nothing changed at all.
class CheckingRows final : public Rows {
 public:
  // The first snapshot is taken here, so the object must be made after the last change to the tree
  // and before Apply. folderRel needs one element per row, and the tree must outlive the object.
  CheckingRows(std::vector<Row>& rows, const TempTree& t, std::vector<std::string> folderRel)
      : Rows(rows), t_(t), folderRel_(std::move(folderRel)), prev_(Snap(t)) {}

  // Relies on Apply reporting each row after its own move and before the next one. Only then does
  // the difference between prev_ and the present tree belong to this row alone.
  void SetStatus(std::size_t row, results::Status s) override {
    Rows::SetStatus(row, s);
    const Row& r = rows_[row];
    const std::string& status = r.status;
    const Snapshot now = Snap(t_);
    const std::string& n = r.newName;
    // Works out the expected result from the name and the previous snapshot alone, so that it does
    // not depend on what Apply decided.
    const bool plainName = !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
                           n.find('\0') == std::string::npos;
    const std::optional<std::string> diskNew = plainName ? cp936::ToDisk(n) : std::nullopt;
    const std::string oldKey = r.name ? folderRel_[row] + *r.name : std::string();
    const std::string newKey = diskNew ? folderRel_[row] + *diskNew : std::string();
    // A move needs the old entry present and the new name free. Renaming a to a gives equal keys,
    // so the second count finds the entry itself and ERROR is expected.
    const bool possible = r.name && diskNew && prev_.count(oldKey) && !prev_.count(newKey);
    EXPECT_EQ(status, possible ? "OK" : "ERROR") << "row " << row << " " << testing::PrintToString(r.newName);
    Snapshot expected = prev_;
    if (possible) {
      expected.clear();
      // Moving a folder changes the key of everything below it: with d renamed to e, "d/x" becomes
      // "e" plus "/x". The slash in the compared prefix keeps a neighbour such as "d2" out.
      for (const auto& [path, content] : prev_) {
        if (path == oldKey)
          expected[newKey] = content;
        else if (path.compare(0, oldKey.size() + 1, oldKey + "/") == 0)
          expected[newKey + path.substr(oldKey.size())] = content;
        else
          expected[path] = content;
      }
    }
    EXPECT_EQ(now, expected) << "row " << row;
    // Goes on from the real tree even after a mismatch, so one wrong move is not reported again at
    // each following row.
    prev_ = now;
  }

 private:
  const TempTree& t_;
  std::vector<std::string> folderRel_;  // per row: "" or "sub/"
  Snapshot prev_;
};

// One generator feeds all draws of the test, so adding, removing or reordering a draw changes
// every plan that comes after it.
class Random {
 public:
  explicit Random(unsigned seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // The vector must not be empty: the range would then be 0 to -1, which the distribution does
    // not allow.
    return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }
  std::string Join(const std::vector<std::string>& pieces, int lo, int hi) {
    std::string s;
    // The number of pieces is drawn once, at the start of the loop, with both bounds included; a
    // lower bound of 0 can give an empty string.
    for (int i = Int(lo, hi); i > 0; --i) s += Pick(pieces);
    return s;
  }
  std::mt19937& engine() { return rng_; }

 private:
  std::mt19937 rng_;
};

// A code page 936 name for an entry of the tree, unique in its folder.
std::string NewEntryName(Random& rnd, std::vector<std::string>& taken) {
  // The pieces are whole characters and none is a slash, so any joined name converts to disk form
  // and stays a single path component. The callers depend on this when they dereference the result
  // of ToDisk unchecked.
  static const std::vector<std::string> pieces = {"a",    "b",  "1",     "2",  "A", ".txt", ".",
                                                  kZhong, kWen, kTrailA, "\\", "*", " "};
  while (true) {
    std::string n = rnd.Join(pieces, 1, 3);
    // The piece "." can come up alone or twice, giving the two names that already exist in every
    // folder; three of them make "...", an ordinary name.
    if (n == "." || n == ".." || std::find(taken.begin(), taken.end(), n) != taken.end()) continue;
    taken.push_back(n);
    return n;
  }
}

struct Listed {
  std::string folderRel;  // on-disk, "" or "name/"
  std::string name;       // code page 936
};

TEST(Apply, RandomPlansLoseNothingAndEveryStatusTellsTheTruth) {
  Random rnd(4242);
  static const std::vector<std::string> templatePieces = {"*",     "#", "A", "x",  kZhong,
                                                          kTrailA, "/", ".", "\\", "n"};
  static const std::vector<std::string> wildcards = {"*", "*", "#", "A", "", "\\"};
  for (int plan = 0; plan < 300; ++plan) {
    SCOPED_TRACE("plan " + std::to_string(plan));
    TempTree t;
    std::vector<Listed> listed;
    int serial = 0;
    auto addFile = [&](const std::string& folderRel, const std::string& name) {
      t.file(folderRel + *cp936::ToDisk(name), "content " + std::to_string(serial++));
      listed.push_back({folderRel, name});
    };
    std::vector<std::string> rootTaken;
    for (int i = rnd.Int(0, 2); i > 0; --i) {
      const std::string d = NewEntryName(rnd, rootTaken);
      const std::string dRel = *cp936::ToDisk(d) + "/";
      t.dir(*cp936::ToDisk(d));
      listed.push_back({"", d});
      std::vector<std::string> taken;
      for (int j = rnd.Int(1, 4); j > 0; --j) addFile(dRel, NewEntryName(rnd, taken));
    }
    for (int i = rnd.Int(2, 7); i > 0; --i) addFile("", NewEntryName(rnd, rootTaken));

    // The list: most entries (the others stay outside the plan), in random
    // order, some twice, some with a caption the user edited.
    std::vector<Listed> order;
    for (const auto& e : listed)
      if (rnd.Chance(0.75)) order.push_back(e);
    std::shuffle(order.begin(), order.end(), rnd.engine());
    if (!order.empty() && rnd.Chance(0.3)) order.push_back(rnd.Pick(order));
    std::vector<Row> rows;
    std::vector<std::string> captions, folderRel;
    for (const auto& e : order) {
      Row r{t.folder() + e.folderRel, cp936::ToDisk(e.name), "", ""};
      std::string caption = e.name;
      if (rnd.Chance(0.05)) {
        std::vector<std::string> none;
        caption = NewEntryName(rnd, none);
        r.name = cp936::ToDisk(caption);
      } else if (rnd.Chance(0.03)) {
        caption = "\x81";
        r.name = std::nullopt;
      }
      rows.push_back(r);
      captions.push_back(caption);
      folderRel.push_back(e.folderRel);
    }

    // Random rule, planned as "Ready" does it.
    renaming::RuleFields f;
    f.wildcard = rnd.Pick(wildcards);
    f.numberMode = rnd.Chance(0.5);
    f.widthText = std::to_string(rnd.Int(1, 3));
    f.startNumber = std::to_string(rnd.Int(0, 12));
    f.endNumber = std::to_string(rnd.Int(0, 12));
    auto letter = [&] {
      if (rnd.Chance(0.1)) return std::string();
      return std::string(1, static_cast<char>(rnd.Chance(0.7) ? rnd.Int('*', 'z') : rnd.Int(0, 255)));
    };
    f.startLetter = letter();
    f.endLetter = letter();
    f.templateText =
        rnd.Join(templatePieces, 0, 2) + (rnd.Chance(0.8) ? "*" : "") + rnd.Join(templatePieces, 0, 2);
    renaming::RuleState state;
    const auto rebuilt = renaming::Rebuild(f, state);
    const auto planned = renaming::Plan(
        {rebuilt.templateText, f.startNumber, f.endNumber, f.widthText, f.numberMode, rnd.Chance(0.5)}, state,
        captions);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].newName = planned[i];
      if (rnd.Chance(0.1)) {
        const std::vector<std::string> other = {"", ".", "..", captions[i], rnd.Pick(planned)};
        rows[i].newName = rnd.Pick(other);
      }
    }

    const Snapshot before = Snap(t);
    CheckingRows access(rows, t, folderRel);
    Apply(access);
    for (const auto& r : rows) ASSERT_TRUE(r.status == "OK" || r.status == "ERROR");
    ASSERT_EQ(FileContents(Snap(t)), FileContents(before));
    if (HasFailure()) break;
  }
}

}  // namespace
