// A fresh temporary host folder mapped as drive C: for the length of a test,
// removed with everything in it afterwards, and small helpers to look at the
// host side of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/local_file.h"

class TempDrive : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/nv3-drive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(PLFileSetDriveRoot('C', root_.c_str(), PL_DRIVE_FIXED), 0);
    ASSERT_EQ(PLFileSetCurrentFolder("C:\\"), 0);
  }
  void TearDown() override {
    PLFailFileOperation(0, 0);
    PLFileSetDriveRoot('C', nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The host path of a path below the root, written with '/'.
  std::string Host(const std::string &relative) const { return root_ + "/" + relative; }
  void Put(const std::string &relative, const std::string &bytes) const {
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  std::string Get(const std::string &relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool There(const std::string &relative) const { return std::filesystem::exists(Host(relative)); }
  void Folder(const std::string &relative) const { std::filesystem::create_directories(Host(relative)); }
  // The names in a host folder.
  std::set<std::string> Names(const std::string &relative = "") const {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(Host(relative)))
      names.insert(e.path().filename().string());
    return names;
  }

  std::string root_;
};
