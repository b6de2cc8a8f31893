// Printing of the settings report and the activity log.
#include "VLPrem.h"

void VLPrem::PrintProperties() {
    if (host_) host_->setStatusText(tr("Printing is not available in this build"));
}

void VLPrem::PrintTracebook() {
    if (host_) host_->setStatusText(tr("Printing is not available in this build"));
}
