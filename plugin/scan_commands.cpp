// Scan commands: walking a database at the server in the order of one of its keys, through a scan image.

#include "plugin/scan_commands.h"

#include <cassert>
#include <cstring>

#include "plugin/commands.h"
#include "plugin/connection.h"
#include "plugin/host_glue.h"
#include "plugin/keys.h"
#include "plugin/layouts.h"
#include "plugin/record_buffer.h"
#include "plugin/record_commands.h"
#include "plugin/record_image.h"
#include "plugin/status.h"

static constexpr uint32_t kDBRN = 0x4442524E;
// DBRN's key 3 is the fourth entry of its layout.
static constexpr int32_t kDBRNKeyNumber = 3;
static constexpr int32_t kDBRNKeyEntry = 4;
// The largest key a locate builds; the layouts' longest is 80 bytes.
static constexpr int32_t kKeyRoom = 256;
static constexpr int32_t kRecordRoom = EXT_IMAGE_RECORD_ROOM;

// The image's header when the host's text holds one and names a scan;
// false (no scan) otherwise.
static bool ScanHeader(const uint8_t *image, int32_t imageLength, RecordImageHeader *header) {
  return ExtImageGetHeader(image, imageLength, header) == 0 && header->scanHandle != 0;
}

// Opens the scan once the layout is loaded: fills the header's key and
// record words and returns the status.
static int32_t OpenWithLayout(const ExtLibraryCalls &lib, MemHandle layout, uint32_t database, int32_t keyNumber,
                              RecordImageHeader *header) {
  FieldTable *view = LYLockLayout(layout);
  if (view == nullptr) return EXT_ERR_NO_LAYOUT;
  header->recordLength = view->recordLength;
  LYUnlockLayout(layout, view);
  const int32_t entry = (database == kDBRN && keyNumber == kDBRNKeyNumber) ? kDBRNKeyEntry : keyNumber;
  int32_t type = 0;
  const int32_t keyLength = LYGetKeyInfo(layout, entry, &type);
  header->recordId = type;
  header->keyLength = keyLength;
  if (keyLength < 0) return EXT_ERR_NO_SUCH_KEY;
  const int32_t handle =
      ExtIsArchiveDatabase(database) ? lib.scanArchOpen(database, keyNumber) : lib.scanOpen(database, keyNumber);
  header->database = database;
  // A refusal of the library is its code, never a handle.
  if (handle < 0) return handle;
  if (handle == 0) return EXT_ERR_SCAN_NOT_OPEN;
  header->scanHandle = uint32_t(handle);
  return EXT_OK;
}

void ExtScanOpen(int32_t *status, int32_t company, const char *name, int32_t keyNumber, uint8_t *image,
                 int32_t *lengthOut) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  RecordImageHeader header = {};
  header.magic = EXT_IMAGE_MAGIC;
  *lengthOut = EXT_IMAGE_HEADER_SIZE;
  uint32_t database = 0;
  if (lib.clientSetCurrentAzienda == nullptr || lib.scanOpen == nullptr || lib.scanArchOpen == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
  } else if (keyNumber < 1) {
    *status = EXT_ERR_KEY_NUMBER;
  } else if (ExtParseTag(name, &database) != 0) {
    *status = EXT_ERR_BAD_NAME;
  } else if (lib.clientSetCurrentAzienda(company) < 1) {
    *status = EXT_ERR_COMPANY;
  } else {
    MemHandle layout = nullptr;
    if (LYLoadLayout(database, &layout) != 0) {
      *status = EXT_ERR_NO_LAYOUT;
    } else {
      *status = OpenWithLayout(lib, layout, database, keyNumber, &header);
      LYFreeLayout(layout);
    }
  }
  ExtImagePutHeader(image, &header);
  // Invariant 3: a handle goes into the image only with the open's success,
  // so the host never holds the handle of a scan that did not open.
  assert(*status == EXT_OK || (header.scanHandle == 0 && *lengthOut == EXT_IMAGE_HEADER_SIZE));
  if (*status != EXT_OK) return;
  // The record length is a compiled-in layout's, and every one fits the
  // record buffer behind the header.
  assert(ExtImageFitsBuffer(header.recordLength));
  std::memset(ExtImageRecord(image), 0, size_t(header.recordLength));
  *lengthOut = header.recordLength + EXT_IMAGE_HEADER_SIZE;
}

void ExtScanClose(int32_t *status, const uint8_t *image, int32_t imageLength) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  RecordImageHeader header;
  if (lib.scanClose == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
  } else if (!ScanHeader(image, imageLength, &header)) {
    *status = EXT_ERR_SCAN_NOT_OPEN;
  } else {
    *status = lib.scanClose(int32_t(header.scanHandle));
  }
}

// Reads the header of an open scan's image and checks that its record fits
// the image: 0, or the status the step gives.
static int32_t OpenScanImage(const uint8_t *image, int32_t imageLength, RecordImageHeader *header) {
  if (!ScanHeader(image, imageLength, header)) return EXT_ERR_SCAN_NOT_OPEN;
  if (header->recordLength < 0 || header->recordLength > kRecordRoom) return EXT_ERR_IMAGE_LENGTH;
  return 0;
}

// Ends a step: a result of 0 or more found a record.
static void EndStep(int32_t result, uint8_t *image, RecordImageHeader *header, int32_t *status) {
  if (result >= 0) {
    header->state = EXT_IMAGE_HOLDS_RECORD;
    ExtImagePutHeader(image, header);
    *status = EXT_SCAN_FOUND;
  } else {
    *status = result;
  }
}

void ExtScanNext(int32_t *status, uint8_t *image, int32_t imageLength, int32_t *lengthOut) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  *lengthOut = EXT_IMAGE_HEADER_SIZE;
  RecordImageHeader header;
  if (lib.scanNext == nullptr || lib.scanArchNext == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  *status = OpenScanImage(image, imageLength, &header);
  if (*status != 0) return;
  const int32_t handle = int32_t(header.scanHandle);
  uint8_t *record = ExtImageRecord(image);
  const int32_t result = ExtIsArchiveDatabase(header.database)
                             ? lib.scanArchNext(header.database, handle, record, header.recordLength)
                             : lib.scanNext(header.database, handle, record, header.recordLength);
  EndStep(result, image, &header, status);
  *lengthOut = header.recordLength + EXT_IMAGE_HEADER_SIZE;
}

void ExtScanLocate(int32_t *status, const char *keyText, uint8_t *image, int32_t imageLength, int32_t *lengthOut) {
  const ExtLibraryCalls &lib = *ExtLibrary();
  RecordImageHeader header;
  if (lib.scanLocate == nullptr || lib.scanArchLocate == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  *status = OpenScanImage(image, imageLength, &header);
  if (*status != 0) return;
  *lengthOut = header.recordLength + EXT_IMAGE_HEADER_SIZE;
  // The header's key type and length come from the host's text: a key they
  // describe that no layout has (no bytes, longer than any key, a date key
  // under its 2 bytes) is refused before anything reaches the library.
  uint8_t key[kKeyRoom];
  if (ExtKeyBytesFromText(key, kKeyRoom, header.keyLength, header.recordId, keyText, 1) != 0) {
    *status = EXT_ERR_BAD_KEY;
    return;
  }
  const int32_t handle = int32_t(header.scanHandle);
  uint8_t *record = ExtImageRecord(image);
  const int32_t result =
      ExtIsArchiveDatabase(header.database)
          ? lib.scanArchLocate(header.database, handle, key, header.keyLength, record, header.recordLength)
          : lib.scanLocate(header.database, handle, key, header.keyLength, record, header.recordLength);
  EndStep(result, image, &header, status);
}

// The scan commands work in the record buffer, which exists only between
// command 1 and command 2. Without it they answer -7 and touch nothing.
void ZelkoScanOpen(const HostParams *p) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  char name[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, name);
  int32_t status;
  int32_t length;
  ExtScanOpen(&status, HostGetLongParam(p, 1), name, HostGetLongParam(p, 3), buffer, &length);
  ExtRecordBufferHandImage(p, 4, length);
  HostReturnLong(p, status);
}

void ZelkoScanClose(const HostParams *p) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  const int32_t length = ExtRecordBufferReadImage(p, 1);
  if (length < 0) return HostReturnLong(p, length);
  int32_t status;
  ExtScanClose(&status, buffer, length);
  HostReturnLong(p, status);
}

void ZelkoScanNext(const HostParams *p) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  ExtRecordBufferClear();
  const int32_t read = ExtRecordBufferReadImage(p, 1);
  if (read < 0) return HostReturnLong(p, read);
  int32_t status;
  int32_t length;
  ExtScanNext(&status, buffer, read, &length);
  ExtRecordBufferHandImage(p, 1, length);
  HostReturnLong(p, status);
}

void ZelkoScanLocate(const HostParams *p) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  // Cleared as for a step, so an image handed in short never comes back
  // with the bytes of an earlier command behind it.
  ExtRecordBufferClear();
  const int32_t read = ExtRecordBufferReadImage(p, 1);
  if (read < 0) return HostReturnLong(p, read);
  char keyText[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, keyText);
  int32_t status;
  int32_t length = read;
  ExtScanLocate(&status, keyText, buffer, read, &length);
  ExtRecordBufferHandImage(p, 1, length);
  HostReturnLong(p, status);
}
