// Base class of every destination tab: a page of the settings view's tab
// view, with the services all tabs share.
#pragma once

#include "platform/DestinationSettings.h"
#include "platform/ExportAutomation.h"
#include "platform/InterfaceObject.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

template <typename T>
class QFuture;

#include "progress/CorvanePanel.h"

class CorvaneTab : public QWidget, public InterfaceObject {
    Q_OBJECT
public:
    explicit CorvaneTab(QWidget* parent = nullptr);
    ~CorvaneTab() override;

    // Empty here: a tab without an export (picture frame, About)
    // still answers the settings view's calls.
    void awakeFromNib() override {}
    virtual void exportAction() {}
    virtual void tabWillAppear() {}

    // Shows a message in the settings view's status line, painted at once.
    void exportStatus(const QString& message);
    // The short form of a URL from the shortening service, fetched on a
    // worker thread: done gets it in a later turn of the main loop, "Error"
    // for no URL, a null short URL and the reason when the fetch failed
    // (the reason also goes to the status line). Never called once the tab
    // is gone; a tab that goes ends its fetches and waits for them.
    using ShortenDone = std::function<void(const QString& shortURL, const QString& error)>;
    void shortenURL(const QString& longURL, ShortenDone done);
    bool setIPTCKeywords(const QString& sourcePath, const QString& destinationPath,
                         const QStringList& keywords);

    // For hosts without a window (see ExportAutomation): the settings a
    // host may set as text, and getting ready to export without a window.
    virtual QStringList settingNames() const { return {}; }
    virtual bool applySetting(const QString& name, const QString& value, QString* error);
    virtual bool prepareExport(QString* error);
    // The typed settings the automation seam reads and writes; a tab that
    // exports nothing has none (std::monostate) and refuses any.
    virtual DestinationSettings settings() const { return std::monostate{}; }
    virtual bool applySettings(const DestinationSettings& settings, QString* error);
    // True for a tab whose export goes on after exportAction returns; it
    // then calls exportEnded when it is over.
    virtual bool exportsLater() const { return false; }
    // How an export that ended within exportAction without a word of its
    // own went: it succeeded, and what the tab last said is its message.
    virtual ExportOutcome actionOutcome() const;
    // The host's Stop or the Stop button, before the progress panel hears
    // the abort. Empty here: the panel's abort stops what runs.
    virtual void stopExport() {}
    // Forgets the export journal's entries for the destination the tab's
    // settings name: their number, or -1 with *error.
    virtual int forgetExported(QString* error);
    // Tells the host how the export ended.
    void exportEnded(const ExportOutcome& outcome);
    // The panel's "Retry failed" goes through the host, as its Export does:
    // every tab hears it, the selected one asks the host to export.
    void answerRetryRequests();

    // An object of the interface that is not a view (the authorisation
    // controller), handed to every tab once made; a tab keeps those it uses.
    virtual void takeInterfaceObject(QObject* object) { (void)object; }

    // The tab's name for hosts ("ftp"), from the destination list.
    QString commandName() const { return commandName_; }
    void setCommandName(const QString& name) { commandName_ = name; }

    CorvanePanel* corvanePanel() const { return corvanePanel_; }
    void setCorvanePanel(CorvanePanel* panel) { corvanePanel_ = panel; }

    // The shortening service's request address for a long URL.
    static QByteArray shortenerRequestAddress(const QString& longURL);

protected:
    // The service's answer to a request address, as shortenURL gets it but
    // for any address and without a word in the status line.
    void fetchShortURL(const QByteArray& address, ShortenDone done);

    bool abort = false;  // a tab's upload loop copies the panel's flag here

private:
    QPointer<CorvanePanel> corvanePanel_;
    QString lastStatus_;  // what exportStatus last said
    QString commandName_;
    // Fetches under way: told to end, and waited for, when the tab goes.
    const std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    QList<QFuture<void>> shortenings_;
};
