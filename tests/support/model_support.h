// What the settings model's tests share: a dialog recorder, a combo box
// over a plain list, and properties documents made from fragments.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ListProcedures.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "PropXMLObj.h"
#include "vltest.h"

namespace modeltest {

struct Box {
    std::string text;
    unsigned style;
    std::string title;
};

// Records every box; installed as the model's dialogs for its lifetime.
class RecordingDialogs : public ModelDialogs {
public:
    RecordingDialogs() { MainModule().dialogs = this; }
    ~RecordingDialogs() override { MainModule().dialogs = nullptr; }
    void messageBox(const std::string& text, unsigned style, const std::string& title) override {
        boxes.push_back({text, style, title});
    }
    std::vector<Box> boxes;
};

class ListCombo : public ComboBox {
public:
    std::string edit;
    std::vector<std::string> items;
    int selected = -1;

    std::string text() const override { return edit; }
    void setText(const std::string& t) override { edit = t; }
    int listCount() const override { return static_cast<int>(items.size()); }
    std::string list(int i) const override { return items.at(static_cast<size_t>(i)); }
    int listIndex() const override { return selected; }
    void addItem(const std::string& item) override { items.push_back(item); }
    void removeItem(int i) override { items.erase(items.begin() + i); }
    void clear() override { items.clear(); }
};

// The node and everything below it on one line, without layout.
inline std::string compact(const XMLNode& node) {
    std::ostringstream out;
    node.raw().print(out, "", pugi::format_raw);
    return out.str();
}

// A temporary folder, a dialog recorder and a properties document loaded
// from a root whose content is a fragment.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vltest::make_temp_dir("/tmp/vl-model-XXXXXX");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { vltest::remove_tree(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Loads <Veltra-properties version="1.1">inner</Veltra-properties>; true
    // when SetXMLFile succeeded.
    bool load(const std::string& inner) {
        std::string file = path("VLProperties.xml");
        vltest::write_text(file, "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">" + inner +
                                     "</Veltra-properties>\n");
        return props.SetXMLFile(file);
    }
    XMLNode root() const { return props.document().documentElement(); }
    // The compact text of the root's first child element named name.
    std::string element(const char* name) const { return compact(root().firstChildElement(name)); }

    std::string dir_;
    RecordingDialogs dialogs;
    PropXMLObj props;
};

}  // namespace modeltest
