// The introduction page of the instance wizard. The console's configuration
// wizard adds no page, so nothing shows it; it is kept with the other page
// classes for a wizard that does.
#pragma once
#include <QWizardPage>

class ppgAddInstIntro : public QWizardPage {
public:
    // As a first page that is not the last, the wizard shows it with Back
    // off and Next on.
    explicit ppgAddInstIntro(QWidget* parent = nullptr);
};
