// zelkoserver: the whole stand-in management server on its own, with the demo's
// sample records: starts on its ports, says in one line where it listens and
// how to stop it, and serves until SIGINT (Ctrl-C) or SIGTERM, then stops its
// sessions and ends with 0. Its standard input is not read, so it runs in the
// background of a script as well as in a terminal.
//
//   zelkoserver [--port P] [--kind K] [--key TEXT | --clear]
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client/api/login.h"
#include "hosttest/code_words.h"
#include "hosttest/mgmt_full.h"

// How often the server looks for refused sessions while it waits for a signal.
static constexpr long kPollNanos = 250L * 1000 * 1000;

static void Usage(FILE *to) {
  std::fprintf(to, "usage: zelkoserver [--port P] [--kind K] [--key TEXT | --clear]\n"
                   "Runs the stand-in management server with the demo's sample records (company 1:\n"
                   "DBAD AD01 to AD03, DBAC C001, SYST) until it gets SIGINT (Ctrl-C) or SIGTERM. It keeps\n"
                   "records, scans and queries them, and takes documents, notes, logs and service requests.\n"
                   "It listens on base port P: discovery on P, sessions on P+1, status on P+2; the demo\n"
                   "reaches it at 127.0.0.1 with zelkohost --connect P and the same --key or --clear.\n"
                   "  --port P     the base port; default: the first free ones found\n"
                   "  --kind K     the server kind whose discovery probe it answers: 2 (the plug-in's\n"
                   "               client, the default), 4, or any other number for the default texts\n"
                   "  --key TEXT   the session cipher's key; default: the key of the plug-in's client\n"
                   "  --clear      no cipher\n"
                   "The user \"demo\" with password \"demo\" may log in.\n");
}

int main(int argc, char **argv) {
  std::string key = std::string(KSV_SESSION_KEY_STEM) + "0";
  bool cipher = true, ownKey = false;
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
        // An empty key would turn the cipher off while the server says it enciphers.
        if (*value == '\0') {
          std::fprintf(stderr, "zelkoserver: --key needs a text of at least one character (--clear turns the cipher "
                               "off)\n");
          return 2;
        }
        key = value;
        ownKey = true;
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
  if (!cipher && ownKey) {
    std::fprintf(stderr, "zelkoserver: give either --key or --clear, not both\n");
    return 2;
  }

  // The signals that stop the server are blocked before any thread starts:
  // every thread of the server inherits the mask, and only this one takes
  // them, in its wait below. A shell starts a background program with
  // SIGINT ignored, and an ignored signal never arrives; the server is to
  // stop on it all the same, so both get their default action back first.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int stop : {SIGINT, SIGTERM}) {
    std::signal(stop, SIG_DFL);
    sigaddset(&stopSignals, stop);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
    const std::string meaning = CWDescribe(r);
    if (r == NV3_ERR_GEN_NO_MEMORY || (r >= MGD_WRONG_LENGTH && r <= MGD_NOT_FOUND)) {
      std::fprintf(stderr, "zelkoserver: cannot fill the record store (%d: %s)\n", int(r), meaning.c_str());
    } else if (port != 0) {
      std::fprintf(stderr, "zelkoserver: cannot start on ports %ld to %ld (%d: %s)\n", port, port + 2, int(r),
                   meaning.c_str());
    } else {
      std::fprintf(stderr, "zelkoserver: cannot start: no free ports found (%d: %s)\n", int(r), meaning.c_str());
    }
    return 1;
  }
  const unsigned base = MGSBasePort(full->server);
  const char *cipherText = !cipher  ? "without the cipher"
                           : ownKey ? "enciphered with the key given"
                                    : "enciphered with the plug-in client's own key";
  const char *demoOption = !cipher ? " --clear" : ownKey ? " and the same --key" : "";
  std::printf("zelkoserver: listening on base port %u (sessions on %u, status on %u), %s; reach it with zelkohost "
              "--connect %u%s; stop it with Ctrl-C or kill %d\n",
              base, base + 1, base + 2, cipherText, base, demoOption, int(getpid()));
  std::fflush(stdout);

  // Serves until a stop signal. A session whose opening came out unreadable
  // under this server's cipher is refused; saying so here tells the person
  // at the client why the login failed.
  int32_t refused = 0;
  int got = -1;
  while (got != SIGINT && got != SIGTERM) {
    const timespec poll = {0, kPollNanos};
    got = sigtimedwait(&stopSignals, nullptr, &poll);
    const int32_t now = MGSGetCounts(full->server).refused;
    if (now > refused) {
      std::printf("zelkoserver: refused a session it could not read: the client runs with another key or another "
                  "cipher setting (this server runs %s)\n",
                  cipherText);
      std::fflush(stdout);
      refused = now;
    }
  }
  MGFStop(full);
  std::printf("zelkoserver: stopped by %s\n", got == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
