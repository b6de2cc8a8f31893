/*
 * Shows and edits an instance's registry values: InstanceValues_read loads them from the
 * instance's key, fill copies them into the widgets and keeps them in shown_, and values rebuilds
 * a record from the widgets over a copy of shown_. differs compares that record with shown_, and
 * firstInvalid requires every path box to start with a slash. The log level changes only once a
 * level has been picked from the list, so an unrecognised level read from the registry is kept
 * through a save.
 */
#include "InstanceForm.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <strings.h>

#include "DialogService.h"
#include "InstallLayout.h"
#include "MainModule.h"
#include "RegistryAccess.h"

namespace {

struct Level {
    const char* name;
    const char* description;
};
// Level names in list order; an entry's index is its position in the combo box, which levelIndex,
// showLevelDescription and values all rely on.
const Level kLevels[4] = {
    {"no", "disables all logging of \"normal\" events."},
    {"min", "minimal logging of \"normal\" events."},
    {"user", "provides more activity detail than min."},
    {"admin", "extremely detailed logging of all activity."},
};

// The path rows: box index, caption, topic, Browse title, file name,
// filter, the message of an empty box.
struct PathRow {
    int box;
    const char* caption;
    const char* topic;
    const char* title;
    const char* fileName;
    const char* filter;
    const char* missing;
};
// Rows by Browse button index; box gives the txtMC_ slot, so the alert log uses slot 3 and slot 2
// has no box.
const PathRow kPaths[3] = {
    {0, "Properties File:", "properties_file.html", "Select properties file", "VLProperties.xml",
     "XML (*.xml)| *.xml|ALL (*.*) | *.*", "Please enter a valid path for properties file"},
    {1, "Activity Log File:", "log_file.html", "Select activity log", "logs/activity.log",
     "Log (*.log)| *.log|Text (*.txt)| *.txt|XML (*.xml)| *.xml|ALL (*.*) | *.*",
     "Please enter a valid path for activity log"},
    {3, "Alert Log File:", "alert_log_file.html", "Select alert log", "logs/alert.xml",
     "XML (*.xml)| *.xml|ALL (*.*) | *.*", "Please enter a valid path for alert log"},
};

// Matches "true" in any letter case; every other text, the empty one included, counts as false.
bool isTrue(const std::string& text) { return strcasecmp(text.c_str(), "true") == 0; }

QLabel* boldLabel(QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

// Each value is read from HKEY_LOCAL_MACHINE under the registry base joined directly with the
// server name; the service name is copied from the server name, not read.
InstanceValues InstanceValues_read(const std::string& serverName) {
    const std::string key = MainModule().RegistryBase + serverName;
    InstanceValues v;
    v.serverName = serverName;
    v.ServiceName = serverName;
    v.PropFile = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", "");
    v.LogFile = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", "");
    v.logLevel = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_level", "");
    v.TruncateLog = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "truncate_log", "");
    v.AlertLogFile = GetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", "");
    return v;
}

InstanceForm::InstanceForm(QWidget* parent) : FieldForm("NewRefitnode", "properties_file.html", parent) {
    auto* grid = new QGridLayout(this);
    QLabel* title = boldLabel(this, "Label1");
    title->setText(tr("Instance Settings"));
    grid->addWidget(title, 0, 0, 1, 3);
    auto rowLabel = [&](int index, const char* caption, int row) {
        auto* l = new QLabel(tr(caption), this);
        l->setObjectName(QString("lblMainConsoleView_%1").arg(index));
        grid->addWidget(l, row, 0);
    };
    rowLabel(0, "Protected Server:", 1);
    lblMCServerName_ = boldLabel(this, "lblMCServerName");
    grid->addWidget(lblMCServerName_, 1, 1, 1, 2);
    rowLabel(2, "Service:", 2);
    lblMCServiceName_ = boldLabel(this, "lblMCServiceName");
    grid->addWidget(lblMCServiceName_, 2, 1, 1, 2);

    // Slot 2 never gets a box, so it is set to null.
    txtMC_[2] = nullptr;
    // Grid rows of the three path rows, leaving rows 5 and 6 to the log level and truncation.
    const int rows[3] = {3, 4, 7};
    const int labels[3] = {3, 4, 7};
    for (int i = 0; i < 3; ++i) {
        const PathRow& r = kPaths[i];
        rowLabel(labels[i], r.caption, rows[i]);
        // The box's caption is the row caption with its last character, the colon, chopped off,
        // e.g. "Properties File".
        txtMC_[r.box] = textField(QString("txtMC_%1").arg(r.box), tr(r.caption).chopped(1), r.topic);
        cmdBrowse_[i] = new QPushButton(tr("Browse"), this);
        cmdBrowse_[i]->setObjectName(QString("cmdBrowse_%1").arg(i));
        // So that Enter in the sheet does not press a Browse button.
        cmdBrowse_[i]->setAutoDefault(false);
        connect(cmdBrowse_[i], &QPushButton::clicked, this, [this, i] { browse(i); });
        grid->addWidget(txtMC_[r.box], rows[i], 1);
        grid->addWidget(cmdBrowse_[i], rows[i], 2);
    }

    rowLabel(5, "Log Level:", 5);
    auto* levelRow = new QHBoxLayout;
    cboMC_ = new QComboBox(this);
    cboMC_->setObjectName("cboMC");
    for (const Level& l : kLevels) cboMC_->addItem(l.name);
    lblMCLogLevel_ = new QLabel(this);
    lblMCLogLevel_->setObjectName("lblMCLogLevel");
    levelRow->addWidget(cboMC_);
    levelRow->addWidget(lblMCLogLevel_, 1);
    grid->addLayout(levelRow, 5, 1, 1, 2);
    setTopic(cboMC_, "log_level.html");
    // Every pick marks the form, also of the level already shown.
    connect(cboMC_, &QComboBox::activated, this, [this] {
        // Once set, values writes the chosen level's name instead of the filled text; fill clears
        // it again.
        levelPicked_ = true;
        showLevelDescription();
        markEdited();
    });

    rowLabel(6, "Truncate Log:", 6);
    auto* truncateRow = new QHBoxLayout;
    const char* answers[2] = {"Yes", "No"};
    for (int i = 0; i < 2; ++i) {
        optMC_[i] = new QRadioButton(tr(answers[i]), this);
        optMC_[i]->setObjectName(QString("optMC_%1").arg(i));
        setTopic(optMC_[i], "truncate_log.html");
        truncateRow->addWidget(optMC_[i]);
        const bool yes = i == 0;
        // A radio click marks the form only when its answer departs from the truncation value last
        // filled.
        watchClick(optMC_[i], [this, yes] { return isTrue(shown_.TruncateLog) != yes; });
    }
    truncateRow->addStretch(1);
    grid->addLayout(truncateRow, 6, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(8, 1);

    QWidget* order[] = {txtMC_[3], cmdBrowse_[2], cmdBrowse_[1], cmdBrowse_[0], cboMC_,
                        txtMC_[0], txtMC_[1],     optMC_[0],     optMC_[1]};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i - 1], order[i]);
}

// Exact names are tried first, in any case, then the two other words; e.g. "SUPER" gives 3 and
// "verbose" gives -1.
int InstanceForm::levelIndex(const std::string& level) {
    for (int i = 0; i < 4; ++i)
        if (strcasecmp(level.c_str(), kLevels[i].name) == 0) return i;
    // The engine's other words for its levels.
    if (strcasecmp(level.c_str(), "none") == 0) return 0;
    if (strcasecmp(level.c_str(), "super") == 0) return 3;
    return -1;
}

void InstanceForm::showLevelDescription() {
    int i = cboMC_->currentIndex();
    // Blank for any index outside the four levels, such as -1 from an empty list.
    lblMCLogLevel_->setText(i >= 0 && i < 4 ? tr(kLevels[i].description) : QString());
}

void InstanceForm::fill(const InstanceValues& values) {
    beginFill();
    // Kept as the baseline that differs and the radio clicks compare with, and as the base that
    // values copies.
    shown_ = values;
    levelPicked_ = false;
    lblMCServerName_->setText(QString::fromStdString(values.serverName));
    lblMCServiceName_->setText(QString::fromStdString(values.ServiceName));
    txtMC_[0]->setText(QString::fromStdString(values.PropFile));
    txtMC_[1]->setText(QString::fromStdString(values.LogFile));
    txtMC_[3]->setText(QString::fromStdString(values.AlertLogFile));
    int level = levelIndex(values.logLevel);
    // An unrecognised or empty level shows as "user", index 2.
    cboMC_->setCurrentIndex(level < 0 ? 2 : level);
    showLevelDescription();
    // Exactly one radio ends checked: Yes when the stored text is true in any case, No otherwise.
    optMC_[isTrue(values.TruncateLog) ? 0 : 1]->setChecked(true);
    endFill();
    // Cleared after the fill so that filling itself leaves the form unedited.
    setEdited(false);
}

InstanceValues InstanceForm::values() const {
    // Starting from shown_ carries the server and service names, and the filled level when none
    // was picked, through unchanged.
    InstanceValues v = shown_;
    v.PropFile = FormText(txtMC_[0]);
    v.LogFile = FormText(txtMC_[1]);
    v.AlertLogFile = FormText(txtMC_[3]);
    if (levelPicked_) v.logLevel = kLevels[cboMC_->currentIndex()].name;
    // Always written as "true" or "false", so a stored "TRUE" comes back as "true"; differs
    // compares truth values so that alone is no change.
    v.TruncateLog = optMC_[0]->isChecked() ? "true" : "false";
    return v;
}

// What the form shows against what it was filled with: "False" read is
// the "No" shown.
bool InstanceForm::differs() const {
    InstanceValues v = values();
    return v.PropFile != shown_.PropFile || v.LogFile != shown_.LogFile || v.AlertLogFile != shown_.AlertLogFile ||
           v.logLevel != shown_.logLevel || isTrue(v.TruncateLog) != isTrue(shown_.TruncateLog);
}

// Each path must be a whole one: the engine and the console take it from
// the registry whatever their working folder.
FieldForm::Invalid InstanceForm::firstInvalid() const {
    for (const PathRow& r : kPaths) {
        QLineEdit* box = txtMC_[r.box];
        // Surrounding spaces are ignored for the test only; e.g. " /var/x" passes, while
        // "logs/a.log" or an empty box fails with the row's message.
        if (!box->text().trimmed().startsWith('/')) return {box, captionOf(box), tr(r.missing)};
    }
    return {};
}

void InstanceForm::browse(int index) {
    // An index outside 0 to 2, or a form without a dialog service, does nothing.
    if (index < 0 || index > 2 || !dialogs()) return;
    const PathRow& r = kPaths[index];
    QString preset = txtMC_[r.box]->text();
    // Only an empty box gets a proposed path, built from the data folder, the server name, a slash
    // and the row's file name, e.g. logs/alert.xml for the alert log.
    if (preset.isEmpty()) {
        // The file's usual place in the instance's folder beside the program.
        preset = QString::fromStdString(InstallLayout_dataFolder(MainModule().InstallFolder) + shown_.serverName +
                                        "/" + r.fileName);
    }
    QString file = dialogs()->openFile(tr(r.title), preset, r.filter, this);
    if (!file.isEmpty()) txtMC_[r.box]->setText(file);
}
