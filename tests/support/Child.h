// Runs part of a test in a child process: as the user nobody (so that
// permissions refuse for real even when the tests run as root) and with a
// lowered open-file limit, as the test asks.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>

namespace testing_support {

struct ChildRun {
  bool exited = false;  // the child ended by itself, not by a signal
  int code = -1;        // its exit code
  std::string out;      // what the body returned
};

// Exit codes of the helper itself: 0 the body returned, 2 the child cannot
// become nobody, 3 the open-file limit cannot be set, 4 the output cannot be
// written. A body may end the child with a code of its own (::_exit).
ChildRun RunInChild(bool asNobody, rlim_t fileLimit, const std::function<std::string()>& body);

}  // namespace testing_support
