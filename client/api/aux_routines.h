// Routines of the client library that no operation calls: a benchmark log,
// a disk and a processor self-test, a small slot file under Prefs, a padded
// number, two cipher wrappers, a record flip and a backup copy. None is
// exported.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"

// A benchmark's record; the caller of KSVBenchOpen owns it until
// KSVBenchClose.
struct KSVBenchRecord {
  char fileName[256];
  FAFile *logFile; // open while the log flag is set
  uint32_t startTick;
  uint32_t stopTick;
  uint32_t elapsedTicks;
  int16_t logFlag;
};

// The texts the routines use as they stand.
constexpr char KSV_BENCH_FILE[] = "BenchResult.txt";
constexpr char KSV_BENCH_LABEL[] = "BencheResult: ";
constexpr char KSV_TEST_FILE[] = "TestReadWrite.txt";
constexpr char KSV_TEST_SENTENCE[] =
    "Gentile utente la sua richiesta non puo' essere accolta poiche' qui siamo in Italia";
constexpr int32_t KSV_DEFAULT_BENCH_COUNT = 20000;
constexpr char KSV_BACKUP_PREFIX[] = "Backup_";

// A new bench record for the file name (null: "BenchResult.txt") and label
// (null: "BencheResult: "). With the log flag, the file in the current folder
// is replaced by a new one, open for reading and writing, that starts with
// the date (century, separators), a tab, the time (separators), a tab and
// the label. Null when the record or the file cannot be had.
KSVBenchRecord *KSVBenchOpen(const char *fileName, const char *label, int32_t logFlag);
// The start tick := now. 0; -7003 for no record.
ErrorCode KSVBenchStart(KSVBenchRecord *bench);
// The stop tick := now, elapsed := stop - start, written as "%ld" at the log
// file's position when there is one. 0; -7003 for no record.
ErrorCode KSVBenchStop(KSVBenchRecord *bench);
// Closes the log file (with the log flag) and frees the record. 0; -7003 for
// no record.
ErrorCode KSVBenchClose(KSVBenchRecord *bench);

// Writes the sentence `count` times (0 or less: 20000) into a new
// "TestReadWrite.txt" in the current folder, reads as many bytes back from
// its start, then closes and deletes it. The last read's result (the
// sentence's length); the first failing step's error, which ends the test.
ErrorCode KSVTestReadWrite(int32_t count);
// Sorts `count` integers ascending by bubble sort: passes until one makes
// no swap. 0; General 4 for null values with a count above 0.
ErrorCode KSVBubbleSort(int32_t *values, int32_t count);
// Fills `count` integers (0 or less: 20000) with count - 1 down to 0 and
// bubble-sorts them. 0; -1 when the memory cannot be had.
ErrorCode KSVSortBench(int32_t count);

// Enciphers (deciphers) `length` bytes in place with 8 TEA cycles and the key
// made from the key text's first 16 bytes. The cipher's result (the length);
// General 4 for bad arguments.
ErrorCode KSVEncryptBlock(void *bytes, int32_t length, const char *keyText, int32_t keyLength);
ErrorCode KSVDecryptBlock(void *bytes, int32_t length, const char *keyText, int32_t keyLength);

// Fills field[0..width-1] with '0' and writes the number's decimal text at
// its right end; a longer text keeps its first `width` characters. No NUL.
// 0; General 4 for a null field or a negative width.
ErrorCode KSVFormatPaddedNumber(int32_t number, char *field, int32_t width);

// The slot file (258 bytes) in the Prefs folder, or in the fallback folder
// when Prefs cannot be had: set n (0, 1 or 2) is slots 700 + 100n (30
// bytes), 701 + 100n (40) and 702 + 100n (16); other slot numbers lie at
// offset 0.
constexpr int32_t KSV_SLOT_FILE_SIZE = 258;
// Reads set n into the three buffers. 0; -1 when the file does not open, and
// when the first slot begins with '+' (it comes back blank and the other two
// are not read); a read's error.
ErrorCode KSVReadSlotSet(const char *fileName, char *first, char *second, char *third, int32_t set,
                         const FAFileSpec *fallback);
// Writes set n from the three buffers, making the file when it is missing.
// 0; the error of the failing step.
ErrorCode KSVWriteSlotSet(const char *fileName, const char *first, const char *second, const char *third, int32_t set,
                          const FAFileSpec *fallback);

// The record the auxiliary flip turns: 116 bytes at least.
constexpr int32_t KSV_AUX_RECORD_SIZE = 116;
// Reverses the 32-bit words at 0, 4, 8, 12, 16, 22, 90, 94, 98, 102, 106 and
// 110 and swaps the bytes of the 16-bit words at 20 and 114, in place. 0;
// General 4 for a null record or one shorter than 116 bytes (untouched).
ErrorCode KSVFlipAuxRecord(void *record, int32_t size);

// Copies the named file of the Prefs folder (special-folder request: the
// flags with 0x400 added) to "Backup_" + name in the same folder, replacing
// an earlier backup. The given folder is not used. 0; the folder's or the
// copy's error; General 4 for a null or too long name.
ErrorCode KSVBackupFile(const FAFileSpec *folder, const char *fileName, int32_t folderFlags);
