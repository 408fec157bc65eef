// Record commands: read, write, lock, unlock, confirm and delete a record at the server by key.

#include "plugin/record_commands.h"

#include <cstring>

#include "platform/byte_io.h"
#include "plugin/commands.h"
#include "plugin/connection.h"
#include "plugin/host_glue.h"
#include "plugin/keys.h"
#include "plugin/layouts.h"
#include "plugin/record_buffer.h"
#include "plugin/record_image.h"
#include "plugin/status.h"

namespace {

// The master databases and their detail databases.
struct DetailPair {
  uint32_t master, detail;
};
// Sixteen master/detail pairs. ExtDetailDatabaseOf scans them in order, and WriteLocked writes a
// master found here with one putRecordFromRecID instead of the updateArch check and write.
constexpr DetailPair DetailDatabaseTable[] = {
    {BIOFourCC("DBAC"), BIOFourCC("DBRQ")}, {BIOFourCC("DBAQ"), BIOFourCC("DBRA")},
    {BIOFourCC("DBCA"), BIOFourCC("DBRF")}, {BIOFourCC("DBCE"), BIOFourCC("DBRC")},
    {BIOFourCC("DBCS"), BIOFourCC("DBRL")}, {BIOFourCC("DBDF"), BIOFourCC("DBRI")},
    {BIOFourCC("DBDR"), BIOFourCC("DBRH")}, {BIOFourCC("DBFD"), BIOFourCC("DBRD")},
    {BIOFourCC("DBMC"), BIOFourCC("DBRB")}, {BIOFourCC("DBML"), BIOFourCC("DBRT")},
    {BIOFourCC("DBMV"), BIOFourCC("DBRM")}, {BIOFourCC("DBOR"), BIOFourCC("DBRO")},
    {BIOFourCC("DBPA"), BIOFourCC("DBRP")}, {BIOFourCC("DBPM"), BIOFourCC("DBRE")},
    {BIOFourCC("DBPN"), BIOFourCC("DBRN")}, {BIOFourCC("DBSN"), BIOFourCC("DBRS")},
};
// The archive databases: read by key and scanned as archive records.
constexpr uint32_t ArchiveDatabaseSet[] = {BIOFourCC("DBMG"), BIOFourCC("DBCF"), BIOFourCC("DBSK"), BIOFourCC("DBAG")};

// Warnings an archive check answers with: the write may go ahead.
constexpr int32_t kWarningLowest = -5999;
// Both bounds are inclusive: -4001 and -5999 are warnings, while -4000 and -6000 are not.
constexpr int32_t kWarningHighest = -4001;

// A loaded layout with its view, released on every road out.
struct LoadedLayout {
  MemHandle handle = nullptr;
  FieldTable *view = nullptr;
  // Unlocks before freeing. Both calls ignore null, so a return before the load or before the lock
  // still releases exactly what was taken.
  ~LoadedLayout() {
    LYUnlockLayout(handle, view);
    LYFreeLayout(handle);
  }
};

} // namespace

int32_t ExtImageFitsBuffer(int32_t recordLength) {
  // The sum is taken in 64 bits so a length near the int32 limit cannot wrap. A 102364-byte record
  // fits exactly (102364 + 36 = 102400), 102365 does not, and a negative length never fits.
  return recordLength >= 0 && int64_t(recordLength) + EXT_IMAGE_HEADER_SIZE <= EXT_RECORD_BUFFER_SIZE ? 1 : 0;
}

uint32_t ExtDetailDatabaseOf(uint32_t database) {
  // A linear scan; any database that is not a master, a detail database included, gives 0.
  for (const DetailPair &pair : DetailDatabaseTable)
    if (pair.master == database) return pair.detail;
  return 0;
}

int32_t ExtIsArchiveDatabase(uint32_t database) {
  for (uint32_t archive : ArchiveDatabaseSet)
    if (archive == database) return 1;
  return 0;
}

int32_t ExtIsAcceptedResult(int32_t result) {
  // Accepted gives 0, not 1: for example 3 and -4500 give 0, while -4000 and -6000 give -1.
  return result >= 0 || (result >= kWarningLowest && result <= kWarningHighest) ? 0 : -1;
}

// The company goes to the library first: a refused one ends the command.
static bool CompanyAccepted(const ExtLibraryCalls &lib, int32_t company) {
  // Only an answer of 1 or more accepts the company; 0 and negative answers refuse it.
  return lib.clientSetCurrentAzienda(company) >= 1;
}

// Builds the key bytes of key `keyNumber` from the text. 0 with the key and
// its length; -8 when the layout has no such key or it is longer than 130
// bytes (a missing key's -1 counts as a huge length).
static int32_t BuildKey(MemHandle layout, int32_t keyNumber, const char *keyText, uint8_t *key, int32_t *keyLength,
                        int32_t *keyType) {
  int32_t type = 0;
  const int32_t length = LYGetKeyInfo(layout, keyNumber, &type);
  // LYGetKeyInfo answers -1 for a key number outside the layout, which is 0xFFFFFFFF as unsigned,
  // so this one comparison refuses both a missing key and a key longer than 130 bytes.
  if (uint32_t(length) > uint32_t(EXT_KEY_MAX)) return EXT_ERR_BAD_KEY;
  // A key text that cannot be built into a key of this length and type is also reported as -8.
  if (ExtKeyBytesFromText(key, EXT_KEY_MAX, length, type, keyText, 0) < 0) return EXT_ERR_BAD_KEY;
  *keyLength = length;
  *keyType = type;
  return EXT_OK;
}

static bool ReadCallsPresent(const ExtLibraryCalls &lib) {
  // All six calls are required up front even though one read uses at most three, so an incomplete
  // table is reported the same way for every database and key.
  return lib.clientSetCurrentAzienda != nullptr && lib.getRecordFromRecID != nullptr &&
         lib.getArchFromRecID != nullptr && lib.getRecDataFromKey != nullptr && lib.getArchDataFromKey != nullptr &&
         lib.keyLocateRecSpec != nullptr;
}

// The read itself; the header is written back by the caller.
static int32_t Read(const ExtLibraryCalls &lib, RecordImageHeader *header, int32_t company, const char *database,
                    int32_t keyNumber, const char *keyText, uint8_t *buffer, int32_t *length) {
  uint32_t fourCC = 0;
  // The name is parsed before the company is set, so a name that is not a tag answers -5 without
  // any library call.
  if (ExtParseTag(database, &fourCC) != 0) return EXT_ERR_BAD_NAME;
  if (!CompanyAccepted(lib, company)) return EXT_ERR_COMPANY;
  header->company = company;
  uint8_t *record = ExtImageRecord(buffer);
  // SYST bypasses the layout and the key: it is read by record id 1 into 942 bytes, and *length
  // becomes 978 whether or not the read succeeded.
  if (fourCC == EXT_SYST) {
    header->recordId = 1;
    header->recordLength = EXT_SYST_LENGTH;
    header->database = fourCC;
    const int32_t result = lib.getRecordFromRecID(fourCC, 1, record, EXT_SYST_LENGTH);
    if (result >= 0) header->state = EXT_IMAGE_HOLDS_RECORD;
    *length = EXT_SYST_LENGTH + EXT_IMAGE_HEADER_SIZE;
    return result;
  }
  // Declared before the load so that its destructor releases the layout on each return below.
  LoadedLayout layout;
  if (LYLoadLayout(fourCC, &layout.handle) != 0) return EXT_ERR_NO_LAYOUT;
  // CMMN is refused only after its layout has loaded, so without a CMMN resource the answer is -1
  // rather than -37.
  if (fourCC == EXT_CMMN) return EXT_ERR_COMMON_HEADER;
  layout.view = LYLockLayout(layout.handle);
  if (layout.view == nullptr) return EXT_ERR_NO_LAYOUT;
  const int32_t recordLength = layout.view->recordLength;
  // The record length goes into the header before the fit test, so a refused image still reports
  // it.
  header->recordLength = recordLength;
  // The image, header and record, must fit the buffer it is built in.
  if (!ExtImageFitsBuffer(recordLength)) return EXT_ERR_BAD_KEY;
  uint8_t key[EXT_KEY_MAX];
  int32_t keyLength = 0, keyType = 0;
  const int32_t built = BuildKey(layout.handle, keyNumber, keyText, key, &keyLength, &keyType);
  if (built != EXT_OK) return built;

  int32_t result = 0;
  // A ten-byte integer key is first located to a record id and then read as an archive record. An
  // id of 0 skips the read and leaves result at 0.
  if (keyType == FLD_INTEGER && keyLength == 10) {
    uint32_t spec[2] = {0, 0};
    const int32_t id = lib.keyLocateRecSpec(fourCC, keyNumber, key, keyLength, spec);
    if (id != 0) {
      header->recordId = id;
      result = lib.getArchFromRecID(fourCC, uint32_t(id), record, recordLength);
    }
  } else {
    // The id starts from the header, which is 0 in a fresh image, and the key read hands the found
    // record's id back through it.
    uint32_t id = uint32_t(header->recordId);
    result = ExtIsArchiveDatabase(fourCC)
                 ? lib.getArchDataFromKey(fourCC, keyNumber, key, keyLength, record, recordLength, &id)
                 : lib.getRecDataFromKey(fourCC, keyNumber, key, keyLength, record, recordLength, &id);
    header->recordId = int32_t(id);
  }
  // The database is stamped only here and in the SYST branch, so an image refused earlier keeps
  // database 0.
  header->database = fourCC;
  if (result >= 0) header->state = EXT_IMAGE_HOLDS_RECORD;
  *length = recordLength + EXT_IMAGE_HEADER_SIZE;
  return result;
}

void ExtReadByKey(int32_t *status, int32_t company, const char *database, int32_t keyNumber, const char *keyText,
                  uint8_t *buffer, int32_t *length) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  *length = 0;
  if (!ReadCallsPresent(lib)) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  // The header is set up in the buffer and copied out. Read changes only the copy, which is
  // written back after it on every path.
  ExtImageNewHeader(buffer);
  RecordImageHeader header;
  ExtImageGetHeader(buffer, EXT_IMAGE_HEADER_SIZE, &header);
  *length = EXT_IMAGE_HEADER_SIZE;
  *status = Read(lib, &header, company, database, keyNumber, keyText, buffer, length);
  ExtImagePutHeader(buffer, &header);
}

// The image check and the company, shared by write, lock and unlock. 0 with
// the header read.
static int32_t CheckImage(const ExtLibraryCalls &lib, int32_t company, const uint8_t *image, int32_t length,
                          RecordImageHeader *header) {
  // The image is checked before the company is set, so a bad image, or one carrying an error
  // state, never reaches the library.
  const int32_t checked = ExtImageCheck(image, length);
  if (checked != EXT_OK) return checked;
  ExtImageGetHeader(image, length, header);
  return CompanyAccepted(lib, company) ? EXT_OK : EXT_ERR_COMPANY;
}

// The write proper, once the lock is held.
static int32_t WriteLocked(const ExtLibraryCalls &lib, const RecordImageHeader &header, const uint8_t *image,
                           int32_t length) {
  LoadedLayout layout;
  if (LYLoadLayout(header.database, &layout.handle) != 0) return EXT_ERR_NO_LAYOUT;
  layout.view = LYLockLayout(layout.handle);
  if (layout.view == nullptr) return EXT_ERR_NO_LAYOUT;
  const int32_t recordLength = layout.view->recordLength;
  // The image must be exactly header plus record, for example 536 bytes for a 500-byte record. Any
  // other length answers -14 and writes nothing.
  if (length != recordLength + EXT_IMAGE_HEADER_SIZE) return EXT_ERR_IMAGE_LENGTH;
  const uint8_t *record = image + EXT_IMAGE_HEADER_SIZE;
  const uint32_t id = uint32_t(header.recordId);
  // A master with a detail database is written in one call, and that call's result passes through
  // unfiltered.
  if (ExtDetailDatabaseOf(header.database) != 0)
    return lib.putRecordFromRecID(header.database, id, record, recordLength);
  // The first call, with -1 as the last argument, is the check pass; a result outside the accepted
  // range stops before the write.
  const int32_t checked = lib.updateArch(header.database, 0, record, recordLength, id, -1);
  if (ExtIsAcceptedResult(checked) != 0) return checked;
  const int32_t written = lib.updateArch(header.database, 0, record, recordLength, id, 0);
  if (ExtIsAcceptedResult(written) != 0) return written;
  // A written record answers 0 even when the library returned a warning or a positive code.
  return EXT_OK;
}

void ExtWriteRecord(int32_t *status, int32_t company, const uint8_t *image, int32_t length) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  if (lib.clientSetCurrentAzienda == nullptr || lib.lock == nullptr || lib.unlock == nullptr ||
      lib.putRecordFromRecID == nullptr || lib.updateArch == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  RecordImageHeader header;
  *status = CheckImage(lib, company, image, length, &header);
  if (*status != EXT_OK) return;
  const uint32_t id = uint32_t(header.recordId);
  // A refused lock answers -26 and skips the unlock, since no lock was taken.
  if (lib.lock(header.database, id) < 0) {
    *status = EXT_ERR_LOCK;
    return;
  }
  *status = WriteLocked(lib, header, image, length);
  // Reached on every result of WriteLocked, so the lock is released whether or not the write
  // succeeded; the unlock's own answer is dropped.
  lib.unlock(header.database, id);
}

void ExtLockRecord(int32_t *status, int32_t company, const uint8_t *image, int32_t length) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  if (lib.clientSetCurrentAzienda == nullptr || lib.lock == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  RecordImageHeader header;
  *status = CheckImage(lib, company, image, length, &header);
  if (*status != EXT_OK) return;
  // A non-negative lock result becomes the status unchanged.
  const int32_t result = lib.lock(header.database, uint32_t(header.recordId));
  *status = result < 0 ? EXT_ERR_LOCK : result;
}

void ExtUnlockRecord(int32_t *status, int32_t company, const uint8_t *image, int32_t length) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  if (lib.clientSetCurrentAzienda == nullptr || lib.unlock == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  RecordImageHeader header;
  *status = CheckImage(lib, company, image, length, &header);
  if (*status != EXT_OK) return;
  // The unlock's answer is dropped: the status is 0 once the image and the company pass.
  lib.unlock(header.database, uint32_t(header.recordId));
  *status = EXT_OK;
}

// Needs no record buffer. The value is passed on as unsigned, so -1 reaches confirmDOC as
// 0xFFFFFFFF.
void ExtConfirmDocument(int32_t *status, int32_t company, const char *database, int32_t value) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  if (lib.clientSetCurrentAzienda == nullptr || lib.confirmDOC == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  uint32_t fourCC = 0;
  if (ExtParseTag(database, &fourCC) != 0) {
    *status = EXT_ERR_BAD_NAME;
    return;
  }
  if (!CompanyAccepted(lib, company)) {
    *status = EXT_ERR_COMPANY;
    return;
  }
  *status = lib.confirmDOC(fourCC, uint32_t(value));
}

static int32_t Delete(const ExtLibraryCalls &lib, int32_t company, const char *database, const char *keyText) {
  uint32_t fourCC = 0;
  if (ExtParseTag(database, &fourCC) != 0) return EXT_ERR_BAD_NAME;
  if (!CompanyAccepted(lib, company)) return EXT_ERR_COMPANY;
  // Unlike Read, the layout is only loaded, not locked: BuildKey reads key 1 straight from the
  // handle.
  LoadedLayout layout;
  if (LYLoadLayout(fourCC, &layout.handle) != 0) return EXT_ERR_NO_LAYOUT;
  if (fourCC == EXT_CMMN) return EXT_ERR_COMMON_HEADER;
  uint8_t key[EXT_KEY_MAX];
  int32_t keyLength = 0, keyType = 0;
  // Deletion always goes through key 1, both to build the key and to look up the record id.
  const int32_t built = BuildKey(layout.handle, 1, keyText, key, &keyLength, &keyType);
  if (built != EXT_OK) return built;
  const int32_t id = lib.key2RecID(fourCC, 1, key, keyLength);
  // An id of 0 means no record has the key, so the answer is -11 and deleteArc is not called.
  if (id == 0) return EXT_ERR_NOT_FOUND;
  return lib.deleteArc(fourCC, uint32_t(id));
}

void ExtDeleteByKey(int32_t *status, int32_t company, const char *database, const char *keyText) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  // Only the three calls that Delete uses are required.
  if (lib.clientSetCurrentAzienda == nullptr || lib.key2RecID == nullptr || lib.deleteArc == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  *status = Delete(lib, company, database, keyText);
}

// --- The commands ---

// Record commands work in the record buffer, which exists only between
// command 1 and command 2. Without it they answer -7 and touch nothing.
void ZelkoReadRecord(const HostParams *p) {
  // Without a buffer the host has already received -7, and nothing else is touched, parameter 5
  // included.
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  // The whole buffer is zero-filled so that no bytes of an earlier image remain where a short or
  // failed read leaves the record area.
  ExtRecordBufferClear();
  char database[HOST_STRING_SIZE];
  char keyText[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, database);
  HostGetStringParam(p, 4, keyText);
  int32_t status = 0, length = 0;
  // Parameters: 1 is the company, 2 the database name, 3 the key number and 4 the key text;
  // parameter 5 receives the image.
  ExtReadByKey(&status, HostGetLongParam(p, 1), database, HostGetLongParam(p, 3), keyText, buffer, &length);
  // The image goes back before the status, including the bare 36-byte header of a refused read.
  ExtRecordBufferHandImage(p, 5, length);
  HostReturnLong(p, status);
}

// The worker of a command that takes a company (parameter 1) and a record
// image (parameter 2).
typedef void (*ImageWorker)(int32_t *status, int32_t company, const uint8_t *image, int32_t length);

// Reads the image into the record buffer, runs the worker on it and returns
// its status to the host. An image that could not be read has a negative
// length, which the image check turns into a refusal.
static void RunOnImage(const HostParams *p, ImageWorker worker) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  // The buffer is not cleared here: the text read overwrites its start, and only `length` bytes
  // count.
  const int32_t length = ExtRecordBufferReadImage(p, 2);
  int32_t status = 0;
  // A negative length from a failed read reaches the worker, whose image check answers -2 for it.
  worker(&status, HostGetLongParam(p, 1), buffer, length);
  HostReturnLong(p, status);
}

// Commands 7, 19 and 20 differ only in the worker that is run on the image in parameter 2.
void ZelkoWriteRecord(const HostParams *p) { RunOnImage(p, ExtWriteRecord); }

void ZelkoLock(const HostParams *p) { RunOnImage(p, ExtLockRecord); }

void ZelkoUnlock(const HostParams *p) { RunOnImage(p, ExtUnlockRecord); }

// Works without the record buffer: parameter 2 is the database and parameter 3 the document value.
void ZelkoConfirmDocument(const HostParams *p) {
  char database[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, database);
  int32_t status = 0;
  ExtConfirmDocument(&status, HostGetLongParam(p, 1), database, HostGetLongParam(p, 3));
  HostReturnLong(p, status);
}

// Needs no record buffer. Parameter 3 is the text of key 1, since no key number is taken.
void ZelkoDeleteRecord(const HostParams *p) {
  char database[HOST_STRING_SIZE];
  char keyText[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, database);
  HostGetStringParam(p, 3, keyText);
  int32_t status = 0;
  ExtDeleteByKey(&status, HostGetLongParam(p, 1), database, keyText);
  HostReturnLong(p, status);
}
