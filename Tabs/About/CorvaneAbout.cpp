/*
 * Builds the About tab: a read-only version line, a row of buttons that open product pages, a URL
 * shortener field and an authorization button. awakeFromNib defers updateStatus to the main
 * thread. The authorization button stays disabled until takeInterfaceObject receives an
 * AuthorizationLauncher. Shortening replies are matched to the latest request through the
 * shortening_ counter.
 */
#include "CorvaneAbout.h"

#include "plugin/PluginBundle.h"
#include "platform/MainThread.h"
#include "platform/ServiceAddress.h"
#include "platform/Workspace.h"
#include "plugin/AuthorizationLauncher.h"
#include "plugin/ClassRegistry.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

LUMORA_REGISTER_CLASS(CorvaneAbout)

CorvaneAbout::CorvaneAbout(QWidget* parent) : CorvaneTab(parent)
{
    versionInfo_ = new QLineEdit(this);
    versionInfo_->setObjectName("versionInfo");
    versionInfo_->setReadOnly(true);
    versionInfo_->setFrame(false);
    versionInfo_->setFocusPolicy(Qt::NoFocus);

    longURL_ = new QLineEdit(this);
    longURL_->setObjectName("longURL");
    longURL_->setPlaceholderText(tr("URL to shorten"));
    auto* shortenButton = new QPushButton(tr("Shorten"), this);
    shortenButton->setObjectName("shortenURL");
    shortenButton->setAutoDefault(false);

    struct Link {
        const char* name;
        QString title;
        void (CorvaneAbout::*action)(QObject*);
    };
    const Link links[] = {
        {"iPhotoCorvane", tr("About this plug-in"), &CorvaneAbout::iPhotoCorvane},
        {"appstore", tr("Store"), &CorvaneAbout::appstore},
        {"facebook", tr("Facebook"), &CorvaneAbout::facebook},
        {"android", tr("Android app"), &CorvaneAbout::android},
        {"bugreport", tr("Support"), &CorvaneAbout::bugreport},
    };
    auto* linkRow = new QHBoxLayout;
    for (const Link& link : links) {
        auto* button = new QPushButton(link.title, this);
        button->setObjectName(link.name);
        button->setAutoDefault(false);
        // The handler is called through the stored member-function pointer, with the clicked
        // button as its argument. Because the connection's context is this, it goes away with the
        // tab.
        connect(button, &QPushButton::clicked, this, [this, button, action = link.action] { (this->*action)(button); });
        linkRow->addWidget(button);
    }
    linkRow->addStretch(1);

    tumblrButton_ = new QPushButton(tr("Authorize Tumblr…"), this);
    tumblrButton_->setObjectName("oauthLaunch");
    tumblrButton_->setAutoDefault(false);
    tumblrButton_->setEnabled(false);  // until the interface hands the controller over

    auto* shortenRow = new QHBoxLayout;
    shortenRow->addWidget(longURL_, 1);
    shortenRow->addWidget(shortenButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(versionInfo_);
    layout->addLayout(linkRow);
    layout->addWidget(new QLabel(tr("Shorten a URL:"), this));
    layout->addLayout(shortenRow);
    layout->addWidget(tumblrButton_, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(shortenButton, &QPushButton::clicked, this, [this, shortenButton] { shortenURL(shortenButton); });
    // A click does nothing until takeInterfaceObject has stored a controller.
    connect(tumblrButton_, &QPushButton::clicked, this, [this] {
        if (oauthController_)
            oauthLauncher_->oauthLaunch();
    });
}

void CorvaneAbout::awakeFromNib()
{
    // The deferred call runs later, so QPointer lets it skip updateStatus if the tab has been
    // destroyed by then.
    QPointer<CorvaneAbout> self(this);
    MainThread::perform([self] {
        if (self)
            self->updateStatus();
    }, false);
}

void CorvaneAbout::takeInterfaceObject(QObject* object)
{
    // Only an AuthorizationLauncher is kept; any other object is ignored. A later launcher
    // replaces an earlier one.
    if (auto* launcher = dynamic_cast<AuthorizationLauncher*>(object)) {
        oauthController_ = object;
        oauthLauncher_ = launcher;
        tumblrButton_->setEnabled(true);
    }
}

void CorvaneAbout::updateStatus()
{
    versionInfo_->setText(QStringLiteral("Lumora Version %1")
                              .arg(PluginBundle::bundle().objectForInfoDictionaryKey("CFBundleVersion")));
    // The panel may be absent; getMaxItems is called only when one is present.
    if (CorvanePanel* panel = corvanePanel())
        panel->getMaxItems();
}

void CorvaneAbout::openProductPage(const char* path)
{
    // The path is appended to the configured base as given, so "/store" follows the base with no
    // separator added.
    const QString base = ServiceAddress::value("LUMORA_PRODUCT_URL", "https://lumora.app");
    Workspace::openURL(QUrl(base + QLatin1String(path)));
}

void CorvaneAbout::appstore(QObject*) { openProductPage("/store"); }
void CorvaneAbout::facebook(QObject*) { openProductPage("/facebook"); }
void CorvaneAbout::bugreport(QObject*) { openProductPage("/support"); }
void CorvaneAbout::android(QObject*) { openProductPage("/android"); }
void CorvaneAbout::iPhotoCorvane(QObject*) { openProductPage("/plugin"); }

void CorvaneAbout::shortenURL(QObject*)
{
    const QString text = longURL_->text();
    longURL_->setText(QStringLiteral("Shortening..."));
    // Each click takes a new number. A reply is shown only if no later click came before it: if
    // reply 1 arrives after click 2, 1 != 2 and it is dropped. A null shortURL puts the error text
    // in the field instead.
    const int request = ++shortening_;
    // Sent as typed, even empty: the service answers for itself.
    fetchShortURL(shortenerRequestAddress(text), [this, request](const QString& shortURL, const QString& error) {
        if (request == shortening_)
            longURL_->setText(shortURL.isNull() ? error : shortURL);
    });
}
