/*
 * Makes the export settings box the keyboard entry point of the plug-in and links its tab view and
 * help, store and workflow actions. Return, keypad Enter and a few control characters typed
 * anywhere inside the box start the export. The tab view tells each page before it appears. The
 * help and store actions open addresses, and the workflow action runs a chosen file. Key handling
 * needs awakeFromNib to filter the child widgets that already exist and childEvent to filter those
 * added later.
 */
#include "PIExportPluginBox.h"

#include "CorvaneTab.h"
#include "TabView.h"
#include "platform/ExportPluginProtocol.h"
#include "platform/Presenter.h"
#include "platform/ServiceAddress.h"
#include "platform/Workspace.h"
#include "platform/WorkflowRunner.h"

#include <QChildEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The service address registered under this key, or the built-in default when none is set; the
// help and store pages are appended to it.
QString productBase()
{
    return ServiceAddress::value("LUMORA_PRODUCT_URL", "https://lumora.app");
}
}  // namespace

PIExportPluginBox::PIExportPluginBox(QWidget* parent) : QGroupBox(parent)
{
    setObjectName("settingsBox");
}

void PIExportPluginBox::awakeFromNib()
{
    setTitle(QString::fromUtf8("Lumora®"));
    // Uses the tab view's early signal so a page prepares itself before it is shown; without a tab
    // view, pages are never told.
    if (corvaneTabView)
        connect(corvaneTabView, &TabView::willSelectIndex, this,
                &PIExportPluginBox::tabViewWillSelectTabViewItem);
    // Filters every widget already inside the box; children added later are caught by childEvent.
    watchKeys(this);
}

void PIExportPluginBox::doExportAction()
{
    // An upload keeps the window alive while it runs; a second Export
    // pressed meanwhile must not start another upload inside the first.
    if (!corvaneTabView || exporting_)
        return;
    if (auto* tab = qobject_cast<CorvaneTab*>(corvaneTabView->currentWidget())) {
        exporting_ = true;
        tab->exportAction();
        exporting_ = false;
    }
}

void PIExportPluginBox::tabViewWillSelectTabViewItem(int index)
{
    // A tab bar reports -1 when its last tab goes away.
    if (!corvaneTabView || index < 0)
        return;
    if (auto* tab = qobject_cast<CorvaneTab*>(corvaneTabView->widget(index)))
        tab->tabWillAppear();
}

bool PIExportPluginBox::performKeyEquivalent(QKeyEvent* event)
{
    // The character the key gives without modifiers: Return and keypad
    // Enter by key code, so Ctrl+C (U+0003 with Control) is not Enter.
    QChar c;
    if (event->key() == Qt::Key_Return)
        c = QChar(0x0d);
    else if (event->key() == Qt::Key_Enter)
        c = QChar(0x03);
    else if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && !event->text().isEmpty())
        c = event->text().at(0);
    // Example: Shift+Return gives key Return, so c is 0x0d and the export starts; Ctrl+J has
    // Control held, so the text is skipped, c stays null and the key passes on. The key is
    // consumed even when no plug-in is connected.
    if (c == QChar(0x03) || c == QChar(0x0a) || c == QChar(0x0c) || c == QChar(0x0d)) {
        if (mPlugin)
            mPlugin->clickExport();
        return true;
    }
    return false;
}

void PIExportPluginBox::keyPressEvent(QKeyEvent* event)
{
    if (!performKeyEquivalent(event))
        QGroupBox::keyPressEvent(event);
}

bool PIExportPluginBox::eventFilter(QObject* watched, QEvent* event)
{
    // Keys reach the focused child first; claim the export keys there.
    if (event->type() == QEvent::KeyPress && watched != this)
        if (performKeyEquivalent(static_cast<QKeyEvent*>(event)))
            return true;
    return QGroupBox::eventFilter(watched, event);
}

void PIExportPluginBox::childEvent(QChildEvent* event)
{
    QGroupBox::childEvent(event);
    // Only widgets get the filter, together with their own widget children.
    if (event->added() && event->child()->isWidgetType())
        watchKeys(event->child());
}

void PIExportPluginBox::watchKeys(QObject* object)
{
    if (object != this)
        object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType())
            watchKeys(child);
}

void PIExportPluginBox::doHelp(QObject*)
{
    Workspace::openURL(QUrl(productBase() + "/help"));
}

void PIExportPluginBox::appstore(QObject*)
{
    Workspace::openURL(QUrl(productBase() + "/store"));
}

void PIExportPluginBox::automatorSelect(QObject*)
{
    OpenPanelOptions options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = false;
    options.allowedFileTypes = {"workflow"};
    options.directory = QDir::homePath();
    // Asks for one workflow file, starting in the home folder; a cancelled or empty result leaves
    // the stored address as it was.
    const std::optional<QStringList> chosen = Presenter::current().runOpenPanel(options);
    if (chosen && !chosen->isEmpty()) {
        setAmWorkflowURL(chosen->first());
        if (statusText_)
            statusText_->setText(chosen->first());
    }
    // Runs whatever address is stored, so cancelling the panel reruns the workflow chosen before,
    // and nothing runs if none was ever chosen.
    if (!amWorkflowURL_.isEmpty())
        WorkflowRunner::runWorkflowAtURL(amWorkflowURL_);
}
