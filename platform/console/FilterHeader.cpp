/*
 * Keeps a row of filter boxes and buttons under a horizontal header's captions, one pair per
 * column. setFilterBoxes builds the pairs and raises the section minimum. updateGeometries
 * reserves the row as a bottom viewport margin, and sizeHint adds the same height. placeBoxes then
 * puts each pair under its section's current viewport position, and runs again on every resize,
 * section resize and section move. Each of these places uses the first box's size hint plus two
 * pixels, so they must all agree on that height.
 */
#include "FilterHeader.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

// plainMinimum_ is read before any box exists, so it keeps the minimum that setFilterBoxes falls
// back to when the boxes are removed.
FilterHeader::FilterHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent), plainMinimum_(minimumSectionSize()) {
    setSectionsMovable(true);
    setSectionsClickable(false);
    // The boxes are child widgets, not painted by the header, so every change of section geometry
    // has to move them; scrolling is not connected here, which is why placeBoxes is public.
    connect(this, &QHeaderView::sectionResized, this, [this] { placeBoxes(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { placeBoxes(); });
}

void FilterHeader::setFilterBoxes(int count) {
    // A box may be on the stack of its own signal: it goes once that returns.
    for (Box& b : boxes_) {
        // Hidden at once, because the deletion itself is deferred.
        b.edit->hide();
        b.button->hide();
        b.edit->deleteLater();
        b.button->deleteLater();
    }
    boxes_.clear();
    for (int c = 0; c < count; ++c) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(tr("Filter"));
        edit->setClearButtonEnabled(false);
        auto* button = new QToolButton(this);
        button->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
        button->setToolTip(tr("Filter the list by this column"));
        button->setAutoRaise(true);
        // c is captured by value, so each pair reports its own column; Enter in the box raises the
        // same signal as the button.
        connect(button, &QToolButton::clicked, this, [this, c] { emit filterButtonClicked(c); });
        connect(edit, &QLineEdit::returnPressed, this, [this, c] { emit filterButtonClicked(c); });
        edit->show();
        button->show();
        boxes_.push_back({edit, button});
    }
    // readableSectionWidth reads boxes_.front(), so it is only called when boxes exist. Example:
    // with a plain minimum of 30 and a readable width of 104, sections stop at 104; with count 0
    // the minimum goes back to 30.
    setMinimumSectionSize(boxes_.empty() ? plainMinimum_ : std::max(plainMinimum_, readableSectionWidth()));
    // Recomputes the viewport margin and places the new boxes at once.
    updateGeometries();
}

int FilterHeader::readableSectionWidth() const {
    // Precondition: boxes_ is not empty. Every box gets the same placeholder, so the first one
    // stands for all of them.
    const QLineEdit* edit = boxes_.front().edit;
    // As the box measures itself: its text, two pixels either side and its
    // margins, inside the style's frame.
    const QMargins margins = edit->textMargins() + edit->contentsMargins();
    const QFontMetrics fm = edit->fontMetrics();
    const QSize text(fm.horizontalAdvance(edit->placeholderText()) + 4 + margins.left() + margins.right(),
                     fm.height());
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
    // Example: a frame width of 80 and an edit height of 22 give 80 + 22 + 2 = 104.
    const int box = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, edit).width();
    // placeBoxes: the box starts a pixel in, the button (as wide as the box
    // is high) ends the section, a pixel apart.
    return box + edit->sizeHint().height() + 2;
}

QLineEdit* FilterHeader::filterBox(int column) const {
    // Any column out of range, negative included, gives nullptr; filterText then returns an empty
    // string and setFilterText does nothing.
    return column >= 0 && column < static_cast<int>(boxes_.size()) ? boxes_[column].edit : nullptr;
}

QToolButton* FilterHeader::filterButton(int column) const {
    return column >= 0 && column < static_cast<int>(boxes_.size()) ? boxes_[column].button : nullptr;
}

QString FilterHeader::filterText(int column) const {
    QLineEdit* e = filterBox(column);
    return e ? e->text() : QString();
}

void FilterHeader::setFilterText(int column, const QString& text) {
    if (QLineEdit* e = filterBox(column)) e->setText(text);
}

QSize FilterHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    // The extra height matches the bottom viewport margin that updateGeometries sets.
    if (!boxes_.empty()) s.setHeight(s.height() + boxes_.front().edit->sizeHint().height() + 2);
    return s;
}

void FilterHeader::updateGeometries() {
    // The captions keep their own height; the filter row goes below them.
    if (!boxes_.empty())
        setViewportMargins(0, 0, 0, boxes_.front().edit->sizeHint().height() + 2);
    else
        setViewportMargins(0, 0, 0, 0);
    // The margin is set first; the base class then lays out its geometry, and the boxes follow.
    QHeaderView::updateGeometries();
    placeBoxes();
}

void FilterHeader::resizeEvent(QResizeEvent* event) {
    QHeaderView::resizeEvent(event);
    placeBoxes();
}

void FilterHeader::placeBoxes() {
    if (boxes_.empty()) return;
    const int editHeight = boxes_.front().edit->sizeHint().height();
    // The row below the captions, which the viewport's margin leaves free.
    const int top = height() - editHeight - 1;
    for (int c = 0; c < static_cast<int>(boxes_.size()); ++c) {
        const Box& b = boxes_[c];
        // c is a logical index, so a moved section takes its box with it. Boxes beyond the model's
        // column count, or under hidden sections, are hidden.
        if (c >= count() || isSectionHidden(c)) {
            b.edit->hide();
            b.button->hide();
            continue;
        }
        const int x = sectionViewportPosition(c);
        const int w = sectionSize(c);
        const int buttonWidth = editHeight;
        // Example: x = 0, w = 100 and a button width of 22 put the edit at 1 with width 76 and the
        // button at 78, ending at 100. std::max stops a very narrow section from giving a negative
        // width.
        b.edit->setGeometry(x + 1, top + 1, std::max(0, w - buttonWidth - 2), editHeight);
        b.button->setGeometry(x + w - buttonWidth, top + 1, buttonWidth, editHeight);
        b.edit->show();
        b.button->show();
    }
}
