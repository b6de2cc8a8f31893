// The folder picker: the dialog service's folder dialog, which offers only
// folders of the file system.
#pragma once
#include <QString>

class DialogService;
class QWidget;

// The full path of the folder chosen under title, starting at start when it
// names a folder; "" when the person cancelled (or there is no dialog
// service to ask).
QString BrowseFolder(DialogService* dialogs, const QString& title, QWidget* owner, const QString& start = {});
