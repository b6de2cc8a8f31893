/*
 * Builds the wizard's introduction page as a word-wrapped label of guidance text on a page of
 * fixed size, each with an object name.
 */
#include "ppgAddInstIntro.h"

#include <QLabel>

ppgAddInstIntro::ppgAddInstIntro(QWidget* parent) : QWizardPage(parent) {
    setObjectName("ppgAddInstIntro");
    setWindowTitle("PropertyPage2");
    auto* label = new QLabel(
        "This wizard will guide you through the process of adding a new Veltra instance. Click Next to proceed.",
        this);
    label->setObjectName("Label1");
    label->setWordWrap(true);
    label->setGeometry(240 / 15, 240 / 15, 3735 / 15, 1455 / 15);
    setFixedSize(4800 / 15, 3600 / 15);
}
