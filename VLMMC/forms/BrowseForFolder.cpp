/*
 * Forwards the request to the dialog service; without one the result is empty.
 */
#include "BrowseForFolder.h"

#include "DialogService.h"

QString BrowseFolder(DialogService* dialogs, const QString& title, QWidget* owner, const QString& start) {
    return dialogs ? dialogs->browseFolder(title, start, owner) : QString();
}
