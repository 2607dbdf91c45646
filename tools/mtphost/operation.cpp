#include "operation.h"

#include <cstdio>

#include "hostutil.h"
#include "interrupt.h"
#include "phoneitems.h"

namespace mtphost {

Outcome RunOperation(const Transfer& transfer, LONG op, const std::string& what, const std::function<HRESULT()>& start,
                     const std::function<void(const HostEvent&, Progress&)>& onItem) {
  // Events still on their way from earlier calls (a listing that found the objects) are
  // delivered first, so that the listener hears this operation's alone.
  if (transfer.control) {
    VARIANT_BOOL flushed = VARIANT_FALSE;
    transfer.control->FlushEvents(_variant_t(LONG{2000}), &flushed);
  }
  EventQueue queue;
  Listener listener(transfer.object, queue);
  Outcome outcome;
  Progress progress(stdout, op != kOpDelete);
  IZTransferPtr target = transfer.transfer;
  OnInterrupt abort([&queue, target] {
    queue.Interrupt();
    target->Abort(Missing());
  });
  Check(start(), what);
  for (;;) {
    std::optional<HostEvent> e = queue.Next();
    if (!e) {
      progress.Line("aborting (Ctrl-C again quits at once)");
      continue;
    }
    if (e->deviceEvent == 2 || e->deviceEvent == 3) {
      progress.Line(e->deviceEvent == 2 ? "the phone went away" : "the phone was reset");
      continue;
    }
    switch (e->type) {
      case kEventProgress:
        progress.Update(e->done, e->total, e->doneItemCount, e->totalItemCount,
                        e->item ? U8(ItemName(kp::zhost::Properties(e->item))) : std::string());
        break;
      case kEventItemSent:
      case kEventItemReceived:
      case kEventItemDeleted:
        // A send also deletes the playlists it replaces; anything else belongs to other calls.
        if (e->method != op && !(op == kOpSend && e->method == kOpDelete)) break;
        if (e->status == kItemFailed)
          ++outcome.itemsFailed;
        else if (e->status == kItemOnDevice)
          ++outcome.itemsOnDevice;
        else
          ++outcome.itemsDone;
        onItem(*e, progress);
        break;
      default:
        break;
    }
    if (e->method != op) continue;
    if (e->type == kEventCompleted) {
      outcome.completed = true;
      break;
    }
    if (e->type == kEventAborted) {
      outcome.aborted = true;
      break;
    }
    if (e->type == kEventError) {
      outcome.error = ErrorDocumentText(e->errorXml);
      if (outcome.error.empty()) outcome.error = U8(e->errorXml);
      break;
    }
  }
  progress.Finish();
  return outcome;
}

int Report(const Outcome& outcome, const std::string& doneWord) {
  std::string line = doneWord + " " + std::to_string(outcome.itemsDone);
  if (outcome.itemsOnDevice) line += ", already on the phone " + std::to_string(outcome.itemsOnDevice);
  line += ", failed " + std::to_string(outcome.itemsFailed);
  if (outcome.aborted) {
    std::printf("%s; aborted\n", line.c_str());
    return kExitFailed;
  }
  if (!outcome.completed) {
    std::printf("%s\n", line.c_str());
    std::fprintf(stderr, "mtphost: %s\n", outcome.error.c_str());
    return kExitFailed;
  }
  std::printf("%s\n", line.c_str());
  return outcome.itemsFailed ? kExitFailed : kExitOk;
}

}  // namespace mtphost
