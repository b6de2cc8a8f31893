// The settings groups of an instance, once: each group's scope node (its
// type, caption, status-bar text, help topic and description in the
// configuration list), its page's class and tab caption, its result-view
// control (ProgID, CLSID, the rules where it departs from the others and
// the name of its library), its page's first help topic, the titles of its
// form's frames, the document sections it edits and the factory of its
// form. The scope tree, the property sheets, the result-view controls and
// their libraries' metadata, the menus and printing all read this table.
#pragma once
#include <QString>
#include <QStringView>
#include <vector>

#include "ControlRules.h"
#include "PropXMLObj.h"

class QWidget;
class SettingsForm;

struct SettingsGroup {
    const char* kind;         // the scope node's type, e.g. "hostcard"
    const char* nodeCaption;  // the scope node's caption; none: no node
    const char* status;       // the status bar's text on the node
    const char* topic;        // the node's help topic
    const char* description;  // in the configuration node's list
    const char* pageClass;    // the property page's class name, e.g. "Hostcard"
    const char* caption;      // the page's tab caption and the list's name
    const char* progId;       // the result-view control
    const char* clsid;        // "" when the group has no control of its own
    // Where the control departs from the others; its application title
    // names the control's library.
    ControlRules rules;
    const char* firstTopic;   // the help topic before any field had the focus
    std::vector<const char*> frames;    // the form's frame titles, in order
    std::vector<PropSection> sections;  // edited and applied in this order
    SettingsForm* (*make)(QWidget* parent);
};

// Every group, in the order of the configuration node's property sheet.
const std::vector<SettingsGroup>& SettingsGroups();
// The group of a scope-node type, a page class, a ProgID or a control's
// library name (exact); none for any other text.
const SettingsGroup* SettingsGroup_byKind(QStringView kind);
const SettingsGroup* SettingsGroup_byPageClass(QStringView pageClass);
const SettingsGroup* SettingsGroup_byProgId(QStringView progId);
const SettingsGroup* SettingsGroup_byLibrary(QStringView library);
