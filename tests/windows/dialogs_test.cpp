// Alerts, type lists, the filters they make and the open, save and folder
// dialogs, answered by the window model's scripted responder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window_menus.h"
#include "platform/window_system.h"
#include "tests/support/temp_drive.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/dialogs.h"

namespace {

// Packs four characters into a type code with the first character in the top byte, so K("TEXT")
// and K("DATA") compare as whole 32-bit values with what the type list stores.
constexpr uint32_t K(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

constexpr ErrorCode kGeneral6 = -8388614;
constexpr ErrorCode kGeneral27 = -8388635;

std::string Bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

class Dialogs : public TempDrive {
protected:
  // The frame is recorded both as the application's frame and as its port window, which is why
  // every alert and dialog request below reports frame_ as its owner.
  void SetUp() override {
    TempDrive::SetUp();
    APPClearRecord();
    PLWindowSystemReset();
    const PLWindowClassEx frame = {"DialogFrame", nullptr, nullptr, 0};
    ASSERT_EQ(PLRegisterClassEx(&frame), 0);
    frame_ = PLCreateWindowEx(0, "DialogFrame", "f", PL_WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr);
    APPGetRecord()->frame = frame_;
    APPGetRecord()->port.window = frame_;
  }
  void TearDown() override {
    // The application record is cleared before the window system is reset so that it never keeps a
    // handle the reset has destroyed.
    APPClearRecord();
    PLWindowSystemReset();
    TempDrive::TearDown();
  }

  // Requests are numbered from 0 in the order the responder saw them; a missing index fails the
  // expectation and yields a zeroed request, so later checks fail rather than crash.
  static PLDialogRequest Request(int32_t index) {
    PLDialogRequest r = {};
    EXPECT_TRUE(PLGetDialogRequest(index, &r)) << "request " << index;
    return r;
  }
  // Each call queues one answer; the dialogs under test take queued answers in order, and an
  // unqueued message box falls back to its default button.
  static void Script(PLDialogKind kind, int32_t result, const std::string &path = "", uint32_t filterIndex = 0,
                     uint32_t error = 0) {
    PLScriptDialog(PLDialogAnswer{kind, result, path, filterIndex, error});
  }

  // A list of the text and data types: "Testo" .txt, and .dat without a description.
  void TwoTypes() {
    // The head takes 8 bytes and each slot 6 (4 for the type, 2 for the offset), so capacity 4 in
    // 128 bytes leaves 128 - 32 free.
    ASSERT_EQ(GRTypeListInit(list_, sizeof list_, 4), int32_t(sizeof list_) - 32);
    // The add call returns the new count, so DATA is entry 1 and TEXT entry 2, and the filter
    // lists them in that order.
    ASSERT_EQ(GRTypeListAdd(list_, K("DATA"), nullptr, "dat", nullptr), 1);
    ASSERT_EQ(GRTypeListAdd(list_, K("TEXT"), "Testo", "txt", nullptr), 2);
  }

  PLWindow frame_ = nullptr;
  uint8_t list_[128] = {};
};

TEST_F(Dialogs, AlertButtonsIconsDefaultsAndResults) {
  struct Case {
    uint32_t flags;
    int32_t button; // scripted; 0: none, the default button answers
    uint32_t style;
    int32_t result;
  };
  // Each row gives the alert flags, an optional scripted button, the style the message box must be
  // asked with and the value the alert returns, which is the alert's own code rather than the
  // PL_ID value, e.g. PL_IDCANCEL comes back as 8.
  const Case cases[] = {
      {4 | 16, PL_IDCANCEL, PL_MB_OKCANCEL, 8}, // 4 wins over 16
      {0x10000 | 0x20000 | 16, 0, PL_MB_YESNO, 257},
      {0x20000 | 32, 0, PL_MB_YESNOCANCEL | PL_MB_DEFBUTTON2, 2},
      {0x40000 | 32, 0, PL_MB_YESNOCANCEL | PL_MB_DEFBUTTON3, 8},
      {0x20000 | 0x40000 | 4, 0, PL_MB_OKCANCEL | PL_MB_DEFBUTTON2, 8},
      {8, PL_IDRETRY, PL_MB_RETRYCANCEL, 4},
      {0, 0, PL_MB_OK, 1},
      {16, PL_IDNO, PL_MB_YESNO, 2},
      {0x200, 0, PL_MB_OK | PL_MB_ICONEXCLAMATION, 1},
      {0x800 | 0x1000, 0, PL_MB_OK | PL_MB_ICONINFORMATION, 1},
      {0x1000 | 0x2000, 0, PL_MB_OK | PL_MB_ICONQUESTION, 1},
      {0x2000, PL_IDABORT, PL_MB_OK | PL_MB_ICONSTOP, 3}, // any other button as it is
      {0x100 | 0x2000, 0, PL_MB_OK | PL_MB_ICONEXCLAMATION, 1},
  };
  int32_t index = 0;
  for (const Case &c : cases) {
    // With no scripted button the responder presses the default button chosen by the style, so
    // rows with DEFBUTTON2 or DEFBUTTON3 return that button's code.
    if (c.button != 0) Script(PL_DIALOG_MESSAGE_BOX, c.button);
    // The format and its argument are expanded before display, so "n %d" with 7 reaches the
    // message box as "n 7" with an empty caption.
    EXPECT_EQ(OSAlert(c.flags, 0, "n %d", 7), c.result) << std::hex << c.flags;
    const PLDialogRequest r = Request(index++);
    EXPECT_EQ(r.style, c.style) << std::hex << c.flags;
    EXPECT_EQ(r.text, "n 7");
    EXPECT_EQ(r.caption, "");
    EXPECT_EQ(r.owner, frame_);
  }
  const int32_t beeps = PLBeeps();
  const std::string longText(600, 'x');
  // A 600-character message is cut to 512 characters, and the beep flag sounds exactly one beep
  // before the box is shown.
  OSAlert(OS_ALERT_BEEP, 0, longText.c_str());
  EXPECT_EQ(PLBeeps(), beeps + 1);
  EXPECT_EQ(Request(index).text, std::string(512, 'x'));
}

TEST_F(Dialogs, TypeListBytes) {
  uint8_t buffer[40];
  memset(buffer, 0xEE, sizeof buffer);
  // Capacity 2 needs 8 + 2 * 6 = 20 bytes of head and tables, leaving 20 of the 40 for strings.
  ASSERT_EQ(GRTypeListInit(buffer, 40, 2), 20);
  // Adding "Testo" and "txt" with their NULs uses 10 string bytes, which leaves the 10 free bytes
  // recorded in the head below.
  ASSERT_EQ(GRTypeListAdd(buffer, K("TEXT"), "Testo", "txt", nullptr), 1);
  const uint8_t want[40] = {0x28, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x01, 0x00, // total, free, capacity, count
                            0x54, 0x58, 0x45, 0x54, 0x00, 0x00, 0x00, 0x00, // types
                            0x14, 0x00, 0x00, 0x00,                         // offsets
                            'T',  'e',  's',  't',  'o',  0,    't',  'x',  't', 0};
  EXPECT_EQ(Bytes(buffer, 40), Bytes(want, 40));

  uint32_t type = 0;
  char description[16], extension[4];
  EXPECT_EQ(GRTypeListGet(buffer, 1, &type, description, sizeof description, extension, sizeof extension), 0);
  EXPECT_EQ(type, K("TEXT"));
  EXPECT_STREQ(description, "Testo");
  EXPECT_STREQ(extension, "txt");

  struct Case {
    const void *list;
    int32_t n, descriptionSize, extensionSize;
    ErrorCode want;
  };
  // The rows check refusals in order: a null list, the all-files marker (which has no entries to
  // read), indexes 0 and 3 outside the count, the empty slot 2, and description or extension
  // buffers one byte short of the text plus its NUL.
  const Case cases[] = {
      {nullptr, 1, 16, 4, kGeneral6},
      {GR_TYPE_LIST_ALL_FILES, 1, 16, 4, kGeneral27},
      {buffer, 0, 16, 4, NV3_ERR_GEN_BAD_INDEX},
      {buffer, 3, 16, 4, NV3_ERR_GEN_BAD_INDEX},
      {buffer, 2, 16, 4, NV3_ERR_GEN_NO_FIELD},
      {buffer, 1, 5, 4, NV3_ERR_GEN_BAD_SIZE}, // "Testo" needs 6
      {buffer, 1, 16, 3, NV3_ERR_GEN_BAD_SIZE},
      {buffer, 1, 6, 4, 0},
  };
  for (const Case &c : cases) {
    memset(description, 'Z', sizeof description);
    EXPECT_EQ(GRTypeListGet(c.list, c.n, nullptr, description, c.descriptionSize, extension, c.extensionSize), c.want)
        << "entry " << c.n << " sizes " << c.descriptionSize << "/" << c.extensionSize;
    // On every refusal the description buffer must still hold the 'Z' fill, so a caller's buffer
    // is written only when the whole entry fits.
    if (c.want < 0) {
      EXPECT_EQ(description[0], 'Z') << "written on an error";
    }
  }

  // Made for 2 entries in 20 bytes: nothing free.
  uint8_t tight[20];
  // 20 bytes for 2 slots leaves nothing for strings, so even an entry with no description and no
  // extension is refused.
  EXPECT_EQ(GRTypeListInit(tight, 20, 2), 0);
  EXPECT_EQ(GRTypeListAdd(tight, K("TEXT"), nullptr, nullptr, nullptr), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(GRTypeListInit(tight, 19, 2), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(GRTypeListInit(tight, 20, -1), NV3_ERR_GEN_BAD_SIZE);
  std::vector<uint8_t> huge(70000);
  // 65536 does not fit the head's 16-bit total, while 65535 with one slot returns 65535 - 8 - 6
  // free bytes.
  EXPECT_EQ(GRTypeListInit(huge.data(), 65536, 1), NV3_ERR_GEN_BAD_SIZE) << "the size field has 16 bits";
  EXPECT_EQ(GRTypeListInit(huge.data(), 65535, 1), 65535 - 14);
  ASSERT_EQ(GRTypeListAdd(buffer, K("DATA"), "D", "dat", nullptr), 2);
  // The capacity of 2 is reached, so a third add is refused by index, before any size check.
  EXPECT_EQ(GRTypeListAdd(buffer, K("MORE"), "M", "m", nullptr), NV3_ERR_GEN_BAD_INDEX) << "full";

  // A head or offset that does not hold together is refused, not followed.
  uint8_t bad[40];
  memcpy(bad, buffer, 40);
  // Byte 16 is the low byte of entry 1's string offset, so the entry would point past the 40-byte
  // total.
  bad[16] = 0xF0; // entry 1's offset far outside
  EXPECT_EQ(GRTypeListGet(bad, 1, nullptr, nullptr, 0, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  memcpy(bad, buffer, 40);
  // Byte 4 is the capacity; 9 slots need 8 + 54 bytes, more than the 40-byte total, so both
  // reading and adding refuse the head.
  bad[4] = 9; // a capacity whose tables pass the total
  EXPECT_EQ(GRTypeListGet(bad, 1, nullptr, nullptr, 0, nullptr, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(GRTypeListAdd(bad, K("X   "), "x", "x", nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(Dialogs, FilterBytesAndItsBound) {
  TwoTypes();
  // The DATA entry has no description, so one is made from its type code; "Files di tipo DATA"
  // plus NUL and "*.dat" plus NUL take 25 bytes, "Testo" and "*.txt" with NULs take 12, and the
  // final NUL makes 38.
  const std::string full = std::string("Files di tipo DATA\0*.dat\0Testo\0*.txt\0\0", 38);
  char buffer[300];
  EXPECT_EQ(OSBuildFileFilter(buffer, sizeof buffer, list_), 38);
  EXPECT_EQ(Bytes(buffer, 38), full);
  EXPECT_EQ(OSBuildFileFilter(buffer, 38, list_), 38) << "exactly fits";
  EXPECT_EQ(Bytes(buffer, 38), full);

  memset(buffer, 'Z', sizeof buffer);
  // With 37 bytes only the first pair and the final NUL fit: 25 + 1 = 26 bytes are written and
  // byte 27 keeps its 'Z'.
  EXPECT_EQ(OSBuildFileFilter(buffer, 37, list_), 26) << "the second entry is left out";
  EXPECT_EQ(Bytes(buffer, 27), std::string("Files di tipo DATA\0*.dat\0\0Z", 27));
  memset(buffer, 'Z', sizeof buffer);
  // The first pair and the final NUL need 26 bytes, so 25 is refused; the buffer still starts with
  // two NULs, making it an empty filter.
  EXPECT_EQ(OSBuildFileFilter(buffer, 25, list_), NV3_ERR_GEN_BAD_SIZE) << "not even the first fits";
  EXPECT_EQ(Bytes(buffer, 3), std::string("\0\0Z", 3));
  EXPECT_EQ(OSBuildFileFilter(buffer, 1, list_), NV3_ERR_GEN_BAD_SIZE);

  // A null list gives an empty filter of just the two terminating NULs.
  EXPECT_EQ(OSBuildFileFilter(buffer, sizeof buffer, nullptr), 2);
  EXPECT_EQ(Bytes(buffer, 2), std::string("\0\0", 2));
  EXPECT_EQ(OSBuildFileFilter(buffer, sizeof buffer, GR_TYPE_LIST_ALL_FILES), 26);
  EXPECT_EQ(Bytes(buffer, 26), std::string("Tutti i file (*;*.)\0*;*.\0\0", 26));

  // A long list: the open dialog's area keeps what fits, in order.
  std::vector<uint8_t> big(4000);
  ASSERT_GT(GRTypeListInit(big.data(), 4000, 40), 0);
  // Each entry becomes a 30-character description and "*.ext", 31 + 6 = 37 bytes, so the area
  // holds a whole number of pairs and never a part of one.
  for (int32_t i = 0; i < 40; ++i)
    ASSERT_EQ(GRTypeListAdd(big.data(), K("BULK"), "A description of thirty chars.", "ext", nullptr), i + 1);
  char area[OS_OPEN_FILTER_SIZE];
  const ErrorCode length = OSBuildFileFilter(area, sizeof area, big.data());
  // Seven pairs plus the final NUL are 260 bytes, so OS_OPEN_FILTER_SIZE lies between 260 and 296,
  // the size at which an eighth pair would fit.
  EXPECT_EQ(length, 7 * 37 + 1) << "seven whole pairs of 37 bytes and the final NUL";
  EXPECT_EQ(area[length - 1], 0);
  EXPECT_EQ(area[length - 2], 0);
}

TEST_F(Dialogs, OpenDialogThroughTheResponder) {
  TwoTypes();
  Folder("Docs");
  Put("Docs/Report.TXT", "r");
  FAFileSpec folder;
  ASSERT_EQ(FAMakeSpec(&folder, "C:\\Docs\\", 1), 0);
  // The responder answers the open dialog with result 1 and a full path, which the call turns into
  // a spec holding a drive-less folder and a name.
  Script(PL_DIALOG_OPEN, 1, "C:\\Docs\\Report.TXT");
  OSFileReply reply;
  EXPECT_EQ(OSGetOpenFile(&reply, &folder, list_, 0, "Apri"), 1);
  EXPECT_EQ(reply.chosen, 1);
  // ".TXT" matches the "txt" of entry 2, and the index counts entries from 1, so fileType comes
  // from that same entry.
  EXPECT_EQ(reply.filterIndex, 2) << "the extension compared without regard to case";
  EXPECT_EQ(reply.fileType, K("TEXT"));
  EXPECT_STREQ(reply.spec.name, "Report.TXT");
  EXPECT_STREQ(reply.spec.folder, "\\Docs\\");
  FAFileSpec copy;
  EXPECT_EQ(OSGetReplySpec(&reply, &copy), 0);
  EXPECT_EQ(memcmp(&copy, &reply.spec, sizeof copy), 0);

  PLDialogRequest r = Request(0);
  EXPECT_EQ(r.kind, PL_DIALOG_OPEN);
  EXPECT_EQ(r.owner, frame_);
  EXPECT_EQ(r.caption, "Apri");
  // The initial filter index 1 is sent whatever the list, and the starting folder is passed
  // exactly as the spec was made, trailing backslash included.
  EXPECT_EQ(r.style, 0x1014u);
  EXPECT_EQ(r.filterIndex, 1u);
  EXPECT_EQ(r.initialFolder, "C:\\Docs\\");
  EXPECT_EQ(r.initialName, "");
  EXPECT_EQ(r.filter, std::string("Files di tipo DATA\0*.dat\0Testo\0*.txt\0\0", 38));

  // No matching extension: index and type 0. Cancelled: chosen 0, no alert.
  Script(PL_DIALOG_OPEN, 1, "C:\\Docs\\notes.md");
  EXPECT_EQ(OSGetOpenFileSimple(&reply, list_, 0, "Apri"), 1);
  EXPECT_EQ(reply.filterIndex, 0);
  EXPECT_EQ(reply.fileType, 0u);
  // The simple form takes no folder spec, so the dialog gets an empty initial folder.
  EXPECT_EQ(Request(1).initialFolder, "");
  Script(PL_DIALOG_OPEN, 0);
  EXPECT_EQ(OSGetOpenFileSimple(&reply, list_, 0, "Apri"), 0);
  // A cancelled dialog makes no further request, so only the three open dialogs are recorded.
  EXPECT_EQ(PLDialogRequestCount(), 3);

  // A failed dialog is told to the person.
  Script(PL_DIALOG_OPEN, 0, "", 0, 0x3003);
  EXPECT_EQ(OSGetOpenFileSimple(&reply, nullptr, 0, "Apri"), 0);
  ASSERT_EQ(PLDialogRequestCount(), 5);
  EXPECT_EQ(Request(3).filter, std::string("\0\0", 2));
  EXPECT_EQ(Request(4).kind, PL_DIALOG_MESSAGE_BOX);
  EXPECT_EQ(Request(4).text, "CommDlgExtendedError: 0x00003003");
}

TEST_F(Dialogs, FolderChooser) {
  struct Case {
    int32_t result;
    std::string path;
    int32_t chosen;
    const char *folder;
  };
  // Each row scripts the folder chooser's result and path and gives the expected chosen flag and
  // folder; a path with or without its trailing backslash yields the same folder, always ending in
  // one.
  const Case cases[] = {
      {1, "C:\\Data", 1, "\\Data\\"},
      {1, "C:\\Data\\", 1, "\\Data\\"},
      {1, "C:\\", 1, "\\"}, // a drive root keeps its single backslash
      {0, "", 0, ""},
      {1, "", 0, ""}, // an item without a path
  };
  int32_t index = 0;
  for (const Case &c : cases) {
    Script(PL_DIALOG_FOLDER, c.result, c.path);
    OSFileReply reply;
    // The third argument 1 asks for a folder instead of a file, so the reply has an empty name and
    // filter index 0.
    EXPECT_EQ(OSGetOpenFileSimple(&reply, nullptr, 1, "Cartella"), c.chosen) << c.path;
    EXPECT_STREQ(reply.spec.folder, c.folder) << c.path;
    EXPECT_STREQ(reply.spec.name, "");
    EXPECT_EQ(reply.filterIndex, 0);
    const PLDialogRequest r = Request(index++);
    EXPECT_EQ(r.kind, PL_DIALOG_FOLDER);
    EXPECT_EQ(r.caption, "Cartella");
    EXPECT_EQ(r.style, 5u);
    EXPECT_EQ(r.selection, "C:\\") << "the current folder when none is given";
    // The chooser's status text carries the path it was answered with, and is empty when it was
    // cancelled.
    EXPECT_EQ(r.status, c.result != 0 ? c.path : "");
  }
  FAFileSpec folder;
  ASSERT_EQ(FAMakeSpec(&folder, "C:\\Start\\", 1), 0);
  Script(PL_DIALOG_FOLDER, 0);
  OSFileReply reply;
  // A folder spec given to the full form becomes the chooser's starting selection instead of the
  // current folder.
  OSGetOpenFile(&reply, &folder, nullptr, 1, "Cartella");
  EXPECT_EQ(Request(index).selection, "C:\\Start\\");

  char name[OS_PATH_SIZE];
  const OSBrowseRequest request = {"t", nullptr, name};
  Script(PL_DIALOG_FOLDER, 0);
  // A cancel is reported as stopped, a choice without a path as no field, and a null request is
  // refused before any dialog is shown.
  EXPECT_EQ(OSBrowseFolder(&request), NV3_ERR_GEN_STOPPED);
  Script(PL_DIALOG_FOLDER, 1);
  EXPECT_EQ(OSBrowseFolder(&request), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(OSBrowseFolder(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// The save dialog refuses a name with an extension, asks before replacing a
// file, and takes the next scripted name after each refusal.
TEST_F(Dialogs, SaveNameCheck) {
  TwoTypes();
  Put("report.txt", "old");
  // The script is consumed in order: a name with an extension is refused by an alert needing no
  // scripted answer, "report" with filter 2 becomes report.txt, which exists, so the replace
  // question is answered No, then the same name is offered again and Yes accepts it.
  Script(PL_DIALOG_SAVE, 1, "C:\\report.txt", 2);
  Script(PL_DIALOG_SAVE, 1, "C:\\report", 2);
  Script(PL_DIALOG_MESSAGE_BOX, PL_IDNO);
  Script(PL_DIALOG_SAVE, 1, "C:\\report", 2);
  Script(PL_DIALOG_MESSAGE_BOX, PL_IDYES);
  OSFileReply reply;
  EXPECT_EQ(OSGetSaveFileSimple(&reply, list_, 0, "Salva", "nuovo"), 1);
  // All five scripted answers were used, so the dialog asked exactly three names and two
  // questions.
  EXPECT_EQ(PLScriptedDialogsLeft(), 0);
  EXPECT_STREQ(reply.spec.name, "report.txt");
  EXPECT_EQ(reply.filterIndex, 2);
  EXPECT_EQ(reply.fileType, K("TEXT"));

  // The save dialog's own request is recorded after the alerts raised while it was open, so it
  // comes fourth.
  ASSERT_EQ(PLDialogRequestCount(), 4);
  const PLDialogRequest refusal = Request(0);
  EXPECT_EQ(refusal.kind, PL_DIALOG_MESSAGE_BOX);
  EXPECT_EQ(refusal.text, "Non si pu\xF2 aggiungere una estensione al nome");
  EXPECT_EQ(refusal.caption, "Salva");
  EXPECT_EQ(refusal.style, PL_MB_ICONEXCLAMATION);
  const PLDialogRequest question = Request(1);
  EXPECT_EQ(question.text, "C:\\report.txt File gi\xE0 esistente.\nSostituire il File?");
  EXPECT_EQ(question.style, PL_MB_YESNO | PL_MB_ICONEXCLAMATION);
  EXPECT_EQ(Request(2).text, question.text) << "asked again for the third name";
  const PLDialogRequest save = Request(3);
  EXPECT_EQ(save.kind, PL_DIALOG_SAVE);
  EXPECT_EQ(save.style, 0x80034u);
  EXPECT_EQ(save.initialName, "nuovo");
  // The dialog records each offered name and whether it was refused; the last name was kept, so
  // its flag is 0 and the dialog's answer is 1.
  EXPECT_EQ(save.offered, (std::vector<std::string>{"C:\\report.txt", "C:\\report", "C:\\report"}));
  EXPECT_EQ(save.refused, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(save.answer, 1);

  // A new name is accepted at once with the filter's extension; running out
  // of names cancels.
  Script(PL_DIALOG_SAVE, 1, "C:\\fresh", 1);
  EXPECT_EQ(OSGetSaveFileSimple(&reply, list_, 0, "Salva", nullptr), 1);
  EXPECT_STREQ(reply.spec.name, "fresh.dat");
  EXPECT_EQ(reply.fileType, K("DATA"));
  // A name with an extension is refused and no further name is scripted, so the dialog ends as
  // cancelled and the reply is not chosen.
  Script(PL_DIALOG_SAVE, 1, "C:\\x.txt", 1);
  EXPECT_EQ(OSGetSaveFileSimple(&reply, list_, 0, "Salva", nullptr), 0);
  EXPECT_EQ(reply.chosen, 0);

  // A filter index that names no entry gives no type.
  Script(PL_DIALOG_SAVE, 1, "C:\\other", 9);
  EXPECT_EQ(OSGetSaveFileSimple(&reply, list_, 0, "Salva", nullptr), 1);
  EXPECT_EQ(reply.filterIndex, 0);
  EXPECT_EQ(reply.fileType, 0u);
  EXPECT_STREQ(reply.spec.name, "other") << "no extension for a pair that is not there";
}

} // namespace
