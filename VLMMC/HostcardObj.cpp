#include "HostcardObj.h"

#include "Conversions.h"
#include "XMLProcedures.h"

void HostcardObj::init(const XMLNode& rootDoc) {
    HostcardObj next;
    next.base_ = rootDoc;
    next.WebserverName = GetNodeText(rootDoc, "web-server-name");
    next.WebServerPort = GetNodeText(rootDoc, "web-server-port");
    next.ListenIP = GetNodeText(rootDoc, "listen-ip");
    next.ListenPort = GetNodeText(rootDoc, "listen-port");
    next.InetHostname = GetNodeText(rootDoc, "host-name");
    next.SiteTest = ReadFlag(rootDoc, "site-test", "site-test");
    *this = next;
}

void HostcardObj::apply() {
    SetNodeText(base_, "web-server-name", WebserverName);
    SetNodeText(base_, "web-server-port", WebServerPort);
    SetNodeText(base_, "listen-ip", ListenIP);
    SetNodeText(base_, "listen-port", ListenPort);
    SetNodeText(base_, "host-name", InetHostname);
    SetNodeText(base_, "site-test", BooleanText(SiteTest));
}
