// Runs a program in a child process and kills it with SIGKILL at a chosen point of its work.
//
// A point is a system call of the child's main thread (or of any of its threads), counted
// from its start or from the work marker, a getppid() the helper programs make when their
// work begins.  The child is traced and killed as it enters that call, so the call never
// happens.  A tearing kill waits from the point for the next write (write, pwrite64), cuts it
// to a part of its bytes, lets it through and kills then: what a kill during a long write
// leaves behind.  Counted points make a seed give nearly the same kills on every run of one
// build (the calls of threads interleave as they will).  Where tracing is refused, a point is
// a time in microseconds after the start instead.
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
#include <map>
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
  // work marker, and points count from there; threads: the calls of every thread count (for
  // a program whose work runs on threads of its own), else those of the main thread.
  KillPoints(std::string output, bool marked, bool threads = false)
      : output_(std::move(output)), marked_(marked), threads_(threads) {}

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

  // Kills the child and reaps it with every thread of it that is traced.
  void KillAndReap(pid_t pid, int& status) {
    kill(pid, SIGKILL);
    for (;;) {
      int st = 0;
      const pid_t tid = waitpid(threads_ ? -1 : pid, &st, __WALL);
      if (tid < 0 && errno == EINTR) continue;
      if (tid < 0 || (tid == pid && (WIFEXITED(st) || WIFSIGNALED(st)))) {
        status = st;
        return;
      }
    }
  }

  void Trace(pid_t pid, uint64_t at, uint32_t tear, ChildRun& run, int& status) {
    if (threads_) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC |
                                     PTRACE_O_TRACECLONE));
    }
    std::map<pid_t, bool> inCall;  // per thread: between the entry and the exit of a call
    bool working = !marked_;       // past the work marker
    pid_t resume = pid;
    int deliver = 0;
    for (;;) {
      if (resume > 0)
        ptrace(PTRACE_SYSCALL, resume, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
      deliver = 0;
      int st = 0;
      const pid_t tid = waitpid(threads_ ? -1 : pid, &st, __WALL);
      if (tid < 0) {
        if (errno == EINTR) continue;
        return;
      }
      resume = tid;
      if (WIFEXITED(st) || WIFSIGNALED(st)) {
        if (tid == pid) {
          status = st;
          return;
        }
        inCall.erase(tid);
        resume = 0;
        continue;
      }
      if (!WIFSTOPPED(st)) continue;
      const int sig = WSTOPSIG(st);
      if (sig != (SIGTRAP | 0x80)) {
        // Events (exec, clone) and the first stop of a new thread are the tracer's own.
        if (sig != SIGTRAP && sig != SIGSTOP) deliver = sig;
        continue;
      }
      bool& call = inCall[tid];
      call = !call;
      if (!call) continue;
      user_regs_struct regs{};
      ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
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
        ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
        ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr);
        while (waitpid(tid, &st, __WALL) < 0 && errno == EINTR) {
        }
        run.torn = WIFSTOPPED(st);
      }
      run.killed = true;
      KillAndReap(pid, status);
      return;
    }
  }

  void Time(pid_t pid, uint64_t at, std::chrono::steady_clock::time_point started, ChildRun& run, int& status) {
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
  bool threads_;
  bool traced_ = false;
};

// The seed of a test's kills: KP_CRASH_SEED when set, else the test's own.
inline uint32_t Seed(uint32_t fallback) {
  const char* text = std::getenv("KP_CRASH_SEED");
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

}  // namespace kpcrash
