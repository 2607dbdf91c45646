// Helpers over the host's items.
#pragma once

#include <platform/atl/atlcomptr.h>
#include <platform/zhost/zitems.h>

class CZItemHelpers {
 public:
  // Which item's property a conflict (same name and namespace on both items) keeps.  Any
  // other value leaves conflicting properties out.
  enum MergeMode : int {
    MergeSecondWins = 0,
    MergeFirstWins = 1,
    // The first item's, only when both hold the same type and value.
    MergeFirstWhenEqual = 2
  };

  // A new item with the properties of both: the first item's in their order, then those only
  // the second has, by name and namespace in ordinal order; the id and the second text
  // follow the same rule, an empty text giving way to the other.  Both NULL: NULL; exactly
  // one NULL: 1010.
  static CComPtr<IZItem> MergeItems(IZItem* pFirst, IZItem* pSecond, MergeMode mode);
};
