// Everything of the ATL stand-in in one include.
#pragma once

#include <platform/atl/atldef.h>
#include <platform/atl/atlcore.h>
#include <platform/atl/atlcomptr.h>
#include <platform/atl/atlcomobj.h>
#include <platform/atl/atlfactory.h>
#include <platform/atl/atlmodule.h>
#include <platform/atl/atlregistrar.h>
#include <platform/atl/atlenum.h>
#include <platform/atl/atlcp.h>
#include <platform/atl/atlbstr.h>
#include <platform/atl/atlvariant.h>
#include <platform/atl/atlsafearray.h>
#include <platform/atl/atlerror.h>
