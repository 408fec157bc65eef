// The 24 command handlers. Each reads its parameters through the host glue,
// calls its worker, writes its out-parameters back and returns one status
// through the result.
#pragma once

#include "plugin/host_glue.h"

typedef void (*ExtCommandHandler)(const HostParams *p);

constexpr int EXT_COMMAND_COUNT = 24;

// The handler of command n (1..24); null outside that range.
ExtCommandHandler ExtCommandOf(int32_t n);

void ZelkoInit(const HostParams *p);
void ZelkoEnd(const HostParams *p);
void ZelkoGetServerList(const HostParams *p);
void ZelkoLogin(const HostParams *p);
void ZelkoLogout(const HostParams *p);
void ZelkoReadRecord(const HostParams *p);
void ZelkoWriteRecord(const HostParams *p);
void ZelkoGetField(const HostParams *p);
void ZelkoSetField(const HostParams *p);
void ZelkoIPToText(const HostParams *p);
void ZelkoTextToIP(const HostParams *p);
void ZelkoMakeIP(const HostParams *p);
void ZelkoGetVersion(const HostParams *p);
void ZelkoListFields(const HostParams *p);
void ZelkoScanOpen(const HostParams *p);
void ZelkoScanClose(const HostParams *p);
void ZelkoScanNext(const HostParams *p);
void ZelkoScanLocate(const HostParams *p);
void ZelkoLock(const HostParams *p);
void ZelkoUnlock(const HostParams *p);
void ZelkoNewRecord(const HostParams *p);
void ZelkoAddMasterDetail(const HostParams *p);
void ZelkoConfirmDocument(const HostParams *p);
void ZelkoDeleteRecord(const HostParams *p);
