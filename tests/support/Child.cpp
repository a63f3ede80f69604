/*
 * Runs a callable in a forked child and carries its returned string back through a pipe. The
 * parent reads to end of file before it reaps the child; waiting first would deadlock once the
 * output filled the pipe. A failed pipe or fork leaves the default result, with exited false.
 */
#include "support/Child.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

ChildRun RunInChild(bool asNobody, rlim_t fileLimit, const std::function<std::string()>& body) {
  ChildRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    ::close(pipeFds[0]);
    if (asNobody && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      if (!nobody) ::_exit(2);
      const gid_t gid = nogroup ? nogroup->gr_gid : nobody->pw_gid;
      // Groups go before the user: once setresuid has given up root, the child may no longer
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
        ::_exit(2);
    }
    // 0 keeps the inherited limit.
    if (fileLimit) {
      rlimit lim{fileLimit, fileLimit};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
    }
    const std::string out = body();
    if (::write(pipeFds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exited = true;
    run.code = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace testing_support
