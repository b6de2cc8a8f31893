// The unprotected directories: unprotected-dir items of the
// unprotected-dirs element.
#pragma once
#include "PathListObj.h"

struct UnprotectedDirObj : PathListObj {
    UnprotectedDirObj() : PathListObj("unprotected-dir", "Unprotected Directory ") {}
};
