// mtphost watch: the enumerators' device events until Ctrl-C.
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "events.h"
#include "hostutil.h"
#include "interrupt.h"
#include "session.h"

namespace mtphost {

int WatchCommand(const CommonOptions& common) {
  Session session;
  EventQueue queue;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const IUnknownPtr& e : session.Enumerators()) listeners.push_back(std::make_unique<Listener>(e, queue));
  OnInterrupt stop([&queue] { queue.Interrupt(); });
  for (const Transfer& t : session.Transfers(common.device))
    std::printf("present  %s  %s\n", U8(t.pnpId).c_str(), U8(t.name).c_str());
  std::printf("watching for phones (Ctrl-C ends)\n");
  std::fflush(stdout);
  for (;;) {
    std::optional<HostEvent> e = queue.Next();
    if (!e) break;
    if (!common.device.empty() && U8(e->pnpId) != common.device) continue;
    const char* what = e->deviceEvent == 1 ? "arrived" : e->deviceEvent == 2 ? "removed" : e->deviceEvent == 3 ? "reset" : nullptr;
    if (!what) continue;
    std::printf("%-8s %s\n", what, U8(e->pnpId).c_str());
    std::fflush(stdout);
  }
  return kExitOk;
}

}  // namespace mtphost
