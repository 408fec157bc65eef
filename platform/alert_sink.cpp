// Stand-in alert box: keeps every alert shown for tests to read and echoes it to the standard error.

#include "platform/alert_sink.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/module_end.h"

// Kept alerts are capped so that a loop of alerts cannot grow without limit.
static constexpr size_t kMaxKept = 1024;

namespace {

struct AlertSink {
  std::mutex lock;
  std::vector<std::string> shown;
  bool echo = true;
  PLAlertHook hook = nullptr;
};

} // namespace

static AlertSink &Sink() {
  static AlertSink *sink = PLModuleRecord(new AlertSink);
  return *sink;
}

static void Keep(AlertSink &s, const char *text) {
  if (s.shown.size() == kMaxKept) s.shown.erase(s.shown.begin());
  s.shown.emplace_back(text != nullptr ? text : "");
  if (s.echo) {
    // The alert box breaks lines at carriage returns; the echo keeps one line.
    std::string line = s.shown.back();
    for (size_t at = line.find('\r'); at != std::string::npos; at = line.find('\r', at + 3))
      line.replace(at, 1, " / ");
    std::fprintf(stderr, "[alert] %s\n", line.c_str());
    std::fflush(stderr);
  }
}

void PLAlertShow(const char *text) {
  AlertSink &s = Sink();
  PLAlertHook hook = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    Keep(s, text);
    hook = s.hook;
  }
  // Outside the lock: the hook may read the kept alerts.
  if (hook != nullptr) hook(text != nullptr ? text : "");
}

size_t PLAlertCount() {
  std::lock_guard<std::mutex> guard(Sink().lock);
  return Sink().shown.size();
}

std::string PLAlertText(size_t i) {
  std::lock_guard<std::mutex> guard(Sink().lock);
  return i < Sink().shown.size() ? Sink().shown[i] : std::string();
}

void PLAlertClear() {
  std::lock_guard<std::mutex> guard(Sink().lock);
  Sink().shown.clear();
}

void PLAlertSetEcho(bool on) {
  std::lock_guard<std::mutex> guard(Sink().lock);
  Sink().echo = on;
}

void PLAlertSetHook(PLAlertHook hook) {
  std::lock_guard<std::mutex> guard(Sink().lock);
  Sink().hook = hook;
}
