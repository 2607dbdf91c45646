// Runs a program in a child process and kills it with SIGKILL at a chosen point of its work.
//
// A point is a system call of the child's main thread, counted from its start (or from the
// work marker, a getppid() the helper programs make when their work begins): the child is
// traced and killed as it enters that call, so the call never happens.  A tearing kill waits
// from the point for the next write (write, pwrite64), cuts it to a part of its bytes, lets
// it through and kills then: what a kill during a long write leaves behind.  Counted points make a seed give the
// same kills on every run of one build.  Where tracing is refused, a point is a time in
// microseconds after the start instead.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kpcrash {

struct ChildRun {
  bool killed = false;   // by us, at the point
  bool torn = false;     // the kill came after a write cut short
  int exitCode = -1;     // when it ended by itself; -1 for a signal
  uint64_t points = 0;   // the points it passed (its length, for a run to its end)
  std::string output;    // its standard output and error
};

class KillPoints {
 public:
  // output: a file for the child's standard output and error; marked: the program makes the
  // work marker, and points count from there.
  KillPoints(std::string output, bool marked) : output_(std::move(output)), marked_(marked) {}

  // Whether points are system calls (else microseconds).
  bool Counted() const { return traced_; }

  // Runs the program to its end; points holds its length.
  ChildRun Run(const std::vector<std::string>& argv) { return Start(argv, 0, 0); }

  // Runs it and kills it at point `at` (from 1); tear != 0 kills at the first write from
  // there, cut to a part of its length chosen by tear.  A child that ends first is not killed.
  ChildRun Kill(const std::vector<std::string>& argv, uint64_t at, uint32_t tear) { return Start(argv, at, tear); }

 private:
  ChildRun Start(const std::vector<std::string>& argv, uint64_t at, uint32_t tear) {
    // Prepared before fork: the child of a threaded process may only make plain system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    // The leak check of a sanitised child stops the world through ptrace, which a traced
    // process cannot do; its leaks are the concern of its own tests.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (auto it = envText.begin(); it != envText.end(); ++it) {
      if (it->rfind("ASAN_OPTIONS=", 0) == 0) {
        asan = *it + ":detect_leaks=0";
        envText.erase(it);
        break;
      }
    }
    envText.push_back(asan);
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    ChildRun run;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    if (out >= 0) close(out);
    if (pid < 0) return run;
    int status = 0;
    // Untraced (tracing refused), the child is merely stopped: asked for explicitly.
    while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    traced_ = WIFSTOPPED(status) &&
              ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC)) == 0;
    if (traced_) Trace(pid, at, tear, run, status);
    else Time(pid, at, started, run, status);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    std::ifstream in(output_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
  }

  static void Wait(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  static void KillAndReap(pid_t pid, int& status) {
    kill(pid, SIGKILL);
    do Wait(pid, status);
    while (!WIFEXITED(status) && !WIFSIGNALED(status));
  }

  void Trace(pid_t pid, uint64_t at, uint32_t tear, ChildRun& run, int& status) {
    bool inCall = false;
    bool working = !marked_;  // past the work marker
    int deliver = 0;
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver))) != 0) {
        KillAndReap(pid, status);
        return;
      }
      deliver = 0;
      Wait(pid, status);
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (!WIFSTOPPED(status)) continue;
      const int sig = WSTOPSIG(status);
      if (sig != (SIGTRAP | 0x80)) {
        if (sig != SIGTRAP && sig != SIGSTOP) deliver = sig;  // the exec event and stops are ours
        continue;
      }
      inCall = !inCall;
      if (!inCall) continue;
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      if (!working) {
        working = regs.orig_rax == SYS_getppid;
        continue;
      }
      ++run.points;
      if (at == 0 || run.points < at) continue;
      const bool write = (regs.orig_rax == SYS_write || regs.orig_rax == SYS_pwrite64) && regs.rdx > 1;
      if (tear && !write) continue;  // a tearing kill waits for the next write
      if (tear) {
        regs.rdx = 1 + tear % (regs.rdx - 1);
        ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
        ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        Wait(pid, status);
        run.torn = WIFSTOPPED(status);
      }
      run.killed = true;
      KillAndReap(pid, status);
      return;
    }
  }

  static void Time(pid_t pid, uint64_t at, std::chrono::steady_clock::time_point started, ChildRun& run,
                   int& status) {
    kill(pid, SIGCONT);
    if (at) {
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        run.killed = true;
        KillAndReap(pid, status);
        return;
      }
    } else {
      Wait(pid, status);
    }
    run.points = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  }

  std::string output_;
  bool marked_;
  bool traced_ = false;
};

// The seed of a test's kills: KP_CRASH_SEED when set, else the test's own.
inline uint32_t Seed(uint32_t fallback) {
  const char* text = std::getenv("KP_CRASH_SEED");
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

}  // namespace kpcrash
