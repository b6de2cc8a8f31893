/*
 * Hosts a LogView that shows an instance's activity log and ties it to the console. The log's path
 * comes from the instance's log_file value. RefreshTracebook rereads that path and reloads the
 * file, and it runs on every show the application itself makes. Load errors arrive through
 * LogView::loaded. FindText opens the Find dialog, whose findNext signal runs a TextSearch over
 * the view's bytes and then selects the match or reports none.
 */
#include "TracebookView.h"

#include <QShowEvent>
#include <QVBoxLayout>
#include <cstring>

#include "FindDialog.h"
#include "LogView.h"
#include "TextSearch.h"

TracebookView::TracebookView(QWidget* parent) : ResultViewControl("Tracebook", parent) {
    view_ = new LogView(this);
    view_->setObjectName("Tracebook");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    connect(view_, &LogView::loaded, this, &TracebookView::onLoaded);
}

QVariant TracebookView::setSnapIn(QObject*, const QString& Id) {
    // The snap-in itself is not kept: this view asks it for nothing.
    bind(nullptr, Id);
    return {};
}

void TracebookView::RefreshTracebook() {
    readReg();
    loadLogFile();
}

void TracebookView::showEvent(QShowEvent* event) {
    ResultViewControl::showEvent(event);
    // Shows that come from the window system, not from the application, do not reload the file.
    if (!event->spontaneous()) RefreshTracebook();
}

void TracebookView::readReg() { logPath_ = QString::fromStdString(instanceValue(instanceKey(), "log_file")); }

void TracebookView::loadLogFile() { view_->load(logPath_); }

void TracebookView::onLoaded(int error) {
    // error is an errno value, turned into text with strerror; zero means the load succeeded.
    if (error != 0) box(QString::fromLocal8Bit(strerror(error)), "Load activity Log", DialogButtons::Ok, DialogIcon::Critical);
}

void TracebookView::FindText() {
    QString text = view_->selectionLength() > 0 ? view_->selectedText() : QString();
    // A selection over several lines offers its first line.
    text = text.section(QLatin1Char('\n'), 0, 0);
    // Drops a CR left over from a CRLF line end.
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    if (text.isEmpty()) text = "Find Text";
    if (FindDialog* dialog = FindDialog::open(this, text))
        connect(dialog, &FindDialog::findNext, this, &TracebookView::findNext);
}

void TracebookView::findNext(const QString& text, unsigned flags, bool down) {
    const std::string_view bytes = view_->text().bytes();
    // The search runs on UTF-8 bytes, so at and find.size() are byte counts, passed straight to
    // select.
    const QByteArray find = text.toUtf8();
    const std::string_view what(find.constData(), static_cast<size_t>(find.size()));
    const int64_t at = down ? TextSearch_next(bytes, what, view_->selectionStart(), view_->selectionLength(), flags)
                            : TextSearch_previous(bytes, what, view_->selectionStart(), flags);
    if (at >= 0) {
        view_->select(at, find.size());
        return;
    }
    box("No matches found", down ? "Find" : "Find/Replace", DialogButtons::Ok, DialogIcon::Exclamation);
}
