/*
 * Lets screen readers read the LogView as a read-only multi-line text and move its selection.
 * Queries map straight onto the view's byte offsets and LogText rows, and every selection or caret
 * change goes through LogView::select, which also scrolls the range into sight and sends the
 * accessibility selection event. The factory builds one for each object whose class is named
 * LogView.
 */
#include "LogViewAccessible.h"

#include <algorithm>

#include "LogView.h"

LogViewAccessible::LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

// The cast holds because the factory only builds this for a LogView.
LogView* LogViewAccessible::view() const { return static_cast<LogView*>(widget()); }

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    // Handing out this object as the text interface is what lets assistive tools ask for the text,
    // selection and caret.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString LogViewAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        // A name set on the widget wins over the default.
        return name.isEmpty() ? QObject::tr("Activity log") : name;
    }
    return QAccessibleWidget::text(t);
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // There is at most one selection; an empty one counts as none and reports offsets 0, 0.
    if (selectionIndex != 0 || view()->selectionLength() == 0) return;
    *startOffset = static_cast<int>(view()->selectionStart());
    *endOffset = static_cast<int>(view()->selectionStart() + view()->selectionLength());
}

int LogViewAccessible::selectionCount() const { return view()->selectionLength() > 0 ? 1 : 0; }

void LogViewAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void LogViewAccessible::removeSelection(int selectionIndex) {
    // Collapses the selection to an empty one at its end, where the caret is reported.
    if (selectionIndex == 0) view()->select(cursorPosition(), 0);
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    // Offsets given in reverse order are swapped: (10, 4) selects 4 to 10, length 6.
    view()->select(std::min(startOffset, endOffset), std::abs(endOffset - startOffset));
}

int LogViewAccessible::cursorPosition() const {
    // The caret is reported at the selection's end, whichever end the mouse left it at.
    return static_cast<int>(view()->selectionStart() + view()->selectionLength());
}

void LogViewAccessible::setCursorPosition(int position) { view()->select(position, 0); }

QString LogViewAccessible::text(int startOffset, int endOffset) const {
    const std::string_view b = view()->text().bytes();
    const auto size = static_cast<int64_t>(b.size());
    const int64_t from = std::clamp<int64_t>(startOffset, 0, size);
    // A negative end means the end of the text; an end before the start gives an empty string.
    const int64_t to = endOffset < 0 ? size : std::clamp<int64_t>(endOffset, from, size);
    return QString::fromUtf8(b.data() + from, to - from);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const {
    // Other boundaries use Qt's default, which works from text() and characterCount().
    if (boundaryType != QAccessible::LineBoundary)
        return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
    const LogText& t = view()->text();
    // An offset past the end is clamped to the end, so it reads the last row.
    const size_t row = LogText_rowOf(t, std::clamp<int64_t>(offset, 0, static_cast<int64_t>(t.bytes().size())));
    *startOffset = static_cast<int>(LogText_rowStart(t, row));
    *endOffset = static_cast<int>(LogText_rowEnd(t, row));
    return text(*startOffset, *endOffset);
}

int LogViewAccessible::characterCount() const { return static_cast<int>(view()->text().bytes().size()); }

QRect LogViewAccessible::characterRect(int offset) const {
    const QRect r = view()->characterRect(offset);
    // Screen readers expect screen coordinates; a character out of sight stays a null rect.
    return r.isNull() ? QRect() : QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const {
    return static_cast<int>(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
}

void LogViewAccessible::scrollToSubstring(int startIndex, int endIndex) {
    view()->select(startIndex, std::max(0, endIndex - startIndex));
}

// No text attributes: an empty range at the offset.
QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

QAccessibleInterface* LogViewAccessible_factory(const QString& className, QObject* object) {
    // isWidgetType guards the cast for any object whose class name matches.
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}
