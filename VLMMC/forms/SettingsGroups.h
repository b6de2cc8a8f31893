// The settings groups of an instance, once: each group's scope-node type,
// its page's class and tab caption, the ProgID and CLSID of its result-view
// control, its page's first help topic, the titles of its form's frames,
// the document sections it edits and the factory of its form. The scope
// tree, the property sheets, the result-view controls, the menus and
// printing all read this table.
#pragma once
#include <QString>
#include <QStringView>
#include <vector>

#include "PropXMLObj.h"

class QWidget;
class SettingsForm;

struct SettingsGroup {
    const char* kind;        // the scope node's type, e.g. "hostcard"
    const char* pageClass;   // the property page's class name, e.g. "Hostcard"
    const char* caption;     // the page's tab caption, e.g. "Server Info"
    const char* progId;      // the result-view control
    const char* clsid;       // "" when the group has no control of its own
    const char* firstTopic;  // the help topic before any field had the focus
    std::vector<const char*> frames;     // the form's frame titles, in order
    std::vector<PropSection> sections;   // edited and applied in this order
    SettingsForm* (*make)(QWidget* parent);
};

// Every group, in the order of the configuration node's property sheet.
const std::vector<SettingsGroup>& SettingsGroups();
// The group of a scope-node type, a page class or a ProgID (exact); none
// for any other text.
const SettingsGroup* SettingsGroup_byKind(QStringView kind);
const SettingsGroup* SettingsGroup_byPageClass(QStringView pageClass);
const SettingsGroup* SettingsGroup_byProgId(QStringView progId);
