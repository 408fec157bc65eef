// The whole stand-in management server: the base server with the sample
// records, and every answerer of the stand-in chained in one router, so a
// client meets one server that stores records, scans them, takes documents,
// notes and service requests.
//
// In front of the chain, each session's packet conversation (MGPHandler)
// puts chunked requests together and serves answers longer than one packet
// in packets, the first packed where that makes it smaller.
//
// The chain asks, in turn: the login-time answerer, the scans, the
// documents, the notes, the record store, the service operations. The
// record store takes every record action whatever its target or sub-mode,
// so the answerers that pick out a narrower kind of the same actions (a
// scan step is a read with sub-mode 2, 3 or 54; a document is an add with
// detail rows; a note, the common data, the system status and the error
// log have their own targets) are asked before it.
//
// The scans keep no records: they read the record store itself through
// its key indexes, so a record written through the store is found by the
// next scan, and a scan step is one look-up in the store.
#pragma once

#include "hosttest/mgmt_documents.h"
#include "hosttest/mgmt_notes.h"
#include "hosttest/mgmt_records.h"
#include "hosttest/mgmt_router.h"
#include "hosttest/mgmt_scans.h"
#include "hosttest/mgmt_server.h"
#include "hosttest/mgmt_service.h"
#include "toolkit/foundation/errors.h"

// The running server and the state of each answerer, for a test or a
// program to script and read while it runs. Owned by the MGFServer.
struct MGFServer {
  MGSServer *server = nullptr;
  MGDStore *records = nullptr;
  MGCState *scans = nullptr;
  MGMStore *documents = nullptr;
  MGNState *notes = nullptr;
  MGVState *service = nullptr;
  MGRouter *router = nullptr;
};

// The scans' source over a record store (company 0-based in, 1-based to
// the store): a seek is MGDSeek, a walk of the keys MGDEachKey. The store
// must outlive the source.
MGCSource MGFStoreSource(MGDStore *store);
// Starts the base server with `options`, fills the record store with the
// sample records (MGDAddSamples) and installs the chain. 0 and *out (freed
// by MGFStop); MGSStart's error when the ports could not be had; General 2
// when no memory; MGDAddSamples' error; General 33 for a null out. Nothing
// is left running after an error.
ErrorCode MGFStart(const MGSOptions &options, MGFServer **out);
// Sets what the server packs from the next request on (MGP_PACK_DEFAULT
// after MGFStart); sessions that run keep their conversations. 0; General
// 33 for null.
ErrorCode MGFSetPacking(MGFServer *full, MGPPacking packing);
// Stops the server and frees it and every answerer's state. 0; General 33
// for null.
ErrorCode MGFStop(MGFServer *full);
