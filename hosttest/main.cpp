// zelkohost: the stand-in host as a program. It loads the plug-in, answers
// its init selector and runs a few commands, printing what it got.
//
//   zelkohost [path of libZelkoExt.so]
#include <unistd.h>

#include <climits>
#include <cstdio>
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

int main(int argc, char **argv) {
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

  HTCommand version;
  std::printf("command 13 ZelkoGetVersion: version %d\n", HTRun(version, 13));

  HTCommand make;
  HTAddLong(make, 0);
  for (int32_t part : {192, 168, 1, 300})
    HTAddLong(make, part);
  HTRun(make, 12);
  std::printf("command 12 ZelkoMakeIP(192, 168, 1, 300): %d\n", HTLong(make, 1));

  HTCommand text;
  HTAddLong(text, HTLong(make, 1));
  HTAddString(text, "");
  HTRun(text, 10);
  std::printf("command 10 ZelkoIPToText(%d): \"%s\"\n", HTLong(make, 1), HTString(text, 2).c_str());

  HTCommand number;
  HTAddString(number, "10.0.0.1:1133");
  HTAddLong(number, 0);
  int32_t status = HTRun(number, 11);
  std::printf("command 11 ZelkoTextToIP(\"10.0.0.1:1133\"): %d, status %d\n", HTLong(number, 2), status);

  HTCommand init;
  std::printf("command 1 ZelkoInit: status %d\n", HTRun(init, 1));
  HTCommand read;
  HTAddLong(read, 1);
  HTAddString(read, "DBAC");
  HTAddLong(read, 1);
  HTAddString(read, "1");
  HTAddText(read, "");
  std::printf("command 6 ZelkoReadRecord without a record buffer: status %d\n", HTRun(read, 6));
  HTReleaseParams(read);

  std::printf("host callbacks answered: %zu\n", HTCalls().size());
  HTUnloadPlugin();
  return 0;
}
