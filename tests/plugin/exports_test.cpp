// The modules export exactly their interface: FourDPack from the plug-in,
// KSV names from the client library, and nothing of the toolkit inside them.
#include <gtest/gtest.h>

#include <cstdio>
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

TEST(Exports, PluginExportsOnlyFourDPack) {
  EXPECT_EQ(DefinedDynamicSymbols(ZELKOEXT_PATH), std::vector<std::string>{"FourDPack"});
}

TEST(Exports, ClientLibraryExportsOnlyKSVNames) {
  std::vector<std::string> names = DefinedDynamicSymbols(KSVLINK_PATH);
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names)
    EXPECT_EQ(name.rfind("KSV", 0), 0u) << name;
}

} // namespace
