// A container on a temporary drive, opened as an engine volume record with
// the cache open: block 0 a new volume header, block 1024 an empty index
// header, then `blocks` '*NUL' blocks from 2048 on, each carrying its own
// offset and a fill byte of its block number, the end of data after them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "tests/support/temp_drive.h"
#include "toolkit/storage/file_index_block.h"
#include "toolkit/storage/file_index_cache.h"
#include "toolkit/storage/file_index_io.h"

class FIContainer : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    Make(8);
  }
  void TearDown() override {
    Close();
    TempDrive::TearDown();
  }

  // A 1024-byte block: type, self offset, link, then `fill` to the end.
  static std::string Block(uint32_t type, uint32_t self, uint32_t link = FI_NO_BLOCK, uint8_t fill = 0) {
    std::string b(FI_BLOCK_SIZE, char(fill));
    auto *p = reinterpret_cast<uint8_t *>(b.data());
    std::memset(p, 0, FI_BLOCK_HEADER_SIZE);
    BIOPutBE32(p, type);
    BIOPutBE32(p + 4, self);
    BIOPutBE32(p + 8, link);
    return b;
  }
  static uint8_t FillOf(uint32_t offset) { return uint8_t(offset / FI_BLOCK_SIZE); }

  // Writes a fresh container "vol.fi" and opens it.
  void Make(int blocks, const std::string &name = "vol.fi") {
    Close();
    FIVolumeHeader header;
    FINewVolumeHeader(FI_TYPE_VOLUME, &header);
    header.fields.endOfData = FI_FIRST_FREE + uint32_t(blocks) * FI_BLOCK_SIZE;
    header.fields.allocatedEnd = header.fields.endOfData;
    std::string bytes = Block(FI_TYPE_VOLUME, 0, 0);
    FIEncodeVolumeHeader(&header, reinterpret_cast<uint8_t *>(bytes.data()));
    bytes += Block(FI_TYPE_INDEX_HEADER, FI_INDEX_HEADER_AT, 0, 0);
    for (int i = 0; i < blocks; ++i) {
      const uint32_t at = FI_FIRST_FREE + uint32_t(i) * FI_BLOCK_SIZE;
      bytes += Block(FI_TYPE_EMPTY, at, FI_NO_BLOCK, FillOf(at));
    }
    Put(name, bytes);
    Open(name);
  }

  void Open(const std::string &name = "vol.fi") {
    std::memset(&volume_, 0, sizeof volume_);
    FAFileSpec spec;
    ASSERT_EQ(FAMakeSpec(&spec, ("C:\\" + name).c_str(), 1), 0);
    ASSERT_EQ(FAOpenFileInPlace(&volume_.file, &spec, 0), 0);
    open_ = true;
    ASSERT_EQ(FIReadVolumeHeader(&volume_), 0);
    ASSERT_EQ(FIBindVolume(&volume_), 0);
    ASSERT_EQ(FICacheOpen(-1, FI_BLOCK_SIZE), 0);
    FIResetIOCounters();
  }

  void Close() {
    if (!open_) return;
    FICacheReleaseVolume(&volume_);
    FICacheClose();
    FACloseFile(&volume_.file);
    open_ = false;
  }

  // The bytes of the block at `offset` as the file holds them.
  std::string OnDisk(uint32_t offset, size_t length = FI_BLOCK_SIZE, const std::string &name = "vol.fi") const {
    const std::string all = Get(name);
    if (offset >= all.size()) return std::string();
    return all.substr(offset, length);
  }
  static uint32_t Word(const std::string &bytes, size_t at) {
    return BIOGetBE32(reinterpret_cast<const uint8_t *>(bytes.data()) + at);
  }
  // Puts a block into the open container behind the engine's back.
  void Poke(uint32_t offset, const std::string &bytes) {
    ASSERT_EQ(FIWriteAt(&volume_.file, offset, bytes.data(), int32_t(bytes.size())), 0);
  }

  static FIIOCounters IO() {
    FIIOCounters c{};
    FIGetIOCounters(&c);
    return c;
  }
  static FICacheStats Stats() {
    FICacheStats s{};
    FICacheGetStats(&s);
    return s;
  }

  FIEngineVolume volume_{};
  bool open_ = false;
};
