/*
 * Binds a settings page to a document and fills it from there, and builds the question asked when
 * the properties file changed underneath settings the person also changed.
 */
#include "SettingsForm.h"

#include "DialogService.h"

SettingsForm::SettingsForm(const SettingsGroup& group, QWidget* parent)
    : FieldForm(group.pageClass, group.firstTopic, parent), group_(group) {}

void SettingsForm::bind(PropXMLObj* doc) {
    doc_ = doc;
    // A null document leaves doc_ null and the widgets as they are.
    if (!doc_) return;
    // Fill runs between beginFill and endFill, and the edited mark is cleared afterwards, so a
    // freshly bound page never counts as changed.
    beginFill();
    fill();
    endFill();
    setEdited(false);
}

ClashQuestion SettingsForm_clashQuestion(DialogService* dialogs, const QString& title) {
    return [dialogs, title](const std::vector<std::string>& settings) {
        // Without a dialog service, every clash resolves as Overwrite.
        if (!dialogs) return ClashChoice::Overwrite;
        QStringList names;
        for (const std::string& s : settings) names << QString::fromStdString(s);
        const QString text = QObject::tr(
                                 "The properties file was changed since these settings were shown, and so were "
                                 "settings you changed: %1.\n\nReplace them with your values? No keeps the file's "
                                 "values and saves your other changes.")
                                 .arg(names.join(", "));
        switch (dialogs->messageBox(text, title, DialogButtons::YesNoCancel, DialogIcon::Exclamation)) {
            case DialogAnswer::Yes: return ClashChoice::Overwrite;
            case DialogAnswer::No: return ClashChoice::KeepFile;
            // Cancel, or any other answer, cancels.
            default: return ClashChoice::Cancel;
        }
    };
}
