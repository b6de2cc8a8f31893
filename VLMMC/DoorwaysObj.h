// The entry points: entry-point items of the entry-points element.
#pragma once
#include "PathListObj.h"

struct DoorwaysObj : PathListObj {
    DoorwaysObj() : PathListObj("entry-point", "Entry point ") {}
};
