// The alert list of an instance: loading the alert log into it, and the
// filter bar.
#include "AlertList.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "AlertLogModel.h"
#include "ConsoleWindow.h"
#include "FilterHeader.h"
#include "InstanceNode.h"
#include "NodeKind.h"
#include "RuntimeError.h"
#include "ScopeTree.h"
#include "SnapInContext.h"
#include "TextPattern.h"

namespace {

QString tr(const char* text) { return QCoreApplication::translate("VLPrem", text); }

// "Alert Message"
constexpr int kMessageColumn = 2;

}  // namespace

void AlertList::show(const std::vector<int>& widths) {
    if (!model_) {
        model_ = new AlertLogModel(owner_);
        QObject::connect(model_, &AlertLogModel::finished, owner_, [this] { loadEnded(); });
    }
    ctx_.host->showModelList(model_, widths, true);
    load(ctx_.currentKey, true);
}

void AlertList::clear() {
    if (model_) model_->clear();
    resetLoadingCursor();
}

bool AlertList::load(const std::string& key, bool fromInitialize) {
    if (!model_) return false;
    std::shared_ptr<InstanceNode> inst = ScopeTree::GetInstanceNode(key);
    if (!inst) {
        model_->clear();
        ctx_.showRuntimeError("loadAlert", VLERR_NO_OBJECT, "There is no instance '" + key + "'");
        return false;
    }
    ctx_.host->setStatusText(tr("Loading Alert Log..."));
    key_ = key;
    fromInitialize_ = fromInitialize;
    filterLoad_ = false;
    if (!loadingCursor_) {
        // The window stays live while the rows come in.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        loadingCursor_ = true;
    }
    model_->load(inst->AlertLogFile);
    return true;
}

void AlertList::resetLoadingCursor() {
    if (!loadingCursor_) return;
    QApplication::restoreOverrideCursor();
    loadingCursor_ = false;
}

// A load ended. A file cut short or being written lists its complete
// records without a word; a damaged one lists what comes before the damage
// and says where that is.
void AlertList::loadEnded() {
    resetLoadingCursor();
    if (!ctx_.host || ctx_.ending) return;
    switch (model_->outcome()) {
    case AlertLogModel::Outcome::Loading: return;
    case AlertLogModel::Outcome::Complete:
    case AlertLogModel::Outcome::Partial: break;
    case AlertLogModel::Outcome::Damaged:
        ctx_.showRuntimeError("loadAlert", 0,
                         "The alert log is damaged at " + model_->problem().toStdString() + "; the " +
                             std::to_string(model_->recordCount()) + " records before it are listed");
        break;
    case AlertLogModel::Outcome::Failed:
        ctx_.showRuntimeError("loadAlert", 0, model_->problem().toStdString());
        if (fromInitialize_)
            ctx_.dialogs.messageBox(tr("Not able to load alert log"), "VLPremier", DialogButtons::Ok, DialogIcon::Critical);
        break;
    }
    // The first listing sizes the columns to what they hold; later loads
    // keep the widths the person may have set, but for the messages, which
    // may have grown.
    fitColumns(fromInitialize_);
    if (filterLoad_) {
        ctx_.host->setStatusText(tr("Filtered view"));
        return;
    }
    ctx_.host->setStatusText(tr("Alert log loaded"));
    ctx_.statusBarText(NodeType_of(NodeKind::AlertLogFile), key_);
}

void AlertList::fitColumns(bool all) {
    QTableView* view = ctx_.host->modelList();
    if (!view || view->model() != model_) return;
    QHeaderView* header = view->horizontalHeader();
    if (all) {
        // A long request is not worth a screen's width.
        const int widest = view->fontMetrics().averageCharWidth() * 60;
        for (int c = 0; c < model_->columnCount(); ++c) {
            if (c == kMessageColumn) continue;
            view->resizeColumnToContents(c);
            view->setColumnWidth(c, std::max(header->sectionSizeHint(c), std::min(view->columnWidth(c), widest)));
        }
    }
    // The message is what a person reads first: it gets what the other
    // columns leave of the pane, and at least the room its texts need as far
    // as the pane reaches from where the column starts.
    const int pane = view->viewport()->width();
    int others = 0;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (c != kMessageColumn && !header->isSectionHidden(c)) others += header->sectionSize(c);
    const QAbstractItemView* cells = view;  // the table hides its measure of a column
    const int texts = std::min(cells->sizeHintForColumn(kMessageColumn), pane - header->sectionPosition(kMessageColumn));
    int width = std::max({pane - others, texts, header->sectionSizeHint(kMessageColumn)});
    if (!all) width = std::max(width, header->sectionSize(kMessageColumn));
    view->setColumnWidth(kMessageColumn, width);
}

void AlertList::filterButtonClick(int column) try {
    if (!model_ || !ctx_.host) return;
    ctx_.host->setStatusText(tr("Filtering list view..."));
    filterText_ = ctx_.host->filterHeader()->filterText(column);
    if (filterText_ != "*") {
        FilterListView(filterText_, column);
    } else if (load(ctx_.currentKey, false)) {
        // The rows come in after this returns; the load's end says it.
        filterLoad_ = true;
        if (model_->outcome() == AlertLogModel::Outcome::Loading) return;
    }
    ctx_.host->setStatusText(tr("Filtered view"));
} catch (const std::exception& e) {
    ctx_.resetHourGlass();
    ctx_.showRuntimeError("FilterButtonClick", RuntimeError(51, "VLPremier", e.what()));
}

void AlertList::FilterListView(const QString& filter, int column) {
    TextPattern pattern(filter.toStdString());
    if (!pattern.valid()) {
        ctx_.showRuntimeError("doesTextMatch", 93, "Invalid pattern string: " + pattern.error());
        return;
    }
    ctx_.setHourGlass();
    model_->filter(column, pattern);
    ctx_.resetHourGlass();
}
