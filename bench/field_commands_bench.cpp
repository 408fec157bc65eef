// Commands 8 and 9 on a DBCF record image, no server: the decimal member
// CFPC[2].AVER read as text and set from text, through the entry point and
// the stand-in host (the image copied in and out as 4D would) and through
// the workers alone, each beside the reference in turns: a plain FLDConvert
// of the same field to or from text, its field reference found once. Each
// benchmark first checks that both sides give the same text or the same
// image bytes, then reports ours_ns, ref_ns and their ratio (see ratio.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "hosttest/host.h"
#include "plugin/dispatcher.h"
#include "plugin/document_commands.h"
#include "plugin/field_commands.h"
#include "plugin/layouts.h"
#include "plugin/record_buffer.h"
#include "toolkit/foundation/fields.h"

namespace {

constexpr const char *kPath = "CFPC[2].AVER";
constexpr const char *kValue = "-1234.56";
// The record's bytes start after the image's header.
constexpr size_t kImageHeader = 36;

// A new DBCF image made by command 21's worker, holding the value when
// `withValue` (set by command 9's worker).
std::vector<uint8_t> Image(bool withValue) {
  std::vector<uint8_t> image(kImageHeader + 1860);
  int32_t status, length;
  ExtNewRecord(&status, "DBCF", image.data(), &length);
  if (withValue) ExtSetFieldText(&status, image.data(), length, kPath, kValue);
  return image;
}

struct Plugin {
  Plugin() {
    HTUseEntry(&FourDPack);
    HTInit(HOST_SEL_INIT, nullptr);
    ExtRecordBufferCreate();
  }
};
const Plugin gPlugin;

// The reference's field: the layout bound to the record once, the path's
// field found once; afterwards only the conversion runs.
class ReferenceField {
public:
  explicit ReferenceField(uint8_t *record) {
    LYLoadLayout(0x44424346, &layout_); // DBCF
    view_ = LYLockLayout(layout_);
    FLDSetRecordBase(view_, record);
    FieldPath path;
    ExtParseFieldPath(kPath, &path);
    FLDRefByPath(&field_, view_, &path, 0);
  }
  ~ReferenceField() {
    LYUnlockLayout(layout_, view_);
    LYFreeLayout(layout_);
  }
  ReferenceField(const ReferenceField &) = delete;
  ReferenceField &operator=(const ReferenceField &) = delete;

  // The field as text, as FLDConvert gives it: its length, or below 0.
  ErrorCode ToText(char *text, uint32_t room) const {
    const FieldRef into{reinterpret_cast<uintptr_t>(text), room, FLD_TEXT, 0};
    return FLDConvert(&field_, &into);
  }
  // The field set from the value's text: FLDConvert's result.
  ErrorCode FromText() const {
    const FieldRef from{reinterpret_cast<uintptr_t>(kValue), uint32_t(std::strlen(kValue)), FLD_TEXT, 0};
    return FLDConvert(&from, &field_);
  }

private:
  MemHandle layout_ = nullptr;
  FieldTable *view_ = nullptr;
  FieldRef field_{};
};

// The reference's text of the field, or empty when the conversion fails.
std::string ReferenceText(const ReferenceField &field) {
  char text[EXT_FIELD_TEXT_SIZE];
  const ErrorCode length = field.ToText(text, sizeof text);
  return length > 0 ? std::string(text, size_t(length)) : std::string();
}

// A field command's three parameters as the host passes them: the image,
// the path and the value.
void MakeCommand(HTCommand &cmd, const std::string &image, const char *value) {
  cmd = HTCommand{};
  HTAddText(cmd, image);
  HTAddString(cmd, kPath);
  HTAddString(cmd, value);
}

// Runs command `command` through the stand-in host beside `reference`, in
// blocks of kBlock commands: the parameters of a block are made before it
// and released after it, untimed, so that ours_ns is the command's run
// alone (the entry point, the image read into the record buffer, the work,
// the results written back).
template <class Reference>
void CommandBesideReference(benchmark::State &state, int32_t command, const std::string &image, const char *value,
                            Reference reference) {
  constexpr size_t kBlock = 64;
  std::vector<HTCommand> commands(kBlock);
  BenchRatioTimes times;
  auto runOurs = [&] {
    times.Ours([&] {
      for (HTCommand &cmd : commands)
        benchmark::DoNotOptimize(HTRun(cmd, command));
    });
  };
  auto runReference = [&] {
    times.Reference([&] {
      for (size_t i = 0; i < kBlock; ++i)
        reference();
    });
  };
  for (auto _ : state) {
    for (HTCommand &cmd : commands)
      MakeCommand(cmd, image, value);
    times.InTurn(runOurs, runReference);
    for (HTCommand &cmd : commands)
      HTReleaseParams(cmd);
    // The host records every callback: forget them, so its list stays small.
    HTClearCalls();
  }
  times.Report(state, double(state.iterations()) * double(kBlock));
}

void BM_Command8BesideConvert(benchmark::State &state) {
  std::vector<uint8_t> image = Image(true), record = image;
  const ReferenceField field(record.data() + kImageHeader);
  const std::string expected = ReferenceText(field);
  const std::string imageText(image.begin(), image.end());
  HTCommand cmd;
  MakeCommand(cmd, imageText, "");
  const int32_t status = HTRun(cmd, 8);
  const std::string value = HTString(cmd, 3);
  HTReleaseParams(cmd);
  if (expected.empty() || status != 0 || value != expected)
    return state.SkipWithError("command 8 and the conversion give different texts");
  char text[EXT_FIELD_TEXT_SIZE];
  CommandBesideReference(state, 8, imageText, "", [&] {
    benchmark::DoNotOptimize(field.ToText(text, sizeof text));
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Command8BesideConvert);

void BM_Command9BesideConvert(benchmark::State &state) {
  const std::vector<uint8_t> blank = Image(false);
  std::vector<uint8_t> record = blank;
  const ReferenceField field(record.data() + kImageHeader);
  const std::string blankText(blank.begin(), blank.end());
  HTCommand cmd;
  MakeCommand(cmd, blankText, kValue);
  const int32_t status = HTRun(cmd, 9);
  const std::string set = HTText(cmd, 1);
  HTReleaseParams(cmd);
  if (field.FromText() < 0 || status != 0 || set == blankText || set != std::string(record.begin(), record.end()))
    return state.SkipWithError("command 9 and the conversion leave different images");
  CommandBesideReference(state, 9, blankText, kValue, [&] {
    benchmark::DoNotOptimize(field.FromText());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Command9BesideConvert);

// The workers on the image in the record buffer, as the commands call them.
void BM_GetFieldBesideConvert(benchmark::State &state) {
  const std::vector<uint8_t> image = Image(true);
  std::vector<uint8_t> record = image;
  const ReferenceField field(record.data() + kImageHeader);
  uint8_t *buffer = ExtRecordBuffer();
  std::memcpy(buffer, image.data(), image.size());
  const int32_t length = int32_t(image.size());
  char value[EXT_FIELD_VALUE_CAPACITY], text[EXT_FIELD_TEXT_SIZE];
  int32_t status, capacity = sizeof value;
  ExtGetFieldText(&status, buffer, length, kPath, value, &capacity);
  const std::string expected = ReferenceText(field);
  if (expected.empty() || status != 0 || expected != value)
    return state.SkipWithError("the worker and the conversion give different texts");
  BenchRatio(
      state, 256,
      [&](int64_t) {
        int32_t room = sizeof value;
        ExtGetFieldText(&status, buffer, length, kPath, value, &room);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
      },
      [&](int64_t) {
        benchmark::DoNotOptimize(field.ToText(text, sizeof text));
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_GetFieldBesideConvert);

void BM_SetFieldBesideConvert(benchmark::State &state) {
  const std::vector<uint8_t> blank = Image(false);
  std::vector<uint8_t> record = blank;
  const ReferenceField field(record.data() + kImageHeader);
  uint8_t *buffer = ExtRecordBuffer();
  std::memcpy(buffer, blank.data(), blank.size());
  const int32_t length = int32_t(blank.size());
  int32_t status;
  ExtSetFieldText(&status, buffer, length, kPath, kValue);
  if (field.FromText() < 0 || status != 0 || std::memcmp(buffer, blank.data(), blank.size()) == 0 ||
      std::memcmp(buffer, record.data(), record.size()) != 0)
    return state.SkipWithError("the worker and the conversion leave different images");
  BenchRatio(
      state, 256,
      [&](int64_t) {
        ExtSetFieldText(&status, buffer, length, kPath, kValue);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
      },
      [&](int64_t) {
        benchmark::DoNotOptimize(field.FromText());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_SetFieldBesideConvert);

} // namespace
