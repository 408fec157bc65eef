// zelkoserver: the whole stand-in management server on its own, with the demo's
// sample records: starts on loopback ports, prints the base port, and runs
// until its standard input ends.
//
//   zelkoserver [--port P] [--kind K] [--key TEXT | --clear]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/api/login.h"
#include "hosttest/mgmt_full.h"

static void Usage(FILE *to) {
  std::fprintf(to, "usage: zelkoserver [--port P] [--kind K] [--key TEXT | --clear]\n"
                   "Runs the stand-in management server on 127.0.0.1 with the demo's sample records (company 1:\n"
                   "DBAD AD01 to AD03, DBAC C001, SYST) until its standard input ends. It keeps records, scans\n"
                   "and queries them, and takes documents, notes, logs and service requests. Prints the base\n"
                   "port P: discovery on P, sessions on P+1, status on P+2.\n"
                   "  --port P     the base port; default: the first free ones found\n"
                   "  --kind K     the server kind whose discovery probe it answers: 2 (the plug-in's\n"
                   "               client, the default), 4, or any other number for the default texts\n"
                   "  --key TEXT   the session cipher's key; default: the key of the plug-in's client\n"
                   "  --clear      no cipher\n"
                   "The user \"demo\" with password \"demo\" may log in.\n");
}

int main(int argc, char **argv) {
  std::string key = std::string(KSV_SESSION_KEY_STEM) + "0";
  bool cipher = true;
  long port = 0;
  long kind = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--clear") {
      cipher = false;
      continue;
    }
    if ((arg == "--port" || arg == "--key" || arg == "--kind") && i + 1 < argc) {
      const char *value = argv[++i];
      if (arg == "--key") {
        key = value;
        continue;
      }
      if (arg == "--kind") {
        char *end = nullptr;
        kind = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && kind >= INT32_MIN && kind <= INT32_MAX) continue;
        std::fprintf(stderr, "zelkoserver: --kind needs a number\n");
        return 2;
      }
      char *end = nullptr;
      port = std::strtol(value, &end, 10);
      if (end != value && *end == '\0' && port >= 1 && port <= 65533) continue;
      std::fprintf(stderr, "zelkoserver: --port needs a port number from 1 to 65533\n");
      return 2;
    }
    std::fprintf(stderr, "zelkoserver: unexpected argument \"%s\"\n", arg.c_str());
    Usage(stderr);
    return 2;
  }
  MGSOptions options;
  options.key = cipher ? key.c_str() : nullptr;
  options.basePort = uint16_t(port);
  options.serverKind = int32_t(kind);
  options.needsUserName = 0;
  options.userName = "demo";
  options.password = "demo";
  MGFServer *full = nullptr;
  const ErrorCode r = MGFStart(options, &full);
  if (r < 0) {
    if (r == NV3_ERR_GEN_NO_MEMORY || (r >= MGD_WRONG_LENGTH && r <= MGD_NOT_FOUND)) {
      std::fprintf(stderr, "zelkoserver: cannot fill the record store (%d)\n", int(r));
    } else if (port != 0) {
      std::fprintf(stderr, "zelkoserver: cannot start on ports %ld to %ld: in use (%d)\n", port, port + 2, int(r));
    } else {
      std::fprintf(stderr, "zelkoserver: cannot start: no free loopback ports (%d)\n", int(r));
    }
    return 1;
  }
  std::printf("%u\n", unsigned(MGSBasePort(full->server)));
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  MGFStop(full);
  return 0;
}
