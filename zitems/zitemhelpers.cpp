#include <zitems/zitemhelpers.h>
