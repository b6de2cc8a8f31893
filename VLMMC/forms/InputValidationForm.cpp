/*
 * Builds the input-validation page and moves its values between the widgets and the document's
 * InputValidationObj through tables of member pointers, so fill, differs and store all walk the
 * same index order: four master switches, three options, two rows of four ages and three filters.
 * fill copies the document into the boxes and then sets each dependent widget's enabled state from
 * the stored switches, while a click on a master switch changes that state at once. firstInvalid
 * checks every age box, days first, and store converts each readable age back to a 32-bit number
 * and clears the edited state.
 */
#include "InputValidationForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Conversions.h"

namespace {

// Unit captions and help topics by age index, 0 seconds to 3 days, shared by both clean-up rows.
const char* const kUnits[4] = {"Seconds", "Minutes", "Hours", "Days"};
const char* const kUnitTopics[4] = {"seconds.html", "minutes.html", "hours.html", "days.html"};
// The setting whose rules failsNumber applies to each age box, first by clean-up row (0 form, 1
// cookie), then by unit index, in the same layout as kAges.
const VLSettingId kUnitSettings[2][4] = {
    {VLS_FORM_CLEANUP_SECONDS, VLS_FORM_CLEANUP_MINUTES, VLS_FORM_CLEANUP_HOURS, VLS_FORM_CLEANUP_DAYS},
    {VLS_COOKIE_CLEANUP_SECONDS, VLS_COOKIE_CLEANUP_MINUTES, VLS_COOKIE_CLEANUP_HOURS, VLS_COOKIE_CLEANUP_DAYS}};

// The ages of each clean-up, by box index (0 seconds ... 3 days).
int32_t InputValidationObj::* const kAges[2][4] = {
    {&InputValidationObj::FormCleanupSeconds, &InputValidationObj::FormCleanupMinutes,
     &InputValidationObj::FormCleanupHours, &InputValidationObj::FormCleanupDays},
    {&InputValidationObj::CookieCleanupSeconds, &InputValidationObj::CookieCleanupMinutes,
     &InputValidationObj::CookieCleanupHours, &InputValidationObj::CookieCleanupDays}};

// Master switches in the order of chkSBM_: form and cookie validation, then form and cookie
// clean-up; the same index picks the enable method a click runs.
bool InputValidationObj::* const kMasters[4] = {
    &InputValidationObj::EnableFormValidate, &InputValidationObj::EnableCookieValidate,
    &InputValidationObj::EnableFormCleanup, &InputValidationObj::EnableCookieCleanup};
// Options in the order of chkFormValidation_: entries 0 and 1 belong to form validation, entry 2
// (Strict Values) to cookie validation.
bool InputValidationObj::* const kOptions[3] = {&InputValidationObj::ReleaseOnSubmit,
                                                 &InputValidationObj::ActionRequired, &InputValidationObj::StrictValue};
// Filter texts for the TEXT, TEXTAREA and PASSWORD boxes, in the order of txtSBM_.
std::string InputValidationObj::* const kFilters[3] = {
    &InputValidationObj::FilterText, &InputValidationObj::FilterTextArea, &InputValidationObj::FilterPassword};

// An age shows empty for 0, which an empty box stores.
QString ageText(int32_t age) { return QString::fromStdString(VarToString(age)); }

}  // namespace

// The settings group is found by the page class name and dereferenced, so that lookup must find a
// group.
InputValidationForm::InputValidationForm(QWidget* parent)
    : SettingsForm(*SettingsGroup_byPageClass(u"InputValidation"), parent) {
    const char* masters[4] = {"Enable Form Validation", "Enable Cookie Validation", "Enable Form Cleanup",
                              "Enable Cookie Cleanup"};
    const char* masterTopics[4] = {"form-validation.html", "cookie-validation.html", "form-cleanup.html",
                                   "cookie-cleanup.html"};
    const char* options[3] = {"Release On Submit", "Action Required", "Strict Values"};
    const char* optionTopics[3] = {"release-on-submit.html", "action-required.html", "strict.html"};
    QGroupBox* groups[4];
    for (int i = 0; i < 4; ++i) {
        groups[i] = new QGroupBox(this);
        chkSBM_[i] = new QCheckBox(tr(masters[i]), groups[i]);
        chkSBM_[i]->setObjectName(QString("chkSBM_%1").arg(i));
        setTopic(chkSBM_[i], masterTopics[i]);
        // Marks the page only when the box departs from the stored switch.
        auto master = kMasters[i];
        watchClick(chkSBM_[i], [this, i, master] { return chkSBM_[i]->isChecked() != doc().InputValidation().*master; });
        // A click enables or disables the dependents at once, by the master's index: form
        // validation its first two options, cookie validation the strict option, each clean-up its
        // four ages and their labels.
        connect(chkSBM_[i], &QCheckBox::clicked, this, [this, i](bool on) {
            switch (i) {
                case 0: enableFormValidationOptions(on); break;
                case 1: enableStrictOption(on); break;
                case 2: enableFormCleanupFields(on); break;
                case 3: enableCookieCleanupFields(on); break;
            }
        });
    }
    for (int i = 0; i < 3; ++i) {
        // Options 0 and 1 are parented to the form-validation group and option 2 to the
        // cookie-validation group, matching the layouts built below.
        chkFormValidation_[i] = new QCheckBox(tr(options[i]), groups[i < 2 ? 0 : 1]);
        chkFormValidation_[i]->setObjectName(QString("chkFormValidation_%1").arg(i));
        setTopic(chkFormValidation_[i], optionTopics[i]);
        watchClick(chkFormValidation_[i]);
    }
    auto* formBox = new QVBoxLayout(groups[0]);
    formBox->addWidget(chkSBM_[0]);
    formBox->addWidget(chkFormValidation_[0]);
    formBox->addWidget(chkFormValidation_[1]);
    auto* cookieBox = new QVBoxLayout(groups[1]);
    cookieBox->addWidget(chkSBM_[1]);
    cookieBox->addWidget(chkFormValidation_[2]);
    // The stretch keeps the cookie group's two boxes at the top of their group.
    cookieBox->addStretch(1);

    // The ages, days first on screen.
    for (int g = 0; g < 2; ++g) {
        // Pass g 0 builds the form clean-up row in groups[2], pass g 1 the cookie row in
        // groups[3].
        QLineEdit** boxes = g == 0 ? txtFormCleanup_ : txtCookieCleanup_;
        const QString name = g == 0 ? "txtFormCleanup_%1" : "txtCookieCleanup_%1";
        auto* box = new QVBoxLayout(groups[2 + g]);
        box->addWidget(chkSBM_[2 + g]);
        auto* row = new QHBoxLayout;
        // Counting down puts days at the left on screen, yet boxes[i] still holds unit i, so index
        // 0 means seconds everywhere else in the class.
        for (int i = 3; i >= 0; --i) {
            boxes[i] = textField(name.arg(i), tr(kUnits[i]), kUnitTopics[i]);
            // About nine average characters wide.
            boxes[i]->setMaximumWidth(boxes[i]->fontMetrics().averageCharWidth() * 9);
            // label3_ holds the form labels at 0 to 3 and the cookie labels at 4 to 7, each at its
            // unit's index in the row.
            label3_[g * 4 + i] = new QLabel(tr(kUnits[i]), groups[2 + g]);
            label3_[g * 4 + i]->setObjectName(QString("Label3_%1").arg(g * 4 + (g == 0 ? i : 3 - i)));
            row->addWidget(boxes[i]);
            row->addWidget(label3_[g * 4 + i]);
        }
        row->addStretch(1);
        box->addLayout(row);
    }

    // The filter group's caption is the settings group's first frame title.
    auto* filters = new QGroupBox(tr(group().frames[0]), this);
    auto* filterForm = new QFormLayout(filters);
    const char* types[3] = {"TEXT", "TEXTAREA", "PASSWORD"};
    QFont larger = font();
    // A quarter larger than the form's font, e.g. 8 pt becomes 10 pt.
    larger.setPointSizeF(larger.pointSizeF() * 1.25);
    for (int i = 0; i < 3; ++i) {
        txtSBM_[i] = textField(QString("txtSBM_%1").arg(i), types[i], "char-set.html");
        txtSBM_[i]->setFont(larger);
        // What the boxes hold before a document fills them.
        txtSBM_[i]->setText("<>\"';()");
        auto* label = new QLabel(types[i], filters);
        label->setObjectName(QString("Label5_%1").arg(i));
        filterForm->addRow(label, txtSBM_[i]);
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(groups[0], 0, 0);
    grid->addWidget(groups[1], 0, 1);
    grid->addWidget(groups[2], 1, 0, 1, 2);
    grid->addWidget(groups[3], 2, 0, 1, 2);
    grid->addWidget(filters, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);

    QWidget* order[] = {chkSBM_[0],           chkFormValidation_[0], chkFormValidation_[1], chkSBM_[1],
                        chkFormValidation_[2], chkSBM_[2],            txtFormCleanup_[3],    txtFormCleanup_[2],
                        txtFormCleanup_[1],    txtFormCleanup_[0],    chkSBM_[3],            txtCookieCleanup_[3],
                        txtCookieCleanup_[2],  txtCookieCleanup_[1],  txtCookieCleanup_[0],  txtSBM_[0],
                        txtSBM_[1],            txtSBM_[2]};
    // Links each widget to the next, so Tab follows screen order, days before seconds in each age
    // row; 18 widgets give 17 links.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i - 1], order[i]);
}

void InputValidationForm::enableFormValidationOptions(bool enabled) {
    chkFormValidation_[0]->setEnabled(enabled);
    chkFormValidation_[1]->setEnabled(enabled);
}

void InputValidationForm::enableStrictOption(bool enabled) { chkFormValidation_[2]->setEnabled(enabled); }

// The four form age boxes and their labels label3_[0..3] change together; the cookie version below
// uses label3_[4..7].
void InputValidationForm::enableFormCleanupFields(bool enabled) {
    for (int i = 0; i < 4; ++i) {
        txtFormCleanup_[i]->setEnabled(enabled);
        label3_[i]->setEnabled(enabled);
    }
}

void InputValidationForm::enableCookieCleanupFields(bool enabled) {
    for (int i = 0; i < 4; ++i) {
        txtCookieCleanup_[i]->setEnabled(enabled);
        label3_[4 + i]->setEnabled(enabled);
    }
}

void InputValidationForm::fill() {
    const InputValidationObj& v = doc().InputValidation();
    for (int i = 0; i < 4; ++i) chkSBM_[i]->setChecked(v.*kMasters[i]);
    for (int i = 0; i < 3; ++i) chkFormValidation_[i]->setChecked(v.*kOptions[i]);
    for (int i = 0; i < 4; ++i) {
        txtFormCleanup_[i]->setText(ageText(v.*kAges[0][i]));
        txtCookieCleanup_[i]->setText(ageText(v.*kAges[1][i]));
    }
    for (int i = 0; i < 3; ++i) txtSBM_[i]->setText(QString::fromStdString(v.*kFilters[i]));
    // The dependent states follow the stored switches rather than the boxes; right after filling
    // the two agree.
    enableFormValidationOptions(v.EnableFormValidate);
    enableFormCleanupFields(v.EnableFormCleanup);
    enableStrictOption(v.EnableCookieValidate);
    enableCookieCleanupFields(v.EnableCookieCleanup);
}

// Returns at the first difference, checking in the same order as fill: switches, options, ages,
// filters.
bool InputValidationForm::differs() const {
    const InputValidationObj& v = doc().InputValidation();
    for (int i = 0; i < 4; ++i)
        if (chkSBM_[i]->isChecked() != v.*kMasters[i]) return true;
    for (int i = 0; i < 3; ++i)
        if (chkFormValidation_[i]->isChecked() != v.*kOptions[i]) return true;
    // Ages compare as text, an empty box matching 0: "05" is a change.
    for (int i = 0; i < 4; ++i)
        if (txtFormCleanup_[i]->text() != ageText(v.*kAges[0][i]) ||
            txtCookieCleanup_[i]->text() != ageText(v.*kAges[1][i]))
            return true;
    // Filters compare through FormText, the same conversion store writes with.
    for (int i = 0; i < 3; ++i)
        if (FormText(txtSBM_[i]) != v.*kFilters[i]) return true;
    return false;
}

// Checks the form row before the cookie row and, within each, days down to seconds, returning the
// first failure that failsNumber writes into invalid; an empty Invalid means every age passed.
SettingsForm::Invalid InputValidationForm::firstInvalid() const {
    Invalid invalid;
    for (int g = 0; g < 2; ++g) {
        QLineEdit* const* boxes = g == 0 ? txtFormCleanup_ : txtCookieCleanup_;
        for (int i = 3; i >= 0; --i)
            if (failsNumber(invalid, boxes[i], kUnitSettings[g][i], true)) return invalid;
    }
    return {};
}

// An age box that FormNumber cannot read leaves its stored value as it was; a read value is
// narrowed to int32_t before it is stored.
void InputValidationForm::store() {
    InputValidationObj& v = doc().InputValidation();
    for (int i = 0; i < 4; ++i) v.*kMasters[i] = chkSBM_[i]->isChecked();
    for (int i = 0; i < 3; ++i) v.*kOptions[i] = chkFormValidation_[i]->isChecked();
    for (int g = 0; g < 2; ++g) {
        QLineEdit* const* boxes = g == 0 ? txtFormCleanup_ : txtCookieCleanup_;
        for (int i = 0; i < 4; ++i) {
            long long age = 0;
            if (FormNumber(boxes[i], age)) v.*kAges[g][i] = static_cast<int32_t>(age);
        }
    }
    for (int i = 0; i < 3; ++i) v.*kFilters[i] = FormText(txtSBM_[i]);
    // Clearing the edited state here makes the page unchanged after every store.
    setEdited(false);
}

void InputValidationForm::applySections() { doc().InputValidation().apply(); }
