#include "AdvObj.h"

#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {

const SettingFields<AdvObj> kFields{0,
                                    {{VLS_MAX_CONNECTIONS, &AdvObj::MaxConnections},
                                     {VLS_MAX_LISTEN_QUEUE, &AdvObj::MaxListenQueue},
                                     {VLS_KEEP_ALIVE_TIMEOUT, &AdvObj::KeepAliveTimeOut},
                                     {VLS_HIDE_SERVER_IDENTITY, &AdvObj::HideServerId},
                                     {VLS_PASSIVE_MODE, &AdvObj::PassiveMode},
                                     {VLS_PROCESS_JAVASCRIPT, &AdvObj::ProcessJavascript}}};

}  // namespace

const SettingFields<AdvObj>& AdvObj::settings() { return kFields; }

void AdvObj::init(const XMLNode& r) {
    AdvObj next;
    kFields.read(next, r);
    // The methods are a list: by hand.
    next.HTTPMethods = ReadList(r, "http-methods", "http-method");
    next.base_ = r;
    *this = next;
}

void AdvObj::apply() {
    kFields.write(*this, base_);
    WriteList(base_, "http-methods", "http-method", HTTPMethods);
}

void AdvObj::removeHTTPMethod(const std::string& entry) { List_remove(HTTPMethods, entry); }
void AdvObj::addHTTPMethod(const std::string& entry) { List_add(HTTPMethods, entry, "HTTP Method "); }
