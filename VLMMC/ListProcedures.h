// Moving a list setting between a combo box (an edit text over a drop-down
// list; positions from 0, -1 for no selection) and a section's collection,
// and adding or removing combo entries. The console implements ComboBox
// over its real widget; tests over a plain list.
#pragma once
#include <string>
#include <vector>

class ComboBox {
public:
    virtual ~ComboBox() = default;
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
    virtual int listCount() const = 0;
    virtual std::string list(int index) const = 0;
    virtual int listIndex() const = 0;  // -1: nothing selected
    virtual void addItem(const std::string& item) = 0;
    virtual void removeItem(int index) = 0;
    virtual void clear() = 0;
};

// The key code of Enter; the Add button passes kAddButton.
enum { kEnterKey = 13, kAddButton = -1 };

// With at least one item: the combo's list becomes the collection's texts.
// An empty collection leaves the combo as it was.
void FillComboFromCollection(const std::vector<std::string>& collection, ComboBox& combo);
// With at least one list item: collection becomes the list's texts. An
// empty list leaves collection as it was.
void CollectionFromCombo(const ComboBox& combo, std::vector<std::string>& collection);
// The same texts in the same order (exact comparison).
bool ComboEqualsCollection(const ComboBox& combo, const std::vector<std::string>& collection);
// On Enter or the Add button, appends a non-empty edit text to the list and
// empties the edit text. With pathRule, a text not starting with "/" is
// refused with "Absolute path name is required (start with a /)" in a box
// titled with that text. No duplicate check.
void ComboAddEntry(int keyCode, ComboBox& combo, bool pathRule);
void ComboAddOnEnter(int keyCode, ComboBox& combo, bool unused);
// With an item selected: removes the item at position, or the selected one
// when position is 0. Nothing selected: nothing happens.
void ComboRemoveSelected(ComboBox& combo, int position);
