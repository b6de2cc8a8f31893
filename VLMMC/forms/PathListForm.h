// The two path-list groups, entry points (DoorwaysObj) and unprotected
// directories (UnprotectedDirObj): one list editor of absolute paths. The
// path rule applies when a path is added, so the form has no check of its
// own.
#pragma once
#include "SettingsForm.h"

class ListEditor;
class PathListObj;

class PathListForm : public SettingsForm {
    Q_OBJECT
public:
    // group: the entry-point or the unprotected-directory group.
    PathListForm(const SettingsGroup& group, QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override { return {}; }
    void store() override;
    void applySections() override;

    ListEditor* editor() const { return editor_; }

protected:
    void fill() override;

private:
    PathListObj& section() const;

    ListEditor* editor_;
};
