// Makes a tree of files and folders for the tests and benchmarks, the same
// tree from the same count and seed:
//
//   files-search-make-tree [--now SECONDS] ROOT N SEED
//       makes N entries below ROOT (which must not exist or be empty) and
//       prints what the tree holds
//   files-search-make-tree --cached CACHE_DIR [--now SECONDS] N SEED
//       prints the folder CACHE_DIR/tree-g<VERSION>-n<N>-s<SEED>, making it
//       first when it is not there (under a temporary name, renamed when
//       complete, so that a broken run or a concurrent one never leaves a
//       half tree to be reused)
//   files-search-make-tree --version
//
// The tree: about ten entries a folder (a tenth of the entries are folders),
// folders nested up to twelve deep with one chain that reaches that depth,
// and one wide folder of up to 10,000 files per 200,000 entries. Names mix
// Chinese and ASCII words, numbers, blanks and commas, with and without
// extensions (".tar.gz" among them); a few hold characters that code page
// 936 cannot hold; about 3 % are hidden (a leading dot). No two names of a
// folder differ only in the case of ASCII letters. Sizes fall in every size
// class of the search (empty, below 100 KB, below 1024 KB, exactly 1024 KB,
// above, a number of whole megabytes and its edges, and up to eight sparse
// files of 2 to 6 GB); files are sparse, so the tree costs only its
// folders and inodes. Modification times fall in every date class counted
// back from SECONDS (the time of the run unless given): within a week, a
// month, a year, older (up to six years), and a few in the future.
//
// VERSION changes whenever the tree made from a count and seed changes, so
// that a cache never hands out a tree of an older generator.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kVersion = 1;
constexpr int kMaxDepth = 12;
constexpr long kWideSize = 10000;

// splitmix64: the same numbers on every machine and library (the standard
// distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  std::uint64_t Next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= r < n
  std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }
  long Between(long lo, long hi) {
    return lo + static_cast<long>(Below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return Unit() < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  std::uint64_t s_;
};

const std::vector<std::string> kAsciiWords = {
    "report",  "draft",         "photo",    "backup",     "notes",   "invoice", "budget",
    "meeting", "project",       "data",     "test",       "readme",  "summary", "plan",
    "scan",    "copy",          "old",      "new",        "v2",      "Q3",      "review",
    "export",  "image",         "music",    "video",      "slides",  "archive", "temp",
    "misc",    "work",          "client",   "design",     "logo",    "release", "todo",
    "Final",   "Annual Report", "My Files", "Screenshot", "Holiday", "RE",      "Kw"};
const std::vector<std::string> kChineseWords = {
    "报告",   "照片", "文档", "项目", "备份", "会议记录", "财务",   "合同", "数据",
    "测试",   "图片", "音乐", "视频", "下载", "副本",     "总结",   "计划", "发票",
    "扫描件", "工作", "学习", "资料", "客户", "设计稿",   "最终版", "草稿", "年度",
    "季度",   "通知", "简历", "课程", "作业", "说明书",   "预算",   "截图", "录音"};
// Characters that code page 936 has no place for.
const std::vector<std::string> kForeignWords = {"Müller", "Köln", "사진", "📷", "ภาพ", "naïve"};
const std::vector<std::string> kSeparators = {" ", " ", "_", "-", ", ", ",", "", " - "};
const std::vector<std::string> kExtensions = {
    ".txt",  ".txt",  ".txt",  ".jpg",    ".jpg", ".jpg",  ".JPG",        ".png", ".png", ".pdf", ".pdf",
    ".docx", ".xlsx", ".pptx", ".tar.gz", ".zip", ".7z",   ".mp3",        ".mp4", ".log", ".csv", ".json",
    ".cpp",  ".h",    ".md",   ".ini",    ".bak", ".html", ".backup.old", "",     "",     "",     ""};
const std::vector<std::string> kDotFiles = {".profile", ".bashrc",      ".gitignore", ".env",
                                            ".hidden",  ".config.json", ".tar.gz"};
const std::vector<std::string> kHiddenFolders = {".git",        ".cache", ".config",
                                                 ".thumbnails", ".local", ".隐藏"};
const std::vector<std::string> kFolderWords = {"src",     "docs",       "backup",  "2021",    "2023", "2024",
                                               "Photos",  "Downloads",  "Desktop", "archive", "lib",  "Music",
                                               "clients", "新建文件夹", "相册",    "工作文件"};

class Names {
 public:
  explicit Names(Random& r) : r_(r) {}

  std::string Words(int lo, int hi) {
    const int n = static_cast<int>(r_.Between(lo, hi));
    const std::string& sep = r_.Pick(kSeparators);
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += sep;
      const double x = r_.Unit();
      if (x < 0.006)
        out += r_.Pick(kForeignWords);
      else if (x < 0.42)
        out += r_.Pick(kChineseWords);
      else if (x < 0.86)
        out += r_.Pick(kAsciiWords);
      else
        out += std::to_string(r_.Between(1, 99999));
    }
    return out;
  }

  std::string FileBase() {
    const double x = r_.Unit();
    char buffer[64];
    if (x < 0.2) {
      static const char* const kPatterns[] = {"IMG_%04ld", "DSC%05ld", "截图 %ld", "VID_%05ld"};
      std::snprintf(buffer, sizeof buffer, kPatterns[r_.Below(4)], r_.Between(1, 99999));
      return buffer;
    }
    if (x < 0.28) return Words(1, 2) + " (" + std::to_string(r_.Between(1, 9)) + ")";
    if (x < 0.34) return Words(1, 2) + (r_.Chance(0.5) ? " - 副本" : " - Copy");
    if (x < 0.40) {
      std::snprintf(buffer, sizeof buffer, "%ld年%ld月", r_.Between(2019, 2026), r_.Between(1, 12));
      return buffer + r_.Pick(kChineseWords);
    }
    return Words(1, 4);
  }

  // Built by appending rather than with "." + s, which GCC 12 warns about
  // (a false -Wrestrict in optimised builds).
  static std::string Dotted(const std::string& s) { return std::string(1, '.').append(s); }

  std::string File(bool hidden) {
    if (hidden) return r_.Chance(0.5) ? r_.Pick(kDotFiles) : Dotted(FileBase() + r_.Pick(kExtensions));
    return FileBase() + r_.Pick(kExtensions);
  }

  std::string Folder(bool hidden) {
    if (hidden) return r_.Chance(0.6) ? r_.Pick(kHiddenFolders) : Dotted(Words(1, 2));
    const double x = r_.Unit();
    if (x < 0.25) return r_.Pick(kFolderWords);
    if (x < 0.35) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%ld-%02ld", r_.Between(2019, 2026), r_.Between(1, 12));
      return buffer;
    }
    return Words(1, 3);
  }

 private:
  Random& r_;
};

std::string Folded(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name no other entry of the folder has (ASCII case ignored): "stem (2).ext", ...
std::string Unique(std::string name, std::set<std::string>& taken) {
  if (name.size() > 200) {
    std::size_t cut = 200;  // not inside a UTF-8 sequence
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty() || name == "." || name == "..") name.assign(1, 'x');
  if (taken.insert(Folded(name)).second) return name;
  const std::size_t dot = name.find('.', 1);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int k = 2;; ++k) {
    std::string candidate = stem + " (" + std::to_string(k) + ")" + ext;
    if (taken.insert(Folded(candidate)).second) return candidate;
  }
}

struct Folder {
  long parent;
  int depth;
  std::string path;  // below the root
  bool hidden;
  std::set<std::string> taken;
};

struct File {
  long folder;
  std::string name;
  std::int64_t size;
  std::int64_t mtimeNs;
};

struct Plan {
  std::vector<Folder> folders;  // 0 is the root
  std::vector<File> files;
  std::vector<std::int64_t> folderTimes;
};

// A size from every class, the small ones most often.
std::int64_t Size(Random& r, int& hugeLeft) {
  constexpr std::int64_t KB = 1024, MB = 1024 * 1024;
  const double x = r.Unit();
  if (x < 0.05) return 0;
  if (x < 0.07) {
    // The edges of the classes.
    static const std::int64_t kEdges[] = {1,         KB - 1,        KB,        100 * KB - 1,
                                          100 * KB,  1024 * KB - 1, 1024 * KB, 1025 * KB - 1,
                                          1025 * KB, 2 * MB - 1,    2 * MB,    3 * MB};
    return kEdges[r.Below(sizeof kEdges / sizeof kEdges[0])];
  }
  if (x < 0.0705 && hugeLeft > 0 && hugeLeft--)
    return (std::int64_t{2} << 30) + static_cast<std::int64_t>(r.Below(std::uint64_t{4} << 30));
  // Log-normal around 8 KB, at most 64 MB.
  const double u1 = std::max(r.Unit(), 1e-12), u2 = r.Unit();
  const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  const double size = std::exp(std::log(8000.0) + 2.2 * normal);
  return std::min<std::int64_t>(static_cast<std::int64_t>(size), 64 * MB);
}

// A time in one of the date classes counted back from now (nanoseconds).
std::int64_t Time(Random& r, std::int64_t nowSeconds) {
  constexpr std::int64_t kDay = 86400;
  const double x = r.Unit();
  std::int64_t back;  // seconds before now
  if (x < 0.01)
    back = -static_cast<std::int64_t>(r.Below(30 * kDay));  // in the future
  else if (x < 0.15)
    back = static_cast<std::int64_t>(r.Below(7 * kDay));
  else if (x < 0.30)
    back = 7 * kDay + static_cast<std::int64_t>(r.Below(23 * kDay));
  else if (x < 0.60)
    back = 30 * kDay + static_cast<std::int64_t>(r.Below(335 * kDay));
  else
    back = 365 * kDay + static_cast<std::int64_t>(r.Below(5 * 365 * kDay));
  return (nowSeconds - back) * 1000000000 + static_cast<std::int64_t>(r.Below(1000000000));
}

Plan MakePlan(long n, long seed, std::int64_t now) {
  Random r(static_cast<std::uint64_t>(seed));
  Names names(r);
  Plan p;
  p.folders.push_back({-1, 0, "", false, {}});
  const long folderCount = std::min(n, std::max<long>(kMaxDepth, n / 10));
  auto add = [&](long parent, bool hidden) {
    Folder& up = p.folders[static_cast<std::size_t>(parent)];
    const std::string name = Unique(names.Folder(hidden), up.taken);
    const std::string path = up.path.empty() ? name : up.path + "/" + name;
    const int depth = up.depth + 1;
    p.folders.push_back({parent, depth, path, name[0] == '.', {}});
    return static_cast<long>(p.folders.size() - 1);
  };
  // Parents to choose from per depth; a folder is listed once more for every
  // child it gets, so that some folders grow big and many stay small.
  std::vector<std::vector<long>> pools(kMaxDepth + 1);
  pools[0].push_back(0);
  for (long d = 1, up = 0; d <= kMaxDepth; ++d) {
    up = add(up, false);
    pools[static_cast<std::size_t>(d)].push_back(up);
  }
  // Depth weights: a few at the top, most at 3 to 6, a tail to the deepest.
  static const double kWeights[kMaxDepth + 1] = {0, 2, 6, 14, 20, 18, 14, 10, 7, 5, 3, 2, 1.5};
  double total = 0;
  for (double w : kWeights) total += w;
  for (long i = kMaxDepth; i < folderCount; ++i) {
    double x = r.Unit() * total;
    int depth = 1;
    while (depth < kMaxDepth && (x -= kWeights[depth]) >= 0) ++depth;
    auto& pool = pools[static_cast<std::size_t>(depth - 1)];
    const long parent = pool[r.Below(pool.size())];
    pool.push_back(parent);
    const long f = add(parent, r.Chance(0.03));
    pools[static_cast<std::size_t>(depth)].push_back(f);
  }

  long fileCount = n - static_cast<long>(p.folders.size() - 1);
  int hugeLeft = 8;  // sparse files of 2 to 6 GB
  // The wide folders, not hidden, at depth 2 to 5, each with its own series of names.
  const long wideCount = std::min<long>(8, std::max<long>(1, n / 200000));
  const long wideSize = std::min(kWideSize, n / 10);
  std::vector<long> candidates;
  for (std::size_t i = 1; i < p.folders.size(); ++i)
    if (p.folders[i].depth >= 2 && p.folders[i].depth <= 5 && !p.folders[i].hidden)
      candidates.push_back(static_cast<long>(i));
  static const char* const kSeries[] = {"IMG_%06ld.jpg", "扫描件_%06ld.pdf", "DSC%06ld.JPG", "log %06ld.txt",
                                        "数据,%06ld.csv"};
  for (long w = 0; w < wideCount && wideSize > 0 && !candidates.empty(); ++w) {
    const long folder = candidates[r.Below(candidates.size())];
    const char* series = kSeries[r.Below(5)];
    for (long k = 1; k <= wideSize && fileCount > 0; ++k, --fileCount) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, series, k);
      std::string name = r.Chance(0.03) ? std::string("._") + buffer : buffer;
      if (r.Chance(0.1)) name = names.File(r.Chance(0.03));
      name = Unique(name, p.folders[static_cast<std::size_t>(folder)].taken);
      p.files.push_back({folder, name, Size(r, hugeLeft), Time(r, now)});
    }
  }
  // The other files: folders weighted by a heavy tail, about one in twelve left empty.
  std::vector<double> cumulative;
  double sum = 0;
  for (std::size_t i = 0; i < p.folders.size(); ++i) {
    if (!r.Chance(0.08)) sum += std::min(400.0, std::pow(1.0 - r.Unit(), -1.0 / 1.3));
    cumulative.push_back(sum);
  }
  for (; fileCount > 0; --fileCount) {
    const double x = r.Unit() * sum;
    std::size_t lo = 0, hi = cumulative.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (cumulative[mid] > x)
        hi = mid;
      else
        lo = mid + 1;
    }
    Folder& f = p.folders[lo];
    p.files.push_back({static_cast<long>(lo), Unique(names.File(r.Chance(0.03)), f.taken), Size(r, hugeLeft),
                       Time(r, now)});
  }
  for (std::size_t i = 0; i < p.folders.size(); ++i) p.folderTimes.push_back(Time(r, now));
  return p;
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "files-search-make-tree: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool IsEmptyOrMissing(const std::string& root) {
  DIR* d = ::opendir(root.c_str());
  if (!d) return errno == ENOENT;
  bool empty = true;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) empty = false;
  ::closedir(d);
  return empty;
}

timespec ToTimespec(std::int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000 : (ns - 999999999) / 1000000000);
  t.tv_nsec = static_cast<long>(ns - static_cast<std::int64_t>(t.tv_sec) * 1000000000);
  return t;
}

bool Write(const std::string& root, const Plan& p) {
  if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return Fail("mkdir " + root);
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return Fail("open " + root);
  bool ok = true;
  for (std::size_t i = 1; i < p.folders.size() && ok; ++i)
    if (::mkdirat(rootFd, p.folders[i].path.c_str(), 0755) != 0) ok = Fail("mkdir " + p.folders[i].path);
  long openFolder = -1;
  int folderFd = -1;
  for (const File& f : p.files) {
    if (!ok) break;
    if (f.folder != openFolder) {
      if (folderFd >= 0 && folderFd != rootFd) ::close(folderFd);
      openFolder = f.folder;
      const std::string& path = p.folders[static_cast<std::size_t>(f.folder)].path;
      folderFd = path.empty() ? rootFd : ::openat(rootFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd < 0) {
        ok = Fail("open " + path);
        break;
      }
    }
    const int fd = ::openat(folderFd, f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      ok = Fail("create " + f.name);
      break;
    }
    const timespec times[2] = {ToTimespec(f.mtimeNs), ToTimespec(f.mtimeNs)};
    if ((f.size && ::ftruncate(fd, static_cast<off_t>(f.size)) != 0) || ::futimens(fd, times) != 0)
      ok = Fail("size or time of " + f.name);
    ::close(fd);
  }
  if (folderFd >= 0 && folderFd != rootFd) ::close(folderFd);
  // The folders' times last: making their entries changed them.
  for (std::size_t i = 1; i < p.folders.size() && ok; ++i) {
    const timespec times[2] = {ToTimespec(p.folderTimes[i]), ToTimespec(p.folderTimes[i])};
    if (::utimensat(rootFd, p.folders[i].path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      ok = Fail("time of " + p.folders[i].path);
  }
  ::close(rootFd);
  return ok;
}

void RemoveTree(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PrintSummary(const std::string& root, const Plan& p) {
  long hidden = 0, empty = 0, chinese = 0, noExtension = 0, huge = 0;
  int depth = 0;
  for (std::size_t i = 1; i < p.folders.size(); ++i) {
    hidden += p.folders[i].hidden;
    depth = std::max(depth, p.folders[i].depth);
  }
  for (const File& f : p.files) {
    hidden += f.name[0] == '.';
    empty += f.size == 0;
    huge += f.size >= (std::int64_t{2} << 30);
    noExtension += f.name.find('.', 1) == std::string::npos;
    for (unsigned char c : f.name)
      if (c >= 0xE4 && c <= 0xE9) {
        ++chinese;
        break;
      }
  }
  std::printf("root %s\nentries %zu\nfolders %zu\nfiles %zu\nhidden %ld\ndepth %d\n", root.c_str(),
              p.folders.size() - 1 + p.files.size(), p.folders.size() - 1, p.files.size(), hidden, depth);
  std::printf(
      "files with Chinese names %ld\nfiles without extension %ld\nempty files %ld\nfiles of 2 GB and more "
      "%ld\n",
      chinese, noExtension, empty, huge);
}

int Usage() {
  std::fprintf(stderr,
               "usage: files-search-make-tree [--now SECONDS] ROOT N SEED\n"
               "       files-search-make-tree --cached CACHE_DIR [--now SECONDS] N SEED\n"
               "       files-search-make-tree --version\n");
  return 2;
}

bool Number(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cache;
  long now = static_cast<long>(std::time(nullptr));
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%d\n", kVersion);
      return 0;
    }
    if (!std::strcmp(argv[i], "--cached") && i + 1 < argc) {
      cache = argv[++i];
    } else if (!std::strcmp(argv[i], "--now") && i + 1 < argc) {
      if (!Number(argv[++i], now)) return Usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  const std::size_t want = cache.empty() ? 3 : 2;
  long n = 0, seed = 0;
  if (positional.size() != want || !Number(positional[want - 2], n) || !Number(positional[want - 1], seed) ||
      n < 1)
    return Usage();

  if (cache.empty()) {
    const std::string root = positional[0];
    if (!IsEmptyOrMissing(root)) {
      std::fprintf(stderr, "files-search-make-tree: %s exists and is not empty\n", root.c_str());
      return 1;
    }
    const Plan p = MakePlan(n, seed, now);
    if (!Write(root, p)) return 1;
    PrintSummary(root, p);
    return 0;
  }

  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  if (::mkdir(cache.c_str(), 0755) != 0 && errno != EEXIST) return Fail("mkdir " + cache), 1;
  const std::string path =
      cache + "/tree-g" + std::to_string(kVersion) + "-n" + std::to_string(n) + "-s" + std::to_string(seed);
  if (!IsDirectory(path)) {
    const std::string partial = path + ".partial." + std::to_string(::getpid());
    RemoveTree(partial);
    const bool made = Write(partial, MakePlan(n, seed, now));
    // Another run may have finished the same tree first: then its tree stays.
    if (!made || ::rename(partial.c_str(), path.c_str()) != 0) {
      RemoveTree(partial);
      if (!IsDirectory(path)) {
        std::fprintf(stderr, "files-search-make-tree: could not make %s\n", path.c_str());
        return 1;
      }
    }
  }
  std::printf("%s\n", path.c_str());
  return 0;
}
