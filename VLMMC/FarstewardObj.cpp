#include "FarstewardObj.h"

#include "Conversions.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"
#include "XMLProcedures.h"

void FarstewardObj::init(const XMLNode& base) {
    try {
        base_ = base;
        entries.clear();
        entries = ReadList(base, "client-ips", "client-ip");
        ListenPort = GetNodeText(base, "listen-port");
        ListenIP = GetNodeText(base, "listen-ip");
        Enable = ReadFlag(base, "enable", "remote-admin/enable");
        password = GetNodeText(base, "password");
    } catch (const RuntimeError& e) {
        MainModule_dialogs().messageBox(RuntimeError_boxText("FarstewardObj init method", e), VLMB_ICONSTOP,
                                        "Remote Admin Obj runtime error");
    }
}

void FarstewardObj::apply() {
    SetNodeText(base_, "listen-port", ListenPort);
    SetNodeText(base_, "enable", BooleanText(Enable));
    SetNodeText(base_, "password", password);
    SetNodeText(base_, "listen-ip", ListenIP);
    WriteList(base_, "client-ips", "client-ip", entries);
}

void FarstewardObj::removeEntry(const std::string& entry) { List_remove(entries, entry); }
void FarstewardObj::addEntry(const std::string& entry) { List_add(entries, entry, "IP Address "); }
