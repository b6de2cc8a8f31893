#include "FarstewardObj.h"

#include "Conversions.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"
#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {

// init reads them in this order and keeps those read before a failure.
const SettingFields<FarstewardObj> kFields{1,
                                           {{VLS_REMOTE_ADMIN_LISTEN_PORT, &FarstewardObj::ListenPort},
                                            {VLS_REMOTE_ADMIN_LISTEN_IP, &FarstewardObj::ListenIP},
                                            {VLS_REMOTE_ADMIN_ENABLE, &FarstewardObj::Enable},
                                            {VLS_REMOTE_ADMIN_PASSWORD, &FarstewardObj::password}}};

}  // namespace

const SettingFields<FarstewardObj>& FarstewardObj::settings() { return kFields; }

void FarstewardObj::init(const XMLNode& base) {
    try {
        base_ = base;
        entries.clear();
        // The client addresses are a list: by hand.
        entries = ReadList(base, "client-ips", "client-ip");
        kFields.read(*this, base);
    } catch (const RuntimeError& e) {
        MainModule_dialogs().messageBox(RuntimeError_boxText("FarstewardObj init method", e), VLMB_ICONSTOP,
                                        "Remote Admin Obj runtime error");
    }
}

void FarstewardObj::apply() {
    kFields.write(*this, base_);
    WriteList(base_, "client-ips", "client-ip", entries);
}

void FarstewardObj::removeEntry(const std::string& entry) { List_remove(entries, entry); }
void FarstewardObj::addEntry(const std::string& entry) { List_add(entries, entry, "IP Address "); }
