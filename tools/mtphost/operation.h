// One asynchronous operation of a transfer object, from its start to its last event: the
// host listens on the object's connection point, starts the operation with the asynchronous
// flag and follows its progress and per-item status events until the operation's end
// (completed, error or aborted).  Ctrl-C calls Abort and waits for the aborted event.
#pragma once

#include <functional>
#include <string>

#include "events.h"
#include "progress.h"
#include "session.h"

namespace mtphost {

struct Outcome {
  bool completed = false;
  bool aborted = false;
  std::string error;  // the error event's text
  int itemsDone = 0, itemsFailed = 0, itemsOnDevice = 0;
};

// start: calls the operation's entry with the asynchronous flag.  onItem: each status event
// about an item of this operation (event types 5, 6 and 7; for a send also the deletions of
// the playlists it replaces); the outcome counts the item by its status.
Outcome RunOperation(const Transfer& transfer, LONG op, const std::string& what, const std::function<HRESULT()>& start,
                     const std::function<void(const HostEvent&, Progress&)>& onItem);

// The exit code and the closing line of an outcome ("sent 3, failed 1").
int Report(const Outcome& outcome, const std::string& doneWord);

}  // namespace mtphost
