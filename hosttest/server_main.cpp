// The stand-in management server on its own: starts on free loopback ports,
// prints the base port, and runs until its standard input ends.
#include <cstdio>

#include "hosttest/mgmt_server.h"

int main(int argc, char **argv) {
  MGSOptions options;
  if (argc > 1) options.key = argv[1];
  MGSServer *server = nullptr;
  ErrorCode r = MGSStart(options, &server);
  if (r < 0) {
    std::fprintf(stderr, "zelkoserver: cannot start (%d)\n", int(r));
    return 1;
  }
  std::printf("%u\n", unsigned(MGSBasePort(server)));
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  MGSStop(server);
  return 0;
}
