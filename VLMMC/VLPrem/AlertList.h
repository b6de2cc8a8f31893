// The alert list of the current instance: its alert log loaded into the
// list while the window stays live, and the filter bar over it.
#pragma once
#include <QString>
#include <string>
#include <vector>

class AlertLogModel;
class QObject;
struct SnapInContext;

class AlertList {
public:
    // The list's model is made on first show, owned by owner.
    AlertList(SnapInContext& ctx, QObject* owner) : ctx_(ctx), owner_(owner) {}

    // Shows the list with these column widths, filled from the current
    // instance's alert log.
    void show(const std::vector<int>& widths);
    // The list holds its rows only while it shows.
    void clear();
    // Reads the instance's alert log into the list afresh; the rows come in
    // while the window stays live. False when there is no such instance.
    bool load(const std::string& key, bool fromInitialize);
    // A filter button: narrows the list by the column's filter text, or
    // lists the whole log again for "*".
    void filterButtonClick(int column);
    // Keeps the rows whose cell in column matches filter; a filter that is
    // no pattern is reported once and changes nothing.
    void FilterListView(const QString& filter, int column);
    AlertLogModel* model() const { return model_; }

private:
    void loadEnded();
    // Each column as wide as its title and its texts (up to a limit), the
    // messages' as wide as the others leave; only the messages' when not
    // all.
    void fitColumns(bool all);
    void resetLoadingCursor();

    SnapInContext& ctx_;
    QObject* owner_;
    AlertLogModel* model_ = nullptr;
    bool loadingCursor_ = false;
    bool fromInitialize_ = false;
    // The load was the filter "*": it ends on "Filtered view".
    bool filterLoad_ = false;
    std::string key_;
    QString filterText_;
};
