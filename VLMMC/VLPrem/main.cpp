// The management console: the host window with the snap-in linked in.
#include <QApplication>

#include "ConsoleWindow.h"
#include "DialogService.h"
#include "VLPrem.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ConsoleWindow window;
    QtDialogService dialogs(&window);
    VLPrem snapIn(dialogs);
    window.setSnapIn(&snapIn);
    window.show();
    int rc = app.exec();
    window.close();  // ends the snap-in while it still exists
    return rc;
}
