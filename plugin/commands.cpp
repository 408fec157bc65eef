// The 24 command handlers: each reads its parameters from the host, calls its worker and writes results back.

#include "plugin/commands.h"

#include <cstring>

#include "plugin/address.h"
#include "plugin/connection.h"
#include "plugin/record_buffer.h"
#include "plugin/status.h"

// The server list is capped at 16 entries of 128-byte names; a larger count from the library is
// cut to 16 when copying.
static constexpr int kServerSlots = 16;
static constexpr int kServerNameSize = 128;
static constexpr int32_t kClientType = 2;

void ZelkoInit(const HostParams *p) {
  HostUseMacCharSet();
  int32_t status;
  ExtOpenLibrary(&status);
  if (status == EXT_OK) {
    ExtSetClientType(kClientType);
    // A second command 1 keeps the buffer it has.
    if (ExtRecordBufferCreate() != EXT_OK) {
      int32_t ignored;
      ExtCloseLibrary(&ignored);
      status = EXT_ERR_NO_RECORD_BUFFER;
    }
  }
  HostReturnLong(p, status);
}

void ZelkoEnd(const HostParams *p) {
  // The record buffer is freed before the library is closed, the reverse of the order ZelkoInit
  // sets them up.
  ExtRecordBufferFree();
  int32_t status;
  ExtCloseLibrary(&status);
  HostReturnLong(p, status);
}

void ZelkoGetServerList(const HostParams *p) {
  HostVariable vars[4];
  for (int i = 0; i < 4; ++i)
    HostGetVariableParam(p, i + 1, &vars[i]);
  char names[kServerSlots][kServerNameSize] = {};
  int32_t numbers[3][kServerSlots] = {};
  int32_t count;
  // The names go out as one block of 16 rows, each kServerNameSize bytes apart; the three number
  // columns are filled in parallel, one per array.
  ExtGetServerList(&count, names[0], kServerNameSize, numbers[0], numbers[1], numbers[2], kServerSlots);
  // The host arrays are resized and filled only for a positive count; otherwise the four variables
  // are written back as they were read. The raw count is returned either way.
  if (count > 0) {
    int32_t n = count < kServerSlots ? count : kServerSlots;
    for (HostVariable &var : vars)
      HostResizeArray(&var, n);
    // Host array elements are numbered from 1, so element i takes entry i - 1.
    for (int32_t i = 1; i <= n; ++i) {
      HostSetStringArrayElement(&vars[0], i, names[i - 1]);
      for (int k = 0; k < 3; ++k)
        HostSetLongArrayElement(&vars[k + 1], i, numbers[k][i - 1]);
    }
  }
  for (int i = 0; i < 4; ++i)
    HostSetVariableParam(p, i + 1, &vars[i]);
  HostReturnLong(p, count);
}

void ZelkoLogin(const HostParams *p) {
  char user[HOST_STRING_SIZE];
  char password[HOST_STRING_SIZE];
  HostGetStringParam(p, 2, user);
  HostGetStringParam(p, 3, password);
  int32_t status;
  ExtLoginUser(&status, user, password, HostGetLongParam(p, 4), HostGetLongParam(p, 5), HostGetLongParam(p, 6));
  HostReturnLong(p, status);
}

void ZelkoLogout(const HostParams *p) {
  int32_t status;
  ExtLogoutUser(&status);
  HostReturnLong(p, status);
}

void ZelkoIPToText(const HostParams *p) {
  char text[EXT_IP_TEXT_SIZE];
  ExtIPToText(HostGetLongParam(p, 1), text);
  HostSetStringParam(p, 2, text);
}

void ZelkoTextToIP(const HostParams *p) {
  char text[HOST_STRING_SIZE];
  HostGetStringParam(p, 1, text);
  int32_t number;
  int32_t port;
  ExtTextToIP(text, &number, &port);
  HostSetLongParam(p, 2, number);
  HostReturnLong(p, EXT_OK);
}

void ZelkoMakeIP(const HostParams *p) {
  int32_t number;
  // Each part is cut to its low byte before combining, so 300 becomes 44 and -1 becomes 255.
  ExtMakeIP(HostGetLongParam(p, 2) & 255, HostGetLongParam(p, 3) & 255, HostGetLongParam(p, 4) & 255,
            HostGetLongParam(p, 5) & 255, &number);
  HostSetLongParam(p, 1, number);
}

void ZelkoGetVersion(const HostParams *p) {
  int32_t version;
  ExtGetVersion(&version);
  HostReturnLong(p, version);
}

ExtCommandHandler ExtCommandOf(int32_t n) {
  static const ExtCommandHandler kCommands[EXT_COMMAND_COUNT] = {
      ZelkoInit,
      ZelkoEnd,
      ZelkoGetServerList,
      ZelkoLogin,
      ZelkoLogout,
      ZelkoReadRecord,
      ZelkoWriteRecord,
      ZelkoGetField,
      ZelkoSetField,
      ZelkoIPToText,
      ZelkoTextToIP,
      ZelkoMakeIP,
      ZelkoGetVersion,
      ZelkoListFields,
      ZelkoScanOpen,
      ZelkoScanClose,
      ZelkoScanNext,
      ZelkoScanLocate,
      ZelkoLock,
      ZelkoUnlock,
      ZelkoNewRecord,
      ZelkoAddMasterDetail,
      ZelkoConfirmDocument,
      ZelkoDeleteRecord,
  };
  // Command numbers are 1-based: 1 is ZelkoInit and the last entry, ZelkoDeleteRecord, is
  // EXT_COMMAND_COUNT. Any other number gives null.
  return (n >= 1 && n <= EXT_COMMAND_COUNT) ? kCommands[n - 1] : nullptr;
}
