// What the benchmarks share: a temporary state root, test data, the plain file copy that
// is the limit of the disk, and the counters that compare a transfer with it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Last: glibc's fcntl.h defines LOCK_WRITE as a macro, which the COM headers declare.
#include <fcntl.h>

namespace kpbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A fresh $KPLATFORM_ROOT, removed with this object.
class TempRoot {
 public:
  explicit TempRoot(benchmark::State& state) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kpbench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    path_ = pattern;
    setenv("KPLATFORM_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
    unsetenv("KPLATFORM_ROOT");
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::u16string Name(const char16_t* prefix, size_t i) {
  std::u16string n = prefix;
  for (char c : std::to_string(i)) n += static_cast<char16_t>(c);
  return n;
}

// Bytes that do not compress or repeat.
inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// The same bytes written and read back through the file system in the given chunks: what
// the disk allows (no fsync, as the phone's commit does none).
inline bool PlainCopy(const std::string& path, const std::vector<uint8_t>& data, std::vector<uint8_t>& back,
                      size_t writeChunk, size_t readChunk, double& write, double& read) {
  auto t = Clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += writeChunk) {
    const size_t n = std::min(writeChunk, data.size() - at);
    ok = ::write(fd, data.data() + at, n) == static_cast<ssize_t>(n);
  }
  ok = close(fd) == 0 && ok;
  write = Seconds(t);
  t = Clock::now();
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t at = 0;
  while (at < back.size()) {
    ssize_t got = ::read(fd, back.data() + at, std::min(readChunk, back.size() - at));
    if (got <= 0) break;
    at += static_cast<size_t>(got);
  }
  close(fd);
  read = Seconds(t);
  unlink(path.c_str());
  return ok && at == back.size();
}

// A plain copy of one file into another in the given chunks, flushed to the disk at the end
// or not: what the disk allows a transfer between two files.  Seconds, or -1 when it failed.
inline double TimedFileCopy(const std::string& from, const std::string& to, size_t chunk, bool flush) {
  const auto t = Clock::now();
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return -1;
  }
  std::vector<uint8_t> buffer(chunk);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), chunk);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (::write(out, buffer.data(), static_cast<size_t>(got)) != got) {
      ok = false;
      break;
    }
  }
  close(in);
  if (flush) ok = fsync(out) == 0 && ok;
  ok = close(out) == 0 && ok;
  return ok ? Seconds(t) : -1;
}

// Speeds in MB/s and the ratios phone over file: 1 is all the disk allows.
inline void ReportTransfer(benchmark::State& state, size_t bytes, double phoneWrite, double phoneRead,
                           double fileWrite, double fileRead) {
  const double mb = double(bytes) / 1e6;
  state.counters["phone_write_MBps"] = mb / phoneWrite;
  state.counters["file_write_MBps"] = mb / fileWrite;
  state.counters["write_ratio"] = fileWrite / phoneWrite;
  state.counters["phone_read_MBps"] = mb / phoneRead;
  state.counters["file_read_MBps"] = mb / fileRead;
  state.counters["read_ratio"] = fileRead / phoneRead;
}

}  // namespace kpbench
