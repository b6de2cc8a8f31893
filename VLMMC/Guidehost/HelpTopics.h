// What a help folder offers beyond its pages: the table of contents, the
// keyword index and a full-text search.
//
// The pages are the folder's html/*.html. The contents follow the folder's
// "contents.txt" (one page name a line, indented by a tab per level);
// pages it does not name come after, by title. A page's title is its
// <title>; its keywords are its title and the entries of its
// <meta name="keywords" content="a; b">.
#pragma once
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

struct HelpTopic {
    QString page;   // "intro.html"
    QString title;
    int depth = 0;  // in the contents
};

// Keywords in the order a reader looks them up: letter case aside.
struct HelpKeywordOrder {
    bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
};
using HelpIndex = std::map<QString, QStringList, HelpKeywordOrder>;

class HelpTopics {
public:
    explicit HelpTopics(const QString& folder);

    const std::vector<HelpTopic>& contents() const { return contents_; }
    // Every keyword, sorted without regard to case, with its pages.
    const HelpIndex& index() const { return index_; }
    // The pages of a keyword, compared without regard to case.
    QStringList lookUp(const QString& keyword) const;
    // The pages that hold every word of words (case aside), most hits
    // first; none for no words.
    QStringList search(const QString& words) const;
    QString titleOf(const QString& page) const;

private:
    struct Page {
        QString title;
        QString text;  // lower case
    };
    std::map<QString, Page> pages_;
    std::vector<HelpTopic> contents_;
    HelpIndex index_;
};

// The page a context number stands for in the folder's "context.txt" (a
// number and a page name a line, "#" lines are comments); "" when the map
// lacks the number or the page.
QString HelpTopics_pageOfContext(const QString& folder, int id);
