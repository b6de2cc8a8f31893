// The form that asks for the name of a new instance.
#pragma once
#include "PromptForm.h"

class frmCreateInstance : public PromptForm {
public:
    explicit frmCreateInstance(QWidget* parent = nullptr);
    // The last name accepted; kept when a later showing is cancelled.
    const QString& InstanceName() const { return value_; }
};
