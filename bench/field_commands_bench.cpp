// Commands 8 and 9 on a DBCF record already in the record buffer, no server:
// the decimal member CFPC[2].AVER read as text and set from text, through
// the entry point and the stand-in host (the image copied in and out as 4D
// would) and through the workers alone, beside a plain FLDConvert of the
// same field to and from text, the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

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

// A DBCF image holding the value, made by command 21's worker and 9's.
std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(36 + 1860);
  int32_t status, length;
  ExtNewRecord(&status, "DBCF", image.data(), &length);
  ExtSetFieldText(&status, image.data(), length, kPath, kValue);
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

// A field command through the stand-in host: the image, the path and the
// value as its three parameters, made anew for every run as the host would.
void RunFieldCommand(benchmark::State &state, int32_t command, const char *value) {
  const std::vector<uint8_t> image = Image();
  const std::string text(image.begin(), image.end());
  for (auto _ : state) {
    HTCommand cmd;
    HTAddText(cmd, text);
    HTAddString(cmd, kPath);
    HTAddString(cmd, value);
    benchmark::DoNotOptimize(HTRun(cmd, command));
    HTReleaseParams(cmd);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Command8(benchmark::State &state) { RunFieldCommand(state, 8, ""); }
BENCHMARK(BM_Command8);

void BM_Command9(benchmark::State &state) { RunFieldCommand(state, 9, kValue); }
BENCHMARK(BM_Command9);

void BM_GetFieldWorker(benchmark::State &state) {
  std::vector<uint8_t> image = Image();
  uint8_t *buffer = ExtRecordBuffer();
  std::memcpy(buffer, image.data(), image.size());
  char value[256];
  for (auto _ : state) {
    int32_t status, capacity = sizeof value;
    ExtGetFieldText(&status, buffer, int32_t(image.size()), kPath, value, &capacity);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetFieldWorker);

void BM_SetFieldWorker(benchmark::State &state) {
  std::vector<uint8_t> image = Image();
  uint8_t *buffer = ExtRecordBuffer();
  std::memcpy(buffer, image.data(), image.size());
  for (auto _ : state) {
    int32_t status;
    ExtSetFieldText(&status, buffer, int32_t(image.size()), kPath, kValue);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SetFieldWorker);

// The reference: the field's reference found once, then only the conversion.
FieldRef FieldOf(uint8_t *record, MemHandle *layout, FieldTable **view) {
  LYLoadLayout(0x44424346, layout); // DBCF
  *view = LYLockLayout(*layout);
  FLDSetRecordBase(*view, record);
  FieldPath path;
  ExtParseFieldPath(kPath, &path);
  FieldRef ref{};
  FLDRefByPath(&ref, *view, &path, 0);
  return ref;
}

void BM_ConvertToTextReference(benchmark::State &state) {
  std::vector<uint8_t> image = Image();
  MemHandle layout;
  FieldTable *view;
  const FieldRef field = FieldOf(image.data() + 36, &layout, &view);
  char text[2000];
  const FieldRef into{reinterpret_cast<uintptr_t>(text), sizeof text, FLD_TEXT, 0};
  for (auto _ : state)
    benchmark::DoNotOptimize(FLDConvert(&field, &into));
  state.SetItemsProcessed(int64_t(state.iterations()));
  LYUnlockLayout(layout, view);
  LYFreeLayout(layout);
}
BENCHMARK(BM_ConvertToTextReference);

void BM_ConvertFromTextReference(benchmark::State &state) {
  std::vector<uint8_t> image = Image();
  MemHandle layout;
  FieldTable *view;
  const FieldRef field = FieldOf(image.data() + 36, &layout, &view);
  const FieldRef from{reinterpret_cast<uintptr_t>(kValue), uint32_t(std::strlen(kValue)), FLD_TEXT, 0};
  for (auto _ : state)
    benchmark::DoNotOptimize(FLDConvert(&from, &field));
  state.SetItemsProcessed(int64_t(state.iterations()));
  LYUnlockLayout(layout, view);
  LYFreeLayout(layout);
}
BENCHMARK(BM_ConvertFromTextReference);

} // namespace
