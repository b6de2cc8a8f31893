#include "SettingsForm.h"

SettingsForm::SettingsForm(const SettingsGroup& group, QWidget* parent)
    : FieldForm(group.pageClass, group.firstTopic, parent), group_(group) {}

void SettingsForm::bind(PropXMLObj* doc) {
    doc_ = doc;
    if (!doc_) return;
    beginFill();
    fill();
    endFill();
    setEdited(false);
}
