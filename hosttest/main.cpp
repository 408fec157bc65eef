// zelkohost: the stand-in host as a program, and the demo. It starts the
// stand-in management server on a loopback port with a few sample records,
// loads the plug-in the way the host does, and drives one session through
// it, saying for every command what it does and what its result means, and
// for a login that fails, the likely cause.
//
//   zelkohost [--port P | --connect P] [--key TEXT | --clear] [path of libZelkoExt.so]
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosttest/code_words.h"
#include "hosttest/demo_pairing.h"
#include "hosttest/host.h"
#include "hosttest/mgmt_full.h"
#include "platform/byte_io.h"
#include "plugin/layouts.h"
#include "plugin/status.h"

namespace {

// The company number every record command here passes; the demo server's sample records all belong
// to company 1, as its start message says.
constexpr int32_t kCompany = 1;
constexpr int32_t kLoopback = 0x7F000001;
// The demo server is started with this same user and password, so the login below can succeed
// against it; a server reached with --connect is sent the same pair.
constexpr const char *kUser = "demo";
constexpr const char *kPassword = "demo";

// ParseArguments fills these from the command line and refuses --port with --connect, or --key
// with --clear.
struct Options {
  std::string plugin;
  int32_t port = 0;    // the demo server's base port; 0: a free one
  int32_t connect = 0; // the base port of a running zelkoserver
  DPCipher cipher;     // the session cipher, of the demo's server and its client
};

} // namespace

// The plug-in beside this program's folder: <bin>/../lib/libZelkoExt.so.
static std::string DefaultPluginPath() {
  // readlink does not end its result with a null, so one byte is kept back and the returned length
  // n is used; on failure only the bare file name is left.
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libZelkoExt.so";
  std::string dir(self, size_t(n));
  // Two cuts at the last slash: /a/bin/zelkohost becomes /a/bin, then /a, which gives
  // /a/lib/libZelkoExt.so.
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/lib/libZelkoExt.so";
}

static void Usage(FILE *to) {
  std::fprintf(to, "usage: zelkohost [--port P | --connect P] [--key TEXT | --clear] [path of libZelkoExt.so]\n"
                   "Starts the stand-in management server on 127.0.0.1 with a few sample records, loads\n"
                   "the plug-in the way the 4D host does and runs a session through its commands: start,\n"
                   "log in, read a record by key, get and set a field by name, write it back, read it again,\n"
                   "lock, unlock, delete, log out and end, explaining each result.\n"
                   "  --port P     start the server on base port P (sessions on P+1); default: a free port\n"
                   "  --connect P  use a stand-in server already running on base port P (zelkoserver)\n"
                   "  --key TEXT   the session cipher's key, as zelkoserver --key TEXT; default: the key of\n"
                   "               the plug-in's client\n"
                   "  --clear      no session cipher, as zelkoserver --clear\n"
                   "Without a path it loads the plug-in built beside this program\n"
                   "(<bin>/../lib/libZelkoExt.so).\n");
}

// Reads a port number 1..65533 (the server takes P, P+1 and P+2).
static bool ParsePort(const char *text, int32_t *port) {
  // The end pointer rejects empty text and trailing characters, so "80x" fails; the range stops at
  // 65533 so that P+2 is still a port (65533+2 = 65535).
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 65533) return false;
  *port = int32_t(value);
  return true;
}

// 0 with the options read; 1 when --help was asked; 2 for a wrong argument.
static int ParseArguments(int argc, char **argv, Options *options) {
  // Options may come in any order; an option that takes a value consumes the next argument by
  // moving i past it.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help returns at once, so it wins only over arguments after it; a wrong argument before it
    // has already returned 2.
    if (arg == "--help" || arg == "-h") return 1;
    if (arg == "--clear") {
      options->cipher.clear = true;
      continue;
    }
    if (arg == "--key") {
      // An empty key would turn the cipher off while the demo says it enciphers.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "zelkohost: --key needs a text of at least one character (see zelkohost --help)\n");
        return 2;
      }
      options->cipher.key = argv[++i];
      continue;
    }
    if (arg == "--port" || arg == "--connect") {
      // One branch serves both options: target picks the field ParsePort writes, and ParsePort
      // leaves it as it was on failure.
      int32_t *target = arg == "--port" ? &options->port : &options->connect;
      if (i + 1 >= argc || !ParsePort(argv[i + 1], target)) {
        std::fprintf(stderr, "zelkohost: %s needs a port number from 1 to 65533 (see zelkohost --help)\n", arg.c_str());
        return 2;
      }
      ++i;
      continue;
    }
    // Anything that is not an option is the plug-in path; an unknown option starting with '-', or
    // a second path, is refused.
    if (arg[0] == '-' || !options->plugin.empty()) {
      std::fprintf(stderr, "zelkohost: unexpected argument \"%s\" (see zelkohost --help)\n", arg.c_str());
      return 2;
    }
    options->plugin = arg;
  }
  // Checked after the loop so the order of arguments does not matter; ParsePort never yields 0, so
  // 0 means the option was not given.
  if (options->port != 0 && options->connect != 0) {
    std::fprintf(stderr, "zelkohost: give either --port or --connect, not both (see zelkohost --help)\n");
    return 2;
  }
  if (options->cipher.clear && !options->cipher.key.empty()) {
    std::fprintf(stderr, "zelkohost: give either --key or --clear, not both (see zelkohost --help)\n");
    return 2;
  }
  return 0;
}

// Spells a packed four-character code high byte first: 0x41424344 gives "ABCD", and any byte
// outside printable ASCII shows as '.'.
static std::string FourCCText(uint32_t v) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char(v >> shift);
    text += (c >= 32 && c < 127) ? c : '.';
  }
  return text;
}

// Prints the image's header and the record's fields that hold something,
// by name, as the database's layout describes them.
static void PrintImage(const std::string &image) {
  // The first 36 bytes are the header, with little-endian words at offsets 4, 8, 12, 16 and 24;
  // the record's bytes follow it.
  if (image.size() < 36) {
    std::printf("    (an image of %zu bytes: not even a header)\n", image.size());
    return;
  }
  const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
  const int32_t state = int32_t(BIOGetLE32(bytes + 4));
  const uint32_t database = BIOGetLE32(bytes + 12);
  std::printf("    image of %zu bytes: state %d (%s), company %d, database %s, record id %d, record length %d\n",
              image.size(), state, state == 737 ? "holds a record" : "no record", int32_t(BIOGetLE32(bytes + 8)),
              FourCCText(database).c_str(), int32_t(BIOGetLE32(bytes + 16)), int32_t(BIOGetLE32(bytes + 24)));
  // The system record's many fields are counters and settings, nearly all
  // zero on a new company; its counters are shown by name with command 8.
  if (state != 737 || database == BIOFourCC("SYST")) return;
  // The layout is loaded, locked for its field table, then unlocked and freed at the end; if it
  // cannot be loaded, only the header line has been printed.
  MemHandle layout = nullptr;
  if (LYLoadLayout(database, &layout) != 0) return;
  FieldTable *view = LYLockLayout(layout);
  // Descriptor offsets count from the first byte after the header, so a field whose offset plus
  // length exceeds this is skipped below, as is any type with the 0x8000 bit.
  const size_t recordLength = image.size() - 36;
  std::string fields;
  int32_t shown = 0, empty = 0;
  // A null view makes the loop show nothing, and the unlock and free below still run.
  for (int32_t i = 0; view != nullptr && i < view->count; ++i) {
    const FieldDescriptor &d = view->descriptors[i];
    if ((d.type & 0x8000) != 0 || size_t(d.offset) + d.length > recordLength) continue;
    const uint8_t *at = bytes + 36 + d.offset;
    // A field counts as empty only when all its bytes are zero; empty fields are counted but not
    // listed.
    bool zero = true;
    for (int32_t k = 0; k < d.length; ++k)
      zero = zero && at[k] == 0;
    if (zero) {
      ++empty;
      continue;
    }
    char value[80];
    // Integers of 2 or 4 bytes are read little-endian and signed; the 2-byte one goes through
    // int16_t, so bytes FF FF print -1.
    if (d.type == FLD_INTEGER && (d.length == 2 || d.length == 4)) {
      const int32_t n = d.length == 2 ? int16_t(BIOGetLE16(at)) : int32_t(BIOGetLE32(at));
      std::snprintf(value, sizeof value, "%d", n);
    } else if (d.type == 0 || d.type == 8) {
      // Types 0 and 8 print as quoted text, cut to 60 characters, with trailing spaces removed; a
      // field of only spaces becomes "" because npos + 1 wraps to 0.
      std::string text(reinterpret_cast<const char *>(at), d.length);
      text.erase(text.find_last_not_of(' ') + 1);
      std::snprintf(value, sizeof value, "\"%.60s\"", text.c_str());
    } else {
      std::snprintf(value, sizeof value, "(%d bytes of type %d)", d.length, d.type);
    }
    // Four fields to a line: fields 0, 4, 8 and so on start a new indented line, and the others
    // follow after a comma.
    fields += (shown++ % 4 == 0 ? "\n      " : ", ") + FourCCText(d.tag) + " = " + value;
  }
  if (shown > 0) std::printf("    fields that hold something:%s\n", fields.c_str());
  std::printf("    (%d more fields are zero)\n", empty);
  LYUnlockLayout(layout, view);
  LYFreeLayout(layout);
}

// Every status is explained through the code-word table for commands.
static void Status(int32_t status) {
  std::printf("  -> status %d: %s\n", status, CWDescribe(status, CW_COMMAND).c_str());
}

// Command 6's parameters in order: company, database, key number, key text, and an empty text that
// the command fills with the record image.
static int32_t Read(const char *database, int32_t keyNumber, const char *key, std::string *image) {
  HTCommand cmd;
  HTAddLong(cmd, kCompany);
  HTAddString(cmd, database);
  HTAddLong(cmd, keyNumber);
  HTAddString(cmd, key);
  HTAddText(cmd, "");
  const int32_t status = HTRun(cmd, 6);
  *image = HTText(cmd, 5);
  // Release comes after the text is copied out, because it disposes of the handles the image is
  // read from.
  HTReleaseParams(cmd);
  std::printf("command 6 ZelkoReadRecord(company %d, \"%s\", key %d, \"%s\")\n", kCompany, database, keyNumber, key);
  Status(status);
  PrintImage(*image);
  return status;
}

// Commands 7, 19 and 20 take the same two parameters, company and record image, so one helper runs
// them all and hands back only the status.
static int32_t RunImage(int32_t command, const char *name, const std::string &image) {
  HTCommand cmd;
  HTAddLong(cmd, kCompany);
  HTAddText(cmd, image);
  const int32_t status = HTRun(cmd, command);
  HTReleaseParams(cmd);
  std::printf("command %d %s(company %d, image of %zu bytes)\n", command, name, kCompany, image.size());
  Status(status);
  return status;
}

// Command 8: prints the field's value as text.
static int32_t GetField(const std::string &image, const char *path) {
  // Parameter 3 is an empty string that the command writes the value into; it is read back before
  // the handles are released.
  HTCommand cmd;
  HTAddText(cmd, image);
  HTAddString(cmd, path);
  HTAddString(cmd, "");
  const int32_t status = HTRun(cmd, 8);
  const std::string value = HTString(cmd, 3);
  HTReleaseParams(cmd);
  std::printf("command 8 ZelkoGetField(image, \"%s\"): the field found by its path in the record's layout\n", path);
  Status(status);
  if (status == EXT_OK) std::printf("    %s = \"%s\"\n", path, value.c_str());
  return status;
}

// Command 9: sets the field from text in *image.
static int32_t SetField(std::string *image, const char *path, const char *text) {
  // The image goes in as parameter 1 and is read back from the same parameter, so *image is
  // replaced with whatever the command left there, even when it fails.
  HTCommand cmd;
  HTAddText(cmd, *image);
  HTAddString(cmd, path);
  HTAddString(cmd, text);
  const int32_t status = HTRun(cmd, 9);
  *image = HTText(cmd, 1);
  HTReleaseParams(cmd);
  std::printf("command 9 ZelkoSetField(image, \"%s\", \"%s\"): the text turned into the field's type, in the\n"
              "  image only; the server sees it when the image is written back\n",
              path, text);
  Status(status);
  return status;
}

// Command 8 on the system record: its numbering counters, by the paths of
// the system record's own table, one line of those in use.
static void PrintSystemCounters(const std::string &system) {
  // The summary printed below says 15 paths; adding a path here means changing that text too.
  static const char *const kPaths[] = {"SYPN.UREG", "SYPA.UPNR", "SYCE.ULCE", "SYPE.ULPM", "SYMV.ULMV",
                                       "SYDF.ULDF", "SYWI.ULCS", "SYWI.ULPR", "SYWI.ULAC", "SYEF.ULEF",
                                       "SYOR.UORI", "SYAQ.UAQI", "SYPO.ULSC", "SYLO.ULLO", "SYLO.ULML"};
  std::string inUse;
  // zero counts the counters that read "0", failed counts those whose command did not succeed, and
  // status keeps the last failing status for the report.
  int32_t zero = 0, failed = 0, status = 0;
  for (const char *path : kPaths) {
    HTCommand cmd;
    HTAddText(cmd, system);
    HTAddString(cmd, path);
    HTAddString(cmd, "");
    const int32_t got = HTRun(cmd, 8);
    const std::string value = HTString(cmd, 3);
    HTReleaseParams(cmd);
    if (got != EXT_OK) {
      ++failed;
      status = got;
    } else if (value == "0") {
      ++zero;
    } else {
      // Counters whose value is not "0" are listed as path = value, separated by commas.
      inUse += (inUse.empty() ? "" : ", ") + std::string(path) + " = " + value;
    }
  }
  std::printf("command 8 ZelkoGetField(image, path), once for each of the 15 counter paths that the plug-in\n"
              "  keeps in a table of its own for the system record\n");
  if (failed > 0) {
    std::printf("  -> %d of them failed, the last with status %d: %s\n", failed, status,
                CWDescribe(status, CW_COMMAND).c_str());
  }
  if (inUse.empty()) {
    std::printf("    all %d counters read are 0\n", zero);
  } else {
    std::printf("    %s; the other %d counters are 0\n", inUse.c_str(), zero);
  }
}

// Starts the demo's server: 0, or 1 after saying why not.
static int StartServer(const Options &options, const char *key, MGFServer **server) {
  // A basePort of 0 lets the server choose free ports, matching the meaning of 0 in Options.port.
  MGSOptions settings;
  settings.key = key;
  settings.basePort = uint16_t(options.port);
  settings.needsUserName = 0;
  settings.userName = kUser;
  settings.password = kPassword;
  const ErrorCode started = MGFStart(settings, server);
  if (started == 0) return 0;
  const std::string meaning = CWDescribe(started);
  // Out of memory, or a code in the record store's error range, means the sample records could not
  // be stored; any other code is blamed on the ports, which are named when --port gave them.
  if (started == NV3_ERR_GEN_NO_MEMORY || (started >= MGD_WRONG_LENGTH && started <= MGD_NOT_FOUND)) {
    std::fprintf(stderr, "zelkohost: cannot fill the stand-in server's record store (%d: %s)\n", int(started),
                 meaning.c_str());
  } else if (options.port != 0) {
    std::fprintf(stderr, "zelkohost: cannot start the stand-in server on ports %d to %d (%d: %s)\n", options.port,
                 options.port + 2, int(started), meaning.c_str());
  } else {
    std::fprintf(stderr, "zelkohost: cannot start the stand-in server: no free loopback ports (%d: %s)\n", int(started),
                 meaning.c_str());
  }
  return 1;
}

int main(int argc, char **argv) {
  Options options;
  const int parsed = ParseArguments(argc, argv, &options);
  if (parsed == 1) {
    Usage(stdout);
    return 0;
  }
  // Exit 2 for a wrong argument, after ParseArguments has printed why; help exits 0.
  if (parsed != 0) return 2;
  const std::string path = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  // Checked before the server starts, so a missing plug-in leaves nothing running.
  if (access(path.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "zelkohost: no plug-in at %s (build it with: cmake --build build --target zelkohost)\n",
                 path.c_str());
    return 1;
  }
  // The client library enciphers its session with the key of its client
  // number (0 for a client that was given none) unless told otherwise; the
  // demo's own server uses the same key as its client.
  const DPCipher &cipher = options.cipher;
  // With no --key, the library's own key is used, so the demo server and the client agree; with
  // --clear, the server is given a null key instead.
  const std::string key = cipher.key.empty() ? DPLibraryKey() : cipher.key;
  const char *cipherText = cipher.clear               ? "no cipher"
                           : DPCarriesSession(cipher) ? "enciphered with the key given"
                                                      : "enciphered";
  MGFServer *server = nullptr;
  // base is --connect's port, or the one the started server reports, which is the free port it
  // picked when --port was 0; sessions are on base + 1.
  int32_t base = options.connect;
  if (base == 0) {
    if (StartServer(options, cipher.clear ? nullptr : key.c_str(), &server) != 0) return 1;
    base = MGSBasePort(server->server);
    std::printf("stand-in server: on 127.0.0.1, discovery port %d, sessions on %d, %s; records of company 1:\n"
                "  DBAD codes AD01, AD02, AD03 (values 100, 250, 75), DBAC C001, and the system record SYST\n",
                base, base + 1, cipherText);
  } else {
    std::printf("stand-in server: using the one running on 127.0.0.1, base port %d, %s\n", base, cipherText);
  }

  std::string error;
  if (HTLoadPlugin(path.c_str(), &error) != 0) {
    std::fprintf(stderr, "zelkohost: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("zelkohost: loaded %s\n", path.c_str());
  uintptr_t interface = 0;
  // HTInit hands the plug-in its callback; interface receives word 4 of the init block after the
  // call.
  const int32_t value = HTInit(HOST_SEL_INIT, &interface);
  std::printf("init selector %d: the plug-in keeps the host's callback and names its interface version 0x%lx\n",
              HOST_SEL_INIT, static_cast<unsigned long>(interface));
  std::printf("  (the entry hands back %d, the selector itself, as it does for every selector that is not a\n"
              "  command: that is its normal answer, not an error)\n",
              value);

  HTCommand version;
  // Runs before command 1 and takes no parameters.
  std::printf("command 13 ZelkoGetVersion: version %d\n", HTRun(version, 13));
  std::printf("  (the client library's version as a number: 1.7.6.0 reads 17600)\n");

  HTCommand init;
  const int32_t started = HTRun(init, 1);
  std::printf("command 1 ZelkoInit: opens and starts the client library and makes the record buffer\n");
  Status(started);
  // The cipher is set up only after command 1 succeeded, and only for --clear or for a key that
  // DPCarriesSession takes on; the library's default key needs no setup.
  if (started == 0 && (cipher.clear || DPCarriesSession(cipher))) {
    const ErrorCode applied = DPApply(cipher, uint16_t(base + 1));
    if (cipher.clear) {
      std::printf("  (--clear: the client library's configuration, flag 0x400, turns its session cipher off)\n");
    } else {
      std::printf("  (--key: the client library keys its sessions itself, from its own key text and client\n"
                  "  number; for another key the demo carries the session: the library's in-process protocol\n"
                  "  hands each request it builds to the demo, which sends it over an XNet session of its own\n"
                  "  enciphered with that key)\n");
    }
    // A failure here is reported, but the demo still goes on to log in, where the likely cause is
    // explained.
    if (applied != 0) {
      std::fprintf(stderr, "zelkohost: cannot set the client library's cipher up (%d: %s)\n", int(applied),
                   CWDescribe(applied).c_str());
    }
  }

  // Command 4's six parameters in order: 0, user, password, 0, the address as a number, and the
  // session port base + 1.
  HTCommand login;
  HTAddLong(login, 0);
  HTAddString(login, kUser);
  HTAddString(login, kPassword);
  HTAddLong(login, 0);
  HTAddLong(login, kLoopback);
  HTAddLong(login, base + 1);
  const int32_t loggedIn = HTRun(login, 4);
  HTReleaseParams(login);
  std::printf("command 4 ZelkoLogin(\"%s\", password, 127.0.0.1, port %d): connects, opens %s session,\n"
              "  logs in and authenticates the user\n",
              kUser, base + 1, cipher.clear ? "a clear" : "an enciphered");
  Status(loggedIn);
  // On a failed login, command 2 still ends the library that command 1 started, and the demo's own
  // server is stopped before exit 1.
  if (loggedIn != 0) {
    std::fprintf(stderr, "zelkohost: cannot log in to the server at 127.0.0.1:%d (status %d: %s)\n", base + 1, loggedIn,
                 CWDescribe(loggedIn, CW_COMMAND).c_str());
    const std::string cause = DPLoginCause(loggedIn, cipher, base + 1);
    // DPLoginCause can find no likely cause; its empty text is then not printed.
    if (!cause.empty()) std::fprintf(stderr, "zelkohost: likely cause: %s\n", cause.c_str());
    HTCommand end;
    HTRun(end, 2);
    if (server != nullptr) MGFStop(server);
    return 1;
  }
  std::printf("  (command 3, the server list, is left out: it broadcasts on the machine's network, and this\n"
              "  demo talks to its own server on loopback only)\n");

  std::string image;
  std::printf("\n-- read a record by key: database DBAD, key 2 (its 8-letter code), text \"ad02\" --\n");
  // image keeps this record; the field commands below change only this copy until command 7 writes
  // it back.
  Read("DBAD", 2, "ad02", &image);
  std::string system;
  std::printf("\n-- the system record: SYST is read by record id 1 whatever the key --\n");
  // The counters are read only when the system record came back, since each command 8 call works
  // on that image.
  if (Read("SYST", 1, "", &system) == EXT_OK) PrintSystemCounters(system);

  std::printf("\n-- a field by name: ADVL, the value, read from the image and set from text to 275 --\n");
  GetField(image, "ADVL");
  // fieldSet counts toward the exit code; the gets before and after show the image's value change
  // to 275.
  const int32_t fieldSet = SetField(&image, "ADVL", "275");
  GetField(image, "ADVL");

  std::printf("\n-- write it back changed --\n");
  RunImage(7, "ZelkoWriteRecord", image);
  std::printf("  (the record is locked, checked by the server, written, and unlocked again)\n");
  std::string again;
  std::printf("\n-- read it again: the change is on the server --\n");
  // A fresh read into again, so the value shown afterwards comes from the server's copy after the
  // write, not from the local image.
  Read("DBAD", 2, "AD02", &again);
  GetField(again, "ADVL");

  std::printf("\n-- lock and unlock --\n");
  // Lock and unlock use the image just read, so they name the record as it now stands on the
  // server.
  RunImage(19, "ZelkoLock", again);
  std::printf("  (while locked, another session's lock, write or delete of the record is refused)\n");
  RunImage(20, "ZelkoUnlock", again);

  std::printf("\n-- delete by key 1 (the record number), then read once more --\n");
  // Command 24 takes company, database and the key as text; "2" is the record number under key 1,
  // and the read that follows shows the result.
  HTCommand erase;
  HTAddLong(erase, kCompany);
  HTAddString(erase, "DBAD");
  HTAddString(erase, "2");
  const int32_t deleted = HTRun(erase, 24);
  std::printf("command 24 ZelkoDeleteRecord(company %d, \"DBAD\", \"2\")\n", kCompany);
  Status(deleted);
  Read("DBAD", 2, "AD02", &again);

  std::printf("\n");
  HTCommand logout;
  std::printf("command 5 ZelkoLogout: closes the session\n");
  Status(HTRun(logout, 5));
  // Runs after logout and before command 2 ends the library.
  DPEndSession();
  HTCommand end;
  std::printf("command 2 ZelkoEnd: ends and closes the client library and frees the record buffer\n");
  Status(HTRun(end, 2));
  // Counts every callback the host recorded during the whole run.
  std::printf("host callbacks answered: %zu (the plug-in's requests to the host, such as text conversions)\n",
              HTCalls().size());
  // The plug-in stays loaded to the end, as the host keeps it: its
  // process-wide state ends with the process.
  if (server != nullptr) MGFStop(server);
  // Exit 0 only when start, login, the field set and the delete all answered 0; reads, gets, the
  // write, lock and unlock do not affect it.
  const bool ok = started == 0 && loggedIn == 0 && fieldSet == 0 && deleted == 0;
  return ok ? 0 : 1;
}
