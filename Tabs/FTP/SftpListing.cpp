#include "SftpListing.h"

#include <QList>
#include <QRegularExpression>

SftpListing SftpListing::parse(const QByteArray& text, const QByteArray& prefix)
{
    // "-rw-r--r--    ? owner group     1234 Dec 13 10:02 ./name": the size
    // and date sit right before the first " ./" after the owners, and the
    // name runs to the end of the line. An owner is read as short as it can
    // be, so a date inside a name is never taken for the entry's own.
    static const QString form = QStringLiteral(
        R"(^([-dlcbps])[-rwxsStT]{9}\S* +\S+ +.*? (\d{1,19}) [A-Z][a-z]{2} [ 0-9][0-9] (?:[0-9]{2}:[0-9]{2}| [0-9]{4}) %1(.*)$)");
    const QRegularExpression line(form.arg(QRegularExpression::escape(QString::fromLatin1(prefix))),
                                  QRegularExpression::DotMatchesEverythingOption);
    SftpListing listing;
    for (QByteArray l : text.split('\n')) {
        while (l.endsWith('\r'))
            l.chop(1);
        // A meter's refreshes, or a name with a carriage return: no entry.
        if (l.contains('\r'))
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(l));
        if (!m.hasMatch())
            continue;
        const QByteArray name = m.captured(3).toLatin1();
        bool ok = false;
        const qint64 size = m.captured(2).toLongLong(&ok);
        if (!ok || name.isEmpty())
            continue;
        const char kind = l.at(0);
        const Entry e{kind == '-' ? Entry::File : kind == 'd' ? Entry::Folder : kind == 'l' ? Entry::Link : Entry::Other,
                      size};
        if (listing.entries_.contains(name))
            listing.doubtful_.insert(name);
        listing.entries_.insert(name, e);
    }
    return listing;
}

std::optional<SftpListing::Entry> SftpListing::find(const QByteArray& name) const
{
    const auto it = entries_.constFind(name);
    if (it == entries_.constEnd() || doubtful_.contains(name))
        return std::nullopt;
    return *it;
}
