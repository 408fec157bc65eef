// The modules export exactly their interface: FourDPack from the plug-in,
// KSV names from the client library, and nothing of the toolkit inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The names of the defined dynamic symbols of a module, as nm lists them.
std::vector<std::string> DefinedDynamicSymbols(const char *path) {
  std::string command = std::string("nm -D --defined-only '") + path + "' 2>&1";
  std::vector<std::string> names;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    size_t space = text.rfind(' ');
    names.push_back(space == std::string::npos ? text : text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}

// The routines a header declares for export: the name before the '(' of
// every line that opens with KSV_API.
std::vector<std::string> DeclaredRoutines(const char *path) {
  std::vector<std::string> names;
  std::ifstream header(path);
  std::string line;
  while (std::getline(header, line)) {
    if (line.rfind("KSV_API ", 0) != 0) continue;
    const std::string head = line.substr(0, line.find('('));
    const size_t start = head.find_last_of(" *") + 1;
    names.push_back(head.substr(start));
  }
  return names;
}

// The names in `a` that are not in `b`, both sorted.
std::vector<std::string> Missing(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  std::vector<std::string> missing;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
  return missing;
}

TEST(Exports, PluginExportsOnlyFourDPack) {
  EXPECT_EQ(DefinedDynamicSymbols(ZELKOEXT_PATH), std::vector<std::string>{"FourDPack"});
}

TEST(Exports, ClientLibraryExportsOnlyKSVNames) {
  std::vector<std::string> names = DefinedDynamicSymbols(KSVLINK_PATH);
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names)
    EXPECT_EQ(name.rfind("KSV", 0), 0u) << name;
}

// A program outside the library sees only the public header: every routine
// the library exports is declared there, and every routine declared there is
// exported (a declaration whose definition has other parameter types would
// leave the name unexported).
TEST(Exports, PublicHeaderDeclaresExactlyTheExportedRoutines) {
  std::vector<std::string> exported = DefinedDynamicSymbols(KSVLINK_PATH);
  std::vector<std::string> declared = DeclaredRoutines(KSVLINK_HEADER);
  ASSERT_FALSE(declared.empty());
  std::sort(exported.begin(), exported.end());
  std::sort(declared.begin(), declared.end());
  EXPECT_EQ(Missing(exported, declared), std::vector<std::string>{}) << "exported, not in the public header";
  EXPECT_EQ(Missing(declared, exported), std::vector<std::string>{}) << "in the public header, not exported";
  EXPECT_EQ(std::adjacent_find(declared.begin(), declared.end()), declared.end()) << "declared twice";
}

} // namespace
