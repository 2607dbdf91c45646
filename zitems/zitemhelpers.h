// Helpers over the host's items.
#pragma once

#include <platform/zhost/zitems.h>

class CZItemHelpers {
 public:
  // Which item wins when both hold a property.
  enum MergeMode { MergeSecondWins = 0, MergeFirstWins = 1, MergeFirstWhenEqual = 2 };
};
