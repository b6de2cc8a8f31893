#include "AdvObj.h"

#include "Conversions.h"
#include "XMLProcedures.h"

void AdvObj::init(const XMLNode& r) {
    AdvObj next;
    next.MaxConnections = VarToInteger(GetNodeText(r, "max-connections"));
    next.MaxListenQueue = VarToLong(GetNodeText(r, "max-listen-queue"));
    next.KeepAliveTimeOut = VarToInteger(GetNodeText(r, "keep-alive-timeout"));
    next.HideServerId = ReadFlag(r, "hide-server-identity", "hide-server-identity");
    next.PassiveMode = ReadFlag(r, "passive-mode", "passive-mode");
    next.ProcessJavascript = ReadFlag(r, "process-javascript", "process-javascript");
    next.HTTPMethods = ReadList(r, "http-methods", "http-method");
    next.base_ = r;
    *this = next;
}

void AdvObj::apply() {
    SetNodeText(base_, "max-connections", std::to_string(MaxConnections));
    SetNodeText(base_, "max-listen-queue", std::to_string(MaxListenQueue));
    SetNodeText(base_, "keep-alive-timeout", std::to_string(KeepAliveTimeOut));
    SetNodeText(base_, "hide-server-identity", BooleanText(HideServerId));
    SetNodeText(base_, "passive-mode", BooleanText(PassiveMode));
    SetNodeText(base_, "process-javascript", BooleanText(ProcessJavascript));
    WriteList(base_, "http-methods", "http-method", HTTPMethods);
}

void AdvObj::removeHTTPMethod(const std::string& entry) { List_remove(HTTPMethods, entry); }
void AdvObj::addHTTPMethod(const std::string& entry) { List_add(HTTPMethods, entry, "HTTP Method "); }
