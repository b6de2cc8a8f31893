/*
 * Binds the six host settings to their elements through kFields: init reads a fresh object, and
 * apply writes the values back to the element that init last took.
 */
#include "HostcardObj.h"

#include "SettingFields.h"

namespace {

// The ports are held as typed: checking them is the page's business.
const SettingFields<HostcardObj> kFields{0,
                                         {{VLS_WEB_SERVER_NAME, &HostcardObj::WebserverName},
                                          {VLS_WEB_SERVER_PORT, &HostcardObj::WebServerPort},
                                          {VLS_LISTEN_IP, &HostcardObj::ListenIP},
                                          {VLS_LISTEN_PORT, &HostcardObj::ListenPort},
                                          {VLS_HOST_NAME, &HostcardObj::InetHostname},
                                          {VLS_SITE_TEST, &HostcardObj::SiteTest}}};

}  // namespace

const SettingFields<HostcardObj>& HostcardObj::settings() { return kFields; }

// Reading into a copy leaves this object and its base_ as they were when the read throws.
void HostcardObj::init(const XMLNode& rootDoc) {
    HostcardObj next;
    next.base_ = rootDoc;
    kFields.read(next, rootDoc);
    *this = next;
}

void HostcardObj::apply() { kFields.write(*this, base_); }
