/*
 * A table model over an alert log that is read on a worker thread. load starts the thread. The
 * thread parses the file with AlertLogParser and posts batches of records, and then the outcome,
 * through queued calls to takeBatch and endLoad. generation_ tags each load, so posts from a
 * stopped load are ignored. Records sit in shared chunks, where chunkStart_ holds each chunk's
 * first record number. With a filter on, shown_ maps rows to records; without one, a row is its
 * record number.
 */
#include "AlertLogModel.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

// Indexed by column; it must list exactly kColumns captions.
const char* const kCaptions[AlertLogModel::kColumns] = {
    "Date", "Time", "Alert Message", "IP", "Request", "Action", "Request URI", "Method", "Status Code", "Content-Type"};

// How long a damaged-looking file is given before it is read again: the
// engine writes a record in one go.
constexpr auto kRereadAfter = std::chrono::milliseconds(300);
// Each fread asks for up to 1 MiB.
constexpr size_t kReadPiece = 1 << 20;

// A column's text of record r of chunk: a field as it is, or the date or
// the time of the time stamp (made in scratch).
std::string_view cellOf(const AlertRecords& chunk, size_t r, int column, std::string& scratch) {
    // The view returned for columns 0 and 1 points into scratch, so it lasts only until scratch is
    // next written; both columns split the one date-time field, and any column c from 2 on reads
    // field c - 1.
    if (column == 0) return scratch = AlertLog_datePart(chunk.field(r, ALERT_DATE_TIME));
    if (column == 1) return scratch = AlertLog_timePart(chunk.field(r, ALERT_DATE_TIME));
    return chunk.field(r, column - 1);
}

}  // namespace

AlertLogModel::AlertLogModel(QObject* parent) : QAbstractTableModel(parent) {
    // Under a plain QCoreApplication there is no style, so the icon stays null and data() shows
    // none.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        icon_ = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

AlertLogModel::~AlertLogModel() { stopReading(); }

void AlertLogModel::stopReading() {
    // The thread checks cancel between reads and during its reread pause, so the join returns once
    // the current read and parse are done.
    ++generation_;  // pieces already on their way are dropped
    if (cancel_) cancel_->store(true);
    if (reader_.joinable()) reader_.join();
    cancel_.reset();
}

void AlertLogModel::clear() {
    stopReading();
    beginResetModel();
    chunks_.clear();
    chunkStart_.clear();
    total_ = 0;
    shown_.clear();
    filters_.clear();
    endResetModel();
    // The outcome is set after the reset, so an empty model counts as Complete.
    outcome_ = Outcome::Complete;
    problem_.clear();
}

void AlertLogModel::load(const std::string& path) {
    clear();
    outcome_ = Outcome::Loading;
    problem_.clear();
    // Captured by value, so every post from this thread carries this load's number.
    const unsigned gen = generation_;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    // A batchRecords of 0 is treated as 1.
    const size_t perBatch = std::max<size_t>(1, batchRecords);
    const auto wait = std::chrono::milliseconds(batchMilliseconds);
    // The thread touches only its captured values and the cancel flag; all it hands over goes
    // through queued calls that run on the model's thread.
    reader_ = std::thread([this, path, gen, cancel, perBatch, wait] {
        auto post = [&](std::shared_ptr<AlertRecords> batch) {
            QMetaObject::invokeMethod(this, [this, gen, batch] { takeBatch(gen, batch); }, Qt::QueuedConnection);
        };
        auto finish = [&](Outcome outcome, const QString& problem) {
            QMetaObject::invokeMethod(this, [this, gen, outcome, problem] { endLoad(gen, outcome, problem); },
                                      Qt::QueuedConnection);
        };
        size_t delivered = 0;
        std::vector<char> buf(kReadPiece);
        for (int attempt = 0;; ++attempt) {
            FILE* f = fopen(path.c_str(), "rb");
            if (!f) {
                finish(Outcome::Failed, QString::fromStdString(path + ": " + std::generic_category().message(errno)));
                return;
            }
            // On a reread, the parser skips the records that earlier attempts already delivered,
            // so each record is listed once.
            AlertLogParser parser(delivered);
            auto batch = std::make_shared<AlertRecords>();
            auto last = std::chrono::steady_clock::now();
            bool wellFormed = true;
            int readError = 0;
            while (!cancel->load()) {
                const size_t n = fread(buf.data(), 1, buf.size(), f);
                if (n == 0) {
                    // A failed read that leaves errno at 0 is reported as EIO.
                    if (ferror(f)) readError = errno ? errno : EIO;
                    break;
                }
                wellFormed = parser.feed(buf.data(), n, *batch);
                const auto now = std::chrono::steady_clock::now();
                // A batch goes out once it holds perBatch records, or once it holds any and wait
                // has passed since the last one; the defaults are 20000 records or 100 ms.
                if (batch->size() >= perBatch || (batch->size() > 0 && now - last >= wait)) {
                    delivered += batch->size();
                    post(std::move(batch));
                    batch = std::make_shared<AlertRecords>();
                    last = now;
                }
                // The records parsed before the damage are still posted below.
                if (!wellFormed) break;
            }
            fclose(f);
            if (batch->size() > 0) {
                delivered += batch->size();
                post(std::move(batch));
            }
            // A cancelled load posts no outcome; stopReading has already moved the generation on.
            if (cancel->load()) return;
            if (readError) {
                finish(Outcome::Failed,
                       QString::fromStdString(path + ": " + std::generic_category().message(readError)));
                return;
            }
            if (wellFormed) {
                // A well-formed read whose root element never closed is Partial.
                finish(parser.complete() ? Outcome::Complete : Outcome::Partial, {});
                return;
            }
            // Only a second damaged read reports Damaged; the first waits kRereadAfter, checking
            // cancel every 20 ms, and then reads again.
            if (attempt > 0) {
                finish(Outcome::Damaged, QString::fromStdString(parser.error()));
                return;
            }
            for (auto until = std::chrono::steady_clock::now() + kRereadAfter;
                 std::chrono::steady_clock::now() < until && !cancel->load();)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

void AlertLogModel::takeBatch(unsigned generation, std::shared_ptr<AlertRecords> batch) {
    // Posts from an older load, and empty ones, change nothing.
    if (generation != generation_ || !batch || batch->size() == 0) return;
    const auto first = total_;
    const auto n = static_cast<uint32_t>(batch->size());
    if (filters_.empty()) {
        // Unfiltered, rows are record numbers, so with total_ at 20000 and 500 new records, rows
        // 20000 to 20499 are inserted.
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + n - 1));
        chunkStart_.push_back(first);
        chunks_.push_back(std::move(batch));
        total_ += n;
        endInsertRows();
        return;
    }
    // Filtered, the chunk is stored first so that passes can read its cells; only the records that
    // pass become rows, appended to shown_.
    chunkStart_.push_back(first);
    chunks_.push_back(std::move(batch));
    total_ += n;
    std::vector<uint32_t> pass;
    for (uint32_t r = first; r < total_; ++r)
        if (passes(r)) pass.push_back(r);
    if (pass.empty()) return;
    const int at = static_cast<int>(shown_.size());
    beginInsertRows({}, at, at + static_cast<int>(pass.size()) - 1);
    shown_.insert(shown_.end(), pass.begin(), pass.end());
    endInsertRows();
}

void AlertLogModel::endLoad(unsigned generation, Outcome outcome, QString problem) {
    if (generation != generation_) return;
    // finish is the thread's last act, so this join waits only for the thread to return.
    if (reader_.joinable()) reader_.join();
    cancel_.reset();
    outcome_ = outcome;
    problem_ = std::move(problem);
    emit finished();
}

std::string AlertLogModel::cellText(uint32_t record, int column) const {
    // upper_bound finds the first chunk that starts after record, so the chunk before it holds
    // record; with starts 0 and 20000, record 20005 is index 5 of chunk 1. record must be below
    // total_.
    auto it = std::upper_bound(chunkStart_.begin(), chunkStart_.end(), record);
    const size_t c = static_cast<size_t>(it - chunkStart_.begin()) - 1;
    std::string scratch;
    return std::string(cellOf(*chunks_[c], record - chunkStart_[c], column, scratch));
}

bool AlertLogModel::passes(uint32_t record) const {
    for (const auto& [column, pattern] : filters_)
        if (!pattern.matches(cellText(record, column))) return false;
    return true;
}

void AlertLogModel::filter(int column, const TextPattern& pattern) {
    // An invalid pattern or an out-of-range column changes nothing and resets nothing.
    if (!pattern.valid() || column < 0 || column >= kColumns) return;
    beginResetModel();
    std::string scratch;
    // The first filter scans every record; each later one only narrows shown_, so a row must match
    // every filter.
    if (filters_.empty()) {
        shown_.clear();
        for (size_t c = 0; c < chunks_.size(); ++c) {
            const AlertRecords& chunk = *chunks_[c];
            for (size_t r = 0; r < chunk.size(); ++r)
                if (pattern.matches(cellOf(chunk, r, column, scratch)))
                    shown_.push_back(chunkStart_[c] + static_cast<uint32_t>(r));
        }
    } else {
        std::erase_if(shown_, [&](uint32_t r) { return !pattern.matches(cellText(r, column)); });
    }
    filters_.emplace_back(column, pattern);
    endResetModel();
}

QString AlertLogModel::cell(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns) return {};
    const uint32_t record = filters_.empty() ? static_cast<uint32_t>(row) : shown_[static_cast<size_t>(row)];
    return QString::fromStdString(cellText(record, column));
}

int AlertLogModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(filters_.empty() ? total_ : shown_.size());
}

int AlertLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant AlertLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return cell(index.row(), index.column());
    if (role == Qt::ToolTipRole) {
        QString text = cell(index.row(), index.column());
        // Only texts longer than 40 characters get a tooltip.
        return text.size() > 40 ? QVariant(text) : QVariant();
    }
    // The warning icon sits in the Date column of every row.
    if (role == Qt::DecorationRole && index.column() == 0 && !icon_.isNull()) return icon_;
    return {};
}

QVariant AlertLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return QString(kCaptions[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}
