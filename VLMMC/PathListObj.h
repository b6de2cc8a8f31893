// A list of URL paths kept in a container element below the root: the
// entry points (DoorwaysObj, entry-points / entry-point) and the
// unprotected directories (UnprotectedDirObj, unprotected-dirs /
// unprotected-dir). init ensures one item element in the container, so an
// empty list is saved with one empty item until the list is applied.
#pragma once
#include <string>
#include <vector>

#include "XMLDocument.h"

class PathListObj {
public:
    std::vector<std::string> entries;

    // rootDoc: the container element.
    void init(const XMLNode& rootDoc);
    void apply();
    void removeEntry(const std::string& entry);
    void addEntry(const std::string& entry);

protected:
    PathListObj(const char* item, const char* prefix) : item_(item), prefix_(prefix) {}

private:
    const char* item_;
    const char* prefix_;
    XMLNode base_;
};
