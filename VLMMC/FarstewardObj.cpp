#include "FarstewardObj.h"

#include "Conversions.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"
#include "SettingFields.h"
#include "XMLProcedures.h"

void FarstewardObj::init(const XMLNode& base) {
    try {
        base_ = base;
        entries.clear();
        // The client addresses are a list: by hand.
        entries = ReadList(base, "client-ips", "client-ip");
        // The listener before the flag, which alone can fail: what was
        // read before a failure stays.
        for (VLSettingId id : {VLS_REMOTE_ADMIN_LISTEN_PORT, VLS_REMOTE_ADMIN_LISTEN_IP, VLS_REMOTE_ADMIN_ENABLE,
                               VLS_REMOTE_ADMIN_PASSWORD})
            settings().read(*this, base, id);
    } catch (const RuntimeError& e) {
        MainModule_dialogs().messageBox(RuntimeError_boxText("FarstewardObj init method", e), VLMB_ICONSTOP,
                                        "Remote Admin Obj runtime error");
    }
}

void FarstewardObj::apply() {
    settings().write(*this, base_);
    WriteList(base_, "client-ips", "client-ip", entries);
}

void FarstewardObj::removeEntry(const std::string& entry) { List_remove(entries, entry); }
void FarstewardObj::addEntry(const std::string& entry) { List_add(entries, entry, "IP Address "); }
