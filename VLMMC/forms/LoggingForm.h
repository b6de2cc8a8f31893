// The logging group: the system-log switch, the per-connection statistics,
// the activity log's flush count and the request and response headers it
// logs (LoggingObj), and the W3C extended log: on or off, its folder,
// truncation at start-up, the rollover period and the fields of a line
// (W3CLoggingObj). The W3C switch enables the W3C fields; their values stay
// as they are while it is off.
#pragma once
#include "SettingsForm.h"

class ListEditor;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class LoggingForm : public SettingsForm {
    Q_OBJECT
public:
    explicit LoggingForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    void enableW3CControls(bool enabled);
    // The field tree's node of a field name ("date" ... "sc-bytes").
    QTreeWidgetItem* fieldNode(const QString& name) const;
    QTreeWidget* fieldTree() const { return tvwW3CLogFields_; }

protected:
    void fill() override;

private:
    void browse();
    void nodeClicked(QTreeWidgetItem* node);

    QRadioButton* optLogging_[2];  // "Enable", "Disable" (the system log)
    QCheckBox* chkStatistics_;
    QLineEdit* txtLogging_;
    ListEditor* cboLoggingRequest_;
    ListEditor* cboLoggingResponse_;
    QCheckBox* chkW3CLogEnable_;
    QLabel* lblW3CLogDir_;
    QLineEdit* txtW3CLogDir_;
    QPushButton* cmdW3CLogDir_;
    QCheckBox* chkW3CLogTruncate_;
    QGroupBox* frmW3CRollover_;
    QRadioButton* optW3CLogRollover_[5];
    QGroupBox* frmW3CFields_;
    QTreeWidget* tvwW3CLogFields_;
    // The node whose name a mouse button went down on.
    QTreeWidgetItem* pressed_ = nullptr;
};
