// A temporary folder tree for tests: made fresh, removed with everything in
// it (permissions given back first) when the object goes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace testing_support {

class TempTree {
 public:
  TempTree();
  // Made in the folder base instead of the temporary folder.
  explicit TempTree(const std::string& base);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }       // no trailing "/"
  std::string path(const std::string& rel = {}) const;    // no trailing "/"
  std::string folder(const std::string& rel = {}) const;  // one trailing "/"

  // Parents are made as needed. Names are exact on-disk bytes.
  void file(const std::string& rel, const std::string& content = {});
  void fileNamedContent(const std::string& rel);          // content = its own name, to follow moves
  void sized(const std::string& rel, std::int64_t size);  // sparse
  void dir(const std::string& rel);
  void symlink(const std::string& target, const std::string& rel);
  void setMtime(const std::string& rel, std::time_t when, long nsec = 0);
  void chmod(const std::string& rel, int mode);
  void remove(const std::string& rel);  // a file, a link or an empty folder

  bool exists(const std::string& rel) const;
  std::string read(const std::string& rel) const;                       // "<missing>" when it cannot be read
  std::vector<std::string> entries(const std::string& rel = {}) const;  // sorted, without "." and ".."
  // Every regular file below the root with its content, as "relpath=content", sorted.
  std::vector<std::string> contents() const;

 private:
  std::string root_;
};

bool RunningAsRoot();

// A folder on a file system whose listings keep the order the entries were
// made in (tmpfs lists the newest first), so that two copies of one folder
// made in different orders list differently; empty when there is none.
std::string CreationOrderBase();

}  // namespace testing_support
