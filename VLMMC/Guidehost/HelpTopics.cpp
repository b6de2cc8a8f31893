#include "HelpTopics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>

namespace {

// A missing or unreadable file reads as the empty text, so it yields no entries.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

HelpTopics::HelpTopics(const QString& folder) {
    // Only the first such tag counts, and its name must come before content, both in double
    // quotes.
    static const QRegularExpression keywords(
        "<meta\\s+name=\"keywords\"\\s+content=\"([^\"]*)\"", QRegularExpression::CaseInsensitiveOption);
    const QDir html(folder + "/html");
    for (const QString& name : html.entryList({"*.html"}, QDir::Files, QDir::Name)) {
        const QString source = readText(html.filePath(name));
        QTextDocument doc;
        doc.setHtml(source);
        Page page;
        page.title = doc.metaInformation(QTextDocument::DocumentTitle).trimmed();
        if (page.title.isEmpty()) page.title = name;
        page.text = doc.toPlainText().toLower();
        pages_[name] = page;
        // Entries split on semicolons; their surrounding blanks go when each entry is decoded
        // below.
        QStringList words = keywords.match(source).captured(1).split(';', Qt::SkipEmptyParts);
        words << page.title;
        // Entities in the page's text ("&amp;") are decoded.
        for (const QString& raw : words) {
            QTextDocument decode;
            decode.setHtml(raw);
            const QString w = decode.toPlainText().trimmed();
            // The index compares case-blind, so "Setup" and "setup" share one entry under the
            // spelling met first; a page is listed once per keyword.
            if (!w.isEmpty() && !index_[w].contains(name)) index_[w] << name;
        }
    }

    // The contents as the folder orders them, then the pages it leaves out.
    QStringList listed;
    for (const QString& line : readText(folder + "/contents.txt").split('\n')) {
        const QString page = line.trimmed();
        // Blank lines, "#" lines, names of no page and repeated names are skipped; the depth
        // counts the leading tabs of the untrimmed line.
        if (page.isEmpty() || page.startsWith('#') || !pages_.count(page) || listed.contains(page)) continue;
        int depth = 0;
        while (depth < line.size() && line[depth] == '\t') ++depth;
        contents_.push_back({page, pages_[page].title, depth});
        listed << page;
    }
    std::vector<HelpTopic> rest;
    for (const auto& [name, page] : pages_)
        if (!listed.contains(name)) rest.push_back({name, page.title, 0});
    // Unlisted pages go at depth 0, ordered by title without regard to case.
    std::sort(rest.begin(), rest.end(), [](const HelpTopic& a, const HelpTopic& b) {
        return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
    });
    contents_.insert(contents_.end(), rest.begin(), rest.end());
}

QStringList HelpTopics::lookUp(const QString& keyword) const {
    auto it = index_.find(keyword.trimmed());
    return it == index_.end() ? QStringList() : it->second;
}

QStringList HelpTopics::search(const QString& words) const {
    const QStringList wanted = words.toLower().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (wanted.isEmpty()) return {};
    std::vector<std::pair<int, QString>> hits;
    for (const auto& [name, page] : pages_) {
        int count = 0;
        bool all = true;
        for (const QString& w : wanted) {
            // Hits are substring counts, a title hit weighing five: "port" three times in the text
            // and once in the title "Ports" scores 3 + 5 = 8, and "report" counts too.
            const int n = static_cast<int>(page.text.count(w)) + static_cast<int>(page.title.toLower().count(w)) * 5;
            if (n == 0) {
                all = false;
                break;
            }
            count += n;
        }
        if (all) hits.emplace_back(count, name);
    }
    // Stable, so pages with equal scores keep the file-name order of pages_.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList out;
    for (const auto& h : hits) out << h.second;
    return out;
}

QString HelpTopics::titleOf(const QString& page) const {
    auto it = pages_.find(page);
    return it == pages_.end() ? QString() : it->second.title;
}

QString HelpTopics_pageOfContext(const QString& folder, int id) {
    for (const QString& line : readText(folder + "/context.txt").split('\n')) {
        const QStringList parts = line.simplified().split(' ');
        if (parts.size() != 2 || parts[0].startsWith('#')) continue;
        bool number = false;
        // A non-number converts to 0, so the flag keeps it from matching id 0; the first line with
        // the id decides, even when its page is missing.
        if (parts[0].toInt(&number) != id || !number) continue;
        return QFileInfo::exists(folder + "/html/" + parts[1]) ? parts[1] : QString();
    }
    return {};
}
