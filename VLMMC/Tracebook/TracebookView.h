// The result view of an instance's activity-log node: the instance's whole
// activity log, read-only, read again at every showing and on the
// snap-in's refresh, and searched with the console's Find dialog. It has
// no settings, so nothing to apply and nothing to ask when it is left.
#pragma once
#include <QVariant>

#include "ResultViewControl.h"

class LogView;

class TracebookView : public ResultViewControl {
    Q_OBJECT

public:
    explicit TracebookView(QWidget* parent);

    // Reads the log file's path again and reloads it.
    Q_INVOKABLE void RefreshTracebook();
    // Keeps the console id; the answer is always empty.
    Q_INVOKABLE QVariant setSnapIn(QObject* snapIn, const QString& Id);
    // Opens the Find dialog, with the selected text or "Find Text".
    Q_INVOKABLE void FindText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readReg();
    void loadLogFile();
    void onLoaded(int error);
    void findNext(const QString& text, unsigned flags, bool down);

    LogView* view_;
    QString logPath_;
};
