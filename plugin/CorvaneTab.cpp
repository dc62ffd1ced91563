/*
 * Supplies what every destination tab inherits: defaults that refuse text settings, typed settings
 * and journal forgetting with an error, the status line, the retry hook and URL shortening.
 * Shortening builds a request address, fetches it on a QtConcurrent worker and posts the answer
 * back with QueuedCall. The shared closing flag and the list of futures tie those workers to the
 * tab's life, and lastStatus_ feeds actionOutcome.
 */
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
#include "platform/QueuedCall.h"
#include "platform/UrlLoader.h"
#include "progress/CorvanePanel.h"

#include <QFuture>
#include <QLineEdit>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

CorvaneTab::CorvaneTab(QWidget* parent) : QWidget(parent) {}

CorvaneTab::~CorvaneTab()
{
    // The flag is set before waiting: each worker holds its own pointer to it and hands it to the
    // loader, and a worker that sees it set posts nothing back.
    closing_->store(true);
    for (QFuture<void>& fetch : shortenings_)
        fetch.waitForFinished();
}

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
    // Every tab connects to the one shared panel, so only the tab current in the tab view acts.
    // The connection ends when this tab or the panel is destroyed, so the captured panel pointer
    // is only used while both exist.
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

ExportOutcome CorvaneTab::actionOutcome() const
{
    ExportOutcome outcome;
    outcome.result = ExportOutcome::Result::Succeeded;
    outcome.message = lastStatus_;
    return outcome;
}

void CorvaneTab::exportStatus(const QString& message)
{
    lastStatus_ = message;
    // Before the settings view exists the message is still kept for actionOutcome.
    if (!theApp || !theApp->mSettingsBox())
        return;
    QLineEdit* line = theApp->mSettingsBox()->statusText();
    line->setText(message);
    // Repaint rather than update draws the text now, even while the caller keeps the main loop
    // busy.
    line->repaint();
}

QByteArray CorvaneTab::shortenerRequestAddress(const QString& longURL)
{
    const QString base = ServiceAddress::value("LUMORA_SHORTENER_URL", "https://lumora.link");
    // The component escaping keeps '+' and '=': in a query value a server
    // reads '+' as a blank, and some split the value again at '='.
    QString value = UrlEscaping::escapeComponent(longURL);
    // Example: the query text q=a+b leaves as q%3Da%2Bb.
    value.replace(QLatin1Char('+'), QLatin1String("%2B")).replace(QLatin1Char('='), QLatin1String("%3D"));
    return (base + "/zariduzir.ode?longurl=" + value).toUtf8();
}

void CorvaneTab::shortenURL(const QString& longURL, ShortenDone done)
{
    // An empty URL still answers in a later turn, with "Error" and a null reason; the timer's
    // context drops the call if the tab goes first.
    if (longURL.isEmpty()) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(QStringLiteral("Error"), QString()); });
        return;
    }
    fetchShortURL(shortenerRequestAddress(longURL), [this, done = std::move(done)](const QString& shortURL, const QString& error) {
        // Only a null short URL counts as a failure; an empty but non-null answer is passed on
        // without a status message.
        if (shortURL.isNull())
            exportStatus(error);
        done(shortURL, error);
    });
}

void CorvaneTab::fetchShortURL(const QByteArray& address, ShortenDone done)
{
    // The waits of a network fetch never fall on the main thread: a worker
    // fetches, the main loop hears the answer. The tab outlives the worker
    // (its destructor waits), and a call queued to it is dropped if it
    // goes first.
    shortenings_.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    // Finished futures are pruned first, so the list holds only fetches that may still be running.
    shortenings_ << QtConcurrent::run([tab = this, address, closing = closing_, done = std::move(done)]() mutable {
        QString error;
        const QString shortURL = UrlLoader::stringWithContentsOfURL(address, &error, closing.get());
        if (closing->load())
            return;
        QueuedCall::post(tab, [shortURL, error, done = std::move(done)] { done(shortURL, error); });
    });
}

bool CorvaneTab::setIPTCKeywords(const QString& sourcePath, const QString& destinationPath,
                                 const QStringList& keywords)
{
    return ImageMetadata::writeIPTCKeywords(sourcePath, destinationPath, keywords);
}
