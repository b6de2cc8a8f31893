// The activity log's read-only view: the whole file in a fixed-pitch font,
// lines wrapped only where they are wider than the screen, a selection made
// with the mouse (or by a search), Copy and Select All. Only the rows in
// sight are laid out, so a log of any size scrolls at once; it is read and
// cut into rows on a worker thread, so the window goes on answering while a
// large log loads (the wait cursor shows over the view meanwhile).
#pragma once
#include <QAbstractScrollArea>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

#include "LogText.h"

class LogView : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading)
    Q_PROPERTY(QString selectedText READ selectedText)
    Q_PROPERTY(qint64 selectionStart READ selectionStart)
    Q_PROPERTY(qint64 selectionLength READ selectionLength)
    Q_PROPERTY(int rowCount READ rowCount)
    Q_PROPERTY(int wrapColumns READ wrapColumns)
    Q_PROPERTY(int firstVisibleRow READ firstVisibleRow)

public:
    explicit LogView(QWidget* parent);
    ~LogView() override;

    // Reads the file at path in the background; loaded follows with 0 once
    // the new text shows, or with the errno of a failure, the old text
    // staying. A load started meanwhile replaces this one.
    void load(const QString& path);
    bool loading() const { return loading_; }
    const LogText& text() const { return *text_; }

    qint64 selectionStart() const;
    qint64 selectionLength() const;
    QString selectedText() const;
    // Selects length bytes at start and scrolls them into sight.
    Q_INVOKABLE void select(qint64 start, qint64 length);
    int rowCount() const { return static_cast<int>(LogText_rowCount(*text_)); }
    int wrapColumns() const { return text_->columns; }
    int firstVisibleRow() const;
    // The byte position under a point of the viewport, and the box of the
    // character at a position in the viewport (null when out of sight).
    int64_t positionAt(const QPoint& point) const;
    QRect characterRect(int64_t pos) const;

signals:
    void loaded(int error);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void finishLoad(unsigned generation, int error, std::shared_ptr<LogText> text);
    void stopWorker();
    void updateScrollBars();
    int rowsInSight() const;
    int columnWidth() const;
    void copy() const;
    void selectAll();
    // The characters of [from, to) in a row as drawn (tabs as blanks).
    QString drawnText(size_t row, int64_t from, int64_t to) const;

    std::shared_ptr<LogText> text_;
    int64_t anchor_ = 0;
    int64_t cursor_ = 0;
    bool loading_ = false;
    unsigned generation_ = 0;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
};
