// The stand-in server's notes answerer fed with hostile packets: each is a
// 2-byte little-endian length and that many bytes (fewer at the end), all
// taken by one state, so that stored notes and records meet later reads.
// Every answer fits one packet; the entry parsers read only their layouts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosttest/mgmt_notes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MGNState state;
  std::vector<uint8_t> answer;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    // An exact-size copy, so that any read past the packet is caught.
    const std::vector<uint8_t> packet(data + at, data + at + length);
    answer.clear();
    const ErrorCode result = MGNAnswer(&state, packet.data(), int32_t(packet.size()), &answer);
    if (result == 0 && (answer.size() < 226 || answer.size() > 8192)) __builtin_trap();
    if (result != 0 && !answer.empty()) __builtin_trap();
    MGNNoteEntry note;
    MGNInternalError error;
    MGNJournalEntry journal;
    MGNParseNoteEntry(packet.data(), int32_t(packet.size()), &note);
    MGNParseInternalError(packet.data(), int32_t(packet.size()), &error);
    MGNParseJournalEntry(packet.data(), int32_t(packet.size()), &journal);
    at += length;
  }
  return 0;
}
