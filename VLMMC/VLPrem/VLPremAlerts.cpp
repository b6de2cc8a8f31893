// The alert list of an instance: loading the alert log into it, and the
// filter bar.
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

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
    alertFilterLoad_ = false;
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
    // The first listing sizes the columns to what they hold; later loads
    // keep the widths the person may have set.
    if (alertFromInitialize_) fitAlertColumns();
    if (alertFilterLoad_) {
        host_->setStatusText(tr("Filtered view"));
        return;
    }
    host_->setStatusText(tr("Alert log loaded"));
    StatusBarText(NodeType_of(NodeKind::AlertLogFile), alertKey_);
}

void VLPrem::fitAlertColumns() {
    QTableView* view = host_->modelList();
    if (!view || view->model() != alertModel_) return;
    // A long request or message is not worth a screen's width.
    const int widest = view->fontMetrics().averageCharWidth() * 60;
    QHeaderView* header = view->horizontalHeader();
    for (int c = 0; c < view->model()->columnCount(); ++c) {
        view->resizeColumnToContents(c);
        view->setColumnWidth(c, std::max(header->sectionSizeHint(c), std::min(view->columnWidth(c), widest)));
    }
}

void VLPrem::filterButtonClick(int column) try {
    if (!alertModel_ || !host_) return;
    host_->setStatusText(tr("Filtering list view..."));
    filterText_ = host_->filterHeader()->filterText(column);
    if (filterText_ != "*") {
        FilterListView(filterText_, column);
    } else if (loadAlert(currentKey_, false)) {
        // The rows come in after this returns; the load's end says it.
        alertFilterLoad_ = true;
        if (alertModel_->outcome() == AlertLogModel::Outcome::Loading) return;
    }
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
