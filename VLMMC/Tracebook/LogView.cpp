/*
 * Loads, lays out, draws and selects the log in the view. A load runs LogText_read on a worker
 * thread into a LogText of its own, then posts the result back to the GUI thread, where finishLoad
 * swaps it in only if no later load has started since. The vertical scroll bar counts rows and the
 * horizontal one counts pixels, and drawing walks only the rows between the first visible row and
 * the viewport's bottom. The selection is two byte offsets, anchor_ and cursor_, in either order;
 * mouse, keys, search and the accessible interface all change it through them.
 */
#include "LogView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

#include "LogViewAccessible.h"

namespace {

// Pixels between the viewport's left edge and the text, also counted twice into the horizontal
// scroll range.
constexpr int kMargin = 4;
// Has to match the tab width LogText cuts rows with, or drawn tabs would not line up with the
// columns used for hit-testing and wrapping.
constexpr int kTabWidth = 8;

// Any byte of 0x80 and up counts as a word byte, so a double-click never splits a multi-byte UTF-8
// character; c | 0x20 folds ASCII capitals onto lower case for the letter test.
bool wordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), text_(std::make_shared<LogText>()) {
    // Screen readers get the text through an interface of the view's own.
    static const bool accessible = (QAccessible::installFactory(LogViewAccessible_factory), true);
    (void)accessible;
    // The empty text still gets its one row at offset 0, so rowCount, rowOf and painting work
    // before any load.
    LogText_cut(*text_, 0);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateScrollBars();
}

LogView::~LogView() { stopWorker(); }

// Setting cancel_ makes LogText_read stop before its next read or after cutting; it is cleared
// after the join so the next load does not start cancelled.
void LogView::stopWorker() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    cancel_ = false;
}

// The width of '0' serves as the pitch of the fixed font, kept at least 1 because it divides
// columns and click positions.
int LogView::columnWidth() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0'))); }

void LogView::load(const QString& path) {
    stopWorker();
    // Taken after the old worker is joined; a result that worker already posted carries the older
    // number and is dropped by finishLoad.
    const unsigned generation = ++generation_;
    // Lines wrap at the screen's width, whatever the width of the view.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screenWidth = s ? s->geometry().width() : 1024;
    // For example, a 1920-pixel screen with 8-pixel characters gives (1920 - 8) / 8 = 239 columns;
    // never fewer than 20.
    const int columns = std::max(20, (screenWidth - 2 * kMargin) / columnWidth());
    loading_ = true;
    viewport()->setCursor(Qt::WaitCursor);
    worker_ = std::thread([this, generation, columns, file = path.toStdString()] {
        auto text = std::make_shared<LogText>();
        const int error = LogText_read(file, columns, &cancel_, text.get());
        // The view joins this thread before it goes, so it is there to
        // receive the result.
        QMetaObject::invokeMethod(
            this, [this, generation, error, text] { finishLoad(generation, error, text); }, Qt::QueuedConnection);
    });
}

// Runs on the GUI thread; the worker has posted its last call by now, so the join returns at once
// and frees worker_ for the next load.
void LogView::finishLoad(unsigned generation, int error, std::shared_ptr<LogText> text) {
    if (generation != generation_) return;
    if (worker_.joinable()) worker_.join();
    loading_ = false;
    viewport()->setCursor(Qt::IBeamCursor);
    if (error == 0) {
        text_ = std::move(text);
        // A new text starts with an empty selection at its top; on failure the old text, selection
        // and scroll position stay and only loaded reports the errno.
        anchor_ = cursor_ = 0;
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
        updateScrollBars();
        viewport()->update();
    }
    emit loaded(error);
}

qint64 LogView::selectionStart() const { return std::min(anchor_, cursor_); }
qint64 LogView::selectionLength() const { return std::abs(cursor_ - anchor_); }

QString LogView::selectedText() const {
    return QString::fromUtf8(text_->bytes().data() + selectionStart(), selectionLength());
}

void LogView::select(qint64 start, qint64 length) {
    const int64_t size = static_cast<int64_t>(text_->bytes().size());
    // The cursor is clamped to no less than the anchor, so a negative length gives an empty
    // selection at start.
    anchor_ = std::clamp<int64_t>(start, 0, size);
    cursor_ = std::clamp<int64_t>(start + length, anchor_, size);
    // The match's first row in sight, with some rows above it when it had
    // to move.
    const int row = static_cast<int>(LogText_rowOf(*text_, anchor_));
    QScrollBar* v = verticalScrollBar();
    // For example, with 30 rows in sight and the match on row 100 out of sight, the view scrolls
    // to row 90; the scroll bar keeps the value inside its range.
    if (row < v->value() || row >= v->value() + rowsInSight()) v->setValue(row - rowsInSight() / 3);
    const int x = LogText_columnOf(*text_, static_cast<size_t>(row), anchor_) * columnWidth();
    QScrollBar* h = horizontalScrollBar();
    // x is in pixels from the text's left edge, as the horizontal scroll bar counts; when out of
    // sight, the match is put a third of the way across.
    if (x < h->value() || x > h->value() + viewport()->width() - 2 * kMargin) h->setValue(x - viewport()->width() / 3);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, static_cast<int>(anchor_), static_cast<int>(cursor_));
        QAccessible::updateAccessibility(&event);
    }
}

// Returns a null rect only for rows above or below the viewport; a character scrolled out sideways
// still gets a box.
QRect LogView::characterRect(int64_t pos) const {
    const size_t row = LogText_rowOf(*text_, pos);
    const int y = (static_cast<int>(row) - verticalScrollBar()->value()) * fontMetrics().lineSpacing();
    if (y < 0 || y >= viewport()->height()) return {};
    const int x = kMargin - horizontalScrollBar()->value() + LogText_columnOf(*text_, row, pos) * columnWidth();
    return QRect(x, y, columnWidth(), fontMetrics().lineSpacing());
}

// At least 1, so the page step stays positive and select can divide it.
int LogView::rowsInSight() const { return std::max(1, viewport()->height() / fontMetrics().lineSpacing()); }

int LogView::firstVisibleRow() const { return verticalScrollBar()->value(); }

void LogView::updateScrollBars() {
    const int rows = rowCount();
    QScrollBar* v = verticalScrollBar();
    // The last row can sit at the bottom of the viewport: 100 rows with 30 in sight give the range
    // 0 to 70.
    v->setRange(0, std::max(0, rows - rowsInSight()));
    v->setPageStep(rowsInSight());
    v->setSingleStep(1);
    // Only the empty text from the constructor has 0 columns, since load asks for at least 20; it
    // is given 80.
    const int columns = text_->columns > 0 ? text_->columns : 80;
    const int width = columns * columnWidth() + 2 * kMargin;
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(columnWidth());
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// The column is counted from the row's start so tabs stop at the same places as when the row was
// cut: at column 5 a tab adds 3 blanks, reaching 8.
QString LogView::drawnText(size_t row, int64_t from, int64_t to) const {
    const std::string_view b = text_->bytes();
    QString out;
    int column = LogText_columnOf(*text_, row, from);
    const char* p = b.data() + from;
    const char* end = b.data() + to;
    while (p < end) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', static_cast<size_t>(end - p)));
        const char* stop = tab ? tab : end;
        out += QString::fromUtf8(p, stop - p);
        // Columns count characters, as the rows were cut.
        column += static_cast<int>(std::count_if(p, stop, [](char c) { return (c & 0xC0) != 0x80; }));
        if (!tab) break;
        const int next = (column / kTabWidth + 1) * kTabWidth;
        out += QString(next - column, QLatin1Char(' '));
        column = next;
        p = tab + 1;
    }
    return out;
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFontMetrics fm = fontMetrics();
    const int lineHeight = fm.lineSpacing();
    const int cw = columnWidth();
    const int left = kMargin - horizontalScrollBar()->value();
    const int64_t selStart = selectionStart();
    const int64_t selEnd = selStart + selectionLength();
    const QPalette& pal = palette();
    const size_t rows = LogText_rowCount(*text_);
    size_t row = static_cast<size_t>(verticalScrollBar()->value());
    // y steps one line height per row; drawing stops at the viewport's bottom or after the last
    // row.
    for (int y = 0; row < rows && y < viewport()->height(); ++row, y += lineHeight) {
        const int64_t start = LogText_rowStart(*text_, row);
        const int64_t end = LogText_rowEnd(*text_, row);
        const int baseline = y + fm.ascent();
        // Up to three pieces: before, inside and after the selection.
        const int64_t cuts[4] = {start, std::clamp(selStart, start, end), std::clamp(selEnd, start, end), end};
        for (int i = 0; i < 3; ++i) {
            if (cuts[i] >= cuts[i + 1]) continue;
            // Each piece is placed by its own column, so tabs expanded inside later pieces still
            // line up.
            const int x = left + LogText_columnOf(*text_, row, cuts[i]) * cw;
            const QString piece = drawnText(row, cuts[i], cuts[i + 1]);
            if (i == 1) {
                const int x2 = left + LogText_columnOf(*text_, row, cuts[i + 1]) * cw;
                painter.fillRect(x, y, x2 - x, lineHeight, pal.brush(QPalette::Highlight));
                painter.setPen(pal.color(QPalette::HighlightedText));
            } else {
                painter.setPen(pal.color(QPalette::Text));
            }
            painter.drawText(x, baseline, piece);
        }
        // A selected line break shows as a selected blank after the row.
        const int64_t next = row + 1 < rows ? LogText_rowStart(*text_, row + 1) : end;
        // A wrapped row has next equal to end, and the last row sets next to end, so only a row
        // followed by its LF (or CR LF) gets the highlighted blank, when the selection runs across
        // that break.
        if (next > end && selStart <= end && selEnd > end)
            painter.fillRect(left + LogText_columnOf(*text_, row, end) * cw, y, cw, lineHeight,
                             pal.brush(QPalette::Highlight));
    }
}

int64_t LogView::positionAt(const QPoint& point) const {
    const int lineHeight = fontMetrics().lineSpacing();
    const int rows = rowCount();
    const int y = point.y();
    // A point above the viewport counts as the row above the first visible one, so dragging upward
    // can select there.
    int row = verticalScrollBar()->value() + (y < 0 ? -1 : y / lineHeight);
    if (row < 0) return 0;
    // Below the last row means the end of the text; above the first row, its start.
    if (row >= rows) return static_cast<int64_t>(text_->bytes().size());
    const int cw = columnWidth();
    const int x = point.x() - kMargin + horizontalScrollBar()->value();
    // A click past a character's middle lands after it.
    const int column = std::max(0, (x + cw / 2) / cw);
    return LogText_positionAt(*text_, static_cast<size_t>(row), column);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    cursor_ = positionAt(event->position().toPoint());
    // Shift keeps the old anchor, extending the selection to the click.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint p = event->position().toPoint();
    // Dragging past the top or the bottom scrolls.
    if (p.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (p.y() > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    cursor_ = positionAt(p);
    viewport()->update();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::string_view b = text_->bytes();
    // The press before the double-click has already set the cursor; on a non-word byte both loops
    // stop at once, leaving an empty selection there.
    int64_t start = positionAt(event->position().toPoint());
    int64_t end = start;
    while (start > 0 && wordByte(b[static_cast<size_t>(start - 1)])) --start;
    while (end < static_cast<int64_t>(b.size()) && wordByte(b[static_cast<size_t>(end)])) ++end;
    anchor_ = start;
    cursor_ = end;
    viewport()->update();
}

void LogView::copy() const {
    // An empty selection leaves the clipboard as it was.
    if (selectionLength() > 0) QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::selectAll() {
    anchor_ = 0;
    cursor_ = static_cast<int64_t>(text_->bytes().size());
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    // The start and end of the document only scroll; the selection does not move.
    if (event->matches(QKeySequence::MoveToStartOfDocument))
        return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    if (event->matches(QKeySequence::MoveToEndOfDocument))
        return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    // Any other key goes to the scroll area's own handling.
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // The menu is built anew for each right-click, Copy enabled only while something is selected;
    // exec returns once it closes.
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &LogView::copy);
    copyAction->setEnabled(selectionLength() > 0);
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &LogView::selectAll);
    menu.exec(event->globalPos());
}
