#include "CorvaneTab.h"

#include "PIExportAutomation.h"
#include "PIExportController.h"
#include "PIExportPluginBox.h"
#include "PluginGlobals.h"
#include "TabView.h"
#include "platform/ExportImageProtocol.h"
#include "platform/ImageMetadata.h"
#include "platform/ServiceAddress.h"
#include "platform/UrlEscaping.h"
#include "platform/UrlLoader.h"
#include "progress/CorvanePanel.h"

#include <QLineEdit>

CorvaneTab::CorvaneTab(QWidget* parent) : QWidget(parent) {}

bool CorvaneTab::applySetting(const QString& name, const QString&, QString* error)
{
    *error = QString("no setting '%1' here").arg(name);
    return false;
}

bool CorvaneTab::applySettings(const DestinationSettings&, QString* error)
{
    *error = QStringLiteral("this tab has no export settings");
    return false;
}

bool CorvaneTab::prepareExport(QString*)
{
    return true;
}

void CorvaneTab::answerRetryRequests()
{
    CorvanePanel* panel = corvanePanel();
    if (!panel)
        return;
    connect(panel, &CorvanePanel::retryRequested, this, [this, panel] {
        const PIExportPluginBox* box = theApp ? theApp->mSettingsBox() : nullptr;
        const bool selected = box && box->corvaneTabView && box->corvaneTabView->currentWidget() == this;
        if (_exportManager && selected && panel->retryPending())
            _exportManager->clickExport();
    });
}

int CorvaneTab::forgetExported(QString* error)
{
    *error = tr("this tab keeps no record of what it sent");
    return -1;
}

void CorvaneTab::exportEnded(const ExportOutcome& outcome)
{
    if (theApp)
        theApp->automation()->exportEnded(outcome);
}

void CorvaneTab::exportStatus(const QString& message)
{
    if (!theApp || !theApp->mSettingsBox())
        return;
    QLineEdit* line = theApp->mSettingsBox()->statusText();
    line->setText(message);
    line->repaint();
}

QByteArray CorvaneTab::shortenerRequestAddress(const QString& longURL)
{
    const QString base = ServiceAddress::value("LUMORA_SHORTENER_URL", "https://lumora.link");
    // The component escaping keeps '+' and '=': in a query value a server
    // reads '+' as a blank, and some split the value again at '='.
    QString value = UrlEscaping::escapeComponent(longURL);
    value.replace(QLatin1Char('+'), QLatin1String("%2B")).replace(QLatin1Char('='), QLatin1String("%3D"));
    return (base + "/zariduzir.ode?longurl=" + value).toUtf8();
}

QString CorvaneTab::shortenURL(const QString& longURL)
{
    if (longURL.isEmpty())
        return QStringLiteral("Error");
    QString error;
    const QString shortURL = UrlLoader::stringWithContentsOfURL(shortenerRequestAddress(longURL), &error);
    if (shortURL.isNull()) {
        exportStatus(error);
        return QString();
    }
    return shortURL;
}

bool CorvaneTab::setIPTCKeywords(const QString& sourcePath, const QString& destinationPath,
                                 const QStringList& keywords)
{
    return ImageMetadata::writeIPTCKeywords(sourcePath, destinationPath, keywords);
}
