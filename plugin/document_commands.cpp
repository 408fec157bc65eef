// Document commands: new record images, and master-detail documents checked before they are added.

#include "plugin/document_commands.h"

#include <cassert>
#include <cstring>

#include "platform/byte_io.h"
#include "plugin/commands.h"
#include "plugin/connection.h"
#include "plugin/keys.h"
#include "plugin/layouts.h"
#include "plugin/record_buffer.h"
#include "plugin/record_commands.h"
#include "plugin/record_image.h"
#include "plugin/status.h"
#include "toolkit/foundation/memory.h"

uint32_t ExtDocumentDetailOf(uint32_t master) {
  // DBMG's rows are the documents' own: a DBMG record written alone is not
  // a master, so only documents know it.
  return master == BIOFourCC("DBMG") ? BIOFourCC("DBMX") : ExtDetailDatabaseOf(master);
}

// The record length of database `type`, its layout left loaded in *layout
// for the caller to free. The length, or -1 without a layout.
static int32_t LoadRecordLength(uint32_t type, MemHandle *layout) {
  if (LYLoadLayout(type, layout) != EXT_OK) return EXT_ERR_NO_LAYOUT;
  FieldTable *view = LYLockLayout(*layout);
  if (view == nullptr) return EXT_ERR_NO_LAYOUT;
  const int32_t length = view->recordLength;
  LYUnlockLayout(*layout, view);
  return length;
}

void ExtNewRecord(int32_t *status, const char *name, uint8_t *buffer, int32_t *length) {
  ExtImageNewHeader(buffer);
  *length = EXT_IMAGE_HEADER_SIZE;
  uint32_t database;
  if (ExtParseTag(name, &database) != 0) {
    *status = EXT_ERR_BAD_NAME;
    return;
  }
  MemHandle layout;
  if (LYLoadLayout(database, &layout) != EXT_OK) {
    *status = EXT_ERR_NO_LAYOUT;
    return;
  }
  FieldTable *view = LYLockLayout(layout);
  if (view == nullptr) {
    LYFreeLayout(layout);
    *status = EXT_ERR_NO_LAYOUT;
    return;
  }
  // The record length is a compiled-in layout's, and every one fits the
  // record buffer behind the header.
  assert(ExtImageFitsBuffer(view->recordLength));
  FLDSetRecordBase(view, ExtImageRecord(buffer));
  FLDClearRecord(view);
  RecordImageHeader header{};
  header.magic = EXT_IMAGE_MAGIC;
  header.state = EXT_IMAGE_HOLDS_RECORD;
  header.database = database;
  header.recordLength = view->recordLength;
  ExtImagePutHeader(buffer, &header);
  *length = view->recordLength + EXT_IMAGE_HEADER_SIZE;
  LYUnlockLayout(layout, view);
  LYFreeLayout(layout);
  *status = EXT_OK;
}

// Every detail image holds a record of the master's detail database.
static ErrorCode CheckDetails(uint32_t detailDatabase, const uint8_t *details, int32_t elementSize, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    const uint8_t *element = details + static_cast<intptr_t>(i) * elementSize;
    const ErrorCode check = ExtImageCheck(element, elementSize);
    if (check != EXT_OK) return check;
    RecordImageHeader header;
    ExtImageGetHeader(element, elementSize, &header);
    if (header.database != detailDatabase) return EXT_ERR_DETAIL_DATABASE;
  }
  return EXT_OK;
}

// Both passes of the library's document call over the packed rows.
static int32_t AddDocument(const ExtLibraryCalls *lib, uint32_t database, int32_t documentValue, const uint8_t *master,
                           int32_t masterRecordLength, const uint8_t *rows, int32_t rowLength, int32_t count) {
  int32_t result = lib->addMasterDetailEx(database, documentValue, master, masterRecordLength, rows, rowLength, count,
                                          -1, -1, nullptr);
  if (ExtIsAcceptedResult(result) != 0) return result;
  int32_t id = 0;
  result =
      lib->addMasterDetailEx(database, documentValue, master, masterRecordLength, rows, rowLength, count, 0, -1, &id);
  if (ExtIsAcceptedResult(result) != 0) return result;
  return id > 0 ? id : EXT_OK;
}

void ExtAddMasterDetail(int32_t *status, int32_t company, const char *name, int32_t documentValue,
                        const uint8_t *master, int32_t masterLength, const uint8_t *details, int32_t elementSize,
                        int32_t count) {
  const ExtLibraryCalls *lib = ExtLibrary();
  if (lib->clientSetCurrentAzienda == nullptr || lib->addMasterDetailEx == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  uint32_t database;
  if (ExtParseTag(name, &database) != 0) {
    *status = EXT_ERR_BAD_NAME;
    return;
  }
  const ErrorCode masterCheck = ExtImageCheck(master, masterLength);
  if (masterCheck != EXT_OK) {
    *status = masterCheck;
    return;
  }
  RecordImageHeader header;
  ExtImageGetHeader(master, masterLength, &header);
  if (header.database != database) {
    *status = EXT_ERR_MASTER_DATABASE;
    return;
  }
  if (lib->clientSetCurrentAzienda(company) < 1) {
    *status = EXT_ERR_COMPANY;
    return;
  }
  if (count < 0) {
    *status = EXT_ERR_BAD_IMAGE;
    return;
  }
  if (count > elementSize) {
    *status = EXT_ERR_DETAIL_COUNT;
    return;
  }
  // A master without a detail database takes no document, rows or not.
  const uint32_t detailDatabase = ExtDocumentDetailOf(database);
  if (detailDatabase == 0) {
    *status = EXT_ERR_DETAIL_DATABASE;
    return;
  }
  *status = CheckDetails(detailDatabase, details, elementSize, count);
  if (*status != EXT_OK) return;

  MemHandle masterLayout = nullptr;
  MemHandle detailLayout = nullptr;
  uint8_t *rows = nullptr;
  const int32_t masterRecordLength = LoadRecordLength(database, &masterLayout);
  const int32_t rowLength = masterRecordLength < 0 ? 0 : LoadRecordLength(detailDatabase, &detailLayout);
  if (masterRecordLength < 0) {
    *status = masterRecordLength;
  } else if (masterLength != masterRecordLength + EXT_IMAGE_HEADER_SIZE) {
    *status = EXT_ERR_IMAGE_LENGTH;
  } else if (rowLength < 0) {
    *status = rowLength;
  } else if (count > 0 && elementSize != rowLength + EXT_IMAGE_HEADER_SIZE) {
    // Without rows there is no element to measure.
    *status = EXT_ERR_IMAGE_LENGTH;
  } else {
    // count <= elementSize <= 65571 and rowLength < 65536: the product fits.
    if (count > 0) rows = static_cast<uint8_t *>(MMNewPtr(int32_t(int64_t(rowLength) * count)));
    if (count > 0 && rows == nullptr) {
      *status = EXT_ERR_NO_LAYOUT;
    } else {
      for (int32_t i = 0; i < count; i++)
        std::memcpy(rows + static_cast<intptr_t>(i) * rowLength,
                    details + static_cast<intptr_t>(i) * elementSize + EXT_IMAGE_HEADER_SIZE, size_t(rowLength));
      *status = AddDocument(lib, database, documentValue, master + EXT_IMAGE_HEADER_SIZE, masterRecordLength, rows,
                            rowLength, count);
    }
  }
  if (rows != nullptr) MMDisposePtr(rows);
  LYFreeLayout(detailLayout);
  LYFreeLayout(masterLayout);
}

// --- Commands 21 and 22 ---

void ZelkoNewRecord(const HostParams *p) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  char name[HOST_STRING_SIZE];
  HostGetStringParam(p, 1, name);
  int32_t status;
  int32_t length;
  ExtNewRecord(&status, name, buffer, &length);
  ExtRecordBufferHandImage(p, 2, length);
  HostReturnLong(p, status);
}

// Reads detail images 1 to count into one new block, each exactly as long
// as the first. 0 with *block (the caller frees it with MMDisposePtr) and
// *elementSize; otherwise the status, nothing held: -14 for an image longer
// than the work area or of another length than the first, -2 for a first
// image shorter than a header, -25 for a count above the first image's
// length, -1 when no memory, the host's error for an element it does not
// give.
static int32_t ReadDetails(HostVariable *array, int32_t count, uint8_t **block, int32_t *elementSize) {
  static uint8_t work[EXT_DETAIL_IMAGE_MAX];
  int32_t size = HostGetTextArrayElement(array, 1, work, EXT_DETAIL_IMAGE_MAX);
  if (size == HOST_ERR_TOO_LONG) return EXT_ERR_IMAGE_LENGTH;
  if (size < 0) return size;
  if (size < EXT_IMAGE_HEADER_SIZE) return EXT_ERR_BAD_IMAGE;
  // The worker refuses such a count too; here it keeps the block's size
  // bounded by the work area's square.
  if (count > size) return EXT_ERR_DETAIL_COUNT;
  uint8_t *bytes = static_cast<uint8_t *>(MMNewPtr(int32_t(int64_t(size) * count)));
  if (bytes == nullptr) return EXT_ERR_NO_LAYOUT;
  for (int32_t i = 1; i <= count; i++) {
    int32_t n = HostGetTextArrayElement(array, i, work, EXT_DETAIL_IMAGE_MAX);
    if (n == HOST_ERR_TOO_LONG || (n >= 0 && n != size)) n = EXT_ERR_IMAGE_LENGTH;
    if (n < 0) {
      MMDisposePtr(bytes);
      return n;
    }
    std::memcpy(bytes + static_cast<intptr_t>(i - 1) * size, work, size_t(size));
  }
  *block = bytes;
  *elementSize = size;
  return EXT_OK;
}

void ZelkoAddMasterDetail(const HostParams *p) {
  uint8_t *buffer = ExtRecordBufferForCommand(p);
  if (buffer == nullptr) return;
  const int32_t company = HostGetLongParam(p, 1);
  char name[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, name);
  const int32_t documentValue = HostGetLongParam(p, 3);
  const int32_t masterLength = ExtRecordBufferReadImage(p, 4);
  HostVariable array;
  HostGetVariableParam(p, 5, &array);
  const int32_t count = HostGetLongParam(p, 6);

  // A count of 0 or below reads no element: the worker judges the name, the
  // master and the company first, then refuses a negative count and takes a
  // document without rows.
  int32_t status = masterLength < 0 ? masterLength : EXT_OK;
  uint8_t *block = nullptr;
  int32_t elementSize = 0;
  if (status == EXT_OK && count > 0) {
    // Elements past the array's count are images that are not there: the
    // same answer as a text that holds no record image.
    status = count > HostArrayCount(&array) ? EXT_ERR_BAD_IMAGE : ReadDetails(&array, count, &block, &elementSize);
  }
  if (status == EXT_OK)
    ExtAddMasterDetail(&status, company, name, documentValue, buffer, masterLength, block, elementSize, count);
  if (block != nullptr) MMDisposePtr(block);
  HostReturnLong(p, status);
}
