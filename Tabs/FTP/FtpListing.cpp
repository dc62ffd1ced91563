/*
 * Splits a server's listing into lines, dropping CRs and empty lines, and turns each usable line
 * into an Entry. parseMlsd reads the facts and the name, parseList reads the ls -l columns, and
 * sizeOf looks up one regular file. A line that does not fit either form is skipped, so a few odd
 * lines never fail the whole listing.
 */
#include "FtpListing.h"

namespace {

QList<QByteArray> lines(const QByteArray& text)
{
    QList<QByteArray> out;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

bool isNumber(const QByteArray& s)
{
    // At most 18 digits keeps toLongLong within qint64; signs and empty strings are rejected.
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

QList<FtpListing::Entry> FtpListing::parseMlsd(const QByteArray& text)
{
    QList<Entry> entries;
    // For example, "type=file;size=1234;modify=x; my photo.jpg" gives the name "my photo.jpg",
    // size 1234, and a regular file. size stays -1 when it is absent or not digits; any type other
    // than "file" leaves isFile false.
    for (const QByteArray& line : lines(text)) {
        // Facts never hold a blank; the name is everything after the first.
        const qsizetype blank = line.indexOf(' ');
        // A blank at position 0 means the line has no facts.
        if (blank <= 0)
            continue;
        Entry e;
        e.name = QString::fromUtf8(line.mid(blank + 1));
        bool typeFile = false;
        for (const QByteArray& fact : line.left(blank).split(';')) {
            const qsizetype eq = fact.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = fact.left(eq).toLower();
            const QByteArray value = fact.mid(eq + 1);
            if (key == "type")
                typeFile = value.toLower() == "file";
            else if (key == "size" && isNumber(value))
                e.size = value.toLongLong();
        }
        e.isFile = typeFile;
        if (!e.name.isEmpty())
            entries << e;
    }
    return entries;
}

QList<FtpListing::Entry> FtpListing::parseList(const QByteArray& text)
{
    QList<Entry> entries;
    for (const QByteArray& line : lines(text)) {
        // Fields up to the time, then the name, which may hold blanks of its
        // own: it starts one blank after the time field.
        QList<QByteArray> fields;
        QList<qsizetype> ends;
        qsizetype pos = 0;
        // Only the first nine fields are split; the rest of the line stays whole for the name.
        while (fields.size() < 9 && pos < line.size()) {
            while (pos < line.size() && line[pos] == ' ')
                ++pos;
            const qsizetype start = pos;
            while (pos < line.size() && line[pos] != ' ')
                ++pos;
            if (pos > start) {
                fields << line.mid(start, pos - start);
                ends << pos;
            }
        }
        // "perms links owner group size Mon DD time name", or without the
        // group, as some servers write it.
        int sizeField = -1;
        if (fields.size() >= 9 && isNumber(fields[4]))
            sizeField = 4;
        else if (fields.size() >= 8 && isNumber(fields[3]) && !isNumber(fields[4]))
            sizeField = 3;
        if (sizeField < 0)
            continue;
        // For example, "-rw-r--r-- 1 o g 1234 Dec 13 10:01 my photo.jpg" gives sizeField 4, and
        // the name starts one past the end of field 7: "my photo.jpg".
        const qsizetype nameStart = ends[sizeField + 3] + 1;
        if (nameStart >= line.size())
            continue;
        Entry e;
        e.name = QString::fromUtf8(line.mid(nameStart));
        e.size = fields[sizeField].toLongLong();
        e.isFile = fields[0].startsWith('-');
        entries << e;
    }
    return entries;
}

qint64 FtpListing::sizeOf(const QList<Entry>& entries, const QString& name)
{
    // The first regular file with the name wins; a folder of that name is ignored.
    for (const Entry& e : entries)
        if (e.isFile && e.name == name)
            return e.size;
    return -1;
}
