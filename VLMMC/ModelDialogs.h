// Where the settings model shows its message boxes. The console gives it
// real dialogs; tests give it a recorder and assert the exact texts and
// titles. The model only informs: every box it shows has an OK button.
#pragma once
#include <string>

// Icons of a box.
enum : unsigned { VLMB_OK = 0, VLMB_ICONSTOP = 16 };

class ModelDialogs {
public:
    virtual ~ModelDialogs() = default;
    // Shows text under title; style is VLMB_OK or VLMB_ICONSTOP.
    virtual void messageBox(const std::string& text, unsigned style, const std::string& title) = 0;
};
