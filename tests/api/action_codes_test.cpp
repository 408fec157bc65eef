/*
 * Checks the table of action names against the action codes: code n reads its name from slot n -
 * 1, codes without an action have empty slots, and every slot is NUL-padded to
 * KSV_ACTION_NAME_SIZE. The enumerators must agree with the names, and a check-flagged archive
 * code must keep all 16 bits once it is put in a request header and flipped.
 */
#include "client/api/action_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/api/request.h"

namespace {

// Each code is looked up at index code - 1, so code 1 reads slot 0 and code 102 reads slot 101.
TEST(ActionNames, NamedCodesReadFromTheirSlot) {
  struct Row {
    int code;
    const char *name;
  };
  const Row rows[] = {
      {1, "KSV_DB_CHECK"},
      {3, "KSV_DB_READ"},
      {6, "KSV_ARCH_CHECKNEW"},
      {12, "KSV_KEYEXISTS"},
      {29, "KSV_GET_LEFTOVER"},
      {30, "KSV_PUT_IN_QUEUE"},
      {38, "KSV_LOGIN"},
      {54, "KSV_BY_SCAN_FIND"},
      {56, "KSV_GET_RESPONSE"},
      {71, "KSV_CLQUERY"},
      {72, "KSV_JOB_EXEC"},
      {85, "KSV_AUTHENTICATE_SERVER"},
      {92, "KSV_GET_PROGRAM_FLAGS"},
      {94, "KSV_DEL_ADMIN_JOUR"},
      {98, "KSV_SERVER_STATUS"},
      {101, "KSV_READ_NOTES2"},
      {102, "KSV_INTERNAL_CMD"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(KSVActionNames[row.code - 1], row.name);
  }
}

TEST(ActionNames, CodesWithoutAnActionHaveEmptySlots) {
  for (int code : {95, 96, 97, 103, 120, 127}) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(KSVActionNames[code - 1], "");
  }
}

TEST(ActionNames, EverySlotIsNulPaddedToItsEnd) {
  for (int slot = 0; slot < KSV_ACTION_SLOTS; ++slot) {
    const char *name = KSVActionNames[slot];
    // strnlen is bounded by the slot size, so ASSERT_LT proves there is a terminator inside the
    // slot before the loop requires that every later byte is zero.
    const size_t length = strnlen(name, KSV_ACTION_NAME_SIZE);
    ASSERT_LT(length, size_t(KSV_ACTION_NAME_SIZE)) << slot;
    for (size_t i = length; i < size_t(KSV_ACTION_NAME_SIZE); ++i)
      ASSERT_EQ(name[i], '\0') << slot;
  }
}

// The enumerated codes and the names table must tell the same story.
TEST(ActionNames, EnumeratedCodesMatchTheirNames) {
  struct Row {
    KSVAction code;
    const char *name;
  };
  const Row rows[] = {
      {KSV_DB_ADD, "KSV_DB_ADD"},
      {KSV_ARCH_CHECK, "KSV_ARCH_CHECK"},
      {KSV_GET_LEFTOVER, "KSV_GET_LEFTOVER"},
      {KSV_GET_RESPONSE, "KSV_GET_RESPONSE"},
      {KSV_CONFIRM_DOC, "KSV_CONFIRM_DOC"},
      {KSV_INTERNAL_CMD, "KSV_INTERNAL_CMD"},
  };
  for (const Row &row : rows)
    EXPECT_STREQ(KSVActionNames[row.code - 1], row.name) << int(row.code);
  // Plain numbers pin two enumerators, so a renumbering fails here even when names and table move
  // together.
  EXPECT_EQ(KSV_DB_READ, 3);
  EXPECT_EQ(KSV_SERVER_STATUS, 98);
}

// An archive write with a check carries 0x8006 or 0x8007, and the whole
// 16 bits reach the wire.
TEST(ActionNames, CheckFormsFillTheSixteenBitField) {
  KSVReqHeader header{};
  // KSV_ARCH_CHECKNEW is 6, and with the check bit it gives 0x8006.
  KSVReqPut16(&header, KSV_HDR_ACTION, uint16_t(KSV_ARCH_CHECKNEW | KSV_ACTION_CHECK_BIT));
  EXPECT_EQ(KSVReqGet16(&header, KSV_HDR_ACTION), 0x8006);
  // After the flip, the test expects the action field at bytes 60 and 61 to read high byte first:
  // 0x80, then 0x06.
  ASSERT_EQ(KSVReqFlipBody(&header), 0);
  EXPECT_EQ(header.bytes[60], 0x80);
  EXPECT_EQ(header.bytes[61], 0x06);
  EXPECT_EQ(uint16_t(KSV_ARCH_CHECK | KSV_ACTION_CHECK_BIT), 0x8007);
}

} // namespace
