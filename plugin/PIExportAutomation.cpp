/*
 * Serves a host without a window by acting on the tab current in the settings view's tab view,
 * through CorvaneTab's virtual operations. watch connects, once, the status line and the shared
 * panel's two progress bars to the observer. startExport runs the controller's export and makes
 * sure exactly one end is reported for a tab that ends synchronously: either the tab's own call to
 * exportEnded, or its actionOutcome.
 */
#include "PIExportAutomation.h"

#include "CorvaneTab.h"
#include "PIExportController.h"
#include "PIExportPluginBox.h"
#include "TabView.h"
#include "platform/NotificationCenter.h"
#include "platform/ProgressIndicator.h"
#include "progress/CorvanePanel.h"

#include <QLineEdit>

PIExportAutomation::PIExportAutomation(PIExportController* controller) : controller_(controller) {}

// Empty when the view has not been loaded; pages that are not CorvaneTabs are left out.
QList<CorvaneTab*> PIExportAutomation::tabs() const
{
    QList<CorvaneTab*> list;
    PIExportPluginBox* box = controller_->mSettingsBox();
    if (!box || !box->corvaneTabView)
        return list;
    for (int i = 0; i < box->corvaneTabView->count(); ++i)
        if (auto* tab = qobject_cast<CorvaneTab*>(box->corvaneTabView->widget(i)))
            list << tab;
    return list;
}

CorvaneTab* PIExportAutomation::currentTab() const
{
    PIExportPluginBox* box = controller_->mSettingsBox();
    return box && box->corvaneTabView ? qobject_cast<CorvaneTab*>(box->corvaneTabView->currentWidget()) : nullptr;
}

QStringList PIExportAutomation::tabNames() const
{
    QStringList names;
    for (const CorvaneTab* tab : tabs())
        names << tab->commandName();
    return names;
}

// When a match is found tabs() was non-empty, so box and its tab view exist.
bool PIExportAutomation::chooseTab(const QString& name, QString* error)
{
    PIExportPluginBox* box = controller_->mSettingsBox();
    for (CorvaneTab* tab : tabs()) {
        if (tab->commandName() == name) {
            // As a click on the tab: the tab hears that it will appear.
            box->corvaneTabView->setCurrentWidget(tab);
            return true;
        }
    }
    *error = QString("unknown tab '%1' (choose one of %2)").arg(name, tabNames().join(", "));
    return false;
}

QStringList PIExportAutomation::settingNames() const
{
    CorvaneTab* tab = currentTab();
    return tab ? tab->settingNames() : QStringList();
}

bool PIExportAutomation::setSetting(const QString& name, const QString& value, QString* error)
{
    CorvaneTab* tab = currentTab();
    // The name must be in the tab's settingNames before applySetting is asked; with no tab the
    // message says "the chosen tab".
    if (!tab || !tab->settingNames().contains(name)) {
        *error = QString("the %1 tab has no setting '%2'").arg(tab ? tab->commandName() : QString("chosen"), name);
        return false;
    }
    return tab->applySetting(name, value, error);
}

DestinationSettings PIExportAutomation::settings() const
{
    CorvaneTab* tab = currentTab();
    return tab ? tab->settings() : DestinationSettings();
}

bool PIExportAutomation::applySettings(const DestinationSettings& settings, QString* error)
{
    CorvaneTab* tab = currentTab();
    if (!tab) {
        *error = "no tab is chosen";
        return false;
    }
    return tab->applySettings(settings, error);
}

int PIExportAutomation::forgetDestination(QString* error)
{
    CorvaneTab* tab = currentTab();
    if (!tab) {
        *error = "no tab is chosen";
        return -1;
    }
    return tab->forgetExported(error);
}

bool PIExportAutomation::prepareExport(QString* error)
{
    // Watching starts here or at startExport, whichever comes first.
    watch();
    CorvaneTab* tab = currentTab();
    return tab ? tab->prepareExport(error) : true;
}

void PIExportAutomation::watch()
{
    // watching_ makes this a one-time hookup; UniqueConnection also guards the progress bars
    // against a second connection.
    if (watching_)
        return;
    watching_ = true;
    PIExportPluginBox* box = controller_->mSettingsBox();
    if (box && box->statusText())
        connect(box->statusText(), &QLineEdit::textChanged, this, [this](const QString& text) {
            // Empty status text is not reported.
            if (observer_ && !text.isEmpty())
                observer_->exportStatusChanged(text);
        });
    for (CorvaneTab* tab : tabs()) {
        if (CorvanePanel* panel = tab->corvanePanel()) {
            connect(panel->corvaneProgress(), &QProgressBar::valueChanged, this, &PIExportAutomation::reportProgress,
                    Qt::UniqueConnection);
            connect(panel->fileProgress(), &QProgressBar::valueChanged, this, &PIExportAutomation::reportProgress,
                    Qt::UniqueConnection);
            // The loop stops at the first panel found.
            break;  // one panel serves every tab
        }
    }
}

void PIExportAutomation::reportProgress()
{
    CorvaneTab* tab = currentTab();
    if (!observer_ || !tab || !tab->corvanePanel())
        return;
    auto fraction = [](const ProgressIndicator* bar) {
        const double span = bar->maxValue() - bar->minValue();
        // Example: min 0, max 200, value 50 gives 0.25; a zero or negative span gives 0, and
        // values outside the range are clamped to 0 or 1.
        return span > 0 ? std::clamp((bar->doubleValue() - bar->minValue()) / span, 0.0, 1.0) : 0.0;
    };
    observer_->exportProgressChanged(fraction(tab->corvanePanel()->corvaneProgress()),
                                     fraction(tab->corvanePanel()->fileProgress()));
}

void PIExportAutomation::startExport()
{
    // An export still running below this call starts no second one (see
    // doExportAction), and it reports its own end: this call reports none.
    if (PIExportPluginBox* box = controller_->mSettingsBox(); box && box->isExporting())
        return;
    watch();
    // Cleared before the action, so a tab that calls exportEnded during it sets ended_ and the
    // fallback below stays silent.
    ended_ = false;
    // The tab is read before the action runs, and that is the tab whose outcome is reported.
    CorvaneTab* tab = currentTab();
    controller_->startExport(QString());
    // A tab whose export ends within its action and says nothing of it (an
    // auxiliary tab) has ended when the action returns.
    if (!ended_ && tab && !tab->exportsLater())
        exportEnded(tab->actionOutcome());
}

void PIExportAutomation::stopExport()
{
    if (CorvaneTab* tab = currentTab())
        tab->stopExport();
    // Abort goes out as a notification, after the tab's own stop.
    NotificationCenter::defaultCenter().postNotificationName("CorvaneAbortNotification", this);
}

void PIExportAutomation::setObserver(ExportObserver* observer)
{
    observer_ = observer;
}

void PIExportAutomation::exportEnded(const ExportOutcome& outcome)
{
    // Recorded even without an observer, so startExport's fallback knows the end was already
    // reported.
    ended_ = true;
    if (observer_)
        observer_->exportFinished(outcome);
}
