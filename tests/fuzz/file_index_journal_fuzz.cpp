// A container and its journal as a crashed process may leave them, or as
// anyone may have made them: the first byte gives the container's length in
// blocks (2 to 8; bit 7 opens without safe mode), the next bytes are the
// container, the rest the journal. The header slots and every record, as an
// older build wrote them and as sealed records of the slots' generation, are
// judged without trusting them, and whatever passes comes back from what it
// says; the open either refuses or leaves a sound volume header and, in safe
// mode, a journal of a fresh generation without records, and the close that
// follows does not crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "toolkit/storage/file_index_engine.h"

static std::string gRoot;

static void Write(const std::string &name, const uint8_t *data, size_t size) {
  std::ofstream out(gRoot + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16 * 1024) return 0;
  if (gRoot.empty()) {
    char pattern[] = "/tmp/nv3-fuzz-journal-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    gRoot = pattern;
    PLFileSetDriveRoot('C', gRoot.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
    PLFileSimulateDurability(1);
    FIEngineInit();
  }
  const size_t blocks = std::min<size_t>(std::max<size_t>(data[0] & 0x7F, 2), 8);
  const size_t containerSize = std::min(blocks * FI_BLOCK_SIZE, size - 1);
  const uint8_t *container = data + 1;
  const uint8_t *journal = container + containerSize;
  const size_t journalSize = size - 1 - containerSize;

  // The records alone: an older build's, then sealed ones under each slot
  // that passes.
  const uint32_t committedEnd = containerSize >= 84 ? BIOGetBE32(container + 80) : 0;
  auto judge = [&](const uint8_t *record, const uint8_t *restored) {
    const uint32_t self = BIOGetBE32(restored + 4);
    if (restored[0] != '*' || self % FI_BLOCK_SIZE != 0 || self < 1024 || self >= committedEnd) std::abort();
    uint8_t again[FI_BLOCK_SIZE];
    FIJournalMakeRecord(restored, again);
    if (std::memcmp(again, record, FI_BLOCK_SIZE) != 0) std::abort();
  };
  for (size_t at = 0; at + FI_BLOCK_SIZE <= journalSize; at += FI_BLOCK_SIZE) {
    uint8_t restored[FI_BLOCK_SIZE];
    if (FIJournalCheckRecord(journal + at, FI_BLOCK_SIZE, committedEnd, restored) == 0) judge(journal + at, restored);
  }
  for (size_t k = 0; k < 2 && (k + 1) * FI_JOURNAL_SLOT_SIZE <= journalSize; ++k) {
    FIJournalSlot slot;
    const uint8_t *bytes = journal + k * FI_JOURNAL_SLOT_SIZE;
    if (FIJournalReadSlot(bytes, FI_JOURNAL_SLOT_SIZE, &slot) != 0) continue;
    uint8_t again[FI_JOURNAL_SLOT_SIZE];
    FIJournalMakeSlot(&slot, again);
    if (std::memcmp(again, bytes, FI_JOURNAL_SLOT_SIZE) != 0) std::abort();
    uint32_t index = 0;
    for (size_t at = FI_JOURNAL_HEADER_SIZE; at + FI_JOURNAL_RECORD_SIZE <= journalSize;
         at += FI_JOURNAL_RECORD_SIZE, ++index) {
      uint8_t restored[FI_BLOCK_SIZE];
      if (FIJournalCheckEntry(journal + at, FI_JOURNAL_RECORD_SIZE, slot.nonce, index, committedEnd, restored) != 0)
        continue;
      judge(journal + at, restored);
      uint8_t entry[FI_JOURNAL_RECORD_SIZE];
      FIJournalMakeEntry(restored, slot.nonce, index, entry);
      if (std::memcmp(entry, journal + at, FI_JOURNAL_RECORD_SIZE) != 0) std::abort();
    }
  }

  // The open and close of the pair.
  Write("vol.fi", container, containerSize);
  Write("\xFEvol.fi", journal, journalSize);
  FAFileSpec spec;
  FAMakeSpec(&spec, "C:\\vol.fi", 1);
  const bool safe = (data[0] & 0x80) == 0;
  FIEngineVolumePart part;
  if (FIEngineOpenVolume(&part, &spec, safe ? FI_OPEN_SAFE : 0) == 0) {
    if (FICheckVolumeHeader(&part.volume.header) != 0) std::abort();
    if (safe && std::filesystem::file_size(gRoot + "/\xFEvol.fi") != size_t(FI_JOURNAL_HEADER_SIZE)) std::abort();
    if (!safe && std::filesystem::exists(gRoot + "/\xFEvol.fi")) std::abort();
    FIEngineCloseVolume(&part, 0xFFFFFFFF);
  }
  return 0;
}
