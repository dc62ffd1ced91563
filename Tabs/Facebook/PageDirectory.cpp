/*
 * Drives a login's reads as a chain: start asks for the user, userArrived asks for the pages,
 * pagesArrived opens the first page through select, and pageArrived records that page's id and
 * link. Each step moves the state, and the state is what tells an export whether a page is ready.
 * Any reply saying the login expired clears everything and emits loginExpired. clear also drops
 * every request still on its way.
 */
#include "PageDirectory.h"

PageDirectory::PageDirectory(QObject* parent) : QObject(parent) {}

QString PageDirectory::label(const QVariantMap& page)
{
    return QStringLiteral("%1 - %2").arg(page.value("name").toString(), page.value("category").toString());
}

void PageDirectory::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}

void PageDirectory::clear()
{
    // Dropped first, so no reply of the old login can land after the fields below are emptied.
    requests_.dropAll();
    userToken_.clear();
    userId_.clear();
    userName_.clear();
    pages_.clear();
    pageIndex_ = -1;
    page_.clear();
    pageId_.clear();
    pageLink_.clear();
    setState(State::LoggedOut);
}

void PageDirectory::start(const QString& userToken)
{
    clear();
    userToken_ = userToken;
    setState(State::Listing);
    requests_.send(GraphClient::UserRequest{userToken}, [this](const GraphReply::User& user) { userArrived(user); });
}

bool PageDirectory::expired(const std::optional<GraphReply::Problem>& problem)
{
    // Only a Graph error that says the login expired counts here; any other problem goes on to the
    // caller's own handling.
    if (!problem || !problem->graph || !problem->graph->loginExpired())
        return false;
    clear();
    emit loginExpired();
    return true;
}

void PageDirectory::userArrived(const GraphReply::User& user)
{
    if (expired(user.problem))
        return;
    // Without the user the pages can still be listed: the chain goes on
    // with an empty user, and the status line tells why it is empty.
    emit status(QStringLiteral("user id request"));
    // A failed user read leaves the id and the name empty rather than stale.
    userId_ = user.problem ? QString() : user.id;
    userName_ = user.problem ? QString() : user.displayName();
    emit status(user.problem ? QStringLiteral("Could not read your Facebook user: %1").arg(user.problem->text)
                             : userName_);
    emit userRead();
    requests_.send(GraphClient::PagesRequest{userToken_},
                   [this](const GraphReply::PageList& list) { pagesArrived(list); });
}

void PageDirectory::pagesArrived(const GraphReply::PageList& list)
{
    if (expired(list.problem))
        return;
    // Emptied before the check, so a failed read leaves no page of an earlier list behind.
    pages_.clear();
    if (list.problem) {
        // No page list is no page to post to; the status line keeps why.
        setState(State::NoPages);
        emit pagesListed();
        const QString why = QStringLiteral("Could not list your Facebook pages: %1").arg(list.problem->text);
        emit status(why);
        emit failed(why);
        return;
    }
    pages_ = list.pages;
    for (const QVariant& entry : pages_)
        emit status(entry.toMap().value("name").toString());
    if (pages_.isEmpty()) {
        setState(State::NoPages);
        emit pagesListed();
        return;
    }
    emit pagesListed();
    select(0);
}

void PageDirectory::select(int index)
{
    // No such page: the one open stays open.
    if (index < 0 || index >= pages_.size())
        return;
    pageId_.clear();
    pageLink_.clear();
    pageIndex_ = index;
    page_ = pages_.at(index).toMap();
    setState(State::Opening);
    // The page token comes from page_, so page_ must be set above first. A reply for an earlier
    // pick is ignored: after select(1) then select(2), the reply for index 1 meets pageIndex_ 2
    // and is dropped.
    requests_.send(GraphClient::PageRequest{page_.value("id").toString(), pageToken()},
                   [this, index](const GraphReply::Node& node) {
                       if (index == pageIndex_)
                           pageArrived(node);
                   });
}

void PageDirectory::pageArrived(const GraphReply::Node& node)
{
    if (expired(node.problem))
        return;
    if (node.problem) {
        // The page keeps no id, so no export goes; say why.
        setState(State::Failed);
        const QString why = QStringLiteral("Could not open the page \"%1\": %2").arg(pageName(), node.problem->text);
        emit status(why);
        emit failed(why);
        return;
    }
    pageId_ = node.id;
    pageLink_ = node.link;
    setState(State::Ready);
    emit pageOpened();
    emit status(pageName());
}
