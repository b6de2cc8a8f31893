#include "PropXMLObj.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"
#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {

XMLNode ensured(const XMLNode& root, const char* name) {
    EnsureChildElement(root, name);
    return ChildElement(root, name);
}

// Where a section's element sits: a child of a container ("" the root
// element).
struct SectionPart {
    std::string container;
    std::string child;
};
using SectionParts = std::vector<SectionPart>;

// The section's scalar settings, as its object writes them.
template <class Obj>
SectionParts scalarParts() {
    SectionParts out;
    for (const SettingField<Obj>& f : Obj::settings().fields) {
        std::string_view path = f.row->path;
        size_t slash = path.rfind('/');
        if (slash == std::string_view::npos)
            out.push_back({"", std::string(path)});
        else
            out.push_back({std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))});
    }
    return out;
}

SectionParts operator+(SectionParts a, const SectionParts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lists and the elements the sections write by hand come after their
// scalar settings.
SectionParts partsOf(PropSection s) {
    switch (s) {
        case PropSection::Hostcard: return scalarParts<HostcardObj>();
        case PropSection::Doorways: return {{"", "entry-points"}};
        case PropSection::Freefolders: return {{"", "unprotected-dirs"}};
        case PropSection::SMTPAlert: return scalarParts<SMTPAlertObj>() + SectionParts{{"smtp-alert", "recipients"}};
        case PropSection::NetAlert: return scalarParts<NetAlertObj>() + SectionParts{{"net-alert", "recipients"}};
        case PropSection::Logging:
            return scalarParts<LoggingObj>() +
                   SectionParts{{"", "log-request-headers"}, {"", "log-response-headers"}};
        case PropSection::W3CLogging:
            return scalarParts<W3CLoggingObj>() + SectionParts{{"w3c-extended-log-file", "log-file-directory"},
                                                               {"w3c-extended-log-file", "rollover-period"},
                                                               {"w3c-extended-log-file", "fields"}};
        case PropSection::Adv: return scalarParts<AdvObj>() + SectionParts{{"", "http-methods"}};
        case PropSection::SSL: return scalarParts<SSLObj>();
        case PropSection::InputValidation:
            return scalarParts<InputValidationObj>() + SectionParts{{"", "special-character-filters"}};
        case PropSection::Farsteward: return scalarParts<FarstewardObj>() + SectionParts{{"remote-admin", "client-ips"}};
    }
    return {};
}

// The container below root; "" is root itself. Made in target when missing.
XMLNode containerOf(const XMLNode& root, const std::string& name, bool make) {
    if (name.empty()) return root;
    if (make) EnsureChildElement(root, name);
    return ChildElement(root, name);
}

// Whether two elements hold the same: name, attributes, and child elements
// alike in order, or the same text where there are none. Both missing is
// the same.
bool sameElement(const XMLNode& a, const XMLNode& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    if (a.name() != b.name() || a.attributes() != b.attributes()) return false;
    std::vector<XMLNode> ca = a.childElements(), cb = b.childElements();
    if (ca.size() != cb.size()) return false;
    if (ca.empty()) return a.text() == b.text();
    for (size_t i = 0; i < ca.size(); ++i)
        if (!sameElement(ca[i], cb[i])) return false;
    return true;
}

XMLNode partChild(const XMLNode& root, const std::string& container, const std::string& child) {
    if (root.isNull()) return {};
    XMLNode c = containerOf(root, container, false);
    return c.isNull() ? XMLNode() : ChildElement(c, child);
}

// A setting of a section that the document changed since it read the file.
struct Change {
    std::string container;
    std::string child;
    XMLNode mine;
    // The file changed it too, to another value.
    bool clash;
    std::string name() const { return container.empty() ? child : container + "/" + child; }
};

// What a save of sections writes: the settings that mine changed from
// base, each a clash when theirs changed it from base too, and not to
// mine's value; and the settings nobody changed that the file (raw) spells
// otherwise than mine, so the sections are written in their own form.
// base and theirs hold what the sections read (canonical). Without a base
// every setting counts as changed.
std::vector<Change> changesOf(const std::vector<PropSection>& sections, const XMLNode& mine, const XMLNode& base,
                              const XMLNode& theirs, const XMLNode& raw) {
    std::vector<Change> out;
    for (PropSection s : sections)
        for (const SectionPart& part : partsOf(s)) {
            XMLNode m = partChild(mine, part.container, part.child);
            if (m.isNull()) continue;
            if (base.isNull()) {
                out.push_back({part.container, part.child, m, false});
                continue;
            }
            XMLNode b = partChild(base, part.container, part.child);
            XMLNode t = partChild(theirs, part.container, part.child);
            if (sameElement(m, b)) {
                if (sameElement(t, b) && !sameElement(partChild(raw, part.container, part.child), m))
                    out.push_back({part.container, part.child, m, false});
                continue;
            }
            out.push_back({part.container, part.child, m, !sameElement(t, b) && !sameElement(t, m)});
        }
    return out;
}

std::vector<std::string> clashNames(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const Change& c : changes)
        if (c.clash) out.push_back(c.name());
    return out;
}

// Copies a changed setting over the target document's own.
void carry(const Change& c, const XMLNode& to) {
    XMLNode target = containerOf(to, c.container, true);
    XMLNode old = ChildElement(target, c.child);
    if (old.isNull())
        target.appendCopy(c.mine);
    else
        old.replaceWithCopy(c.mine);
}

// The whole file; false when it cannot be read.
bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return !in.bad();
}

}  // namespace

std::unique_ptr<XMLDocument> PropXMLObj::canonical(const std::string& text) {
    PropXMLObj p;
    if (!p.doc_->loadText(text) || p.doc_->documentElement().isNull()) return nullptr;
    try {
        p.initSections();
        p.applySections();
    } catch (const RuntimeError&) {
        if (!p.doc_->loadText(text)) return nullptr;
    }
    return std::move(p.doc_);
}

bool PropXMLObj::saveSections(const std::vector<PropSection>& sections, const ClashQuestion& ask) {
    const std::unique_ptr<XMLDocument> base = baseText_.empty() ? nullptr : canonical(baseText_);
    const XMLNode baseRoot = base ? base->documentElement() : XMLNode();
    const XMLNode mine = doc_->documentElement();
    ClashChoice choice = ClashChoice::Overwrite;
    std::vector<std::string> asked;
    std::string parseError;
    std::string written;
    int rc = 0;
    // The question waits outside the writers' lock; should another save
    // bring other clashes before the lock is held, the person is asked again.
    for (int round = 0; round < 3; ++round) {
        std::string now;
        if (ask && base && readText(path_, now)) {
            if (auto theirs = canonical(now)) {
                const XMLNode root = theirs->documentElement();
                std::vector<std::string> clashes = clashNames(changesOf(sections, mine, baseRoot, root, root));
                if (!clashes.empty() && clashes != asked) {
                    choice = ask(clashes);
                    if (choice == ClashChoice::Cancel) return false;
                    asked = clashes;
                }
            }
        }
        rc = AtomicFile_update(path_.c_str(), [&](std::string& content, bool exists) {
            if (!exists) {
                // Nothing to keep: the whole document goes.
                content = doc_->toText();
                written = content;
                return 0;
            }
            XMLDocument target;
            if (!target.loadText(content) || target.documentElement().isNull()) {
                parseError = target.parseError().text();
                return EINVAL;
            }
            std::unique_ptr<XMLDocument> theirs = canonical(content);
            const XMLNode theirsRoot = theirs ? theirs->documentElement() : target.documentElement();
            std::vector<Change> changes = changesOf(sections, mine, baseRoot, theirsRoot, target.documentElement());
            if (ask) {
                std::vector<std::string> clashes = clashNames(changes);
                if (!clashes.empty() && clashes != asked) return EAGAIN;
            }
            try {
                for (const Change& c : changes)
                    if (!(c.clash && choice == ClashChoice::KeepFile)) carry(c, target.documentElement());
            } catch (const RuntimeError&) {
                return EINVAL;
            }
            content = target.toText();
            written = content;
            return 0;
        });
        if (rc != EAGAIN) break;
    }
    if (rc != 0) {
        std::string why = parseError.empty() ? strerror(rc) : "The file no longer parses: " + parseError;
        ShowError("Error saving file " + path_, rc, "XMLDocument", why);
        return false;
    }
    auto loaded = std::make_unique<XMLDocument>();
    if (!loaded->loadText(written)) return false;
    return adopt(std::move(loaded), written);
}

bool PropXMLObj::fileChanged() const {
    std::string now;
    if (!readText(path_, now)) now.clear();
    return now != fileText_;
}

bool PropXMLObj::SetXMLFile(const std::string& xmlFile, bool quiet) {
    path_ = xmlFile;
    fileParsed_ = false;
    auto loaded = std::make_unique<XMLDocument>();
    std::string text;
    // What the file held, loaded or not: a file that stays broken is no change.
    fileText_.clear();
    bool ok = false;
    if (!readText(xmlFile, fileText_)) {
        // The document tells why.
        ok = loaded->load(xmlFile);
    } else {
        text = fileText_;
        ok = loaded->loadText(text);
    }
    if (!ok) {
        if (!quiet)
            MainModule_dialogs().messageBox("Properties file cannot be loaded. \r\n" + loaded->parseError().text(),
                                            VLMB_OK, "Error");
        return false;
    }
    fileParsed_ = true;
    return adopt(std::move(loaded), std::move(text));
}

bool PropXMLObj::adopt(std::unique_ptr<XMLDocument> loaded, std::string fileText) {
    retired_.push_back(std::move(doc_));
    doc_ = std::move(loaded);
    fileText_ = std::move(fileText);
    try {
        initSections();
    } catch (const RuntimeError& e) {
        baseText_.clear();
        MainModule_dialogs().messageBox(RuntimeError_boxText("SetXMLFile", e), VLMB_ICONSTOP,
                                        "Properties object runtime error");
        return false;
    }
    baseText_ = doc_->toText();
    retired_.clear();
    return true;
}

void PropXMLObj::initSections() {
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
}

void PropXMLObj::applySections() {
    hostcard_.apply();
    doorways_.apply();
    freefolders_.apply();
    smtpAlert_.apply();
    netAlert_.apply();
    logging_.apply();
    w3cLogging_.apply();
    adv_.apply();
    ssl_.apply();
    inputValidation_.apply();
    farsteward_.apply();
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
