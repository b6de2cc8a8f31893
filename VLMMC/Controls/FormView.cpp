/*
 * Builds the form view's widgets and wires its buttons, help and file watching to the load, save
 * and refresh steps that subclasses supply. Each step runs through trap, so a std::exception
 * becomes a box instead of leaving the slot. Loads run through loadStep, which sets loading_ so
 * that a refresh arriving meanwhile waits until the load ends. refresh comes from the watcher,
 * from window activation or from the retry timer; it reloads only a shown, unedited, stale view
 * and retries a half-written file until the patience runs out.
 */
#include "FormView.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "FieldForm.h"
#include "RuntimeError.h"

namespace {

// A writer that rewrites the file in place leaves it unfinished for a
// moment: it is read again this often, for this long, before it is
// reported.
constexpr int kRetryMilliseconds = 250;
constexpr qint64 kPatienceMilliseconds = 5000;

}  // namespace

FormView::FormView(FieldForm* form, const ControlRules& rules, QWidget* parent)
    : ResultViewControl(rules.appTitle, parent), rules_(rules), form_(form) {
    // The object name is the ProgID after its first dot, e.g. "Advanced" for
    // "Advanced.AdvanceProperties".
    setObjectName(QString(rules.progId).section('.', 1));
    FormRules formRules;
    formRules.appTitle = rules.appTitle;
    formRules.everyClickEdits = rules.everyClickEdits;
    form_->setRules(formRules);
    form_->setDialogs(dialogService());
    // The form starts disabled; setApplicable enables it once a load has something to apply to.
    form_->setEnabled(false);

    apply_ = new QPushButton(tr("Apply"), this);
    apply_->setObjectName("cmdApply");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("cmdCancel");
    help_ = new QPushButton(tr("Help"), this);
    help_->setObjectName("cmdHelp");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);
    buttons->addStretch();
    // A form taller than the pane scrolls above buttons that stay put, so
    // the console window keeps its size whichever view it shows.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("formArea");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    setApplyState(false);

    // Apply follows the form's edited flag, gated by applicable_ in setApplyState.
    connect(form_, &FieldForm::editedChanged, this, &FormView::setApplyState);
    connect(form_, &FieldForm::helpRequested, this, [this](const QString& topic) { displayHelp(topic); });
    connect(apply_, &QPushButton::clicked, this, [this] { trap(rules_.applyTitle, "cmdApply_Click", [this] { apply(); }); });
    // Cancel runs as a load, so a refresh seen while its boxes are open waits for it.
    connect(cancel_, &QPushButton::clicked, this,
            [this] { loadStep(rules_.cancelTitle, "cmdCancel_Click", [this] { cancel(); }); });
    connect(help_, &QPushButton::clicked, this, [this] { displayHelp(form_->helpTopic()); });
    // The timer is single-shot: refresh starts it again each time the file is still unfinished.
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(kRetryMilliseconds);
    connect(retry_, &QTimer::timeout, this, &FormView::refresh);
}

template <class Step>
void FormView::loadStep(const char* title, const char* method, Step step) {
    // trap catches std::exception, so a step that fails that way still reaches the line that
    // clears loading_.
    loading_ = true;
    trap(title, method, step);
    loading_ = false;
    // A change seen from a box's event loop meanwhile.
    if (refreshAgain_) {
        refreshAgain_ = false;
        // Queued instead of called here, so the deferred refresh runs after the current event has
        // finished.
        QTimer::singleShot(0, this, &FormView::refresh);
    }
}

void FormView::report(const char* title, const char* method, const std::exception& e) {
    // Loading reports in the runtime-error box where the control has one.
    const auto* runtime = dynamic_cast<const RuntimeError*>(&e);
    // The titles are compared as pointers: only a step given rules_.loadTitle itself gets the
    // runtime box, and only for a RuntimeError when the control has a runtime title.
    if (runtime && rules_.runtimeTitle && title == rules_.loadTitle)
        showRuntimeError(rules_.runtimeTitle, method, *runtime);
    else
        showError(title, e);
}

bool FormView::setSnapIn(QObject* snapIn, const QString& Id) {
    bind(snapIn, Id);
    return true;
}

QString FormView::getHelpInfo() { return form_->focusTopic(); }

void FormView::showEvent(QShowEvent* event) {
    ResultViewControl::showEvent(event);
    // Only showings made by the program load, not spontaneous ones from the window system, and
    // never while a load is under way.
    if (!event->spontaneous() && !loading_) loadStep(rules_.loadTitle, rules_.loadMethod, [this] { load(); });
}

void FormView::changeEvent(QEvent* event) {
    ResultViewControl::changeEvent(event);
    // Back from a property sheet or another program.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
}

void FormView::watchFile(const QString& path) {
    // The same path again keeps the current watches.
    if (path == watched_) return;
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::fileChanged, this, &FormView::refresh);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FormView::refresh);
    }
    // Drops every earlier watch before adding the new ones.
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    watched_ = path;
    if (path.isEmpty()) return;
    // The folder is watched so that a file created or replaced later is still seen; the file
    // itself is added only if it exists now.
    watcher_->addPath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path)) watcher_->addPath(path);
}

void FormView::refresh() {
    // A file replaced by rename is a new file to watch.
    if (watcher_ && !watched_.isEmpty() && !watcher_->files().contains(watched_) && QFileInfo::exists(watched_))
        watcher_->addPath(watched_);
    // loadStep runs this refresh again once the current load is done.
    if (loading_) {
        refreshAgain_ = true;
        return;
    }
    // A hidden, edited or current view stops any retry and forgets when the file was first seen
    // unfinished.
    if (!isVisible() || form_->isEdited() || !stale()) {
        retry_->stop();
        unfinished_.invalidate();
        return;
    }
    loadStep(rules_.loadTitle, rules_.loadMethod, [this] {
        if (reload()) {
            retry_->stop();
            unfinished_.invalidate();
            return;
        }
        // Example: a file first seen unfinished at 0 ms is retried every 250 ms; the first failure
        // at or after 5000 ms falls through to load, which reports the file once.
        if (!unfinished_.isValid()) unfinished_.start();
        if (unfinished_.elapsed() < kPatienceMilliseconds) {
            retry_->start();
            return;
        }
        unfinished_.invalidate();
        load();
    });
}

void FormView::setApplicable(bool applicable) {
    applicable_ = applicable;
    form_->setEnabled(applicable);
    // Applicability changed, so Apply is worked out again from the form's current edited state.
    setApplyState(form_->isEdited());
}

void FormView::setApplyState(bool enabled) { apply_->setEnabled(enabled && applicable_); }

void FormView::apply() {
    if (!applicable_ || !differs()) return;
    // When the save fails and the rules ask for it, the form is marked unedited, which disables
    // Apply until the next edit.
    if (!saveChanges() && rules_.failedCheckDisablesApply) form_->setEdited(false);
}

QVariant FormView::Terminate() {
    // An invalid QVariant lets the view be left; false keeps the person in it.
    QVariant leave;
    trap("Terminate", "Terminate", [&] {
        if (!applicable_ || !differs()) return;
        const QString title = rules_.promptTitle ? rules_.promptTitle : rules_.appTitle;
        switch (box(tr("Do you want to save changes?"), title, DialogButtons::YesNoCancel, DialogIcon::Question)) {
        case DialogAnswer::Yes:
            if (!saveChanges()) leave = false;
            break;
        case DialogAnswer::No: break;
        // Cancel, or any answer other than Yes or No, keeps the view.
        default: leave = false; break;
        }
    });
    return leave;
}
