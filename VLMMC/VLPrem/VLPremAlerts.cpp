// The alert list of an instance: loading the alert log into it, and the
// filter bar.
#include <QApplication>

#include "AlertLogModel.h"
#include "FilterHeader.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "RuntimeError.h"
#include "TextPattern.h"
#include "VLPrem.h"

bool VLPrem::loadAlert(const std::string& key, bool fromInitialize) {
    if (!alertModel_) return false;
    std::shared_ptr<InstanceNode> inst = GetInstanceNode(key);
    if (!inst) {
        alertModel_->clear();
        showRuntimeError("loadAlert", VLERR_NO_OBJECT, "There is no instance '" + key + "'");
        return false;
    }
    host_->setStatusText(tr("Loading Alert Log..."));
    alertKey_ = key;
    alertFromInitialize_ = fromInitialize;
    if (!loadingCursor_) {
        // The window stays live while the rows come in.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        loadingCursor_ = true;
    }
    alertModel_->load(inst->AlertLogFile);
    return true;
}

void VLPrem::resetLoadingCursor() {
    if (!loadingCursor_) return;
    QApplication::restoreOverrideCursor();
    loadingCursor_ = false;
}

// A load ended. A file cut short or being written lists its complete
// records without a word; a damaged one lists what comes before the damage
// and says where that is.
void VLPrem::alertLoadEnded() {
    resetLoadingCursor();
    if (!host_ || ending_) return;
    switch (alertModel_->outcome()) {
    case AlertLogModel::Outcome::Loading: return;
    case AlertLogModel::Outcome::Complete:
    case AlertLogModel::Outcome::Partial: break;
    case AlertLogModel::Outcome::Damaged:
        showRuntimeError("loadAlert", 0,
                         "The alert log is damaged at " + alertModel_->problem().toStdString() + "; the " +
                             std::to_string(alertModel_->recordCount()) + " records before it are listed");
        break;
    case AlertLogModel::Outcome::Failed:
        showRuntimeError("loadAlert", 0, alertModel_->problem().toStdString());
        if (alertFromInitialize_)
            dialogs_.messageBox(tr("Not able to load alert log"), "VLPremier", DialogButtons::Ok, DialogIcon::Critical);
        break;
    }
    host_->setStatusText(tr("Alert log loaded"));
    StatusBarText("alertLogFile", alertKey_);
}

void VLPrem::filterButtonClick(int column) try {
    if (!alertModel_ || !host_) return;
    host_->setStatusText(tr("Filtering list view..."));
    filterText_ = host_->filterHeader()->filterText(column);
    if (filterText_ != "*") FilterListView(filterText_, column);
    else loadAlert(currentKey_, false);
    host_->setStatusText(tr("Filtered view"));
} catch (const std::exception& e) {
    resetHourGlass();
    showRuntimeError("FilterButtonClick", RuntimeError(51, "VLPremier", e.what()));
}

void VLPrem::FilterListView(const QString& filter, int column) {
    TextPattern pattern(filter.toStdString());
    if (!pattern.valid()) {
        showRuntimeError("doesTextMatch", 93, "Invalid pattern string: " + pattern.error());
        return;
    }
    setHourGlass();
    alertModel_->filter(column, pattern);
    resetHourGlass();
}
