#include "CurlMeter.h"

#include <QList>

namespace {

bool isPercent(const QByteArray& token, int* value)
{
    bool ok = false;
    const int v = token.toInt(&ok);
    if (!ok || v < 0 || v > 100)
        return false;
    *value = v;
    return true;
}

}  // namespace

int CurlMeter::percentOf(const QByteArray& refresh)
{
    const QList<QByteArray> tokens = refresh.simplified().split(' ');
    int value = -1;
    // One transfer: "% Total % Received % Xferd Dload Upload Total Spent
    // Left Speed"; the first column is the whole transfer's share done.
    if (tokens.size() == 12 && isPercent(tokens[2], &value) && isPercent(tokens[4], &value) &&
        isPercent(tokens[0], &value))
        return value;
    // Parallel: "DL% UL% Dled Uled Xfers Live Total Current Left Speed";
    // the upload column covers the transfers curl has started.
    if (tokens.size() == 10 && (tokens[0] == "--" || isPercent(tokens[0], &value)) &&
        isPercent(tokens[1], &value))
        return value;
    return -1;
}

int CurlMeter::feed(const QByteArray& bytes)
{
    pending_ += bytes;
    int last = -1;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < pending_.size() && pending_[end] != '\r' && pending_[end] != '\n')
            ++end;
        if (end >= pending_.size())
            break;
        const QByteArray refresh = pending_.mid(start, end - start);
        const int p = percentOf(refresh);
        if (p >= 0) {
            last = p;
            const QList<QByteArray> tokens = refresh.simplified().split(' ');
            sent_ = tokens.size() == 12 ? tokens[5] : tokens[3];
            moving_ = tokens.last() != "0";  // "Current Speed" in either layout
        }
        start = end + 1;
    }
    // A refresh counts once the next one (or the line's end) follows it.
    pending_.remove(0, start);
    if (pending_.size() > 4096)
        pending_.clear();
    return last;
}
