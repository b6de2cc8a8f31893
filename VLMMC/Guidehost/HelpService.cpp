/*
 * Wraps an HTMLHelp set to the program's help and shows topics chosen by bare page name above
 * other windows. It also reports the window count and the shown topic.
 */
#include "HelpService.h"

#include <QRegularExpression>
#include <QWidget>

HelpService::HelpService(DialogService* dialogs, const QString& programDir, QObject* parent)
    : QObject(parent), help_(dialogs, programDir) {
    help_.CHMFile = "vlPremHelp.chm";
    help_.HHWindow = "VL Premier Help";
    help_.HHShowOnTop = false;
}

// Accepts names such as "intro.html". It rejects "html/intro.html" for its slash, "intro.htm" for
// its ending, and "a..html" for its "..".
bool HelpService_isTopic(const QString& value) {
    // Anchored as a whole: "$" alone would let a final line feed through.
    static const QRegularExpression name(QRegularExpression::anchoredPattern("[A-Za-z0-9._-]+\\.html"));
    return name.match(value).hasMatch() && !value.contains("..");
}

QString HelpService::getHelp(QString value) {
    if (!HelpService_isTopic(value))
        return "\"" + value + "\" is not a help topic: topics are bare page names such as \"intro.html\"";
    help_.HHTopicURL = "html/" + value;
    help_.HHDisplayTopicURL(nullptr);
    if (QWidget* window = help_.HHWndHandle()) {
        // Into the top band without moving or resizing it.
        if (!(window->windowFlags() & Qt::WindowStaysOnTopHint)) {
            window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            window->show();
        }
        window->raise();
        window->activateWindow();
    }
    return {};
}

QString HelpService::helpWindowState() const {
    // Example: two windows opened and none open now gives "2:".
    return QString::number(help_.windowsOpened()) + ":" + help_.shownTopic();
}
