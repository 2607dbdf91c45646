#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>

#include "hostutil.h"

namespace mtphost {
namespace {

int TerminalWidth(FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

// Characters that end the line on a terminal before the label is cut.
size_t CutUtf8(const std::string& s, size_t columns) {
  size_t cols = 0, i = 0;
  while (i < s.size() && cols < columns) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++cols;
  }
  return std::min(i, s.size());
}

}  // namespace

Progress::Progress(FILE* out, bool bytes) : out_(out), terminal_(isatty(fileno(out)) != 0), bytes_(bytes) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done, uint64_t total, uint64_t doneItems, uint64_t totalItems,
                      const std::string& label) {
  done_ = std::min(done, total);
  total_ = total;
  doneItems_ = doneItems;
  totalItems_ = totalItems;
  if (!label.empty()) label_ = label;
  if (terminal_) {
    Draw();
    return;
  }
  const int quarter = total_ ? static_cast<int>(done_ * 4 / total_) : 0;
  if (quarter <= lastQuarter_ || (quarter == 0 && lastQuarter_ >= 0)) return;
  lastQuarter_ = quarter;
  const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 0;
  std::string line = "  " + std::to_string(percent) + "%  " + std::to_string(std::min(doneItems_, totalItems_)) + "/" +
                     std::to_string(totalItems_) + " items";
  if (bytes_) line += "  " + ByteText(done_) + " of " + ByteText(total_);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void Progress::Line(const std::string& text) {
  Clear();
  std::fprintf(out_, "%s\n", text.c_str());
  if (drawn_) Draw();
  std::fflush(out_);
}

void Progress::Finish() {
  Clear();
  drawn_ = false;
  std::fflush(out_);
}

void Progress::Clear() {
  if (terminal_ && drawn_) std::fputs("\r\x1b[K", out_);
}

void Progress::Draw() {
  const int width = TerminalWidth(out_);
  constexpr int kBar = 24;
  const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 0;
  const int filled = total_ ? static_cast<int>(done_ * kBar / total_) : 0;
  char head[96];
  std::snprintf(head, sizeof head, "[%.*s%.*s] %3d%%  %" PRIu64 "/%" PRIu64 "  ", filled,
                "########################", kBar - filled, "------------------------", percent,
                std::min(doneItems_, totalItems_), totalItems_);
  std::string line = head;
  const int room = width - 1 - static_cast<int>(line.size());
  if (room > 0) line += label_.substr(0, CutUtf8(label_, static_cast<size_t>(room)));
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace mtphost
