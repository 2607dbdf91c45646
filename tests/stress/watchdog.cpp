#include "watchdog.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace kpstress {
namespace {

std::atomic<int> g_printed{0};

void PrintOwnStack(int) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char head[64];
  const int len = snprintf(head, sizeof head, "--- thread %ld ---\n", static_cast<long>(syscall(SYS_gettid)));
  if (len > 0) (void)!write(STDERR_FILENO, head, static_cast<size_t>(len));
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  g_printed.fetch_add(1);
}

// gdb attached to this process prints every thread's stack; false when it cannot run.
bool StacksByGdb() {
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::string pid = std::to_string(getpid());
  const char* argv[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = 0;
  const int rc = posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void PrintAllStacks() {
  fflush(stdout);
  if (StacksByGdb()) return;
  // Each thread prints its own stack from a signal handler.
  struct sigaction action {};
  action.sa_handler = PrintOwnStack;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
  int sent = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      const int tid = atoi(e->d_name);
      if (tid > 0 && syscall(SYS_tgkill, getpid(), tid, SIGUSR2) == 0) ++sent;
    }
    closedir(tasks);
  }
  for (int i = 0; i < 50 && g_printed.load() < sent; ++i) usleep(100000);
}

Watchdog::Watchdog(std::chrono::seconds total, std::chrono::seconds perCall, size_t slots)
    : deadline_(Clock::now() + total), perCall_(perCall), slots_(slots), thread_([this] { Run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Watchdog::Enter(size_t slot, std::string what) {
  std::lock_guard<std::mutex> hold(mu_);
  slots_[slot] = Slot{std::move(what), Clock::now(), true};
}

void Watchdog::Leave(size_t slot) {
  std::lock_guard<std::mutex> hold(mu_);
  slots_[slot].inCall = false;
}

void Watchdog::Run() {
  std::unique_lock<std::mutex> hold(mu_);
  for (;;) {
    if (cv_.wait_for(hold, std::chrono::seconds(1), [this] { return done_; })) return;
    const Clock::time_point now = Clock::now();
    std::string stuck;
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].inCall && now - slots_[i].since > perCall_)
        stuck += "  thread slot " + std::to_string(i) + " in " + slots_[i].what + "\n";
    if (stuck.empty() && now < deadline_) continue;
    fprintf(stderr, "WATCHDOG: the run hangs (%s)\n%s", now >= deadline_ ? "out of time" : "a call does not return",
            stuck.c_str());
    hold.unlock();
    PrintAllStacks();
    fflush(stderr);
    _exit(3);
  }
}

}  // namespace kpstress
