/*
 * Runs the tree generator as a child process and collects its standard output through a pipe.
 * GeneratedTree builds on RunMakeTree and takes the printed text, without its trailing newlines,
 * as the result.
 */
#include "support/GeneratedTree.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

std::string MakeTreeProgram() {
  return FS_MAKE_TREE;
}

int RunMakeTree(const std::vector<std::string>& args, std::string& output) {
  output.clear();
  std::vector<std::string> argv = {MakeTreeProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // execv wants a null-terminated array of char*. The pointers borrow from argv, which must not
  // change until the exec.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // 127 means that execv failed, unless the generator itself exits with it; death by a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string GeneratedTree(long n, long seed) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string cache = std::string(tmp && *tmp ? tmp : "/tmp") + "/filessearch-test-trees";
  std::string out;
  if (RunMakeTree({"--cached", cache, std::to_string(n), std::to_string(seed)}, out) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace testing_support
