// A File Index package container "box.fi" on a temporary drive, created
// with an empty directory; the package started for each test. Files are
// made and read back whole through the package's calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "toolkit/storage/file_index.h"

class FIPackageTest : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    FIInit();
    FAMakeSpec(&spec_, "C:\\box.fi", 1);
    ASSERT_EQ(FICreateVolume(nullptr, &spec_, 0, 0), 0);
  }
  void TearDown() override {
    if (volume_.engine.open != 0) FICloseVolume(&volume_);
    FITerm();
    TempDrive::TearDown();
  }
  void Open(uint32_t mode = 0x100) { ASSERT_EQ(FIOpenVolume(&volume_, &spec_, mode), 0); }
  void Close() { ASSERT_EQ(FICloseVolume(&volume_), 0); }
  void Reopen(uint32_t mode = 0x100) {
    Close();
    Open(mode);
  }
  std::string Box() const { return Get("box.fi"); }
  std::string Block(uint32_t offset) const { return Box().substr(offset, FI_BLOCK_SIZE); }
  static std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
  }
  // Writes `data` into a new file and closes it.
  void MakeFile(const char *name, const std::vector<uint8_t> &data) {
    ASSERT_EQ(FICreateFile(&volume_, name, 1, 0x54455854), 0);
    FIFile *f = FIOpenFile(&volume_, name, 3);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FIWrite(f, data.data(), int32_t(data.size()), 0, 0), int32_t(data.size()));
    ASSERT_EQ(FICloseFile(f), 0);
  }
  std::vector<uint8_t> ReadAll(const char *name) {
    FIFile *f = FIOpenFile(&volume_, name, 1);
    if (f == nullptr) return {};
    std::vector<uint8_t> out(size_t(FIGetSize(f)));
    EXPECT_EQ(FIRead(f, out.data(), int32_t(out.size()), 0, 0), int32_t(out.size()));
    EXPECT_EQ(FICloseFile(f), 0);
    return out;
  }
  // The file's entry (and its header offset).
  FIDirEntry Info(const char *name, uint32_t *header = nullptr) {
    FIDirEntry entry{};
    uint32_t h = 0;
    EXPECT_EQ(FIGetFileInfo(&volume_, name, &entry, &h), 0);
    if (header != nullptr) *header = h;
    return entry;
  }

  FAFileSpec spec_{};
  FIVolume volume_{};
};
