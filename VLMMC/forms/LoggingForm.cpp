/*
 * Builds the logging settings page and moves values between its widgets and the document's
 * LoggingObj and W3CLoggingObj. The constructor lays out the widgets and wires each one so that a
 * change marks the page edited. After that, fill copies the document in and differs compares field
 * by field against it. firstInvalid vets the flush count, and store writes everything back and
 * clears the edited mark. The W3C field tree is built from kFields, and the later steps walk
 * kFields again, reaching each node by name through fieldNode, so the tree and the list stay in
 * step.
 */
#include "LoggingForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "BrowseForFolder.h"
#include "ListEditor.h"

namespace {

// The W3C fields in the order of the tree and of the file.
const std::vector<W3CFieldSwitch>& kFields = W3CLoggingObj::fieldSwitches();

// The index is the rollover period number. Button i is the one fill checks when RollOverPeriod()
// is i, and the one store passes to setRollOverPeriod(i), so 0 is "Hourly" and 4 "No Rollover".
const char* const kPeriods[5] = {"Hourly", "Daily", "Weekly", "Monthly", "No Rollover"};
// Help topic of each rollover button, in the same order as kPeriods.
const char* const kPeriodTopics[5] = {"Hourly.html", "Daily.html", "Weekly.html", "Monthly.html",
                                      "rollover-period.html"};

}  // namespace

// The group is found by its page class and dereferenced, so a "Logging" group must exist; its
// frames give the captions of five group boxes, indexed 0 to 4 below.
LoggingForm::LoggingForm(QWidget* parent) : SettingsForm(*SettingsGroup_byPageClass(u"Logging"), parent) {
    const auto& frames = group().frames;

    auto* sysLog = new QGroupBox(tr(frames[0]), this);
    auto* sysRow = new QHBoxLayout(sysLog);
    // The button group makes the pair exclusive, so checking one unchecks the other; for this
    // reason differs and store read only optLogging_[0].
    auto* sysPair = new QButtonGroup(sysLog);
    const char* sysCaptions[2] = {"Enable", "Disable"};
    for (int i = 0; i < 2; ++i) {
        optLogging_[i] = new QRadioButton(tr(sysCaptions[i]), sysLog);
        // Object names count from 2: "Enable" is optLogging_2 and "Disable" is optLogging_3.
        optLogging_[i]->setObjectName(QString("optLogging_%1").arg(i + 2));
        sysPair->addButton(optLogging_[i]);
        sysRow->addWidget(optLogging_[i]);
        setTopic(optLogging_[i], "syslog.html");
        watchClick(optLogging_[i]);
    }
    auto* flush = new QGroupBox(tr(frames[1]), this);
    auto* flushRow = new QHBoxLayout(flush);
    txtLogging_ = textField("txtLogging", tr(frames[1]), "activity-flush-count.html");
    // Wide enough for about fourteen average characters of the field's font.
    txtLogging_->setMaximumWidth(txtLogging_->fontMetrics().averageCharWidth() * 14);
    flushRow->addWidget(txtLogging_);
    flushRow->addStretch(1);
    chkStatistics_ = new QCheckBox(tr("Collect HTTP Statistics"), this);
    chkStatistics_->setObjectName("chkStatistics");
    setTopic(chkStatistics_, "statistics.html");
    watchClick(chkStatistics_);

    auto* headers = new QGroupBox(tr(frames[2]), this);
    auto* headerGrid = new QGridLayout(headers);
    cboLoggingRequest_ = new ListEditor("cboLoggingRequest", "cmdLoggingRequest", headers);
    cboLoggingResponse_ = new ListEditor("cboLoggingResponse", "cmdLoggingResponse", headers);
    headerGrid->addWidget(new QLabel(tr("Request"), headers), 0, 0);
    headerGrid->addWidget(new QLabel(tr("Response"), headers), 0, 1);
    headerGrid->addWidget(cboLoggingRequest_, 1, 0);
    headerGrid->addWidget(cboLoggingResponse_, 1, 1);
    struct List {
        ListEditor* editor;
        const char* caption;
        const char* topic;
    };
    // Both header editors get the same setup: one caption and one help topic for the edit field
    // and the list, and any change the editor reports marks the page edited.
    for (const List& l : {List{cboLoggingRequest_, "Request", "log-request-headers.html"},
                          List{cboLoggingResponse_, "Response", "log-response-headers.html"}}) {
        setCaption(l.editor->edit(), tr(l.caption));
        setTopic(l.editor->edit(), l.topic);
        setTopic(l.editor->list(), l.topic);
        connect(l.editor, &ListEditor::edited, this, [this] { markEdited(); });
    }

    auto* w3c = new QGroupBox(this);
    auto* w3cGrid = new QGridLayout(w3c);
    chkW3CLogEnable_ = new QCheckBox(tr("Enable W3C Extended Log"), w3c);
    chkW3CLogEnable_->setObjectName("chkW3CLogEnable");
    setTopic(chkW3CLogEnable_, "w3c-extended-log-file.html");
    watchClick(chkW3CLogEnable_);
    // Only a click enables or disables the W3C controls; setChecked in fill does not emit clicked,
    // so fill calls enableW3CControls itself.
    connect(chkW3CLogEnable_, &QCheckBox::clicked, this, [this](bool on) { enableW3CControls(on); });
    lblW3CLogDir_ = new QLabel(tr("Log File Directory"), w3c);
    lblW3CLogDir_->setObjectName("lblW3CLogDir");
    txtW3CLogDir_ = textField("txtW3CLogDir", tr("Log File Directory"), "log-file-directory.html");
    cmdW3CLogDir_ = new QPushButton(tr("Browse"), w3c);
    cmdW3CLogDir_->setObjectName("cmdW3CLogDir");
    // With auto-default off, Enter in the sheet does not go to Browse.
    cmdW3CLogDir_->setAutoDefault(false);
    connect(cmdW3CLogDir_, &QPushButton::clicked, this, &LoggingForm::browse);
    chkW3CLogTruncate_ = new QCheckBox(tr("Truncate At Startup"), w3c);
    chkW3CLogTruncate_->setObjectName("chkW3CLogTruncate");
    setTopic(chkW3CLogTruncate_, "truncate.html");
    watchClick(chkW3CLogTruncate_);

    frmW3CRollover_ = new QGroupBox(tr(frames[3]), w3c);
    frmW3CRollover_->setObjectName("frmW3CRollover");
    auto* periods = new QVBoxLayout(frmW3CRollover_);
    // The group is exclusive, so at most one period is checked; store takes the first checked one.
    auto* periodGroup = new QButtonGroup(frmW3CRollover_);
    for (int i = 0; i < 5; ++i) {
        optW3CLogRollover_[i] = new QRadioButton(tr(kPeriods[i]), frmW3CRollover_);
        optW3CLogRollover_[i]->setObjectName(QString("optW3CLogRollover_%1").arg(i));
        periodGroup->addButton(optW3CLogRollover_[i]);
        periods->addWidget(optW3CLogRollover_[i]);
        setTopic(optW3CLogRollover_[i], kPeriodTopics[i]);
        watchClick(optW3CLogRollover_[i]);
    }

    frmW3CFields_ = new QGroupBox(tr(frames[4]), w3c);
    frmW3CFields_->setObjectName("frmW3CFields");
    auto* fieldBox = new QVBoxLayout(frmW3CFields_);
    tvwW3CLogFields_ = new QTreeWidget(frmW3CFields_);
    tvwW3CLogFields_->setObjectName("tvwW3CLogFields");
    tvwW3CLogFields_->setHeaderHidden(true);
    tvwW3CLogFields_->setRootIsDecorated(false);
    // Names are fixed: the person cannot rename a node.
    tvwW3CLogFields_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const W3CFieldSwitch& f : kFields) {
        auto* node = new QTreeWidgetItem(tvwW3CLogFields_, QStringList(f.name));
        // The name is kept in UserRole as well; fieldNode matches on it, not on the displayed
        // text.
        node->setData(0, Qt::UserRole, QString(f.name));
        // A node can be checked and selected but not edited, dragged or dropped; each starts
        // unchecked until fill sets it.
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
    }
    fieldBox->addWidget(tvwW3CLogFields_);
    setTopic(tvwW3CLogFields_, "fields.html");
    // Every check-state change emits itemChanged and marks the page, whether it comes from the
    // person, from nodeClicked or from fill; after fill, bind clears the mark again.
    connect(tvwW3CLogFields_, &QTreeWidget::itemChanged, this, [this] { markEdited(); });
    // The press is recorded so that nodeClicked can tell a click on the name from one on the check
    // box.
    connect(tvwW3CLogFields_, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* node) { pressed_ = node; });
    connect(tvwW3CLogFields_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { nodeClicked(node); });

    w3cGrid->addWidget(chkW3CLogEnable_, 0, 0, 1, 3);
    w3cGrid->addWidget(lblW3CLogDir_, 1, 0);
    w3cGrid->addWidget(txtW3CLogDir_, 1, 1);
    w3cGrid->addWidget(cmdW3CLogDir_, 1, 2);
    w3cGrid->addWidget(chkW3CLogTruncate_, 2, 0, 1, 3);
    auto* lower = new QHBoxLayout;
    lower->addWidget(frmW3CRollover_);
    lower->addWidget(frmW3CFields_, 1);
    w3cGrid->addLayout(lower, 3, 0, 1, 3);

    auto* top = new QHBoxLayout;
    top->addWidget(sysLog);
    top->addWidget(flush);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(chkStatistics_);
    layout->addWidget(headers);
    layout->addWidget(w3c, 1);

    // Tab order follows this array: each header editor's edit field and list before its buttons,
    // and the rollover buttons after the field tree even though the layout puts them to its left.
    QWidget* order[] = {optLogging_[0],
                        optLogging_[1],
                        txtLogging_,
                        chkStatistics_,
                        cboLoggingRequest_->edit(),
                        cboLoggingRequest_->list(),
                        cboLoggingRequest_->addButton(),
                        cboLoggingRequest_->removeButton(),
                        cboLoggingResponse_->edit(),
                        cboLoggingResponse_->list(),
                        cboLoggingResponse_->addButton(),
                        cboLoggingResponse_->removeButton(),
                        chkW3CLogEnable_,
                        txtW3CLogDir_,
                        cmdW3CLogDir_,
                        chkW3CLogTruncate_,
                        tvwW3CLogFields_,
                        optW3CLogRollover_[0],
                        optW3CLogRollover_[1],
                        optW3CLogRollover_[2],
                        optW3CLogRollover_[3],
                        optW3CLogRollover_[4]};
    // Chains each widget to the next one: 22 widgets give 21 setTabOrder calls.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i - 1], order[i]);
}

// Searches the top-level nodes in order by their stored name; the first match wins and nullptr
// means no node has that name. The constructor made one node for each kFields name, and fill,
// differs and store rely on that when they use the result directly.
QTreeWidgetItem* LoggingForm::fieldNode(const QString& name) const {
    for (int i = 0; i < tvwW3CLogFields_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tvwW3CLogFields_->topLevelItem(i);
        if (node->data(0, Qt::UserRole).toString() == name) return node;
    }
    return nullptr;
}

// A click on a field's name toggles it. A click on its check box has
// toggled it already: the view keeps that press to itself (no itemPressed),
// so one click never toggles twice.
void LoggingForm::nodeClicked(QTreeWidgetItem* node) {
    // Compares the node with the one recorded by the last itemPressed. Clearing pressed_ at once
    // keeps a later check-box click, which records no press, from matching a stale node.
    const bool onName = node == pressed_;
    pressed_ = nullptr;
    // Makes the clicked node current, whichever part of it was clicked.
    tvwW3CLogFields_->setCurrentItem(node);
    // Setting the state emits itemChanged, which marks the page edited; for example, a checked
    // node whose name is clicked becomes unchecked.
    if (onName) node->setCheckState(0, node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void LoggingForm::browse() {
    // The folder dialog starts at the current text; an empty result leaves the field unchanged.
    QString folder = BrowseFolder(dialogs(), tr("Select Log Directory"), this, txtW3CLogDir_->text());
    if (!folder.isEmpty()) txtW3CLogDir_->setText(folder);
}

void LoggingForm::enableW3CControls(bool enabled) {
    // The W3C switch itself is left out so it stays usable to turn the rest back on.
    for (QWidget* w : std::initializer_list<QWidget*>{lblW3CLogDir_, txtW3CLogDir_, cmdW3CLogDir_, chkW3CLogTruncate_,
                                                       frmW3CRollover_, frmW3CFields_, tvwW3CLogFields_})
        w->setEnabled(enabled);
    // The five rollover buttons follow the same state as their frame.
    for (QRadioButton* o : optW3CLogRollover_) o->setEnabled(enabled);
}

void LoggingForm::fill() {
    const LoggingObj& l = doc().Logging();
    const W3CLoggingObj& w = doc().W3CLogging();
    // SysLog true checks "Enable"; false checks "Disable".
    optLogging_[l.SysLog ? 0 : 1]->setChecked(true);
    chkStatistics_->setChecked(l.StatsLog);
    txtLogging_->setText(QString::number(l.ActivityFlushCount));
    // The header lists go into the editors in their stored order.
    cboLoggingRequest_->fill(l.requestHeaders);
    cboLoggingResponse_->fill(l.responseHeaders);
    chkW3CLogEnable_->setChecked(w.Enable);
    txtW3CLogDir_->setText(QString::fromStdString(w.logDir));
    chkW3CLogTruncate_->setChecked(w.Truncate);
    // RollOverPeriod() indexes the five buttons directly, so it must be 0 to 4; a value of 1
    // checks "Daily".
    optW3CLogRollover_[w.RollOverPeriod()]->setChecked(true);
    // Each field's flag is read through its pointer to member, so the tree shows exactly the
    // document's switches.
    for (const W3CFieldSwitch& f : kFields) fieldNode(f.name)->setCheckState(0, w.*f.flag ? Qt::Checked : Qt::Unchecked);
    // Taken from the box just set, so the W3C controls match w.Enable.
    enableW3CControls(chkW3CLogEnable_->isChecked());
}

// Any single difference returns true at once. Only the button of the stored period is tested: with
// period 2 stored, the page differs unless "Weekly" is checked.
bool LoggingForm::differs() const {
    const LoggingObj& l = doc().Logging();
    const W3CLoggingObj& w = doc().W3CLogging();
    // The count is compared as text: a leading zero is a change.
    if (FormText(txtLogging_) != std::to_string(l.ActivityFlushCount) || !cboLoggingRequest_->equals(l.requestHeaders) ||
        !cboLoggingResponse_->equals(l.responseHeaders) || optLogging_[0]->isChecked() != l.SysLog ||
        chkStatistics_->isChecked() != l.StatsLog || chkW3CLogEnable_->isChecked() != w.Enable ||
        chkW3CLogTruncate_->isChecked() != w.Truncate || FormText(txtW3CLogDir_) != w.logDir ||
        !optW3CLogRollover_[w.RollOverPeriod()]->isChecked())
        return true;
    // Each field node's check state is compared with its flag; the first mismatch returns true.
    for (const W3CFieldSwitch& f : kFields)
        if ((fieldNode(f.name)->checkState(0) == Qt::Checked) != w.*f.flag) return true;
    return false;
}

// The flush count is the only field checked here. failsNumber fills invalid when the text fails
// the VLS_ACTIVITY_FLUSH_COUNT test, and an empty Invalid means the page passes.
SettingsForm::Invalid LoggingForm::firstInvalid() const {
    Invalid invalid;
    if (failsNumber(invalid, txtLogging_, VLS_ACTIVITY_FLUSH_COUNT, true)) return invalid;
    return {};
}

void LoggingForm::store() {
    LoggingObj& l = doc().Logging();
    W3CLoggingObj& w = doc().W3CLogging();
    l.SysLog = optLogging_[0]->isChecked();
    l.StatsLog = chkStatistics_->isChecked();
    long long count = 0;
    // When the text is not a number, the stored count is left as it was; otherwise the value is
    // narrowed to 32 bits.
    if (FormNumber(txtLogging_, count)) l.ActivityFlushCount = static_cast<int32_t>(count);
    l.requestHeaders = cboLoggingRequest_->items();
    l.responseHeaders = cboLoggingResponse_->items();
    w.Enable = chkW3CLogEnable_->isChecked();
    w.logDir = FormText(txtW3CLogDir_);
    w.Truncate = chkW3CLogTruncate_->isChecked();
    // Stores the index of the first checked period; if none is checked, the stored period stays.
    for (int i = 0; i < 5; ++i) {
        if (!optW3CLogRollover_[i]->isChecked()) continue;
        w.setRollOverPeriod(i);
        break;
    }
    // Every field flag is written from its node, with checked meaning on.
    for (const W3CFieldSwitch& f : kFields) w.*f.flag = fieldNode(f.name)->checkState(0) == Qt::Checked;
    // The page now matches the document, so it no longer counts as edited.
    setEdited(false);
}

// The logging section is applied before the W3C section.
void LoggingForm::applySections() {
    doc().Logging().apply();
    doc().W3CLogging().apply();
}
