#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <platform/com/objbase.h>

namespace mtphost {
namespace {

std::mutex g_lock;
std::condition_variable g_idle;
std::function<void()> g_handler;
bool g_called = false;    // the handler in place has been called once
bool g_handling = false;  // and is running now

[[noreturn]] void Quit() {
  static const char text[] = "\nmtphost: interrupted\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  _exit(1);
}

void Run(sigset_t set) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the handler may call the transfer
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (!g_handler || g_called) Quit();
      g_called = g_handling = true;
      handler = g_handler;
    }
    handler();
    std::lock_guard<std::mutex> hold(g_lock);
    g_handling = false;
    g_idle.notify_all();
  }
}

}  // namespace

void StartInterruptThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Run, set).detach();
}

OnInterrupt::OnInterrupt(std::function<void()> handler) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_handler = std::move(handler);
  g_called = false;
}

OnInterrupt::~OnInterrupt() {
  // What the handler uses goes away with the caller: wait until it has returned.
  std::unique_lock<std::mutex> hold(g_lock);
  g_idle.wait(hold, [] { return !g_handling; });
  g_handler = nullptr;
}

}  // namespace mtphost
