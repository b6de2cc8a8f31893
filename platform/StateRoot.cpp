/*
 * Resolves the state folder; an empty VL_ROOT counts as unset.
 */
#include "StateRoot.h"

#include <cstdlib>

std::string StateRoot_path() {
    const char* root = getenv("VL_ROOT");
    return (root && *root) ? std::string(root) : std::string("/var/lib/vl");
}
