// The help viewer's wrapper: finds the help and shows one of its topics in
// a window of the program's own.
//
// The help is a folder of HTML pages rather than one compiled file. A help
// "file" name such as "vlPremHelp.chm" names the folder "vlPremHelp" (the
// name less its ".chm"), which holds the topics under "html/". A bare name
// is looked up first in the registry layer, HKEY_LOCAL_MACHINE
// "Software\Microsoft\Windows\HTML Help": a value named like the file
// (without regard to case) whose text is the folder that holds it;
// otherwise it lies in the program's own folder. Once found (or looked up
// and missing), CHMFile holds the full path, so later calls skip the lookup.
//
// Problems are reported in the wrapper's own boxes, titled "HTML Help
// Class", through the dialog service.
#pragma once
#include <QPointer>
#include <QString>

class DialogService;
class QTextBrowser;
class QWidget;

class HTMLHelp {
public:
    // dialogs shows the boxes; programDir is where a help file that is not
    // registered is looked for.
    HTMLHelp(DialogService* dialogs, QString programDir);
    ~HTMLHelp();

    // Plain properties.
    QString CHMFile;       // help file: a bare name or a full path
    QString HHWindow;      // the window's title; blank: the topic's own title
    QString HHTopicURL;    // topic inside the help, e.g. "html/intro.html"
    bool HHShowOnTop = false;  // the calling window owns the help window
    // What HHCheckRegistry found: the value's name and folder, empty for none.
    QString HHRegFileName;
    QString HHRegFilePath;
    bool HHRegFileExists = false;

    // Shows HHTopicURL of CHMFile in the help window, reusing it while it is
    // open; after a missing help file nothing is shown and the window kept.
    void HHDisplayTopicURL(QWidget* callingForm);
    // The window of the last display call; none, after an information box,
    // when none was opened or it was closed since.
    QWidget* HHWndHandle();
    // Resolves a bare name (registry, else the program's folder) into
    // fileToFind and tells whether it exists, with a warning box when not.
    bool EnsureFileExists(QString& fileToFind);
    // Looks a help file's last component up among the registered help
    // files; the findings are HHRegFileName, HHRegFilePath, HHRegFileExists.
    void HHCheckRegistry(const QString& fileToCheck);

    // The number of windows opened so far and the topic the open one shows
    // ("" when none is open): what the help program reports for tests.
    int windowsOpened() const { return windowsOpened_; }
    QString shownTopic() const;

private:
    void checkExtension(const QString& name);
    void warning(const QString& text);
    void information(const QString& text);

    DialogService* dialogs_;
    QString programDir_;
    QPointer<QTextBrowser> window_;
    int windowsOpened_ = 0;
};

// The folder a help file name stands for: the name less a ".chm" ending.
QString HTMLHelp_folderOf(const QString& file);
