// Trees made by the project's tree generator (tools/make_tree.cpp), which
// the build names in FS_MAKE_TREE.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The generator's path.
std::string MakeTreeProgram();

// The tree of n entries made from seed, made once and kept in the temporary
// folder (TMPDIR or /tmp, filessearch-test-trees) for later runs, under a
// name that holds the generator's version. "" when it cannot be made.
std::string GeneratedTree(long n, long seed);

// Runs the generator with the arguments; its exit status (or -1) and what it
// printed.
int RunMakeTree(const std::vector<std::string>& args, std::string& output);

}  // namespace testing_support
