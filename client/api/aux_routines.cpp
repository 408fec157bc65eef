// Unexported helpers of the client library: benchmark log, self-tests, slot file, cipher wrappers and backup.

#include "client/api/aux_routines.h"

#include <algorithm>
#include <cstring>

#include "client/api/client_state.h"
#include "client/api/request.h"
#include "client/network/tea.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/events.h"
#include "toolkit/foundation/file_tools.h"
#include "toolkit/foundation/flip.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/special_folders.h"

namespace {

// Four-character codes: kCreator tags every file this code creates, kSlotType the slot file and
// kTextType the bench log and the self-test file.
constexpr uint32_t kCreator = KSVFourCC('Z', 'E', 'L', 'K');
constexpr uint32_t kSlotType = KSVFourCC('S', 'Y', 'S', 'T');
constexpr uint32_t kTextType = KSVFourCC('T', 'E', 'X', 'T');
// Byte lengths of the three slots of a set, by position; together they span 86 bytes, so each set
// of kSlots begins 86 bytes after the one before.
constexpr int32_t kSlotLengths[3] = {30, 40, 16};
constexpr uint32_t kBackupCopyOptions = 0x1A00;
constexpr int32_t kBackupBufferSize = 48;

struct Slot {
  int32_t number, offset;
};
// Slot number to byte offset in the slot file: set s holds slots 700 + 100 * s + 0..2, so set 1
// maps to 800, 801, 802 at offsets 86, 116 and 156.
constexpr Slot kSlots[] = {{700, 0},   {701, 30},  {702, 70},  {800, 86}, {801, 116},
                           {802, 156}, {900, 172}, {901, 202}, {902, 242}};

// Offsets in an aux record of its 4-byte fields (kAuxWords) and its 2-byte fields (kAuxShorts), as
// flipped by KSVFlipAuxRecord.
constexpr int32_t kAuxWords[] = {0, 4, 8, 12, 16, 22, 90, 94, 98, 102, 106, 110};
constexpr int32_t kAuxShorts[] = {20, 114};

} // namespace

// --- Bench records ---

// Writes the text without its NUL at the file's position: 0 or the error.
static ErrorCode WriteText(FAFile *file, const char *text) {
  const int32_t n = int32_t(std::strlen(text));
  return FAWriteAll(file, text, n, FA_FROM_CURRENT, 0);
}

KSVBenchRecord *KSVBenchOpen(const char *fileName, const char *label, int32_t logFlag) {
  auto *bench = static_cast<KSVBenchRecord *>(MMNewPtr(int32_t(sizeof(KSVBenchRecord))));
  if (bench == nullptr) return nullptr;
  // Zeroing first leaves fileName NUL-terminated even when strncpy truncates, since strncpy writes
  // at most sizeof - 1 bytes.
  std::memset(bench, 0, sizeof *bench);
  const char *name = fileName != nullptr ? fileName : KSV_BENCH_FILE;
  std::strncpy(bench->fileName, name, sizeof bench->fileName - 1);
  bench->logFlag = int16_t(logFlag != 0);
  // Without logging the record is only a tick holder: logFile stays null, so KSVBenchStop writes
  // nothing and KSVBenchClose closes nothing.
  if (!logFlag) return bench;

  FAFileSpec spec;
  FAFile *file = nullptr;
  if (FAMakeSpec(&spec, bench->fileName, 1) == 0)
    file = FACreateFileEx(&spec, kCreator, kTextType, FA_CREATE_REPLACE | FA_CREATE_OPEN);
  // FA_CREATED is treated as a failure, like a null file.
  if (file == nullptr || file == FA_CREATED) {
    MMDisposePtr(bench);
    return nullptr;
  }
  DateTimeStamp now;
  DTGetNow(&now);
  char date[DT_DATE_TEXT_SIZE] = {};
  char time[DT_TIME_TEXT_SIZE] = {};
  DTDateToText(now.day, date, sizeof date, DT_TEXT_CENTURY | DT_TEXT_SEPARATORS | DT_TEXT_NUL);
  DTTimeToText(now.ms, time, sizeof time, DT_TEXT_SEPARATORS | DT_TEXT_NUL);
  // The log line starts as date, tab, time, tab, label; KSVBenchStop later appends the elapsed
  // ticks after it.
  const char *parts[] = {date, "\t", time, "\t", label != nullptr ? label : KSV_BENCH_LABEL};
  for (const char *part : parts)
    if (WriteText(file, part) < 0) {
      FACloseFile(file);
      MMDisposePtr(bench);
      return nullptr;
    }
  bench->logFile = file;
  return bench;
}

ErrorCode KSVBenchStart(KSVBenchRecord *bench) {
  if (bench == nullptr) return KSV_ERR_NO_BLOCK;
  bench->startTick = EVTTickCount();
  return 0;
}

ErrorCode KSVBenchStop(KSVBenchRecord *bench) {
  if (bench == nullptr) return KSV_ERR_NO_BLOCK;
  bench->stopTick = EVTTickCount();
  // Elapsed ticks are stop minus start, so KSVBenchStart must run first, or the start tick is
  // still the 0 set when the record was zeroed.
  bench->elapsedTicks = bench->stopTick - bench->startTick;
  if (bench->logFile != nullptr) FAPrintf(bench->logFile, "%ld", int32_t(bench->elapsedTicks));
  return 0;
}

ErrorCode KSVBenchClose(KSVBenchRecord *bench) {
  if (bench == nullptr) return KSV_ERR_NO_BLOCK;
  // The file is closed only when logFlag is set, which KSVBenchOpen requires before it opens one.
  if (bench->logFlag && bench->logFile != nullptr) FACloseFile(bench->logFile);
  MMDisposePtr(bench);
  return 0;
}

// --- Self-tests ---

ErrorCode KSVTestReadWrite(int32_t count) {
  if (count <= 0) count = KSV_DEFAULT_BENCH_COUNT;
  FAFileSpec spec;
  ErrorCode result = FAMakeSpec(&spec, KSV_TEST_FILE, 1);
  if (result < 0) return result;
  FAFile *file = FACreateFileEx(&spec, kCreator, kTextType, FA_CREATE_REPLACE | FA_CREATE_OPEN);
  if (file == nullptr || file == FA_CREATED) return FAGetError(nullptr);
  const int32_t n = int32_t(sizeof KSV_TEST_SENTENCE - 1);
  // Each pass writes the sentence without its NUL; a short write becomes the file's error, or
  // end-of-file when none is recorded, and that stops both loops.
  for (int32_t i = 0; i < count && result >= 0; ++i) {
    result = FAWrite(file, KSV_TEST_SENTENCE, n, FA_FROM_CURRENT, 0);
    if (result != n) result = FAGetError(file) < 0 ? FAGetError(file) : NV3_ERR_OS_END_OF_FILE;
  }
  // On success result ends as the last transfer's byte count, the sentence length, not 0; the test
  // file is deleted either way.
  if (result >= 0) result = FASetPosition(file, FA_FROM_START, 0);
  char back[sizeof KSV_TEST_SENTENCE];
  for (int32_t i = 0; i < count && result >= 0; ++i) {
    result = FARead(file, back, n, FA_FROM_CURRENT, 0);
    if (result != n) result = FAGetError(file) < 0 ? FAGetError(file) : NV3_ERR_OS_END_OF_FILE;
  }
  FACloseFile(file);
  FADeleteFile(&spec);
  return result;
}

ErrorCode KSVBubbleSort(int32_t *values, int32_t count) {
  // An empty or negative count returns 0 before values is checked, so a null pointer with count 0
  // passes.
  if (count <= 0) return 0;
  if (values == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Sorts ascending, repeating whole passes until one pass swaps nothing; for 3, 1, 2 the first
  // pass gives 1, 2, 3 and the second confirms it.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t i = 1; i < count; ++i)
      if (values[i - 1] > values[i]) {
        std::swap(values[i - 1], values[i]);
        swapped = true;
      }
  }
  return 0;
}

ErrorCode KSVSortBench(int32_t count) {
  if (count <= 0) count = KSV_DEFAULT_BENCH_COUNT;
  // Guards the byte count count * 4 against int32 overflow before allocating.
  if (count > INT32_MAX / int32_t(sizeof(int32_t))) return -1;
  auto *values = static_cast<int32_t *>(MMNewPtr(count * int32_t(sizeof(int32_t))));
  if (values == nullptr) return -1;
  // Filling in descending order (count - 1 down to 0) gives the bubble sort its most swaps, count
  // * (count - 1) / 2.
  for (int32_t i = 0; i < count; ++i)
    values[i] = count - 1 - i;
  KSVBubbleSort(values, count);
  MMDisposePtr(values);
  return 0;
}

// --- Cipher and number ---

static ErrorCode Cipher(void *bytes, int32_t length, const char *keyText, int32_t keyLength, bool encipher) {
  // A fresh key is made from the text on each call; a key error is returned before any byte is
  // touched.
  TEAKey key;
  const ErrorCode made = TEASetKey(&key, keyText, keyLength);
  if (made < 0) return made;
  return encipher ? TEAEncrypt(nullptr, bytes, length, &key, TEA_BUFFER_CYCLES)
                  : TEADecrypt(nullptr, bytes, length, &key, TEA_BUFFER_CYCLES);
}

ErrorCode KSVEncryptBlock(void *bytes, int32_t length, const char *keyText, int32_t keyLength) {
  return Cipher(bytes, length, keyText, keyLength, true);
}

ErrorCode KSVDecryptBlock(void *bytes, int32_t length, const char *keyText, int32_t keyLength) {
  return Cipher(bytes, length, keyText, keyLength, false);
}

ErrorCode KSVFormatPaddedNumber(int32_t number, char *field, int32_t width) {
  if (field == nullptr || width < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The field is zero-filled and right-aligned, with no NUL written: 42 in width 5 gives "00042";
  // a number wider than the field keeps its leading characters, so 123456 in width 4 gives "1234".
  std::memset(field, '0', size_t(width));
  char digits[16];
  const ErrorCode n = STRFormat(digits, sizeof digits - 1, "%d", number);
  if (n < 0) return n;
  if (n <= width) {
    std::memcpy(field + width - n, digits, size_t(n));
  } else {
    std::memcpy(field, digits, size_t(width));
  }
  return 0;
}

// --- The slot file ---

static int32_t SlotOffset(int32_t slot) {
  for (const Slot &s : kSlots)
    if (s.number == slot) return s.offset;
  // An unknown slot number yields offset 0, the same as slot 700.
  return 0;
}

// The slot file's spec: Prefs, or the fallback folder. 0 or the error.
static ErrorCode SlotFileSpec(const char *fileName, const FAFileSpec *fallback, FAFileSpec *spec) {
  if (fileName == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The common Prefs folder is tried first; the fallback folder is used only when it cannot be
  // found, and then the file name is set on whichever spec was chosen.
  if (FAGetSpecialFolder(FA_FOLDER_COMMON | FA_FOLDER_PREFS, spec) < 0) {
    if (fallback == nullptr) return NV3_ERR_FA_NO_FOLDER;
    *spec = *fallback;
  }
  return FASetFileSpec(spec, nullptr, FA_PART_NAME, 0, nullptr, fileName);
}

ErrorCode KSVReadSlotSet(const char *fileName, char *first, char *second, char *third, int32_t set,
                         const FAFileSpec *fallback) {
  char *buffers[3] = {first, second, third};
  if (first == nullptr || second == nullptr || third == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec spec;
  if (SlotFileSpec(fileName, fallback, &spec) < 0) return -1;
  FAFile *file = FAOpenFile(&spec, FA_MODE_READ);
  if (file == nullptr) return -1;
  ErrorCode result = 0;
  // Each slot is read at its absolute offset, so the order of reads does not matter; the first
  // failure stops the loop.
  for (int32_t i = 0; i < 3 && result == 0; ++i) {
    const int32_t slot = 700 + 100 * set + i;
    result = FAReadAll(file, buffers[i], kSlotLengths[i], FA_FROM_START, SlotOffset(slot));
    // A set whose first slot begins with '+' is not to be used.
    if (result == 0 && i == 0 && first[0] == '+') {
      std::memset(first, ' ', size_t(kSlotLengths[0]));
      result = -1;
    }
  }
  FACloseFile(file);
  return result;
}

ErrorCode KSVWriteSlotSet(const char *fileName, const char *first, const char *second, const char *third, int32_t set,
                          const FAFileSpec *fallback) {
  const char *buffers[3] = {first, second, third};
  if (first == nullptr || second == nullptr || third == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec spec;
  ErrorCode result = SlotFileSpec(fileName, fallback, &spec);
  if (result < 0) return result;
  FAFile *file = FAOpenFile(&spec, 0);
  // A missing slot file is created; any other open error is returned as it stands.
  if (file == nullptr && FAGetError(nullptr) == NV3_ERR_OS_FILE_NOT_FOUND)
    file = FACreateFileEx(&spec, kCreator, kSlotType, FA_CREATE_REPLACE | FA_CREATE_OPEN);
  if (file == nullptr || file == FA_CREATED) return FAGetError(nullptr) < 0 ? FAGetError(nullptr) : -1;
  // result still holds SlotFileSpec's 0 here, so the loop runs and stops at the first failed
  // write.
  for (int32_t i = 0; i < 3 && result == 0; ++i) {
    const int32_t slot = 700 + 100 * set + i;
    result = FAWriteAll(file, buffers[i], kSlotLengths[i], FA_FROM_START, SlotOffset(slot));
  }
  const ErrorCode closed = FACloseFile(file);
  // A write error takes precedence; otherwise the result of closing is returned.
  return result < 0 ? result : closed;
}

// --- Record flip and backup ---

ErrorCode KSVFlipAuxRecord(void *record, int32_t size) {
  if (record == nullptr || size < KSV_AUX_RECORD_SIZE) return NV3_ERR_GEN_BAD_ARGUMENT;
  auto *bytes = static_cast<uint8_t *>(record);
  for (int32_t at : kAuxWords)
    FLIPDWord(bytes + at);
  for (int32_t at : kAuxShorts)
    FLIPWord(bytes + at);
  return 0;
}

ErrorCode KSVBackupFile(const FAFileSpec *, const char *fileName, int32_t folderFlags) {
  // sizeof the prefix counts its NUL, so the prefixed name plus terminator must fit FA_NAME_SIZE.
  if (fileName == nullptr || std::strlen(fileName) + sizeof KSV_BACKUP_PREFIX > size_t(FA_NAME_SIZE))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec source;
  ErrorCode result = FAGetSpecialFolder(folderFlags | FA_FOLDER_PREFS, &source);
  if (result < 0) return result;
  FAFileSpec target = source;
  char backupName[FA_NAME_SIZE];
  STRFormat(backupName, sizeof backupName - 1, "%s%s", KSV_BACKUP_PREFIX, fileName);
  result = FASetFileSpec(&source, nullptr, FA_PART_NAME, 0, nullptr, fileName);
  if (result == 0) result = FASetFileSpec(&target, nullptr, FA_PART_NAME, 0, nullptr, backupName);
  if (result < 0) return result;
  // FACopyFile takes the destination first: the file is copied to its prefixed backup name in the
  // same Prefs folder; the first parameter is not used.
  return FACopyFile(&target, &source, kBackupCopyOptions, kBackupBufferSize, nullptr, 0);
}
