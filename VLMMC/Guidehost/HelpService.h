// The help program's one class: opens a help topic, named by its bare file
// name, in the help window, which it keeps on top of other windows.
#pragma once
#include <QObject>
#include <QString>

#include "HTMLHelp.h"

class DialogService;

#define HelpService_CLSID "{2D851752-A258-49B1-BC60-26F4F07111CF}"
#define HelpService_PROGID "Guidehost.HelpService"

class HelpService : public QObject {
    Q_OBJECT
public:
    // dialogs shows the help's message boxes; programDir is where the help
    // folder lies when the registry names none.
    HelpService(DialogService* dialogs, const QString& programDir, QObject* parent = nullptr);

    // Shows the topic value ("intro.html"). Empty when the topic went to the
    // help window (a missing help folder is reported in boxes, not here);
    // otherwise why nothing was opened: only bare names of .html pages are
    // topics, so no caller can reach a file outside the help.
    Q_INVOKABLE QString getHelp(QString value);
    // For tests and diagnostics, read only: "<windows opened>:<topic shown>",
    // the topic empty when no window is open.
    Q_INVOKABLE QString helpWindowState() const;

    HTMLHelp& htmlHelp() { return help_; }

private:
    HTMLHelp help_;
};

// Whether value is a topic name: [A-Za-z0-9._-] ending in ".html", no "..".
bool HelpService_isTopic(const QString& value);
