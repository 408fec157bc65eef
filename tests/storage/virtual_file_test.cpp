// The virtual file layer's native half and its dispatch: volumes of native
// folders, names put into them, and what answers for containers until the
// container package is in the build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/temp_drive.h"
#include "toolkit/storage/virtual_file.h"

namespace {

class VFTest : public TempDrive {
protected:
  static FAFileSpec Spec(const char *path) {
    FAFileSpec spec;
    FAMakeSpec(&spec, path, 1);
    return spec;
  }
};

TEST_F(VFTest, NamePartIsCutToTheRoomGiven) {
  const struct {
    const char *name;
    int32_t size;
    const char *part;
    int32_t result;
  } rows[] = {
      {"abcdef", 4, "abc", 3},
      {"abcdef", 64, "abcdef", 6},
      {"D:\\x\\y\\file.cf", 64, "file.cf", 7},
      {"vol:inner.cf", 64, "inner.cf", 8},
      {"folder\\", 64, "", 0},
      {"abc", 1, "", 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    FAFileSpec spec = {};
    std::strcpy(spec.name, row.name);
    char buffer[64];
    EXPECT_EQ(VFGetNamePart(&spec, buffer, row.size), row.result);
    EXPECT_STREQ(buffer, row.part);
  }
  char buffer[4];
  EXPECT_EQ(VFGetNamePart(nullptr, buffer, 4), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(VFTest, VolumesOfFoldersFilesAndNothing) {
  Folder("vol");
  Put("plain.bin", "plain file");
  Put("box.bjm", std::string("*BJM") + std::string(20, '\0'));
  Put("tiny", "*B");
  const struct {
    const char *path;
    ErrorCode open;   // VFOpenVolume
    ErrorCode openOf; // VFOpenVolumeOf
    const char *folder;
  } rows[] = {
      {"C:\\vol", 0, 0, "\\vol\\"},
      {"C:\\plain.bin", VF_ERR_PLAIN_FILE, 0, "\\"},
      {"C:\\tiny", VF_ERR_PLAIN_FILE, 0, "\\"},
      {"C:\\box.bjm", VF_ERR_NO_CONTAINERS, VF_ERR_NO_CONTAINERS, ""},
      {"C:\\missing", NV3_ERR_OS_FILE_NOT_FOUND, 0, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path);
    const FAFileSpec spec = Spec(row.path);
    VFVolume volume;
    std::memset(&volume, 0x5A, sizeof volume);
    EXPECT_EQ(VFOpenVolume(&volume, &spec, 3), row.open);
    EXPECT_EQ(volume.container, nullptr);
    if (row.open != 0) {
      EXPECT_STREQ(volume.folder.folder, "");
    }
    std::memset(&volume, 0x5A, sizeof volume);
    EXPECT_EQ(VFOpenVolumeOf(&volume, &spec, 3), row.openOf);
    EXPECT_EQ(volume.container, nullptr);
    EXPECT_STREQ(volume.folder.folder, row.folder);
  }
  const FAFileSpec box = Spec("C:\\box.bjm");
  EXPECT_EQ(VFIsContainerFile(&box), 1);
  const FAFileSpec plain = Spec("C:\\plain.bin");
  EXPECT_EQ(VFIsContainerFile(&plain), 0);
  const FAFileSpec missing = Spec("C:\\missing");
  EXPECT_EQ(VFIsContainerFile(&missing), NV3_ERR_OS_FILE_NOT_FOUND);
}

TEST_F(VFTest, FilesOfANativeVolumeLiveInItsFolder) {
  const FAFileSpec folder = Spec("C:\\vol");
  ASSERT_EQ(VFCreateVolume(&folder, 0, 0, 0), 0);
  EXPECT_EQ(VFCreateVolume(&folder, 0, 0, 0), VF_ERR_EXISTS);
  VFVolume volume;
  ASSERT_EQ(VFOpenVolume(&volume, &folder, 3), 0);
  EXPECT_EQ(VFIsContainerVolume(&volume), 0);
  EXPECT_EQ(VFIsContainerVolume(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  // Only the name part counts inside a volume.
  const FAFileSpec spec = Spec("D:\\elsewhere\\data.bin");
  FAFileSpec made;
  ASSERT_EQ(VFMakeSpec(&volume, &made, &spec), 0);
  EXPECT_STREQ(made.folder, "\\vol\\");
  EXPECT_STREQ(made.name, "data.bin");

  ASSERT_EQ(VFCreateFile(&volume, &spec, 0, 0), 0);
  VFFile *file = VFOpenFile(&volume, &spec, 3);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(VFWrite(file, "hello", 5, FA_FROM_START, 0), 5);
  EXPECT_EQ(VFWriteChecked(file, "!", 1, FA_FROM_END, 0), 0);
  EXPECT_EQ(VFGetSize(file), 6);
  char buffer[8] = {};
  EXPECT_EQ(VFRead(file, buffer, 8, FA_FROM_START, 0), 6);
  EXPECT_EQ(VFReadChecked(file, buffer, 8, FA_FROM_START, 0), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(VFGetError(file, 0), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(VFSetPosition(file, FA_FROM_START, 2), 2);
  EXPECT_EQ(VFGetPosition(file), 2);
  EXPECT_EQ(VFFlush(file), 0);
  EXPECT_EQ(VFCloseFile(file), 0);
  EXPECT_EQ(Get("vol/data.bin"), "hello!");
  // The same file into a record of the caller's.
  alignas(FAFile) unsigned char room[VF_NATIVE_RECORD_SIZE];
  auto *record = reinterpret_cast<VFFile *>(room);
  ASSERT_EQ(VFOpenFileInPlace(record, &volume, &spec, 1), 0);
  EXPECT_EQ(VFRead(record, buffer, 5, FA_FROM_START, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(VFWrite(record, "x", 1, FA_FROM_START, 0), 0); // opened for reading only
  EXPECT_EQ(VFCloseFile(record), 0);
  ASSERT_EQ(VFDeleteFile(&volume, &spec), 0);
  EXPECT_FALSE(There("vol/data.bin"));

  EXPECT_EQ(VFRollbackVolume(&volume), VF_ERR_NOT_CONTAINER);
  EXPECT_EQ(VFCommitVolume(&volume, 1), VF_ERR_NOT_CONTAINER);
  EXPECT_EQ(VFHasChanges(&volume), VF_ERR_NOT_CONTAINER);
  uint32_t stamp = 9;
  EXPECT_EQ(VFGetCommitStamp(&volume, &stamp), 0);
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(VFFlushVolume(&volume), 0);
  EXPECT_EQ(VFCloseVolume(&volume), 0);
}

// The tag behind the queue link decides; a container record is refused
// with the documented code, anything else as a bad argument.
TEST_F(VFTest, DispatchFollowsTheRecordTag) {
  struct {
    void *link;
    uint32_t tag;
    char rest[64];
  } record = {nullptr, VF_CONTAINER_FILE_TAG, {}};
  auto *container = reinterpret_cast<VFFile *>(&record);
  char buffer[4];
  EXPECT_EQ(VFRead(container, buffer, 4, FA_FROM_START, 0), VF_ERR_NO_CONTAINERS);
  EXPECT_EQ(VFWrite(container, buffer, 4, FA_FROM_START, 0), VF_ERR_NO_CONTAINERS);
  EXPECT_EQ(VFGetSize(container), VF_ERR_NO_CONTAINERS);
  EXPECT_EQ(VFCloseFile(container), VF_ERR_NO_CONTAINERS);
  EXPECT_EQ(VFGetError(container, 0), VF_ERR_NO_CONTAINERS);
  record.tag = 0x12345678;
  EXPECT_EQ(VFRead(container, buffer, 4, FA_FROM_START, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFCloseFile(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  VFVolume volume = {};
  volume.container = reinterpret_cast<FIVolume *>(&record);
  const FAFileSpec spec = Spec("C:\\x.cf");
  EXPECT_EQ(VFOpenFile(&volume, &spec, 3), nullptr);
  EXPECT_EQ(VFGetError(nullptr, VF_ERROR_CONTAINER), VF_ERR_NO_CONTAINERS);
  EXPECT_EQ(VFCreateFile(&volume, &spec, 0, 0), VF_ERR_NO_CONTAINERS);
  alignas(FAFile) unsigned char room[VF_NATIVE_RECORD_SIZE];
  EXPECT_EQ(VFOpenFileInPlace(reinterpret_cast<VFFile *>(room), &volume, &spec, 3), VF_ERR_NO_CONTAINERS);
  EXPECT_EQ(VFRollbackVolume(&volume), VF_ERR_NO_CONTAINERS);
  FAFileSpec out;
  EXPECT_EQ(VFMakeSpec(&volume, &out, &spec), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFIsContainerVolume(&volume), 1);
  EXPECT_EQ(VFCreateVolume(&spec, VF_VOLUME_CONTAINER, 0, 0), VF_ERR_NO_CONTAINERS);
  EXPECT_FALSE(There("x.cf"));
}

} // namespace
