/*
 * Sets up the new-instance prompt with its captions and the object names of its field and buttons.
 */
#include "frmCreateInstance.h"

frmCreateInstance::frmCreateInstance(QWidget* parent)
    : PromptForm({"Create New Instance", "Enter the name of instance to be created:", "txtNewInstance",
                  "cmdNewInstanceOK", "cmdNewInstanceCancel"},
                 false, parent) {}
