/* The public header as a program outside the tree sees it, built both as C
 * and as C++: the records it lays out are the ones the installed library
 * fills. Ends with status 0 when every check held, else names each one that
 * failed.
 */
#include <ksvlink.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Check(int holds, const char *what) {
  if (holds) return;
  fprintf(stderr, "header_check: %s\n", what);
  ++failures;
}

int main(void) {
  KSVConfPGM conf;
  GrowBuffer buffer;
  SimpleStopWatch watch;
  KSVSqlRow *row;

  Check(sizeof(KSVConfPGM) == KSV_CONF_SIZE, "configuration record of 36 bytes");
  Check(sizeof(KSVServerEntry) == 98, "server entry of 98 bytes");
  Check(sizeof(KSVReqHeader) == KSV_REQ_HEADER_SIZE, "request header of 226 bytes");
  Check(KSVClientGetLibVersion() == KSV_LIB_VERSION, "version 0x17600");

  /* Validation fills the defaults in, keeps the flags and what is in range. */
  memset(&conf, 0, sizeof conf);
  conf.flags = KSV_FLAG_NO_CIPHER | KSV_FLAG_TRACE;
  conf.poolBlockSize = 30719;
  conf.waitDelay = 5;
  Check(KSVClientValidateConfPGM(&conf, (int32_t)sizeof conf) == 0, "validation");
  Check(conf.flags == (KSV_FLAG_NO_CIPHER | KSV_FLAG_TRACE), "flags kept");
  Check(conf.value8 == 19 && conf.value10 == 8 && conf.value12 == 10 && conf.value14 == 0, "values at 8 to 14");
  Check(conf.poolBlockSize == 307200 && conf.poolBlockCount == 8, "pool block size and count");
  Check(conf.waitDelay == 5 && conf.cursorDelay == 180 && conf.basePort == 0, "delays and port");

  Check(KSVDDSCreate(&buffer) == 0, "buffer set up");
  Check(buffer.handle != NULL && buffer.capacity == 1024 && buffer.length == 0 && buffer.step == 1024, "buffer fields");
  Check(KSVDDSLock(&buffer) != NULL && KSVDDSUnlock(&buffer) == 0, "buffer lock");
  Check(KSVDDSDispose(&buffer) == 0 && buffer.handle == NULL, "buffer disposed of");

  Check(KSVOpenSimpleStopWatch(&watch, 1) == 0 && watch.micros != 0 && watch.running == 0, "stopwatch open");
  Check(KSVStartSimpleStopWatch(&watch) == 0 && watch.running != 0 && watch.frequency != 0, "stopwatch running");
  KSVCloseSimpleStopWatch(&watch);

  row = KSVNewSqlRow();
  Check(row != NULL && row->buffer.capacity == 1024 && row->buffer.length == 0, "query row");
  KSVDisposeSqlRow(row);

  return failures == 0 ? 0 : 1;
}
