// Who is logged in and where they may post: after a login, the user, the
// pages the user manages and the chosen page, read from Graph off the main
// thread. The state, not any text on screen, says whether an export can go.
#pragma once

#include "GraphRequestThread.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class PageDirectory : public QObject {
    Q_OBJECT
public:
    enum class State {
        LoggedOut,  // no token, or it was dropped
        Listing,    // the user and the pages are being read
        NoPages,    // no page takes posts, or the list could not be read
        Opening,    // the chosen page is being read
        Ready,      // a page is open: an export can go
        Failed,     // the chosen page could not be opened
    };

    explicit PageDirectory(QObject* parent = nullptr);

    // Reads the user, then the pages, then opens the first page.
    void start(const QString& userToken);
    // Opens the page at this place in the list.
    void select(int index);
    // Logged out: forgets everything, and replies still on their way.
    void clear();

    State state() const { return state_; }
    QString userToken() const { return userToken_; }
    QString userId() const { return userId_; }
    // What to call the user; empty when "/me" could not be read.
    QString userName() const { return userName_; }
    // Page records that take posts, in Graph's order.
    const QVariantList& pages() const { return pages_; }
    int pageIndex() const { return pageIndex_; }
    QVariantMap page() const { return page_; }
    QString pageName() const { return page_.value("name").toString(); }
    QString pageToken() const { return page_.value("access_token").toString(); }
    // Empty until the page is open.
    QString pageId() const { return pageId_; }
    QString pageLink() const { return pageLink_; }

    // The pop-up's text for a page record.
    static QString label(const QVariantMap& page);
    static constexpr const char* kNoPages = "You don't manage any Facebook pages";

signals:
    // Text for the status line, as each step goes.
    void status(const QString& text);
    void userRead();
    // The list has come; empty when no page takes posts.
    void pagesListed();
    void pageOpened();
    // A step came to nothing; the text says why.
    void failed(const QString& why);
    // Facebook no longer takes the token: only a new login helps.
    void loginExpired();
    void stateChanged(PageDirectory::State state);

private:
    void setState(State state);
    void userArrived(const GraphReply::User& user);
    void pagesArrived(const GraphReply::PageList& list);
    void pageArrived(const GraphReply::Node& node);
    // The reply said the token has expired; true then.
    bool expired(const std::optional<GraphReply::Problem>& problem);

    GraphRequestThread requests_{this};
    State state_ = State::LoggedOut;
    QString userToken_, userId_, userName_;
    QVariantList pages_;
    int pageIndex_ = -1;
    QVariantMap page_;
    QString pageId_, pageLink_;
};
