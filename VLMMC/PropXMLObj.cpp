#include "PropXMLObj.h"

#include <cerrno>
#include <cstring>

#include "AtomicFile.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"
#include "XMLProcedures.h"

namespace {

XMLNode ensured(const XMLNode& root, const char* name) {
    EnsureChildElement(root, name);
    return ChildElement(root, name);
}

// Where a section's elements sit: the children named below a container
// ("" the root element), as its section object writes them.
struct SectionPart {
    const char* container;
    std::vector<const char*> children;
};

std::vector<SectionPart> partsOf(PropSection s) {
    switch (s) {
        case PropSection::Hostcard:
            return {{"", {"web-server-name", "web-server-port", "listen-ip", "listen-port", "host-name", "site-test"}}};
        case PropSection::Doorways: return {{"", {"entry-points"}}};
        case PropSection::Freefolders: return {{"", {"unprotected-dirs"}}};
        case PropSection::SMTPAlert:
            return {{"smtp-alert", {"enable", "server", "port", "subject", "from", "recipients"}}};
        case PropSection::NetAlert: return {{"net-alert", {"enable", "recipients"}}};
        case PropSection::Logging:
            return {{"syslog", {"enable"}},
                    {"statistics", {"collect-http"}},
                    {"", {"activity-flush-count", "log-request-headers", "log-response-headers"}}};
        case PropSection::W3CLogging:
            return {{"w3c-extended-log-file", {"enable", "log-file-directory", "truncate", "rollover-period", "fields"}}};
        case PropSection::Adv:
            return {{"", {"max-connections", "max-listen-queue", "keep-alive-timeout", "hide-server-identity",
                          "passive-mode", "process-javascript", "http-methods"}}};
        case PropSection::SSL:
            return {{"ssl", {"enable", "listen-ip", "listen-port", "encrypt-to-web-server", "web-server-port",
                             "prompt-passphrase", "cert-file", "cert-key-file", "ca-cert-file", "dh-file",
                             "random-file"}}};
        case PropSection::InputValidation:
            return {{"form-validation", {"enable", "release-on-submit", "action-required"}},
                    {"cookie-validation", {"enable", "strict"}},
                    {"form-cleanup", {"enable", "days", "hours", "minutes", "seconds"}},
                    {"cookie-cleanup", {"enable", "days", "hours", "minutes", "seconds"}},
                    {"", {"special-character-filters"}}};
        case PropSection::Farsteward:
            return {{"remote-admin", {"enable", "listen-ip", "listen-port", "password", "client-ips"}}};
    }
    return {};
}

// The container below root; "" is root itself. Made in target when missing.
XMLNode containerOf(const XMLNode& root, const char* name, bool make) {
    if (!*name) return root;
    if (make) EnsureChildElement(root, name);
    return ChildElement(root, name);
}

// Copies the section's elements of from over those of to.
void carrySection(PropSection s, const XMLNode& from, const XMLNode& to) {
    for (const SectionPart& part : partsOf(s)) {
        XMLNode source = containerOf(from, part.container, false);
        if (source.isNull()) continue;
        XMLNode target = containerOf(to, part.container, true);
        for (const char* child : part.children) {
            XMLNode element = ChildElement(source, child);
            if (element.isNull()) continue;
            XMLNode old = ChildElement(target, child);
            if (old.isNull())
                target.appendCopy(element);
            else
                old.replaceWithCopy(element);
        }
    }
}

}  // namespace

bool PropXMLObj::saveSections(const std::vector<PropSection>& sections) {
    std::string parseError;
    std::string written;
    int rc = AtomicFile_update(path_.c_str(), [&](std::string& content, bool exists) {
        XMLDocument now;
        if (!exists) {
            // Nothing to keep: the whole document goes.
            content = doc_->toText();
        } else {
            if (!now.loadText(content) || now.documentElement().isNull()) {
                parseError = now.parseError().text();
                return EINVAL;
            }
            try {
                for (PropSection s : sections) carrySection(s, doc_->documentElement(), now.documentElement());
            } catch (const RuntimeError&) {
                return EINVAL;
            }
            content = now.toText();
        }
        written = content;
        return 0;
    });
    if (rc != 0) {
        std::string why = parseError.empty() ? strerror(rc) : "The file no longer parses: " + parseError;
        ShowError("Error saving file " + path_, rc, "XMLDocument", why);
        return false;
    }
    auto loaded = std::make_unique<XMLDocument>();
    if (!loaded->loadText(written)) return false;
    return adopt(std::move(loaded));
}

bool PropXMLObj::SetXMLFile(const std::string& xmlFile) {
    path_ = xmlFile;
    auto loaded = std::make_unique<XMLDocument>();
    if (!loaded->load(xmlFile)) {
        MainModule_dialogs().messageBox("Properties file cannot be loaded. \r\n" + loaded->parseError().text(),
                                        VLMB_OK, "Error");
        return false;
    }
    return adopt(std::move(loaded));
}

bool PropXMLObj::adopt(std::unique_ptr<XMLDocument> loaded) {
    retired_.push_back(std::move(doc_));
    doc_ = std::move(loaded);
    try {
        root_ = doc_->documentElement();
        hostcard_.init(root_);
        doorways_.init(ensured(root_, "entry-points"));
        freefolders_.init(ensured(root_, "unprotected-dirs"));
        smtpAlert_.init(ensured(root_, "smtp-alert"));
        netAlert_.init(ensured(root_, "net-alert"));
        logging_.init(root_);
        w3cLogging_.init(ensured(root_, "w3c-extended-log-file"));
        adv_.init(root_);
        ssl_.init(ensured(root_, "ssl"));
        inputValidation_.init(root_);
        farsteward_.init(ensured(root_, "remote-admin"));
    } catch (const RuntimeError& e) {
        MainModule_dialogs().messageBox(RuntimeError_boxText("SetXMLFile", e), VLMB_ICONSTOP,
                                        "Properties object runtime error");
        return false;
    }
    retired_.clear();
    return true;
}

bool PropXMLObj::save() {
    int rc = doc_->save(path_);
    if (rc == 0) return true;
    ShowError("Error saving file " + path_, rc, "XMLDocument", strerror(rc));
    return false;
}

void PropXMLObj::ShowError(const std::string& text, long number, const std::string& source,
                           const std::string& description) {
    std::string msg = text + "\rError # " + std::to_string(number) + " was generated by " + source + "\r" + description;
    MainModule_dialogs().messageBox(msg, VLMB_OK, "Error");
}
