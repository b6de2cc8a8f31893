// The folder every file-backed platform facility keeps its state under:
// $VL_ROOT, or /var/lib/vl when it is not set (tests set their own).
#pragma once
#include <string>

std::string StateRoot_path();
