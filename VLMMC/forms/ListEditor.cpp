/*
 * Combines a line edit, a list and Add and Remove buttons into one list editor, and exposes the
 * edit and list to the list procedures through Adapter, so filling, comparing, adding and removing
 * run through the shared ComboBox routines. The quiet_ counter is raised around each programmatic
 * change of the list so the selection handler leaves the buttons alone. Typing enables Add and
 * disables Remove, selecting an item does the reverse, and every change made by the person emits
 * edited.
 */
#include "ListEditor.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ListProcedures.h"

// The model's view of the editor: the edit text over the list.
class ListEditor::Adapter : public ComboBox {
public:
    explicit Adapter(ListEditor& e) : e_(e) {}
    std::string text() const override { return e_.edit_->text().toStdString(); }
    void setText(const std::string& text) override { e_.edit_->setText(QString::fromStdString(text)); }
    int listCount() const override { return e_.list_->count(); }
    std::string list(int index) const override { return e_.list_->item(index)->text().toStdString(); }
    // An item counts only when it is both current and selected, so a cleared selection reports -1
    // even while a current item remains.
    int listIndex() const override {
        QListWidgetItem* item = e_.list_->currentItem();
        return item && item->isSelected() ? e_.list_->row(item) : -1;
    }
    void addItem(const std::string& item) override { e_.list_->addItem(QString::fromStdString(item)); }
    // takeItem hands the item over to the caller, so it is deleted here.
    void removeItem(int index) override { delete e_.list_->takeItem(index); }
    void clear() override { e_.list_->clear(); }

private:
    ListEditor& e_;
};

ListEditor::ListEditor(const QString& name, const QString& buttons, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), list_(new QListWidget(this)),
      add_(new QPushButton(tr("Add"), this)), remove_(new QPushButton(tr("Remove"), this)),
      adapter_(std::make_unique<Adapter>(*this)) {
    setObjectName(name + "Editor");
    edit_->setObjectName(name);
    list_->setObjectName(name + "List");
    add_->setObjectName(buttons + "_0");
    remove_->setObjectName(buttons + "_1");
    list_->setSortingEnabled(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Both buttons start disabled until typing or a selection enables one.
    add_->setEnabled(false);
    remove_->setEnabled(false);
    // Enter in the field adds; it must not press the sheet's OK as well.
    add_->setAutoDefault(false);
    remove_->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(edit_, 0, 0);
    grid->addWidget(list_, 1, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(add_);
    side->addWidget(remove_);
    side->addStretch(1);
    grid->addLayout(side, 0, 1, 2, 1);
    setFocusProxy(edit_);

    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textEdited, this, [this] { emit edited(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // Ignored while quiet_ is raised and when the selection becomes empty; Remove is enabled
        // only when the whole editor is.
        if (quiet_ || list_->selectedItems().isEmpty()) return;
        remove_->setEnabled(isEnabled());
        add_->setEnabled(false);
    });
    connect(add_, &QPushButton::clicked, this, &ListEditor::clickAdd);
    connect(remove_, &QPushButton::clicked, this, &ListEditor::clickRemove);
}

ListEditor::~ListEditor() = default;

void ListEditor::setCheck(std::function<bool(const std::string&, std::string&)> check,
                          std::function<void(const QString&)> show) {
    check_ = std::move(check);
    show_ = std::move(show);
}

ComboBox& ListEditor::combo() { return *adapter_; }

std::vector<std::string> ListEditor::items() const {
    std::vector<std::string> out;
    CollectionFromCombo(*adapter_, out);
    return out;
}

void ListEditor::fill(const std::vector<std::string>& collection) {
    ++quiet_;
    // A form is filled again when its host reloads: nothing of the last
    // document stays.
    list_->clear();
    FillComboFromCollection(collection, *adapter_);
    list_->clearSelection();
    --quiet_;
}

bool ListEditor::equals(const std::vector<std::string>& collection) const {
    return ComboEqualsCollection(*adapter_, collection);
}

void ListEditor::setEditorEnabled(bool enabled) {
    setEnabled(enabled);
    if (!enabled) {
        add_->setEnabled(false);
        remove_->setEnabled(false);
    }
}

// The check callback runs first and may refuse with a message for the show callback; an accepted
// text then goes to ComboAddEntry, and success is judged by the edit box ending empty. On refusal
// the text is selected for correction and Add follows the editor's enabled state.
bool ListEditor::addText() {
    std::string text = edit_->text().toStdString();
    bool refused = false;
    if (check_) {
        std::string message;
        if (!check_(text, message)) {
            if (show_) show_(QString::fromStdString(message));
            refused = true;
        }
    }
    if (!refused) {
        ++quiet_;
        ComboAddEntry(kAddButton, *adapter_, pathRule_);
        --quiet_;
        // The path rule leaves a refused text where it was.
        refused = !edit_->text().isEmpty();
    }
    if (refused) {
        edit_->setFocus(Qt::OtherFocusReason);
        edit_->selectAll();
        add_->setEnabled(isEnabled());
    }
    return !refused;
}

void ListEditor::enter() {
    if (addText()) add_->setEnabled(false);
    emit edited();
}

void ListEditor::clickAdd() {
    if (addText()) {
        edit_->setFocus(Qt::OtherFocusReason);
        add_->setEnabled(false);
    }
    emit edited();
}

// Remove leaves the focus in the edit box and disables itself until another item is selected.
void ListEditor::clickRemove() {
    ++quiet_;
    ComboRemoveSelected(*adapter_, 0);
    list_->clearSelection();
    --quiet_;
    edit_->setFocus(Qt::OtherFocusReason);
    remove_->setEnabled(false);
    emit edited();
}

bool ListEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // F1 goes on to normal handling without touching the buttons.
        if (key->key() == Qt::Key_F1) return false;
        // Return and Enter are consumed here, so they reach neither the line edit nor the sheet.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            enter();
            return true;
        }
        // Any other key press counts as typing: Add follows the editor's enabled state and Remove
        // is disabled.
        add_->setEnabled(isEnabled());
        remove_->setEnabled(false);
    }
    return QWidget::eventFilter(watched, event);
}
