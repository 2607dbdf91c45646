// What a running operation shows: one line per item and, on a terminal, a progress bar
// below them that is drawn again in place; elsewhere (a pipe, a file) a plain line at each
// quarter of the way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mtphost {

class Progress {
 public:
  // bytes: the counts are bytes (send, fetch), else items (delete).
  Progress(FILE* out, bool bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The counts of a progress event; label names what is being moved now.
  void Update(uint64_t done, uint64_t total, uint64_t doneItems, uint64_t totalItems, const std::string& label);
  // A line above the bar.
  void Line(const std::string& text);
  // Removes the bar; later output starts on a clean line.
  void Finish();

 private:
  void Draw();
  void Clear();

  FILE* out_;
  bool terminal_;
  bool bytes_;
  bool drawn_ = false;
  uint64_t done_ = 0, total_ = 0, doneItems_ = 0, totalItems_ = 0;
  std::string label_;
  int lastQuarter_ = -1;
};

}  // namespace mtphost
