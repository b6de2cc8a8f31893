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
//
// The help window has the help's Contents, Index and Search beside the
// topic (HelpWindow.h); keywords and associative links are looked up in
// the help's keyword index.
#pragma once
#include <QColor>
#include <QPointer>
#include <QString>

class DialogService;
class HelpWindow;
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
    int HHTopicID = 0;     // a topic's context number (the help's context.txt)
    bool HHShowOnTop = false;  // the calling window owns the help window
    // What HHCheckRegistry found: the value's name and folder, empty for none.
    QString HHRegFileName;
    QString HHRegFilePath;
    bool HHRegFileExists = false;
    // Keywords and associative-link names to look up (";" between several),
    // the topic shown when none is found, and the box shown then when there
    // is no such topic.
    QString HHKeyword;
    QString HHALink;
    QString HHDefaultURL;
    QString HHMsgText;
    QString HHMsgTitle;
    // A popup: 1 the text numbered HHPopupID of HHPopupFile (a ".txt" file
    // of the help: ".topic N" lines, each followed by its text), 4 the text
    // HHPopupText; 0 and any other type none (the program has no string
    // table for type 2). Colours and font apply to the next popup only.
    int HHPopupType = 0;
    QString HHPopupFile;
    int HHPopupID = 0;
    QString HHPopupText;
    QColor HHPopupTextColor, HHPopupBackColor, HHPopupCustomTextColor, HHPopupCustomBackColor;
    bool HHPopupCustomColors = false;
    QString HHPopupTextFont;  // "Arial" when empty
    QString HHPopupTextSize;  // "10" when empty
    bool HHPopupTextBold = false, HHPopupTextItalic = false, HHPopupTextUnderline = false;

    // Shows HHTopicURL of CHMFile in the help window, reusing it while it is
    // open; after a missing help file nothing is shown and the window kept.
    void HHDisplayTopicURL(QWidget* callingForm);
    // Shows the topic that the help's context map gives HHTopicID, as
    // HHDisplayTopicURL does; a number the map lacks gets a warning box and
    // shows nothing.
    void HHDisplayTopicID(QWidget* callingForm);
    // The help window with its Contents, Index or Search in front (a topic
    // shows too: the first of the contents when none was shown).
    void HHDisplayContents(QWidget* callingForm);
    void HHDisplayIndex(QWidget* callingForm);
    void HHDisplaySearch(QWidget* callingForm);
    // Opens the help, then shows the first topic of the first of HHKeyword's
    // keywords the index has; none: HHDefaultURL, or the box HHMsgText.
    void HHDisplayKeyword(QWidget* callingForm);
    // The same for HHALink, without opening the help first.
    void HHDisplayALink(QWidget* callingForm);
    // Closes the help window.
    void HHClose();
    // Registers a help file (a path) in the registry's help key, or removes
    // its registration; each says so when there is nothing to do.
    void HHRegister(QString& fileToRegister);
    void HHUnRegister(QString& fileToUnRegister);
    // Whether the help program is registered: its class names a program
    // that exists.
    static bool HHInstalled();
    // 1: the help beside the program; 2: "vlPremHelp.txt"; else "".
    QString HHSetHelpFile(int which) const;
    // Shows the popup chosen by HHPopupType at the mouse pointer, then
    // resets the colours and the font.
    void HHDisplayPopup(QWidget* callingForm);
    // The pointer becomes the What's This pointer: a click on a widget
    // shows its help text.
    void HHInvokeWhatsThisHelp(QWidget* callingForm);
    // The last popup's text as shown (HTML), for tests.
    const QString& lastPopup() const { return lastPopup_; }

    // The window of the last display call; none, after an information box,
    // when none was opened or it was closed since.
    QWidget* HHWndHandle();
    HelpWindow* window() const;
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
    // The help window over CHMFile's folder, opened when missing; none
    // (after the boxes) when the help cannot be found.
    HelpWindow* openHelp(QWidget* callingForm);
    HelpWindow* openWindow(QWidget* callingForm);
    void showTopic(HelpWindow* w, const QString& topicUrl);
    void displayPane(QWidget* callingForm, int pane);
    // Shows the topic of the first name the index has, else the default
    // topic or the message; false when nothing was found.
    bool lookUpLinks(const QString& names, QWidget* callingForm);

    DialogService* dialogs_;
    QString programDir_;
    QPointer<HelpWindow> window_;
    int windowsOpened_ = 0;
    QString lastPopup_;
};

// The folder a help file name stands for: the name less a ".chm" ending.
QString HTMLHelp_folderOf(const QString& file);
