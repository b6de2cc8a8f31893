#include "VLProcess.h"

CVApp* vl_app = nullptr;
VLProperties* vl_properties = nullptr;
std::atomic<unsigned short> activity_log_level{0};
std::atomic<int> console_mode{0};
