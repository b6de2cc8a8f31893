// A list's column header with a filter bar: under each column's caption a
// filter text box and a filter button. Pressing the button (or Enter in the
// box) raises filterButtonClicked with the column; what a filter does is
// the list owner's business. The boxes follow the columns as they are
// resized, moved and scrolled.
#pragma once
#include <QHeaderView>
#include <vector>

class QLineEdit;
class QToolButton;

class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit FilterHeader(QWidget* parent = nullptr);

    // One box and button per column of the model; their texts start empty.
    // While there are boxes no column gets narrower than a box that shows
    // its placeholder whole beside its button.
    void setFilterBoxes(int count);
    QString filterText(int column) const;
    void setFilterText(int column, const QString& text);
    QLineEdit* filterBox(int column) const;
    QToolButton* filterButton(int column) const;

    QSize sizeHint() const override;
    // Puts the boxes under their columns again (after a scroll of the view).
    void placeBoxes();

signals:
    void filterButtonClicked(int column);

protected:
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Box {
        QLineEdit* edit;
        QToolButton* button;
    };
    // The narrowest section whose box shows its placeholder whole.
    int readableSectionWidth() const;

    std::vector<Box> boxes_;
    int plainMinimum_;  // the minimum section size without boxes
};
