/*
 * Wraps the plug-in's settings view in a dialog with Close and Export buttons. present places the
 * view above the buttons, releasing any older view first, and then tells the plug-in it is active.
 * done sends the matching deactivation only when the dialog was visible. Export calls the
 * manager's clickExport, and Close rejects the dialog.
 */
#include "ExportDialog.h"

#include "platform/ExportPluginProtocol.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

ExportDialog::ExportDialog(ExportPluginProtocol* plugin, ExportImageProtocol* manager, QWidget* parent)
    : QDialog(parent), plugin_(plugin), manager_(manager)
{
    setObjectName("exportDialog");
    setWindowTitle(tr("Export"));
    auto* buttons = new QDialogButtonBox(this);
    closeButton_ = buttons->addButton(QDialogButtonBox::Close);
    closeButton_->setObjectName("closeButton");
    exportButton_ = buttons->addButton(tr("Export"), QDialogButtonBox::AcceptRole);
    exportButton_->setObjectName("exportButton");
    // Return belongs to the settings view, which asks the host to export;
    // a default button would take it first.
    for (QPushButton* b : {closeButton_, exportButton_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    // The host's own Export button: the same path as the plug-in's clickExport.
    connect(exportButton_, &QPushButton::clicked, this, [this] { manager_->clickExport(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buttons);
}

ExportDialog::~ExportDialog()
{
    releaseView();
}

void ExportDialog::present()
{
    QWidget* view = plugin_->settingsView();
    QWidget* first = plugin_->firstView();
    // The view is inserted only when it differs from the one held, so presenting again does not
    // add it twice. A null view keeps whatever view is already held.
    if (view && view != view_) {
        releaseView();
        view_ = view;
        // Index 0 puts the view above the button box, and stretch 1 gives it the extra height.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, view, 1);
        view->show();
    }
    show();
    raise();
    activateWindow();
    // This comes after show, so the view is visible when it is told it is active; setting focus on
    // firstView comes last.
    plugin_->viewWillBeActivated();
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

void ExportDialog::releaseView()
{
    if (!view_)
        return;
    layout()->removeWidget(view_);
    view_->hide();
    // Unparented so that deleting the dialog does not delete the plug-in's view. Because view_ is
    // a QPointer, a view the plug-in has already deleted reads as null and is skipped.
    view_->setParent(nullptr);
    view_ = nullptr;
}

void ExportDialog::done(int result)
{
    // Skipped for a hidden dialog, so closing one that was never shown sends no unpaired
    // deactivation.
    if (isVisible())
        plugin_->viewWillBeDeactivated();
    QDialog::done(result);
}
