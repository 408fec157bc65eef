/* A session with the management server through ksvlink: open the library,
 * choose the server by its address and session port, log in, read the
 * record of database DBAD whose code (key 2) is "AD02", log out, close.
 *
 *   cc ksvlink_example.c $(pkg-config --cflags --libs ksvlink) -o ksvlink_example
 *   ./ksvlink_example 127.0.0.1 1133
 *
 * It prints the record and its bytes, and ends with status 0 when every
 * step worked.
 */
#include <ksvlink.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DBAD 0x44424144u /* the database 'DBAD', first letter highest */
#define DBAD_CODE_KEY 2  /* its key 2: the 8-letter code at byte 26 */
#define DBAD_SIZE 38     /* its record: id at 0, code at 26, value at 34 */

/* "a.b.c.d" as a number, first part highest; 0 when it is not one. */
static uint32_t ParseAddress(const char *text) {
  unsigned a, b, c, d;
  char end;
  if (sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255) return 0;
  return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d;
}

/* Copies the text into `size` bytes padded with blanks, without a NUL. */
static void Pad(char *field, size_t size, const char *text) {
  size_t n = strlen(text);
  memset(field, ' ', size);
  memcpy(field, text, n < size ? n : size);
}

/* The little-endian 32-bit number at `at`. */
static uint32_t Word(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* The session proper, between the library's start and its end. */
static int Session(uint32_t address, uint32_t port) {
  KSVServerEntry server;
  char user[KSV_USER_NAME_LENGTH], password[KSV_PASSWORD_LENGTH], key[8];
  uint8_t record[DBAD_SIZE];
  int32_t r, i;

  memset(&server, 0, sizeof server);
  server.address = address;
  server.port = port;
  KSVSetServer(&server);
  r = KSVExtLogin();
  if (r < 0) {
    fprintf(stderr, "login: %d\n", (int)r);
    return 1;
  }
  printf("logged in: session %d\n", (int)r);
  if (KSVNeedsUserName() != KSV_NO_USER_NAME) {
    Pad(user, sizeof user, "demo");
    Pad(password, sizeof password, "demo");
    r = KSVAuthenticateUser(user, password, NULL);
    if (r != 0) {
      fprintf(stderr, "user: %d\n", (int)r);
      KSVLogout();
      return 1;
    }
  }
  KSVSetCurrentAzienda(1);

  Pad(key, sizeof key, "AD02");
  r = KSVGetRecordFromKey(DBAD, DBAD_CODE_KEY, key, (int32_t)sizeof key, record, (int32_t)sizeof record);
  if (r != 0) {
    fprintf(stderr, "read: %d\n", (int)r);
    KSVLogout();
    return 1;
  }
  printf("DBAD %.8s: record %u, value %d\n", (const char *)record + 26, (unsigned)Word(record),
         (int)(int32_t)Word(record + 34));
  printf("bytes:");
  for (i = 0; i < DBAD_SIZE; ++i)
    printf(" %02x", record[i]);
  printf("\n");

  r = KSVLogout();
  if (r < 0) {
    fprintf(stderr, "logout: %d\n", (int)r);
    return 1;
  }
  printf("logged out\n");
  return 0;
}

int main(int argc, char **argv) {
  uint32_t address;
  long port;
  int32_t r;
  int status;

  if (argc != 3 || (address = ParseAddress(argv[1])) == 0 || (port = strtol(argv[2], NULL, 10)) < 1 || port > 65535) {
    fprintf(stderr, "usage: ksvlink_example ADDRESS SESSION-PORT\n");
    return 2;
  }
  r = KSVExtOpenServices(0);
  if (r != KSV_LIB_VERSION) {
    fprintf(stderr, "not the library expected: %d\n", (int)r);
    KSVExtCloseServices();
    return 1;
  }
  KSVInit(NULL); /* the library's own host callback serves */
  r = KSVStart(2, 0, 0);
  if (r < 0) {
    fprintf(stderr, "start: %d\n", (int)r);
    KSVEnd();
    KSVExtCloseServices();
    return 1;
  }
  status = Session(address, (uint32_t)port);
  KSVEnd();
  KSVExtCloseServices();
  return status;
}
