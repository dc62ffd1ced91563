#include "SftpTranscript.h"

#include <QRegularExpression>

namespace {

// "NAME    0%  255KB   0.1KB/s - stalled -": no byte sent for seconds.
const QRegularExpression& stalledTail()
{
    static const QRegularExpression tail(R"( (\d{1,3})% +[0-9.]+[KMGTPE]?B? +(?:[0-9.]+[KMGTPE]?B/s +)?- stalled - *$)");
    return tail;
}

}  // namespace

bool SftpTranscript::isStalledRefresh(const QByteArray& refresh)
{
    return stalledTail().match(QString::fromLatin1(refresh)).hasMatch();
}

int SftpTranscript::meterPercent(const QByteArray& refresh)
{
    // "NAME   45%  123KB  1.2MB/s   00:03 ETA", or a stalled refresh (see
    // above); anchored at the end, where no name can reach.
    static const QRegularExpression tail(
        R"( (\d{1,3})% +[0-9.]+[KMGTPE]?B? +(?:[0-9.]+[KMGTPE]?B/s|- stalled -)(?: +(?:--:--|[0-9]+(?::[0-9]+)+))?(?: ETA)? *$)");
    QRegularExpressionMatch m = tail.match(QString::fromLatin1(refresh));
    if (!m.hasMatch())
        m = stalledTail().match(QString::fromLatin1(refresh));
    if (!m.hasMatch())
        return -1;
    const int v = m.captured(1).toInt();
    return v <= 100 ? v : -1;
}

void SftpTranscript::line(const QByteArray& text, bool complete, QList<Event>* events)
{
    // complete: a whole line; otherwise the finished refreshes of a line
    // that goes on.
    QByteArray bare = text;
    while (complete && bare.endsWith('\r'))
        bare.chop(1);
    if (complete && bare.startsWith("sftp> ")) {
        stalled_ = false;
        loggedIn_ = true;
        events->append({Event::Echo, 0, bare.mid(6)});
        return;
    }
    if (complete && loggedIn_)
        events->append({Event::Line, 0, bare});
    if (!loggedIn_ && complete && beforeLogin_.size() < 4096)
        beforeLogin_ += text + '\n';
    int last = -1;
    for (const QByteArray& refresh : text.split('\r')) {
        if (const int p = meterPercent(refresh); p >= 0) {
            last = p;
            stalled_ = isStalledRefresh(refresh);
        }
    }
    if (last >= 0)
        events->append({Event::Percent, last, {}});
}

QList<SftpTranscript::Event> SftpTranscript::feed(const QByteArray& bytes)
{
    QList<Event> events;
    pending_ += bytes;
    qsizetype start = 0;
    for (qsizetype nl; (nl = pending_.indexOf('\n', start)) >= 0; start = nl + 1)
        line(pending_.mid(start, nl - start), true, &events);
    pending_.remove(0, start);
    // Meter refreshes of a file in transfer arrive before its line ends;
    // read the finished ones now and keep only the refresh being drawn.
    // A carriage return at the very end may be the first half of a line's
    // end (the terminal writes "\r\n"): that line is read whole, later.
    const qsizetype cr = pending_.lastIndexOf('\r');
    if (cr > 0 && cr < pending_.size() - 1 && !pending_.startsWith("sftp> ")) {
        line(pending_.left(cr), false, &events);
        pending_.remove(0, cr);
    }
    if (pending_.size() > 65536)
        pending_ = pending_.right(4096);
    return events;
}
