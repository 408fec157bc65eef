// The virtual file layer: volumes of native folders and of containers,
// names put into them, the dispatch on the record tag, and one table of file
// operations giving the same results in both kinds of volume.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/temp_drive.h"
#include "toolkit/storage/file_index.h"
#include "toolkit/storage/virtual_file.h"

namespace {

// Each test gets a fresh temporary drive, and the file index package is started after the drive
// exists and stopped before the drive goes, so no container outlives its backing files.
class VFTest : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    FIInit();
  }
  void TearDown() override {
    FITerm();
    TempDrive::TearDown();
  }
  // Builds a spec from a whole path through FAMakeSpec, passing 1, and returns it by value so
  // tests can hold it const and pass its address.
  static FAFileSpec Spec(const char *path) {
    FAFileSpec spec;
    FAMakeSpec(&spec, path, 1);
    return spec;
  }
};

// The size given counts the terminator: "abcdef" with room 4 keeps "abc" and returns 3, and room 1
// leaves only the terminator, returning 0. The part is what follows the last backslash or colon,
// so a name ending in a backslash gives an empty part.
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
    // The name field is filled directly rather than through FAMakeSpec, so it holds the raw text
    // of each row, drive and folders included.
    FAFileSpec spec = {};
    std::strcpy(spec.name, row.name);
    char buffer[64];
    EXPECT_EQ(VFGetNamePart(&spec, buffer, row.size), row.result);
    EXPECT_STREQ(buffer, row.part);
  }
  char buffer[4];
  // A null spec is refused with an error code rather than a length.
  EXPECT_EQ(VFGetNamePart(nullptr, buffer, 4), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The four files cover a folder, a plain file, a file with the four-byte signature and a header of
// zeros, and a file shorter than the signature.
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
      {"C:\\plain.bin", NV3_ERR_GEN_BAD_BYTES, 0, "\\"},
      {"C:\\tiny", NV3_ERR_GEN_BAD_BYTES, 0, "\\"},
      // A signature without a whole volume header: the container's own
      // read error, and the volume stays empty.
      {"C:\\box.bjm", NV3_ERR_OS_END_OF_FILE, NV3_ERR_OS_END_OF_FILE, ""},
      {"C:\\missing", NV3_ERR_OS_FILE_NOT_FOUND, 0, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path);
    const FAFileSpec spec = Spec(row.path);
    VFVolume volume;
    // Filling the record with a nonzero pattern shows that each open itself writes a null
    // container and, on failure, an empty folder, rather than leaving stack bytes in place.
    std::memset(&volume, 0x5A, sizeof volume);
    EXPECT_EQ(VFOpenVolume(&volume, &spec, 3), row.open);
    EXPECT_EQ(volume.container, nullptr);
    if (row.open != 0) {
      EXPECT_STREQ(volume.folder.folder, "");
    }
    // VFOpenVolumeOf accepts a plain or short file where VFOpenVolume refuses it, and its folder
    // is then the one holding that file, "\\" here.
    std::memset(&volume, 0x5A, sizeof volume);
    EXPECT_EQ(VFOpenVolumeOf(&volume, &spec, 3), row.openOf);
    EXPECT_EQ(volume.container, nullptr);
    EXPECT_STREQ(volume.folder.folder, row.folder);
  }
  const FAFileSpec box = Spec("C:\\box.bjm");
  // The result has three outcomes: 1 for a signature, 0 for a plain file, and the open error for a
  // missing one, so any nonzero value is not a yes.
  EXPECT_EQ(VFIsContainerFile(&box), 1);
  const FAFileSpec plain = Spec("C:\\plain.bin");
  EXPECT_EQ(VFIsContainerFile(&plain), 0);
  const FAFileSpec missing = Spec("C:\\missing");
  EXPECT_EQ(VFIsContainerFile(&missing), NV3_ERR_OS_FILE_NOT_FOUND);
}

TEST_F(VFTest, FilesOfANativeVolumeLiveInItsFolder) {
  const FAFileSpec folder = Spec("C:\\vol");
  ASSERT_EQ(VFCreateVolume(&folder, 0, 0, 0), 0);
  // Making the same folder volume twice is refused rather than treated as success.
  EXPECT_EQ(VFCreateVolume(&folder, 0, 0, 0), NV3_ERR_GEN_ALREADY_MADE);
  VFVolume volume;
  ASSERT_EQ(VFOpenVolume(&volume, &folder, 3), 0);
  EXPECT_EQ(VFIsContainerVolume(&volume), 0);
  EXPECT_EQ(VFIsContainerVolume(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);

  // Only the name part counts inside a volume.
  const FAFileSpec spec = Spec("D:\\elsewhere\\data.bin");
  FAFileSpec made;
  // Only the name part of the spec is used, placed in the volume's folder:
  // "D:\\elsewhere\\data.bin" becomes folder "\\vol\\" and name "data.bin".
  ASSERT_EQ(VFMakeSpec(&volume, &made, &spec), 0);
  EXPECT_STREQ(made.folder, "\\vol\\");
  EXPECT_STREQ(made.name, "data.bin");

  ASSERT_EQ(VFCreateFile(&volume, &spec, 0, 0), 0);
  VFFile *file = VFOpenFile(&volume, &spec, 3);
  ASSERT_NE(file, nullptr);
  // The plain write returns the byte count, 5, while the checked write returns 0 for a full write;
  // the appended "!" brings the size to 6.
  EXPECT_EQ(VFWrite(file, "hello", 5, FA_FROM_START, 0), 5);
  EXPECT_EQ(VFWriteChecked(file, "!", 1, FA_FROM_END, 0), 0);
  EXPECT_EQ(VFGetSize(file), 6);
  char buffer[8] = {};
  // An 8-byte read of a 6-byte file returns the short count 6, while the checked form returns
  // END_OF_FILE, which VFGetError then reports for the record.
  EXPECT_EQ(VFRead(file, buffer, 8, FA_FROM_START, 0), 6);
  EXPECT_EQ(VFReadChecked(file, buffer, 8, FA_FROM_START, 0), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(VFGetError(file, 0), NV3_ERR_OS_END_OF_FILE);
  // On a native file, setting the position returns the new position, here 2.
  EXPECT_EQ(VFSetPosition(file, FA_FROM_START, 2), 2);
  EXPECT_EQ(VFGetPosition(file), 2);
  EXPECT_EQ(VFFlush(file), 0);
  EXPECT_EQ(VFCloseFile(file), 0);
  // The drive's own path uses a forward slash and shows the bytes landed in the volume's folder on
  // disk.
  EXPECT_EQ(Get("vol/data.bin"), "hello!");
  // The same file into a record of the caller's.
  alignas(FAFile) unsigned char room[VF_NATIVE_RECORD_SIZE];
  // The record lives in a caller array of VF_NATIVE_RECORD_SIZE bytes, aligned for FAFile, and is
  // opened there with mode 1.
  auto *record = reinterpret_cast<VFFile *>(room);
  ASSERT_EQ(VFOpenFileInPlace(record, &volume, &spec, 1), 0);
  EXPECT_EQ(VFRead(record, buffer, 5, FA_FROM_START, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(VFWrite(record, "x", 1, FA_FROM_START, 0), 0); // opened for reading only
  EXPECT_EQ(VFCloseFile(record), 0);
  ASSERT_EQ(VFDeleteFile(&volume, &spec), 0);
  EXPECT_FALSE(There("vol/data.bin"));

  // Rollback, commit and the change query belong to container volumes, so a folder volume answers
  // WRONG_KIND; the commit stamp is still read, and the preset 9 shows it is overwritten with 0.
  EXPECT_EQ(VFRollbackVolume(&volume), NV3_ERR_GEN_WRONG_KIND);
  EXPECT_EQ(VFCommitVolume(&volume, 1), NV3_ERR_GEN_WRONG_KIND);
  EXPECT_EQ(VFHasChanges(&volume), NV3_ERR_GEN_WRONG_KIND);
  uint32_t stamp = 9;
  EXPECT_EQ(VFGetCommitStamp(&volume, &stamp), 0);
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(VFFlushVolume(&volume), 0);
  EXPECT_EQ(VFCloseVolume(&volume), 0);
}

// The tag behind the queue link decides; a record with the container tag
// that the container package did not open is refused as a bad argument, as
// is a record with any other tag.
TEST_F(VFTest, DispatchFollowsTheRecordTag) {
  // Mimics a record's head, a pointer-sized link followed by the 32-bit tag, with padding so the
  // layer can read past it.
  struct {
    void *link;
    uint32_t tag;
    char rest[64];
  } record = {nullptr, VF_CONTAINER_FILE_TAG, {}};
  auto *container = reinterpret_cast<VFFile *>(&record);
  char buffer[4];
  // The container tag alone is not enough: a record the container package did not open is refused
  // on read, write and close.
  EXPECT_EQ(VFRead(container, buffer, 4, FA_FROM_START, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFWrite(container, buffer, 4, FA_FROM_START, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFCloseFile(container), NV3_ERR_GEN_BAD_ARGUMENT);
  // An unknown tag is refused the same way, size queries included.
  record.tag = 0x12345678;
  EXPECT_EQ(VFRead(container, buffer, 4, FA_FROM_START, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFGetSize(container), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFCloseFile(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A container volume: made, opened (result 1), its files named by the
// name part of their specs; what is not built yet answers so and changes
// nothing.
TEST_F(VFTest, ContainerVolumes) {
  const FAFileSpec box = Spec("C:\\box.cf");
  // VF_VOLUME_CONTAINER makes a single container file whose first four bytes are the signature,
  // rather than a folder.
  ASSERT_EQ(VFCreateVolume(&box, VF_VOLUME_CONTAINER, 0, 0), 0);
  EXPECT_EQ(VFIsContainerFile(&box), 1);
  EXPECT_EQ(Get("box.cf").substr(0, 4), "*BJM");
  VFVolume volume;
  // A container volume opens with result 1, not 0, so callers that take only 0 as success would
  // misread it.
  ASSERT_EQ(VFOpenVolume(&volume, &box, 0x100), 1);
  EXPECT_EQ(VFIsContainerVolume(&volume), 1);
  const FAFileSpec far = Spec("D:\\some\\where\\notes.txt");
  // The file is stored under the name part "notes.txt", with the last argument kept as the entry's
  // typeWord.
  ASSERT_EQ(VFCreateFile(&volume, &far, 0, 0x54455854), 0);
  FIDirEntry entry{};
  EXPECT_EQ(FIGetFileInfo(volume.container, "notes.txt", &entry, nullptr), 0);
  EXPECT_EQ(entry.typeWord, 0x54455854u);
  EXPECT_EQ(entry.flags, 1);
  // The new file counts as a change until committed; the commit's 44 is what the stamp query
  // returns afterwards.
  EXPECT_EQ(VFHasChanges(&volume), 1);
  EXPECT_EQ(VFCommitVolume(&volume, 44), 0);
  uint32_t stamp = 0;
  EXPECT_EQ(VFGetCommitStamp(&volume, &stamp), 0);
  EXPECT_EQ(stamp, 44u);
  FAFileSpec out;
  // A container volume has no folder to build a spec in, so VFMakeSpec refuses it.
  EXPECT_EQ(VFMakeSpec(&volume, &out, &far), NV3_ERR_GEN_BAD_ARGUMENT);
  // A file made after the commit is gone after a rollback; the one before
  // stays.
  const FAFileSpec later = Spec("later.txt");
  // A bare name works as well as a full path, since only the name part is used.
  ASSERT_EQ(VFCreateFile(&volume, &later, 0, 0), 0);
  EXPECT_EQ(VFRollbackVolume(&volume), 0);
  EXPECT_EQ(FIGetFileInfo(volume.container, "later.txt", nullptr, nullptr), NV3_ERR_OS_FILE_NOT_FOUND);
  EXPECT_EQ(FIGetFileInfo(volume.container, "notes.txt", nullptr, nullptr), 0);
  // A container record opened in place in the caller's room.
  alignas(FIFile) unsigned char room[sizeof(FIFile)];
  // A container record takes sizeof(FIFile) bytes, unlike the native record size used for folder
  // volumes.
  auto *record = reinterpret_cast<VFFile *>(room);
  ASSERT_EQ(VFOpenFileInPlace(record, &volume, &far, 3), 0);
  EXPECT_EQ(VFWrite(record, "xy", 2, FA_FROM_START, 0), 2);
  EXPECT_EQ(VFGetError(record, 0), 0);
  EXPECT_EQ(VFCloseFile(record), 0);
  // Closing clears the volume's container pointer; reopening, even with flags 0, returns 1 again,
  // and the size 2 shows the in-place write survived.
  ASSERT_EQ(VFCloseVolume(&volume), 0);
  EXPECT_EQ(volume.container, nullptr);
  ASSERT_EQ(VFOpenVolume(&volume, &box, 0), 1);
  VFFile *file = VFOpenFile(&volume, &far, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(VFGetSize(file), 2);
  EXPECT_EQ(VFCloseFile(file), 0);
  EXPECT_EQ(VFCloseVolume(&volume), 0);
}

// Without a record the kind picks the package whose last error is given:
// the container package's when it has the container bit, the value 2.
TEST_F(VFTest, ErrorKindPicksThePackage) {
  const FAFileSpec box = Spec("C:\\box.cf"), inside = Spec("inside.txt"), missing = Spec("C:\\missing.txt");
  ASSERT_EQ(VFCreateVolume(&box, VF_VOLUME_CONTAINER, 0, 0), 0);
  VFVolume volume;
  ASSERT_EQ(VFOpenVolume(&volume, &box, 0), 1);
  ASSERT_EQ(VFCreateFile(&volume, &inside, 0, 0), 0);
  VFFile *file = VFOpenFile(&volume, &inside, 3);
  ASSERT_NE(file, nullptr);
  // The last error of each package: General 4 and -2.
  EXPECT_EQ(VFSetPosition(file, FA_FROM_START, -1), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFOpenFile(nullptr, &missing, 1), nullptr);
  // Kind 4 lacks the container bit and reads the native error; kind 6 has it and reads the
  // container error.
  const struct {
    uint32_t kind;
    ErrorCode error;
  } kinds[] = {{0, NV3_ERR_OS_FILE_NOT_FOUND},
               {VF_ERROR_CONTAINER, NV3_ERR_GEN_BAD_ARGUMENT},
               {4, NV3_ERR_OS_FILE_NOT_FOUND},
               {6, NV3_ERR_GEN_BAD_ARGUMENT}};
  // Pins the bit value the kinds table was written for.
  static_assert(VF_ERROR_CONTAINER == 2);
  for (const auto &k : kinds)
    EXPECT_EQ(VFGetError(nullptr, k.kind), k.error) << "kind " << k.kind;
  // A container's record tells its own error whatever the kind.
  EXPECT_EQ(VFGetError(file, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(VFCloseFile(file), 0);
  EXPECT_EQ(VFCloseVolume(&volume), 0);
}

// One table of operations, run through the layer in a native folder and in
// a container: every result and every byte read must be the same.
TEST_F(VFTest, SameTableInAFolderAndAContainer) {
  enum Op { Create, Open, Close, Write, WriteChecked, Read, ReadChecked, Seek, Position, Size, Flush, Delete, Error };
  // For reads the offset field is the count, and the read position is derived from it.
  struct Step {
    Op op;
    const char *name;
    int32_t mode;   // position mode
    int32_t offset; // or count for reads
    const char *text;
  };
  // Writing these 3000 bytes at offset 1000 grows the 6-byte file to 4000, which the following
  // Size and 4000-byte Read steps check.
  const std::string big(3000, 'B');
  const Step table[] = {
      {Create, "a.txt", 0, 0, nullptr},
      {Open, "a.txt", 0, 0, nullptr},
      {Size, nullptr, 0, 0, nullptr},
      {Write, nullptr, FA_FROM_START, 0, "hello"},
      {WriteChecked, nullptr, FA_FROM_END, 0, "!"},
      {Size, nullptr, 0, 0, nullptr},
      {Read, nullptr, FA_FROM_START, 8, nullptr},
      {Error, nullptr, 0, 0, nullptr},
      {ReadChecked, nullptr, FA_FROM_START, 8, nullptr},
      {Error, nullptr, 0, 0, nullptr},
      {ReadChecked, nullptr, FA_FROM_START, 3, nullptr},
      {Seek, nullptr, FA_FROM_START, 2, nullptr},
      {Position, nullptr, 0, 0, nullptr},
      {Read, nullptr, FA_FROM_CURRENT, 2, nullptr},
      {Seek, nullptr, FA_FROM_END, -1, nullptr},
      {Position, nullptr, 0, 0, nullptr},
      {Write, nullptr, FA_FROM_START, 1000, big.c_str()},
      {Size, nullptr, 0, 0, nullptr},
      {Read, nullptr, FA_FROM_START, 4000, nullptr},
      {Write, nullptr, FA_FROM_START, 2, "XY"},
      {Read, nullptr, FA_FROM_START, 8, nullptr},
      {Read, nullptr, FA_FROM_END, 4, nullptr},
      {Flush, nullptr, 0, 0, nullptr},
      {Close, nullptr, 0, 0, nullptr},
      {Open, "a.txt", 0, 0, nullptr},
      {Size, nullptr, 0, 0, nullptr},
      {Read, nullptr, FA_FROM_START, 4000, nullptr},
      {Close, nullptr, 0, 0, nullptr},
      {Open, "missing.txt", 0, 0, nullptr},
      {Delete, "a.txt", 0, 0, nullptr},
      {Open, "a.txt", 0, 0, nullptr},
  };
  // Runs the table on one volume and turns every result into text, so the two volumes' results can
  // be compared step by step.
  auto run = [&](VFVolume *volume) {
    std::vector<std::string> results;
    VFFile *file = nullptr;
    for (const Step &s : table) {
      // Named steps get a full path under "C:\\x", and only its name part matters inside either
      // volume; unnamed steps pass a spec that is not used.
      const FAFileSpec spec = Spec(s.name != nullptr ? (std::string("C:\\x\\") + s.name).c_str() : "C:\\x");
      std::string r;
      // At least one byte, so data() is usable when the count is zero.
      std::vector<char> buffer(size_t(s.offset > 0 ? s.offset : 1));
      switch (s.op) {
      case Create: r = std::to_string(VFCreateFile(volume, &spec, 0, 0)); break;
      case Open:
        file = VFOpenFile(volume, &spec, 3);
        // A failed open records the last error of the package that matches the volume's kind.
        r = file != nullptr ? "open"
                            : "null " + std::to_string(VFGetError(
                                            nullptr, VFIsContainerVolume(volume) ? uint32_t(VF_ERROR_CONTAINER) : 0u));
        break;
      case Close:
        // Clearing the handle keeps the cleanup after the loop from closing it twice.
        r = std::to_string(VFCloseFile(file));
        file = nullptr;
        break;
      case Write: r = std::to_string(VFWrite(file, s.text, int32_t(std::strlen(s.text)), s.mode, s.offset)); break;
      case WriteChecked:
        r = std::to_string(VFWriteChecked(file, s.text, int32_t(std::strlen(s.text)), s.mode, s.offset));
        break;
      case Read: {
        // A FROM_END read starts count bytes before the end, so reading 4 after the big write
        // returns the last four 'B's.
        const int32_t n = VFRead(file, buffer.data(), s.offset, s.mode, s.mode == FA_FROM_END ? -s.offset : 0);
        // Results read as count and bytes; for example, the Read at index 6 gives "6:hello!".
        r = std::to_string(n) + ":" + (n > 0 ? std::string(buffer.data(), size_t(n)) : "");
        break;
      }
      case ReadChecked: r = std::to_string(VFReadChecked(file, buffer.data(), s.offset, s.mode, 0)); break;
      case Seek: {
        // The packages tell success apart (the new position, or 0); the
        // position step after each seek compares where it went.
        const ErrorCode at = VFSetPosition(file, s.mode, s.offset);
        r = at < 0 ? std::to_string(at) : "set";
        break;
      }
      case Position: r = std::to_string(VFGetPosition(file)); break;
      case Size: r = std::to_string(VFGetSize(file)); break;
      case Flush: r = std::to_string(VFFlush(file)); break;
      case Delete: r = std::to_string(VFDeleteFile(volume, &spec)); break;
      case Error: r = std::to_string(VFGetError(file, 0)); break;
      }
      results.push_back(r);
    }
    // Closes whatever the table leaves open; with the table ending on an open of a deleted file,
    // that is normally nothing.
    if (file != nullptr) VFCloseFile(file);
    return results;
  };
  const FAFileSpec folder = Spec("C:\\x");
  ASSERT_EQ(VFCreateVolume(&folder, 0, 0, 0), 0);
  VFVolume native;
  ASSERT_EQ(VFOpenVolume(&native, &folder, 3), 0);
  const std::vector<std::string> inFolder = run(&native);
  ASSERT_EQ(VFCloseVolume(&native), 0);
  const FAFileSpec box = Spec("C:\\box.cf");
  ASSERT_EQ(VFCreateVolume(&box, VF_VOLUME_CONTAINER, 0, 0), 0);
  VFVolume container;
  ASSERT_EQ(VFOpenVolume(&container, &box, 0x100), 1);
  const std::vector<std::string> inContainer = run(&container);
  ASSERT_EQ(VFCloseVolume(&container), 0);
  // Both runs must produce the same number of steps, and then match step by step.
  ASSERT_EQ(inFolder.size(), inContainer.size());
  for (size_t i = 0; i < inFolder.size(); ++i)
    EXPECT_EQ(inFolder[i], inContainer[i]) << "step " << i;
  EXPECT_EQ(inFolder[6], "6:hello!");
  // The final Open after the Delete gives a null handle and error -2 in both volumes.
  EXPECT_EQ(inFolder.back(), "null -2");
}

} // namespace
