// The help window: a topic on the right, and on the left the ways to find
// one: the Contents, the Index of keywords (type to go to a keyword) and a
// full-text Search. Links between topics open in the same window.
#pragma once
#include <QWidget>
#include <memory>

#include "HelpTopics.h"

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    enum Pane { Contents, Index, Search };

    // The window over the help folder (it holds "html/"); owner, when
    // given, owns it as its tool window.
    HelpWindow(const QString& folder, QWidget* owner);

    const QString& folder() const { return folder_; }
    const HelpTopics& topics() const { return *topics_; }

    // Shows a page of the folder ("html/intro.html"), or says it has none.
    void showTopic(const QString& topicUrl);
    // The page's file name shown, "" for none.
    QString shownTopic() const;
    void showPane(Pane pane);
    Pane pane() const;
    // Lists the pages that hold every word, on the Search pane.
    void search(const QString& words);

    QTextBrowser* browser() const { return browser_; }
    QTreeWidget* contentsTree() const { return contents_; }
    QLineEdit* indexBox() const { return indexBox_; }
    QListWidget* indexList() const { return indexList_; }
    QLineEdit* searchBox() const { return searchBox_; }
    QListWidget* searchResults() const { return results_; }

private:
    void fillContents();
    void fillIndex();
    void indexTyped(const QString& text);
    void openIndexEntry();
    void markContents(const QUrl& source);

    QString folder_;
    std::unique_ptr<HelpTopics> topics_;
    QTabWidget* tabs_;
    QTreeWidget* contents_;
    QLineEdit* indexBox_;
    QListWidget* indexList_;
    QLineEdit* searchBox_;
    QListWidget* results_;
    QTextBrowser* browser_;
};
