/*
 * Implements the machinery every form shares: reading text and numbers from boxes, the edited flag
 * and its signal, checks that name the failing field, help topics that follow the focus and answer
 * F1, and OK or question boxes shown through an optional dialog service. Subclasses register
 * fields through textField, setTopic, setCaption and watchClick, then report through fails and
 * failsNumber.
 */
#include "FieldForm.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QShortcut>

#include "DialogService.h"
#include "InputChecks.h"
#include "VLSettings.h"

std::string FormText(const QLineEdit* field) { return field->text().toStdString(); }

// Examples: "123" gives 123 and true, "" gives 0 and true, "12a" or "-5" give false with value 0.
// At most 18 digits are taken, so the largest accepted number fits in a long long.
bool FormNumber(const QLineEdit* field, long long& value) {
    const QString t = field->text();
    value = 0;
    if (t.isEmpty()) return true;
    if (t.size() > 18) return false;
    for (QChar c : t)
        if (c < '0' || c > '9') return false;
    value = t.toLongLong();
    return true;
}

bool NumberDiffers(const QLineEdit* field, long long stored) {
    long long value = 0;
    // An empty box equals a stored 0.
    return !FormNumber(field, value) || value != stored;
}

FieldForm::FieldForm(const QString& objectName, const QString& firstTopic, QWidget* parent)
    : QWidget(parent), firstTopic_(firstTopic), topic_(firstTopic) {
    setObjectName(objectName);
    // The shortcut works while the form or any of its children has the focus, and sends the
    // current topic.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(f1, &QShortcut::activated, this, [this] { emit helpRequested(topic_); });
}

bool FieldForm::validate() {
    Invalid invalid = firstInvalid();
    // An Invalid with no field means every check passed.
    if (!invalid.field) return true;
    reportInvalid(invalid);
    return false;
}

void FieldForm::reportInvalid(const Invalid& invalid) {
    // Without a name, the message is shown alone.
    showMessage(invalid.name.isEmpty() ? invalid.message : invalid.name + ": " + invalid.message);
    if (invalid.field) {
        // Focus goes to the field only when it can take it, but a line edit's text is selected
        // either way.
        if (invalid.field->isEnabled() && invalid.field->isVisible()) invalid.field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(invalid.field)) edit->selectAll();
    }
    // The form stays edited so the rejected input still counts as pending.
    setEdited(true);
}

void FieldForm::setEdited(bool edited) {
    bool was = edited_;
    edited_ = edited;
    // editedChanged fires only on a real change, not on a repeated setting.
    if (was != edited) emit editedChanged(edited);
}

void FieldForm::markEdited() {
    if (!filling()) setEdited(true);
}

void FieldForm::resetTopic() {
    topic_ = firstTopic_;
    focusTopic_.clear();
}

void FieldForm::setTopic(QWidget* field, const QString& topic) {
    // The form filters the field's events so that focus changes update the topics in eventFilter.
    topics_[field] = topic;
    field->installEventFilter(this);
}

QString FieldForm::captionOf(QWidget* field) const {
    auto it = captions_.find(field);
    return it == captions_.end() ? QString() : it->second;
}

QLineEdit* FieldForm::textField(const QString& objectName, const QString& caption, const QString& topic) {
    auto* field = new QLineEdit(this);
    field->setObjectName(objectName);
    setCaption(field, caption);
    if (!topic.isEmpty()) setTopic(field, topic);
    watchText(field);
    return field;
}

bool FieldForm::fails(Invalid& invalid, QLineEdit* field,
                      const std::function<bool(std::string, std::string&)>& check) const {
    std::string message;
    if (check(FormText(field), message)) return false;
    invalid = {field, captionOf(field), QString::fromStdString(message)};
    return true;
}

bool FieldForm::failsNumber(Invalid& invalid, QLineEdit* field, VLSettingId setting, bool emptyPasses) const {
    // The empty test comes first, so an empty box skips the range check entirely.
    if (emptyPasses && field->text().isEmpty()) return false;
    // The bounds come from the setting's entry in the settings table and are handed to
    // IsIntegerInRange.
    long long lo = VLSetting_get(setting)->min, hi = VLSetting_get(setting)->max;
    return fails(invalid, field, [lo, hi](std::string t, std::string& m) { return IsIntegerInRange(t, lo, hi, m); });
}

void FieldForm::watchText(QLineEdit* field) {
    connect(field, &QLineEdit::textChanged, this, [this] { markEdited(); });
}

void FieldForm::watchClick(QAbstractButton* button, std::function<bool()> differsFromStored) {
    connect(button, &QAbstractButton::clicked, this, [this, differsFromStored] {
        // The form is marked edited when the rules say every click edits, when no comparison was
        // given, when no stored values exist, or when the click makes the switch differ from them.
        if (rules_.everyClickEdits || !differsFromStored || !hasStored() || differsFromStored()) markEdited();
    });
}

bool FieldForm::eventFilter(QObject* watched, QEvent* event) {
    // FocusIn sets both topics, while FocusOut clears only focusTopic_, so F1 still names the last
    // focused field's topic.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto it = topics_.find(watched);
        if (it != topics_.end()) {
            if (event->type() == QEvent::FocusIn) {
                topic_ = it->second;
                focusTopic_ = it->second;
            } else {
                focusTopic_.clear();
            }
        }
    }
    // The base result is returned, so events are watched but never consumed.
    return QWidget::eventFilter(watched, event);
}

void FieldForm::showMessage(const QString& text) {
    // Without a dialog service the message is dropped.
    if (dialogs_) dialogs_->messageBox(text, rules_.appTitle, DialogButtons::Ok, DialogIcon::None);
}

bool FieldForm::ask(const QString& text, const QString& title) {
    // Without a dialog service the question counts as answered OK.
    if (!dialogs_) return true;
    return dialogs_->messageBox(text, title, DialogButtons::OkCancel, DialogIcon::Question) == DialogAnswer::Ok;
}
