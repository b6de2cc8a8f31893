/*
 * Moves list settings between a ComboBox and a vector of strings in either direction, compares the
 * two, and adds or removes combo entries; a refused path entry is reported through the model's
 * dialog service.
 */
#include "ListProcedures.h"

#include "MainModule.h"
#include "ModelDialogs.h"

void FillComboFromCollection(const std::vector<std::string>& collection, ComboBox& combo) {
    if (collection.empty()) return;
    combo.clear();
    for (const std::string& item : collection) combo.addItem(item);
}

void CollectionFromCombo(const ComboBox& combo, std::vector<std::string>& collection) {
    int count = combo.listCount();
    // An empty list returns before collection is touched; otherwise the texts are gathered in a
    // fresh vector and moved in, so collection is replaced rather than appended to.
    if (count <= 0) return;
    std::vector<std::string> fresh;
    for (int i = 0; i < count; ++i) fresh.push_back(combo.list(i));
    collection = std::move(fresh);
}

bool ComboEqualsCollection(const ComboBox& combo, const std::vector<std::string>& collection) {
    // Comparing the counts first keeps the index below in range for both.
    if (combo.listCount() != static_cast<int>(collection.size())) return false;
    for (int i = 0; i < combo.listCount(); ++i)
        if (combo.list(i) != collection[static_cast<size_t>(i)]) return false;
    return true;
}

void ComboAddEntry(int keyCode, ComboBox& combo, bool pathRule) {
    if (keyCode != kEnterKey && keyCode != kAddButton) return;
    std::string text = combo.text();
    if (text.empty()) return;
    // Only the first character is checked, so "/" alone passes.
    if (pathRule && text[0] != '/') {
        MainModule_dialogs().messageBox("Absolute path name is required (start with a /)", VLMB_OK, text);
        return;
    }
    // The edit text is cleared only after a successful add; a refused text stays in the edit box.
    combo.addItem(text);
    combo.setText("");
}

// Always adds without the path rule; the third argument is ignored.
void ComboAddOnEnter(int keyCode, ComboBox& combo, bool) { ComboAddEntry(keyCode, combo, false); }

void ComboRemoveSelected(ComboBox& combo, int position) {
    int selected = combo.listIndex();
    if (selected < 0) return;
    // A position of 0 means the selection, so item 0 is removed only when it is selected; e.g.
    // selection 2 with position 0 removes item 2.
    combo.removeItem(position != 0 ? position : selected);
}
