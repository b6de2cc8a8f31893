// The alert list: the records of an instance's alert log in ten columns
// (Date, Time, Alert Message, IP, Request, Action, Request URI, Method,
// Status Code, Content-Type), oldest first.
//
// A load reads the file on a thread of its own and hands the records over
// in pieces, so a log of a million records fills the list while the window
// stays live. Filters narrow the rows shown, each to the rows whose cell in
// its column matches its pattern; they combine, and records still to come
// are narrowed too. A new load drops the rows and the filters.
//
// How a load ended: the whole file (Complete); a file that stops inside a
// record or before its closing tag, as one the engine is writing or one cut
// short by a crash (Partial: its complete records are listed, and nothing
// alarming is said); a file that is not well-formed at some point, read a
// second time in case the engine was writing there (Damaged: the records
// before the damage are listed, problem() says where); a file that cannot
// be read (Failed).
#pragma once
#include <QAbstractTableModel>
#include <QIcon>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlertLogParser.h"
#include "TextPattern.h"

class AlertLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Outcome { Loading, Complete, Partial, Damaged, Failed };
    static constexpr int kColumns = 10;

    explicit AlertLogModel(QObject* parent = nullptr);
    ~AlertLogModel() override;

    // Starts reading path afresh; the rows come in as they are read.
    void load(const std::string& path);
    // Stops reading and drops every row and filter.
    void clear();
    bool loading() const { return outcome_ == Outcome::Loading; }
    Outcome outcome() const { return outcome_; }
    // Why a load failed, or where a damaged file stopped.
    const QString& problem() const { return problem_; }
    // Every record read so far, shown or not.
    size_t recordCount() const { return total_; }

    // Keeps only the rows whose cell in column matches pattern (a valid
    // one); rows read later are held to it as well.
    void filter(int column, const TextPattern& pattern);
    bool filtered() const { return !filters_.empty(); }

    // The text of a shown row's cell.
    QString cell(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Records handed over per piece, and the longest a piece waits.
    size_t batchRecords = 20000;
    int batchMilliseconds = 100;

signals:
    // A load ended; outcome() tells how.
    void finished();

private:
    void stopReading();
    void takeBatch(unsigned generation, std::shared_ptr<AlertRecords> batch);
    void endLoad(unsigned generation, Outcome outcome, QString problem);
    std::string cellText(uint32_t record, int column) const;
    bool passes(uint32_t record) const;

    // Records by chunk: chunkStart_[i] is the first record of chunks_[i].
    std::vector<std::shared_ptr<const AlertRecords>> chunks_;
    std::vector<uint32_t> chunkStart_;
    uint32_t total_ = 0;
    // The records shown when a filter is on, in file order.
    std::vector<uint32_t> shown_;
    std::vector<std::pair<int, TextPattern>> filters_;

    Outcome outcome_ = Outcome::Complete;
    QString problem_;
    QIcon icon_;
    unsigned generation_ = 0;
    std::thread reader_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};
