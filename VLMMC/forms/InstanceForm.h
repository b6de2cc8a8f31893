// The instance form: an instance's registry values (the locations of its
// properties file, activity log and alert log, its log level and whether
// the activity log is emptied at start), with its server and service names
// shown read-only. The instance page holds it, and so may the instance's
// result-view control.
//
// The form shows what the engine will read: a log level is matched without
// regard to letter case and with the engine's other words for its levels
// ("none", "super"); a level the engine reads as "user" without naming it
// shows as "user" and is kept as it was unless the person picks a level.
// "Yes" for truncation is the word "true" in any case, as the engine reads
// it; it is stored as "true" or "false". A cancelled Browse leaves its box
// as it was.
#pragma once
#include <string>

#include "FieldForm.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The values of an instance's registry key.
struct InstanceValues {
    std::string serverName;
    std::string ServiceName;
    std::string PropFile;
    std::string LogFile;
    std::string logLevel;
    std::string TruncateLog;
    std::string AlertLogFile;
};

// The values under the key of the instance named serverName (below the
// model's registry base); a missing value is "".
InstanceValues InstanceValues_read(const std::string& serverName);

class InstanceForm : public FieldForm {
    Q_OBJECT
public:
    explicit InstanceForm(QWidget* parent = nullptr);

    // Shows values; the form is then not edited and compares with them.
    void fill(const InstanceValues& values);
    // The values the fields hold (the names as filled).
    InstanceValues values() const;
    bool differs() const;
    Invalid firstInvalid() const override;

    // The Open dialog of Browse button index (0 properties file, 1 activity
    // log, 2 alert log).
    void browse(int index);

    QLineEdit* field(int index) const { return txtMC_[index]; }
    QComboBox* levels() const { return cboMC_; }

private:
    // The level list's entry for a level text, or -1 for a text the engine
    // reads as "user" without naming it.
    static int levelIndex(const std::string& level);
    void showLevelDescription();

    InstanceValues shown_;
    QLabel* lblMCServerName_;
    QLabel* lblMCServiceName_;
    QLineEdit* txtMC_[4];  // 0 properties file, 1 activity log, 3 alert log (2 is none)
    QPushButton* cmdBrowse_[3];
    QComboBox* cboMC_;
    QLabel* lblMCLogLevel_;
    QRadioButton* optMC_[2];  // "Yes", "No"
    bool levelPicked_ = false;
};
