// Checks every `#include "..."` of the code against the layer table
// (layers.txt beside this file): a file may include files of its own layer
// and of the layers its layer uses, and packages (a .h/.cpp pair, named by
// the path without its extension) may not use each other in a circle. The
// table may allow no more than the code takes: a use that no include needs
// fails the check, as does an exception that is no longer needed.
//
//   layer_check [--overlay DIR] TABLE ROOT
//
// ROOT is the repository; only the folders and files the table names are
// read. With --overlay, the files under DIR count as if they stood at the
// same places under ROOT (a test plants faults that way without touching
// the tree). Prints one line per problem and ends with 1 when there is any,
// 0 when there is none, 2 when the table or the arguments are wrong.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files larger than this are not code of ours; they are reported, not read.
constexpr std::uintmax_t kMaxFileSize = 4u << 20;

struct Layer {
  std::string name;
  std::vector<std::string> paths; // folders end in '/', prefixes in '*'
  std::map<std::string, int> uses; // the layers it may include, each to its line in the table
  std::vector<std::string> search; // include folders besides the root, each ending in '/'
};

struct Exception {
  std::string file, include;
  int line = 0;          // in the table
  bool seen = false;     // the include is there
  bool needless = false; // ... but breaks no rule and closes no circle
};

struct Table {
  std::vector<Layer> layers;
  std::vector<Exception> exceptions;
};

struct Include {
  std::string file;   // the including file, from the root
  int line = 0;       // its line
  std::string target; // the included file, from the root
  std::string text;   // as written between the quotes
};

// The problems found, in the order found; printed at the end.
std::vector<std::string> gProblems;

void Problem(const std::string &text) { gProblems.push_back(text); }

// Packages the table joins into one (package lines): the path of each
// part, without its extension, to the joined package's name.
std::map<std::string, std::string> gJoined;

// The package of a file: its path without the extension. A header named
// X_private.h is the private half of package X; a part of a joined package
// belongs to the whole.
std::string Package(const std::string &path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  std::string package =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  const std::string kPrivate = "_private";
  if (package.size() > kPrivate.size() &&
      package.compare(package.size() - kPrivate.size(), std::string::npos, kPrivate) == 0)
    package.resize(package.size() - kPrivate.size());
  const auto joined = gJoined.find(package);
  return joined != gJoined.end() ? joined->second : package;
}

// Whether a table path (a folder ending in '/', a prefix ending in '*', or
// a single file) covers the file from the root.
bool Covers(const std::string &path, const std::string &file) {
  if (path.back() == '/') return file.compare(0, path.size(), path) == 0;
  if (path.back() == '*') return file.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
  return file == path;
}

bool IsCode(const fs::path &p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".c" || ext == ".hpp";
}

// Reads the table. Returns false (with a message on stderr) when it is wrong.
bool ReadTable(const std::string &name, Table *table) {
  std::ifstream in(name);
  if (!in) {
    std::fprintf(stderr, "layer_check: cannot read %s\n", name.c_str());
    return false;
  }
  std::string text;
  int line = 0;
  bool ok = true;
  auto wrong = [&](const std::string &why) {
    std::fprintf(stderr, "%s:%d: %s\n", name.c_str(), line, why.c_str());
    ok = false;
  };
  // The layer of that name among those read so far; the end when none is.
  auto named = [&](const std::string &layer) {
    return std::find_if(table->layers.begin(), table->layers.end(), [&](const Layer &l) { return l.name == layer; });
  };
  while (std::getline(in, text)) {
    ++line;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    std::string verb;
    if (!(words >> verb)) continue;
    std::vector<std::string> args;
    for (std::string w; words >> w;)
      args.push_back(w);
    if (verb == "layer") {
      if (args.size() < 2) {
        wrong("a layer needs a name and at least one path");
        continue;
      }
      for (const Layer &l : table->layers)
        if (l.name == args[0]) wrong("layer " + args[0] + " is named twice");
      Layer layer;
      layer.name = args[0];
      layer.paths.assign(args.begin() + 1, args.end());
      table->layers.push_back(layer);
    } else if (verb == "uses" || verb == "search") {
      const bool uses = verb == "uses";
      if (args.size() < (uses ? 1u : 2u)) {
        wrong(uses ? "uses needs a layer" : "search needs a layer and at least one folder");
        continue;
      }
      auto self = named(args[0]);
      if (self == table->layers.end()) {
        wrong(verb + " of layer " + args[0] + " before its layer line");
        continue;
      }
      for (size_t i = 1; i < args.size(); ++i) {
        if (!uses) {
          if (args[i].back() == '/')
            self->search.push_back(args[i]);
          else
            wrong("search folder " + args[i] + " does not end in '/'");
          continue;
        }
        // Only layers further down: the table is bottom up, so the layers
        // themselves can never use each other in a circle.
        auto below = std::find_if(table->layers.begin(), self, [&](const Layer &l) { return l.name == args[i]; });
        if (below == self)
          wrong("layer " + args[0] + " may only use layers above it in the table, not " + args[i]);
        else if (!self->uses.emplace(args[i], line).second)
          wrong("layer " + args[0] + " uses " + args[i] + " twice");
      }
    } else if (verb == "except") {
      if (args.size() != 2) {
        wrong("an exception names a file and the file it includes");
        continue;
      }
      table->exceptions.push_back({args[0], args[1], line, false});
    } else if (verb == "package") {
      if (args.size() < 3) {
        wrong("a joined package needs a name and at least two parts");
        continue;
      }
      for (size_t i = 1; i < args.size(); ++i)
        if (!gJoined.emplace(args[i], args[0]).second) wrong("package part " + args[i] + " is joined twice");
    } else {
      wrong("unknown line '" + verb + "'");
    }
  }
  if (table->layers.empty()) wrong("no layers");
  return ok;
}

// The layer of a file from the root: the one with the longest path that
// matches it; null when none does.
const Layer *LayerOf(const Table &table, const std::string &file) {
  const Layer *best = nullptr;
  size_t bestLength = 0;
  for (const Layer &l : table.layers)
    for (const std::string &p : l.paths) {
      if (Covers(p, file) && p.size() > bestLength) {
        best = &l;
        bestLength = p.size();
      }
    }
  return best;
}

// Where a file from the root is read from: the overlay when it has it.
fs::path Source(const fs::path &root, const fs::path &overlay, const std::string &file) {
  if (!overlay.empty() && fs::is_regular_file(overlay / file)) return overlay / file;
  return root / file;
}

bool Exists(const fs::path &root, const fs::path &overlay, const std::string &file) {
  return (!overlay.empty() && fs::is_regular_file(overlay / file)) || fs::is_regular_file(root / file);
}

// The code files under the table's paths, from the root, sorted.
std::vector<std::string> CodeFiles(const Table &table, const fs::path &root, const fs::path &overlay) {
  std::set<std::string> files;
  for (const fs::path &base : {root, overlay}) {
    if (base.empty()) continue;
    for (const Layer &l : table.layers)
      for (const std::string &p : l.paths) {
        if (p.back() != '/' && p.back() != '*') {
          if (fs::is_regular_file(base / p)) files.insert(p);
          continue;
        }
        // A prefix is looked for under the folder it names.
        const fs::path at = p.back() == '/' ? base / p : (base / p).parent_path();
        if (!fs::is_directory(at)) continue;
        for (const auto &entry : fs::recursive_directory_iterator(at)) {
          if (!entry.is_regular_file() || !IsCode(entry.path())) continue;
          const std::string file = fs::relative(entry.path(), base).generic_string();
          if (Covers(p, file)) files.insert(file);
        }
      }
  }
  return {files.begin(), files.end()};
}

// The quoted includes of a file, each resolved from the root (the way the
// code writes them), else from the file's own folder, else from the search
// folders of its layer (null: none).
std::vector<Include> IncludesOf(const fs::path &root, const fs::path &overlay, const std::string &file,
                                const Layer *layer) {
  std::vector<Include> out;
  const fs::path source = Source(root, overlay, file);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(source, ec);
  std::ifstream in(source);
  if (ec || !in) {
    Problem(file + ": cannot be read");
    return out;
  }
  if (size > kMaxFileSize) {
    Problem(file + ": too large to be read as code");
    return out;
  }
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos || text[i] != '#') continue;
    i = text.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || text.compare(i, 7, "include") != 0) continue;
    i = text.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || text[i] != '"') continue;
    const size_t end = text.find('"', i + 1);
    if (end == std::string::npos) continue;
    Include inc;
    inc.file = file;
    inc.line = line;
    inc.text = text.substr(i + 1, end - i - 1);
    const std::string beside = (fs::path(file).parent_path() / inc.text).lexically_normal().generic_string();
    if (Exists(root, overlay, inc.text))
      inc.target = fs::path(inc.text).lexically_normal().generic_string();
    else if (Exists(root, overlay, beside))
      inc.target = beside;
    else if (layer != nullptr)
      for (const std::string &folder : layer->search) {
        const std::string found = fs::path(folder + inc.text).lexically_normal().generic_string();
        if (Exists(root, overlay, found)) {
          inc.target = found;
          break;
        }
      }
    out.push_back(inc);
  }
  return out;
}

std::string Where(const Include &inc) { return inc.file + ":" + std::to_string(inc.line) + ": \"" + inc.text + "\""; }

} // namespace

int main(int argc, char **argv) {
  fs::path overlay;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--overlay") {
    overlay = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: layer_check [--overlay DIR] TABLE ROOT\n");
    return 2;
  }
  Table table;
  if (!ReadTable(args[0], &table)) return 2;
  const fs::path root = args[1];

  auto excepted = [&](const Include &inc) -> Exception * {
    for (Exception &e : table.exceptions)
      if (e.file == inc.file && e.include == inc.target) return &e;
    return nullptr;
  };

  // Layers first; every include the layers let through between two
  // packages becomes an edge of the package graph.
  std::map<std::string, std::map<std::string, std::vector<Include>>> edges;
  std::vector<std::pair<Include, Exception *>> circleExceptions;
  // The uses some include needs, as (layer, layer used).
  std::set<std::pair<std::string, std::string>> needed;
  size_t fileCount = 0, includeCount = 0;
  for (const std::string &file : CodeFiles(table, root, overlay)) {
    const Layer *from = LayerOf(table, file);
    ++fileCount;
    for (const Include &inc : IncludesOf(root, overlay, file, from)) {
      ++includeCount;
      if (inc.target.empty()) {
        Problem(Where(inc) + ": no such file in the tree");
        continue;
      }
      const Layer *to = LayerOf(table, inc.target);
      if (to == nullptr) {
        Problem(Where(inc) + ": layer " + from->name + " may not include a file of no layer");
        continue;
      }
      Exception *known = excepted(inc);
      if (to != from && from->uses.count(to->name) == 0) {
        if (known != nullptr)
          known->seen = true;
        else
          Problem(Where(inc) + ": layer " + from->name + " may not include layer " + to->name);
        continue;
      }
      if (to != from) needed.emplace(from->name, to->name);
      const std::string a = Package(inc.file), b = Package(inc.target);
      if (a == b) continue;
      if (known != nullptr) {
        circleExceptions.push_back({inc, known});
        known->seen = true;
        continue;
      }
      edges[a][b].push_back(inc);
    }
  }

  // Circles: a depth-first walk that reports the first circle through each
  // package it meets, then leaves that package's circle alone.
  std::map<std::string, int> state; // 0 unseen, 1 on the walk, 2 done
  std::vector<std::string> walk;
  std::function<void(const std::string &)> visit = [&](const std::string &p) {
    state[p] = 1;
    walk.push_back(p);
    for (const auto &[next, via] : edges[p]) {
      if (state[next] == 1) {
        auto start = std::find(walk.begin(), walk.end(), next);
        std::string text = "packages in a circle:";
        for (auto it = start; it != walk.end(); ++it) {
          const std::string &to = (it + 1 != walk.end()) ? *(it + 1) : next;
          text += "\n  " + Where(edges[*it][to].front()) + " (" + *it + " uses " + to + ")";
        }
        Problem(text);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    walk.pop_back();
    state[p] = 2;
  };
  for (const auto &entry : edges)
    if (state[entry.first] == 0) visit(entry.first);

  // The known exceptions must still be needed.
  std::function<bool(const std::string &, const std::string &, std::set<std::string> &)> reaches =
      [&](const std::string &from, const std::string &to, std::set<std::string> &seen) {
        if (from == to) return true;
        if (!seen.insert(from).second) return false;
        for (const auto &entry : edges[from])
          if (reaches(entry.first, to, seen)) return true;
        return false;
      };
  for (const auto &[inc, known] : circleExceptions) {
    std::set<std::string> seen;
    if (!reaches(Package(inc.target), Package(inc.file), seen)) {
      known->needless = true;
      Problem(args[0] + ":" + std::to_string(known->line) + ": except " + inc.file + " " + inc.target +
              ": the include breaks no rule and closes no circle; remove the exception");
    }
  }
  // So are the uses: a layer may use no more than its files include, so
  // that a new dependency is a line someone writes, not one already there.
  for (const Layer &l : table.layers)
    for (const auto &[used, line] : l.uses)
      if (needed.count({l.name, used}) == 0)
        Problem(args[0] + ":" + std::to_string(line) + ": uses " + l.name + " " + used + ": no file of layer " +
                l.name + " includes one of layer " + used + "; remove it from the line");
  for (const Exception &e : table.exceptions)
    if (!e.seen)
      Problem(args[0] + ":" + std::to_string(e.line) + ": except " + e.file + " " + e.include +
              ": no such include any more; remove the exception");

  for (const std::string &p : gProblems)
    std::printf("%s\n", p.c_str());
  for (const Exception &e : table.exceptions)
    if (e.seen && !e.needless) std::printf("known exception: %s includes %s\n", e.file.c_str(), e.include.c_str());
  if (!gProblems.empty()) {
    std::printf("layers: %zu problem%s\n", gProblems.size(), gProblems.size() == 1 ? "" : "s");
    return 1;
  }
  std::printf("layers: %zu files, %zu includes, %zu known exceptions: ok\n", fileCount, includeCount,
              table.exceptions.size());
  return 0;
}
