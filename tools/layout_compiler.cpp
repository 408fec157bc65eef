// Build-time tool: turns the readable layout tables of plugin/layouts/ into
// the binary layout resources and writes them, with the module's resource
// table, as a C++ source that the plug-in compiles in.
//
//   layout_compiler OUTPUT.cpp TABLE.txt...
//
// A table that does not describe a sound layout stops the build with the
// file and line at fault, so no broken resource is ever embedded.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Field {
  uint32_t tag = 0;
  uint16_t type = 0, length = 0, offset = 0, count = 0;
  int members = 0; // a group's member lines still to come
};

struct Key {
  uint16_t id = 0;
  std::vector<uint16_t> parts; // offset, length, type for each part
};

struct Layout {
  std::string code;
  long record = -1;
  std::vector<Field> fields;
  std::vector<Key> keys;
};

struct Failure {
  std::string text;
};

[[noreturn]] void Fail(const std::string &file, int line, const std::string &why) {
  throw Failure{file + ":" + std::to_string(line) + ": " + why};
}

// A code is exactly four alphanumeric characters and starts with a letter, so "Cust" passes and
// "1abc" fails.
bool IsCode(const std::string &s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return std::isalpha(static_cast<unsigned char>(s[0])) != 0;
}

// Packs the first character into the high byte, so "ABCD" becomes 0x41424344. Every caller passes
// a code that has already passed IsCode, so s has four characters.
uint32_t FourCC(const std::string &s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// strtol stops at the first non-digit, so requiring end to reach '\0' rejects "12x". The empty
// test is needed because on "" end stays at the terminator. With low 1, "0" and "-1" fail.
long Number(const std::string &file, int line, const std::string &s, long low, long high) {
  char *end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < low || v > high)
    Fail(file, line, "not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + s);
  return v;
}

// Names map to fixed codes. Any other word must be a number up to 0x3FFF, which leaves the top
// bits clear; 0x8000 is what marks a group's type.
uint16_t Type(const std::string &file, int line, const std::string &s) {
  static const std::map<std::string, uint16_t> names = {{"text", 0}, {"int", 3}, {"date", 5}, {"time", 7},
                                                        {"raw", 8},  {"bin", 9}, {"dec", 11}};
  auto it = names.find(s);
  if (it != names.end()) return it->second;
  return uint16_t(Number(file, line, s, 0, 0x3FFF));
}

Layout Read(const std::string &file) {
  std::ifstream in(file);
  if (!in) Fail(file, 0, "cannot be read");
  Layout layout;
  std::string text;
  int line = 0;
  // A group's element span, to keep its members inside it.
  long groupStart = 0, groupEnd = 0, membersLeft = 0;
  // Each line is split on whitespace, and words from one starting with '#' onward are dropped, so
  // blank and comment-only lines are skipped.
  while (std::getline(in, text)) {
    line++;
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string s; words >> s;) {
      if (s[0] == '#') break;
      w.push_back(s);
    }
    if (w.empty()) continue;
    const std::string &what = w[0];
    if (what == "layout") {
      if (w.size() != 2 || !IsCode(w[1])) Fail(file, line, "layout wants a four-letter code");
      layout.code = w[1];
    } else if (what == "record") {
      if (w.size() != 2) Fail(file, line, "record wants its length");
      layout.record = Number(file, line, w[1], 1, 65535);
    } else if (what == "field" || what == "group") {
      if (layout.record < 0) Fail(file, line, "the record length must come before the fields");
      if (w.size() != 6 || !IsCode(w[1])) Fail(file, line, what + " wants a tag and four numbers");
      Field f;
      f.tag = FourCC(w[1]);
      bool group = what == "group";
      if (group) {
        // While a group still owes member lines, another group line is refused.
        if (membersLeft > 0) Fail(file, line, "groups do not nest here");
        // The count is capped at 0x3FFF so that OR-ing 0x8000 fits 16 bits: 3 members give type
        // 0x8003.
        f.members = int(Number(file, line, w[2], 1, 0x3FFF));
        f.type = uint16_t(0x8000 | f.members);
      } else {
        f.type = Type(file, line, w[2]);
      }
      f.length = uint16_t(Number(file, line, w[3], 1, 65535));
      f.offset = uint16_t(Number(file, line, w[4], 0, 65535));
      f.count = uint16_t(Number(file, line, w[5], 1, 65535));
      // The end is computed in long so offset plus length times count cannot wrap in 16 bits:
      // offset 100, length 8, count 4 give 132.
      long end = long(f.offset) + long(f.length) * f.count;
      // A member is bounded by one element of its group (offset to offset plus length), not by the
      // record. For a group at 10 with length 6, members must lie within 10 to 16.
      if (membersLeft > 0) {
        if (f.offset < groupStart || end > groupEnd) Fail(file, line, "member outside its group's element");
        membersLeft--;
      } else if (end > layout.record) {
        Fail(file, line, "field reaches past the record");
      }
      // The group's bounds are set after the check above, so the group line itself was checked
      // against the record.
      if (group) {
        groupStart = f.offset;
        groupEnd = long(f.offset) + f.length;
        membersLeft = f.members;
      }
      layout.fields.push_back(f);
    } else if (what == "key") {
      if (w.size() < 3) Fail(file, line, "key wants an id and at least one part");
      Key k;
      k.id = uint16_t(Number(file, line, w[1], 0, 65535));
      long total = 0;
      for (size_t i = 2; i < w.size(); i++) {
        std::string part = w[i];
        // b is searched from after the first colon and stays npos when a is. "4:2:int" gives
        // offset 4, length 2 and type 3.
        size_t a = part.find(':'), b = part.find(':', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos) Fail(file, line, "a key part is offset:length:type");
        long offset = Number(file, line, part.substr(0, a), 0, 65535);
        long length = Number(file, line, part.substr(a + 1, b - a - 1), 1, 65535);
        if (offset + length > layout.record) Fail(file, line, "key part reaches past the record");
        total += length;
        k.parts.push_back(uint16_t(offset));
        k.parts.push_back(uint16_t(length));
        k.parts.push_back(Type(file, line, part.substr(b + 1)));
      }
      // The summed part lengths are later written as one 16-bit value.
      if (total > 65535) Fail(file, line, "key too long");
      layout.keys.push_back(k);
    } else {
      Fail(file, line, "unknown line: " + what);
    }
  }
  // line now holds the last line number, so these failures point at the end of the file.
  if (layout.code.empty() || layout.record < 0) Fail(file, line, "layout and record lines are missing");
  if (membersLeft > 0) Fail(file, line, "the last group lacks members");
  // The field count is written in 16 bits.
  if (layout.fields.size() > 65535) Fail(file, line, "too many fields");
  return layout;
}

// Little-endian: the low byte comes first.
void Put16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Lays out a 16-byte header, then one entry per key (id, a zero, total length, part count, then
// its triples, so 8 plus 6 bytes per part), then the field block.
std::vector<uint8_t> Resource(const Layout &layout) {
  std::vector<uint8_t> keys;
  for (const Key &k : layout.keys) {
    uint32_t length = 0;
    for (size_t i = 1; i < k.parts.size(); i += 3)
      length += k.parts[i];
    Put16(keys, k.id);
    Put16(keys, 0);
    Put16(keys, length);
    Put16(keys, uint32_t(k.parts.size() / 3));
    for (uint16_t v : k.parts)
      Put16(keys, v);
  }
  // A single key with two parts takes 20 bytes, so the field block starts at 36.
  uint32_t fieldOffset = 16 + uint32_t(keys.size());
  // The field block is a 12-byte head, 12 bytes per field and a 16-byte zero tail. With 3 fields
  // that is 64 bytes, and the first header word, the total size, is 100.
  uint32_t fieldSize = 12 + 12 * uint32_t(layout.fields.size()) + 16;
  std::vector<uint8_t> out;
  Put32(out, fieldOffset + fieldSize);
  Put32(out, fieldOffset);
  Put32(out, fieldSize);
  Put32(out, uint32_t(layout.keys.size()));
  out.insert(out.end(), keys.begin(), keys.end());
  Put16(out, uint32_t(layout.fields.size()));
  Put16(out, uint32_t(layout.record));
  // Count and record length take 4 bytes; these 8 zeros complete the 12-byte head.
  out.resize(out.size() + 8, 0);
  for (const Field &f : layout.fields) {
    // Tag plus four 16-bit values make the 12 bytes per field counted in fieldSize.
    Put32(out, f.tag);
    Put16(out, f.type);
    Put16(out, f.length);
    Put16(out, f.offset);
    Put16(out, f.count);
  }
  out.resize(out.size() + 16, 0);
  return out;
}

// Drops the directory and everything from the first dot, so "plugin/layouts/Cust.v2.txt" gives
// "Cust". Only '/' is treated as a separator.
std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: layout_compiler OUTPUT.cpp TABLE.txt...\n");
    return 2;
  }
  std::ostringstream code;
  std::ostringstream table;
  // A missing code reads as false, so the first sight of a code passes.
  std::map<std::string, bool> seen;
  try {
    for (int i = 2; i < argc; i++) {
      Layout layout = Read(argv[i]);
      if (BaseName(argv[i]) != layout.code) Fail(argv[i], 0, "the file is not named after its layout " + layout.code);
      if (seen[layout.code]) Fail(argv[i], 0, "a second layout " + layout.code);
      seen[layout.code] = true;
      std::vector<uint8_t> bytes = Resource(layout);
      // Each resource becomes an array named k plus its code, written as decimal bytes, 16 per
      // row.
      code << "const uint8_t k" << layout.code << "[" << bytes.size() << "] = {";
      for (size_t b = 0; b < bytes.size(); b++)
        code << (b % 16 == 0 ? "\n    " : " ") << int(bytes[b]) << ",";
      code << "};\n\n";
      char type[16];
      // The resource type is the code's four-character value, written as eight hex digits.
      std::snprintf(type, sizeof type, "0x%08X", unsigned(FourCC(layout.code)));
      table << "    {" << type << ", \"#1\", LY_RESOURCE_LANGUAGE, sizeof k" << layout.code << ", k" << layout.code
            << "},\n";
    }
  } catch (const Failure &f) {
    std::fprintf(stderr, "layout_compiler: %s\n", f.text.c_str());
    return 1;
  }
  // The output is opened only after every table has passed, so a failing table leaves any earlier
  // output file unchanged.
  std::ofstream out(argv[1]);
  out << "// Made by layout_compiler from plugin/layouts/; edit the tables, not this file.\n"
         "#include \"plugin/layouts.h\"\n\nnamespace {\n\n"
      << code.str() << "const LYResource kResources[] = {\n"
      << table.str() << "};\n\n} // namespace\n\n"
      << "const LYResource *LYResourceTable(int32_t *count) {\n"
         "  *count = int32_t(sizeof kResources / sizeof kResources[0]);\n"
         "  return kResources;\n}\n";
  // Closing flushes the stream, so checking it afterwards also catches failed writes.
  out.close();
  if (!out) {
    std::fprintf(stderr, "layout_compiler: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
