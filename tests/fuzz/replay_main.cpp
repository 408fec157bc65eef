// Runs a fuzz target without libFuzzer, for compilers that have none.
//
// Every seed file of the target's seed folder is fed as it stands, then a
// fixed number of inputs made from the seeds by a fixed-seed generator
// (byte flips, cuts, insertions, splices and random tails). Each input lies
// in a heap block of exactly its own length, so a sanitizer sees any read
// past it. The run is deterministic: a failure repeats on every run.
//
// Usage: <target> [seed folder] [count]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void RunOne(const Bytes &input) {
  // A block of exactly the input's length; never a pointer into a larger one.
  auto *block = static_cast<uint8_t *>(std::malloc(input.empty() ? 1 : input.size()));
  if (block == nullptr) std::abort();
  if (!input.empty()) std::memcpy(block, input.data(), input.size());
  LLVMFuzzerTestOneInput(block, input.size());
  std::free(block);
}

Bytes Mutate(const std::vector<Bytes> &seeds, std::mt19937 &rng) {
  Bytes b = seeds[rng() % seeds.size()];
  int steps = 1 + int(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 6) {
    case 0: // flip a byte
      if (!b.empty()) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
      break;
    case 1: // set a byte to an edge value
      if (!b.empty()) {
        static const uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, '-', '.', ','};
        b[rng() % b.size()] = edges[rng() % sizeof edges];
      }
      break;
    case 2: // cut the tail
      if (!b.empty()) b.resize(rng() % b.size());
      break;
    case 3: // insert random bytes
    {
      size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
      size_t n = 1 + rng() % 8;
      for (size_t i = 0; i < n; ++i)
        b.insert(b.begin() + long(at), uint8_t(rng()));
      break;
    }
    case 4: // splice another seed's tail
    {
      const Bytes &o = seeds[rng() % seeds.size()];
      size_t at = b.empty() ? 0 : rng() % b.size();
      size_t from = o.empty() ? 0 : rng() % o.size();
      b.resize(at);
      b.insert(b.end(), o.begin() + long(from), o.end());
      break;
    }
    default: // a random tail
    {
      size_t n = rng() % 64;
      for (size_t i = 0; i < n; ++i)
        b.push_back(uint8_t(rng()));
    }
    }
  }
  return b;
}

} // namespace

int main(int argc, char **argv) {
  std::filesystem::path folder = argc > 1 ? argv[1] : "";
  long count = argc > 2 ? std::atol(argv[2]) : 20000;

  std::vector<Bytes> seeds;
  if (!folder.empty() && std::filesystem::is_directory(folder)) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end()); // same order on every run
    for (const auto &f : files) {
      std::ifstream in(f, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back();

  for (const Bytes &s : seeds)
    RunOne(s);
  std::mt19937 rng(20261212);
  for (long i = 0; i < count; ++i)
    RunOne(Mutate(seeds, rng));
  std::printf("%zu seeds and %ld generated inputs passed\n", seeds.size(), count);
  return 0;
}
