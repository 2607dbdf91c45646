// Ctrl-C (SIGINT, and SIGTERM alike) is taken by a thread of its own, never in a signal
// handler: the program blocks both signals before it starts any thread, and that thread
// waits for them and calls what the running command put in place.  Without a handler, or on
// a second signal for the same handler, the program ends at once (exit 1).
#pragma once

#include <functional>

namespace mtphost {

// Call first in main, before any other thread exists.
void StartInterruptThread();

// Puts a handler in place for the lifetime of the object.
class OnInterrupt {
 public:
  explicit OnInterrupt(std::function<void()> handler);
  ~OnInterrupt();
  OnInterrupt(const OnInterrupt&) = delete;
  OnInterrupt& operator=(const OnInterrupt&) = delete;
};

}  // namespace mtphost
