// zelkohost: the stand-in host as a program. It loads the plug-in, answers
// its init selector and runs a few commands, saying what each step does and
// what its result means.
//
//   zelkohost [path of libZelkoExt.so]
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "hosttest/host.h"

// The plug-in beside this program's folder: <bin>/../lib/libZelkoExt.so.
static std::string DefaultPluginPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libZelkoExt.so";
  std::string dir(self, size_t(n));
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/lib/libZelkoExt.so";
}

static void Usage(FILE *to) {
  std::fprintf(to, "usage: zelkohost [path of libZelkoExt.so]\n"
                   "Loads the plug-in the way the host does, answers its start-up call and runs\n"
                   "some of its commands, explaining each result. Without a path it loads the\n"
                   "plug-in built beside this program (<bin>/../lib/libZelkoExt.so).\n");
}

int main(int argc, char **argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "zelkohost: unexpected argument \"%s\"\n", argv[argc > 2 ? 2 : 1]);
    Usage(stderr);
    return 2;
  }
  std::string path = argc > 1 ? argv[1] : DefaultPluginPath();
  std::string error;
  if (HTLoadPlugin(path.c_str(), &error) != 0) {
    std::fprintf(stderr, "zelkohost: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("zelkohost: loaded %s\n", path.c_str());

  uintptr_t interface = 0;
  int32_t value = HTInit(HOST_SEL_INIT, &interface);
  std::printf("init selector %d: returned %d, plug-in interface version 0x%lx\n", HOST_SEL_INIT, value,
              static_cast<unsigned long>(interface));
  std::printf("  (the plug-in accepted the host and names the interface it was built for)\n");

  HTCommand version;
  std::printf("command 13 ZelkoGetVersion: version %d\n", HTRun(version, 13));
  std::printf("  (the client library's version as a number: 1.7.6.0 reads 17600)\n");

  HTCommand make;
  HTAddLong(make, 0);
  for (int32_t part : {192, 168, 1, 300})
    HTAddLong(make, part);
  HTRun(make, 12);
  std::printf("command 12 ZelkoMakeIP(192, 168, 1, 300): %d\n", HTLong(make, 1));
  std::printf("  (four numbers packed into one IPv4 word; each is taken modulo 256, so 300 is 44)\n");

  HTCommand text;
  HTAddLong(text, HTLong(make, 1));
  HTAddString(text, "");
  HTRun(text, 10);
  std::printf("command 10 ZelkoIPToText(%d): \"%s\"\n", HTLong(make, 1), HTString(text, 2).c_str());
  std::printf("  (the same word back as dotted text)\n");

  HTCommand number;
  HTAddString(number, "10.0.0.1:1133");
  HTAddLong(number, 0);
  int32_t status = HTRun(number, 11);
  std::printf("command 11 ZelkoTextToIP(\"10.0.0.1:1133\"): %d, status %d\n", HTLong(number, 2), status);
  std::printf("  (dotted text, with a port that is ignored, read into the IPv4 word; status 0 is success)\n");

  HTCommand init;
  const int32_t started = HTRun(init, 1);
  std::printf("command 1 ZelkoInit: status %d\n", started);
  std::printf(started == 0 ? "  (the client library is open and started, and the record buffer is made)\n"
                           : "  (the client library could not be opened; the commands after it will refuse)\n");
  HTCommand read;
  HTAddLong(read, 1);
  HTAddString(read, "DBAC");
  HTAddLong(read, 1);
  HTAddString(read, "1");
  HTAddText(read, "");
  const int32_t readStatus = HTRun(read, 6);
  std::printf("command 6 ZelkoReadRecord(1, \"DBAC\", key 1, \"1\"): status %d\n", readStatus);
  std::printf(readStatus == -9000 ? "  (-9000: the record commands are not built yet)\n"
                                  : "  (a negative status is the error the command met)\n");
  HTReleaseParams(read);

  HTCommand end;
  std::printf("command 2 ZelkoEnd: status %d\n", HTRun(end, 2));
  std::printf("  (the client library is ended and closed again, and the record buffer is freed)\n");

  std::printf("host callbacks answered: %zu (the plug-in's requests to the host, such as text conversions)\n",
              HTCalls().size());
  HTUnloadPlugin();
  return 0;
}
