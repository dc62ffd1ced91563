/*
 * Keeps a per-user SQLite record of which photos reached which destination, so a later export can
 * skip what was sent unchanged, resume a partial upload and list what failed. The constructor runs
 * Data::start, which makes the folder, holds the file and its -wal and -shm companions private,
 * opens and checks the database, and on damage moves the files aside once and retries. If that
 * fails, the journal stays closed and every recording or lookup call returns at once with an empty
 * answer. Destinations are reduced to a length-prefixed key, and photo rows point at export rows
 * by id. Prepared queries are reused, each finished after use so the next call can bind it again.
 */
#include "ExportJournal.h"
#include "UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks the file as ours, so another program's SQLite database is never
// taken for a journal; the version changes with the schema.
constexpr int kApplicationId = 0x4c6d4a6e;
// Written as user_version; a file with tables and any other value is refused by openDatabase and
// then moved aside.
constexpr int kSchemaVersion = 1;

// Run in order inside one transaction, and only when the database has no tables. The UNIQUE pair
// lets putPhoto's INSERT OR REPLACE keep one row per destination and remote name.
const char* const kSchema[] = {
    "CREATE TABLE exports(id INTEGER PRIMARY KEY AUTOINCREMENT, destination TEXT NOT NULL,"
    " album TEXT NOT NULL, started INTEGER NOT NULL)",
    "CREATE INDEX exports_by_destination ON exports(destination, id)",
    // seq grows with each write (a replaced row gets a new one), so the
    // photos of an export come back in the order they ended.
    "CREATE TABLE photos(seq INTEGER PRIMARY KEY, destination TEXT NOT NULL, remote_name TEXT NOT NULL,"
    " protocol TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL, user TEXT NOT NULL,"
    " folder TEXT NOT NULL, local_path TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
    " options TEXT NOT NULL, state INTEGER NOT NULL, reason TEXT NOT NULL, bytes INTEGER NOT NULL,"
    " export_id INTEGER NOT NULL, time INTEGER NOT NULL, UNIQUE(destination, remote_name))",
    "CREATE INDEX photos_by_export ON photos(destination, export_id)",
};

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A notice is one line, whatever the path holds.
QString oneLine(QString text)
{
    // Newlines, tabs and other control characters become '?', so a path cannot split the notice or
    // start a line of its own.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

// NOT NULL columns: a null QString would bind as NULL.
QString text(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// Creates the folder and its missing parents, each 0700 as the XDG base
// directory rules ask. Folders already there are left as they are.
bool makeFolder(const QByteArray& folder, int* error)
{
    // An existing entry counts as success even when it is not a folder; start checks the kind of
    // the last one afterwards.
    if (::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    // Any error other than a missing parent is final, and *error keeps it.
    if (errno != ENOENT) {
        *error = errno;
        return false;
    }
    // For /a/b/c with /a/b missing, the recursion makes /a/b (and /a first if needed), then
    // retries /a/b/c. A slash at 0, or no slash at all, leaves no parent to make.
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash <= 0 || !makeFolder(folder.left(slash), error))
        return false;
    // EEXIST here also covers another process making the folder in between.
    if (::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    *error = errno;
    return false;
}

// Unknown means lstat failed for a reason other than absence, such as no search permission on a
// folder above.
enum class Kind { Missing, Link, File, Other, Unknown };

// Uses lstat, so a link is reported as Link and never as its target.
Kind kindOf(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Unknown;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// Makes the file if it is missing and holds it to 0600, through a
// descriptor that never follows a link. False when it is not a plain file
// we can write.
bool holdPrivate(const QByteArray& path, bool create, int* error)
{
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO at the path from
    // blocking the open. Only the main file is opened with create set.
    const UniqueFd fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600));
    if (!fd.isValid()) {
        *error = errno;
        // Without create, a missing file is not an error, though *error still holds ENOENT. With
        // create, every failed open is an error.
        return !create && errno == ENOENT;
    }
    struct stat st {};
    // Checked on the open descriptor, so the file found to be regular is the same one that is then
    // chmodded. A directory or device gives EINVAL.
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *error = EINVAL;
    else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
        *error = errno;
        ok = false;
    }
    return ok;
}

// The database, its write-ahead log and its shared-memory file, always handled as a set. The empty
// suffix is the main file and must stay first, because start creates only the first one.
const char* const kCompanions[] = {"", "-wal", "-shm"};

}  // namespace

// State behind one ExportJournal: the path, a Qt connection name of its own, whether that
// connection exists and is open, the pending notice and the prepared queries.
struct ExportJournal::Data {
    QString path;
    // Unique to this object, so several journals in one process use separate Qt connections.
    QString connection;
    // True only after openDatabase succeeded, and every public call checks it first.
    bool open = false;
    // Set once addDatabase ran, so close and removeDatabase only act on a connection that was
    // registered.
    bool added = false;
    // One line for the user, handed out and cleared by takeNotice.
    QString notice;
    // Filled by beginExport, read by currentExport and cleared for a key by forget.
    QHash<QString, qint64> exportOf;  // destination key -> the export this journal began

    // Empty until openDatabase prepares them; closeDatabase resets them all before the connection
    // closes.
    std::optional<QSqlQuery> putPhoto, getPhoto, putExport, getExport, dropOldExports, failed, forgetPhotos,
        forgetExports;

    void start();
    bool openDatabase(QString* why);
    void closeDatabase();
    bool moveAside(QString* aside, QString* why);
    qint64 currentExport(const QString& key);
    QSqlQuery prepared(const char* sql, bool* ok) const;
};

// Errors only lower *ok and never raise it, so one flag collects the result of every prepare in
// openDatabase.
QSqlQuery ExportJournal::Data::prepared(const char* sql, bool* ok) const
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.prepare(QString::fromLatin1(sql)))
        *ok = false;
    return query;
}

// Releases the queries first, then closes the connection, which stays registered until the
// destructor removes it. Resetting an empty optional does nothing, so repeat calls do no harm.
void ExportJournal::Data::closeDatabase()
{
    for (auto* q : {&putPhoto, &getPhoto, &putExport, &getExport, &dropOldExports, &failed, &forgetPhotos,
                    &forgetExports})
        q->reset();
    open = false;
    if (added)
        QSqlDatabase::database(connection, false).close();
}

// Opens path on this connection, checks integrity and ownership, switches to WAL, creates the
// schema on an empty file and prepares every query. Returns false with *why on the first failure
// and leaves the cleanup to the caller.
bool ExportJournal::Data::openDatabase(QString* why)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    db.setDatabaseName(path);
    // A writer in another process is waited for up to 1000 ms before a statement fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        *why = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // Returns the first column of the first row, or an invalid QVariant with *why set when the
    // statement fails or yields no row.
    auto single = [&](const QString& sql) -> QVariant {
        if (!q.exec(sql) || !q.next()) {
            *why = q.lastError().text();
            return {};
        }
        return q.value(0);
    };
    // Reads every page once: a cut or scrambled file shows here rather than
    // half-way through an export.
    const QVariant check = single(QStringLiteral("PRAGMA quick_check(1)"));
    // quick_check(1) reports at most one problem. Anything but "ok", an invalid result included,
    // fails, and the SQL error is kept as the reason when there is one.
    if (check.toString() != QLatin1String("ok")) {
        if (why->isEmpty())
            *why = check.toString();
        return false;
    }
    const QVariant tables = single(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    const QVariant application = single(QStringLiteral("PRAGMA application_id"));
    const QVariant version = single(QStringLiteral("PRAGMA user_version"));
    // single has already set *why for whichever of these failed.
    if (!tables.isValid() || !application.isValid() || !version.isValid())
        return false;
    // Nothing is written, not even the switch to a write-ahead log, before
    // the file is known to be ours or new: another program's database is
    // moved aside as it was.
    const bool fresh = tables.toLongLong() == 0;
    if (!fresh && (application.toInt() != kApplicationId || version.toInt() != kSchemaVersion)) {
        *why = QStringLiteral("not an export journal of this version");
        return false;
    }
    if (single(QStringLiteral("PRAGMA journal_mode=WAL")).toString() != QLatin1String("wal")) {
        if (why->isEmpty())
            *why = QStringLiteral("cannot use a write-ahead log");
        return false;
    }
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        *why = q.lastError().text();
        return false;
    }
    // The schema, the application id and the version go in one transaction that is rolled back on
    // any failure, so a half-made schema is not left behind.
    if (fresh) {
        bool ok = db.transaction();
        for (const char* sql : kSchema)
            ok = ok && q.exec(QString::fromLatin1(sql));
        ok = ok && q.exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId));
        ok = ok && q.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
        if (!ok) {
            *why = q.lastError().text();
            db.rollback();
            return false;
        }
        if (!db.commit()) {
            *why = db.lastError().text();
            return false;
        }
    }
    // Releases the last statement before the reusable queries are prepared.
    q.finish();

    bool ok = true;
    // Sixteen placeholders, which record binds in this exact order.
    putPhoto = prepared(
        "INSERT OR REPLACE INTO photos(destination, remote_name, protocol, host, port, user, folder, local_path,"
        " size, mtime, options, state, reason, bytes, export_id, time)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        &ok);
    getPhoto = prepared("SELECT local_path, size, mtime, options, state, reason, bytes, time FROM photos"
                        " WHERE destination = ? AND remote_name = ?",
                        &ok);
    putExport = prepared("INSERT INTO exports(destination, album, started) VALUES(?, ?, ?)", &ok);
    // The newest export of a destination, with the id in column 0 and the album in column 1.
    getExport = prepared("SELECT id, album FROM exports WHERE destination = ? ORDER BY id DESC LIMIT 1", &ok);
    // Exports that no entry points to any more only make the file grow.
    dropOldExports = prepared("DELETE FROM exports WHERE destination = ? AND id < ? AND id NOT IN"
                              " (SELECT export_id FROM photos WHERE destination = ?)",
                              &ok);
    // Takes every row whose stored state is not 0, ordered by seq, so the paths come back in the
    // order their rows were last written.
    failed = prepared("SELECT local_path FROM photos WHERE destination = ? AND export_id = ? AND state <> 0"
                      " ORDER BY seq",
                      &ok);
    forgetPhotos = prepared("DELETE FROM photos WHERE destination = ?", &ok);
    forgetExports = prepared("DELETE FROM exports WHERE destination = ?", &ok);
    if (!ok) {
        *why = QStringLiteral("its tables are not as expected");
        return false;
    }
    // Set only here, after every step and every prepare has succeeded.
    open = true;
    return true;
}

// Renames the journal and its companions to one timestamped name beside it, or removes those that
// are links. *aside gets the new name, or stays empty when only links went.
bool ExportJournal::Data::moveAside(QString* aside, QString* why)
{
    // The name is path.damaged-yyyyMMdd-HHmmss in UTC. If that name and ~2 are taken, ~3 is used,
    // and so on; past ~1000 the move fails.
    const QString base = path + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2;; ++n) {
        const Kind kind = kindOf(native(target));
        if (kind == Kind::Missing)
            break;
        // A place whose names cannot even be looked at has no free one.
        if (kind == Kind::Unknown || n > 1000) {
            *why = QStringLiteral("no free name beside it");
            return false;
        }
        target = base + QStringLiteral("~%1").arg(n);
    }
    bool linked = false, moved = false;
    // The files share one target stem, so the set stays together as target, target-wal and
    // target-shm.
    for (const char* suffix : kCompanions) {
        const QByteArray from = native(path + QLatin1String(suffix));
        switch (kindOf(from)) {
        case Kind::Missing:
            continue;
        case Kind::Link:
            // The link itself goes; what it points to is not ours to touch.
            linked = true;
            if (::unlink(from.constData()) != 0) {
                *why = errnoText(errno);
                return false;
            }
            continue;
        default:
            // The log goes along, or it would be replayed into the new file.
            if (::rename(from.constData(), native(target + QLatin1String(suffix)).constData()) != 0) {
                *why = errnoText(errno);
                return false;
            }
            moved = true;
        }
    }
    *aside = moved ? target : QString();
    if (!moved && !linked) {
        // Nothing stood in the way: the fault is the place, not the file.
        *why = QStringLiteral("nothing to move aside");
        return false;
    }
    return true;
}

// Brings the journal to open, or leaves a notice saying why it could not. An empty path means no
// journal and no notice.
void ExportJournal::Data::start()
{
    if (path.isEmpty())
        return;
    const QByteArray folder = native(QFileInfo(path).absolutePath());
    // Closes whatever is open and replaces any earlier notice. Each failure returns through it, so
    // the journal ends closed.
    auto cannotKeep = [&](const QString& why) {
        closeDatabase();
        notice = oneLine(QStringLiteral("The export journal cannot be kept at %1 (%2); this export will not "
                                        "remember what it sent.")
                             .arg(path, why));
    };
    int error = 0;
    if (!makeFolder(folder, &error))
        return cannotKeep(errnoText(error));
    // makeFolder succeeds on a link to a folder, because mkdir reports EEXIST for it; lstat here
    // tells the two apart.
    if (kindOf(folder) == Kind::Link) {
        // Never write through a link: the folder becomes a real one of ours.
        if (::unlink(folder.constData()) != 0)
            return cannotKeep(errnoText(errno));
        if (!makeFolder(folder, &error))
            return cannotKeep(errnoText(error));
        notice = oneLine(QStringLiteral("The export journal's folder %1 was a symbolic link; the link was removed; "
                                        "this export starts afresh.")
                             .arg(QFile::decodeName(folder)));
    } else if (struct stat st; ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A device or anything else that makeFolder took for a folder.
        return cannotKeep(errnoText(ENOTDIR));
    }

    // added is set before the validity check, so the destructor removes the registration even when
    // the driver is missing.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    added = true;
    if (!db.isValid())
        return cannotKeep(QStringLiteral("no SQLite driver"));
    // Drops the local handle; openDatabase and closeDatabase fetch the connection by name.
    db = QSqlDatabase();

    // A link at any of the three names counts as damage before anything is opened. The loop then
    // skips the open and moves the files aside at once.
    QString damage;
    for (const char* suffix : kCompanions)
        if (kindOf(native(path + QLatin1String(suffix))) == Kind::Link)
            damage = QStringLiteral("it was a symbolic link");
    // At most two tries. The first uses the files as found; after they are moved aside, the second
    // uses fresh ones, and a second failure gives up.
    for (bool movedAside = false;; movedAside = true) {
        if (damage.isEmpty()) {
            bool ok = true;
            bool first = true;
            for (const char* suffix : kCompanions) {
                // The main file is created if missing, and the companions are only checked when
                // present. && stops at the first failure, and that failure's errno becomes the
                // reason.
                ok = ok && holdPrivate(native(path + QLatin1String(suffix)), first, &error);
                first = false;
            }
            if (!ok)
                damage = errnoText(error);
            else if (openDatabase(&damage))
                return;
            closeDatabase();
            if (damage.isEmpty())
                damage = QStringLiteral("unknown error");
            if (movedAside)
                return cannotKeep(damage);
        }
        QString aside, moveError;
        if (!moveAside(&aside, &moveError))
            return cannotKeep(damage + QStringLiteral("; ") + moveError);
        // Replaces any earlier notice, such as the one about a removed folder link.
        notice = oneLine(
            aside.isEmpty()
                ? QStringLiteral("The export journal could not be read (%1); the link was removed; this export "
                                 "starts afresh.")
                      .arg(damage)
                : QStringLiteral("The export journal could not be read (%1); it was moved aside to %2; this "
                                 "export starts afresh.")
                      .arg(damage, aside));
        damage.clear();
    }
}

// Returns the export this object began for key, or else the newest export in the file. Gives 0
// when the destination has none, since AUTOINCREMENT ids start at 1.
qint64 ExportJournal::Data::currentExport(const QString& key)
{
    const auto it = exportOf.constFind(key);
    if (it != exportOf.constEnd())
        return it.value();
    // Written without a beginExport here: it belongs with the last one.
    getExport->bindValue(0, key);
    qint64 id = 0;
    if (getExport->exec() && getExport->next())
        id = getExport->value(0).toLongLong();
    getExport->finish();
    return id;
}

// Normalizes a destination so that spellings of the same place share rows. For example, protocol "
// FTP", host "[::1]", port 0, user "u" and folder "./a//b/" give 3:ftp3:::12:211:u3:a/b. The user
// and the folder's case are kept as given.
QString ExportJournal::Destination::key() const
{
    const QString proto = protocol.trimmed().toLower();
    QString h = host.trimmed().toLower();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    int p = port;
    if (p == 0 && (proto == QLatin1String("ftp") || proto == QLatin1String("ftps")))
        p = 21;
    else if (p == 0 && proto == QLatin1String("sftp"))
        p = 22;
    QString f = folder;
    // Repeated until no double slash is left, so "a///b" ends as "a/b".
    while (f.contains(QLatin1String("//")))
        f.replace(QLatin1String("//"), QLatin1String("/"));
    while (f.startsWith(QLatin1String("./")))
        f.remove(0, 2);
    if (f == QLatin1String("."))
        f.clear();
    // "/" is the server's root, not the login folder, so it stays.
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    // Each part with its length: no name can pose as a separator.
    QString key;
    for (const QString& part : {proto, h, QString::number(p), user, f})
        key += QString::number(part.size()) + QLatin1Char(':') + part;
    return key;
}

// Takes the size and the whole-second mtime from stat, following links. When the path is empty or
// stat fails, both stay as LocalPhoto initializes them.
ExportJournal::LocalPhoto ExportJournal::LocalPhoto::of(const QString& path, const QString& options)
{
    LocalPhoto photo;
    photo.path = path;
    photo.options = options;
    struct stat st {};
    if (!path.isEmpty() && ::stat(native(path).constData(), &st) == 0) {
        photo.size = qint64(st.st_size);
        photo.mtime = qint64(st.st_mtim.tv_sec);
    }
    return photo;
}

ExportJournal::ExportJournal(const QString& path) : d_(std::make_unique<Data>())
{
    d_->path = path;
    // The object's address in hex, which differs among journals alive at the same time.
    d_->connection = QStringLiteral("ExportJournal-%1").arg(quintptr(this), 0, 16);
    d_->start();
}

ExportJournal::~ExportJournal()
{
    // Closes first, so no query or open handle refers to the connection when removeDatabase drops
    // it.
    d_->closeDatabase();
    if (d_->added)
        QSqlDatabase::removeDatabase(d_->connection);
}

// A journal path from the environment overrides everything. Otherwise XDG_STATE_HOME is used when
// it is absolute, else ~/.local/state, with the file in a subfolder.
QString ExportJournal::standardPath()
{
    const QString own = qEnvironmentVariable("LUMORA_JOURNAL");
    if (!own.isEmpty())
        return own;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The base directory rules ignore a relative path.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Lumora/journal.sqlite");
}

bool ExportJournal::isOpen() const { return d_->open; }

// Hands the notice out once; a second call returns an empty string.
QString ExportJournal::takeNotice()
{
    QString notice;
    notice.swap(d_->notice);
    return notice;
}

// Adds an export row and remembers its id as this object's current export for the key. Then it
// drops older exports of the key that no photo row points to. A failed insert leaves the previous
// current export in place.
void ExportJournal::beginExport(const Destination& destination, const QString& album)
{
    if (!d_->open)
        return;
    const QString key = destination.key();
    QSqlQuery& put = *d_->putExport;
    put.bindValue(0, key);
    put.bindValue(1, text(album));
    put.bindValue(2, QDateTime::currentSecsSinceEpoch());
    if (!put.exec())
        return;
    // The AUTOINCREMENT id of the row just inserted, which is greater than every earlier id for
    // this key.
    const qint64 id = put.lastInsertId().toLongLong();
    put.finish();
    d_->exportOf.insert(key, id);
    QSqlQuery& drop = *d_->dropOldExports;
    drop.bindValue(0, key);
    drop.bindValue(1, id);
    drop.bindValue(2, key);
    drop.exec();
    drop.finish();
}

// Inserts or replaces the row for this destination and remote name, tied to currentExport's id. A
// photo recorded before any beginExport in this process therefore joins the newest export in the
// file, or export 0 when there is none.
void ExportJournal::record(const Destination& destination, const QString& remoteName, const LocalPhoto& local,
                           State state, const QString& reason, qint64 bytes)
{
    if (!d_->open)
        return;
    const QString key = destination.key();
    const qint64 exportId = d_->currentExport(key);
    QSqlQuery& q = *d_->putPhoto;
    int i = 0;
    q.bindValue(i++, key);
    q.bindValue(i++, text(remoteName));
    q.bindValue(i++, text(destination.protocol));
    q.bindValue(i++, text(destination.host));
    q.bindValue(i++, destination.port);
    q.bindValue(i++, text(destination.user));
    q.bindValue(i++, text(destination.folder));
    q.bindValue(i++, text(local.path));
    q.bindValue(i++, local.size);
    q.bindValue(i++, local.mtime);
    q.bindValue(i++, text(local.options));
    q.bindValue(i++, int(state));
    q.bindValue(i++, text(reason));
    // A failed photo stores -1 whatever count was passed, so no byte count survives from a
    // failure.
    q.bindValue(i++, state == State::Failed ? qint64(-1) : bytes);
    q.bindValue(i++, exportId);
    q.bindValue(i++, QDateTime::currentSecsSinceEpoch());
    q.exec();
    q.finish();
}

// Reads the row for the pair, and any stored state other than Sent or Partial reads back as
// Failed. entry may be null when only presence matters.
bool ExportJournal::find(const Destination& destination, const QString& remoteName, Entry* entry) const
{
    if (!d_->open)
        return false;
    QSqlQuery& q = *d_->getPhoto;
    q.bindValue(0, destination.key());
    q.bindValue(1, text(remoteName));
    if (!q.exec() || !q.next()) {
        q.finish();
        return false;
    }
    Entry e;
    e.remoteName = remoteName;
    e.local.path = q.value(0).toString();
    e.local.size = q.value(1).toLongLong();
    e.local.mtime = q.value(2).toLongLong();
    e.local.options = q.value(3).toString();
    const int state = q.value(4).toInt();
    e.state = state == int(State::Sent)      ? State::Sent
              : state == int(State::Partial) ? State::Partial
                                             : State::Failed;
    e.reason = q.value(5).toString();
    e.bytes = q.value(6).toLongLong();
    e.time = q.value(7).toLongLong();
    q.finish();
    if (entry)
        *entry = e;
    return true;
}

namespace {
// The path and the options must match too, so the same file exported with other options counts as
// another photo.
bool sameLocal(const ExportJournal::LocalPhoto& a, const ExportJournal::LocalPhoto& b)
{
    // A photo that cannot be read now is never the one that was sent.
    return a.size >= 0 && a.path == b.path && a.size == b.size && a.mtime == b.mtime && a.options == b.options;
}
}  // namespace

// True only when the row says Sent and the file still matches it by path, size, mtime and options.
bool ExportJournal::wasSent(const Destination& destination, const QString& remoteName, const LocalPhoto& local) const
{
    Entry e;
    return find(destination, remoteName, &e) && e.state == State::Sent && sameLocal(local, e.local);
}

// The byte count to resume from. Gives -1 when there is no Partial row, when the file no longer
// matches, or when the stored count is negative.
qint64 ExportJournal::partialBytes(const Destination& destination, const QString& remoteName,
                                   const LocalPhoto& local) const
{
    Entry e;
    if (find(destination, remoteName, &e) && e.state == State::Partial && sameLocal(local, e.local) && e.bytes >= 0)
        return e.bytes;
    return -1;
}

// Uses the newest export in the file, not this object's current one, and lists the paths of its
// rows whose state is not 0.
QStringList ExportJournal::failedInLastExport(const Destination& destination) const
{
    QStringList paths;
    if (!d_->open)
        return paths;
    const QString key = destination.key();
    QSqlQuery& last = *d_->getExport;
    last.bindValue(0, key);
    if (!last.exec() || !last.next()) {
        last.finish();
        return paths;
    }
    const qint64 id = last.value(0).toLongLong();
    last.finish();
    QSqlQuery& q = *d_->failed;
    q.bindValue(0, key);
    q.bindValue(1, id);
    if (q.exec())
        while (q.next())
            paths << q.value(0).toString();
    q.finish();
    return paths;
}

// The album of the destination's newest export; empty when there is none or the journal is closed.
QString ExportJournal::lastAlbum(const Destination& destination) const
{
    if (!d_->open)
        return {};
    QSqlQuery& q = *d_->getExport;
    q.bindValue(0, destination.key());
    QString album;
    if (q.exec() && q.next())
        album = q.value(1).toString();
    q.finish();
    return album;
}

// Deletes every photo and export row for the key in one transaction and returns how many photos
// went. Gives 0 on any failure, and the rollback leaves both tables as they were.
int ExportJournal::forget(const Destination& destination)
{
    if (!d_->open)
        return 0;
    const QString key = destination.key();
    QSqlDatabase db = QSqlDatabase::database(d_->connection, false);
    if (!db.transaction())
        return 0;
    QSqlQuery& photos = *d_->forgetPhotos;
    QSqlQuery& exports = *d_->forgetExports;
    photos.bindValue(0, key);
    exports.bindValue(0, key);
    // The driver's count is the connection's last statement's: read it
    // before the next one runs.
    const bool deleted = photos.exec();
    const int removed = deleted ? photos.numRowsAffected() : 0;
    photos.finish();
    // If the export delete fails, the photo delete is rolled back with it.
    if (!deleted || !exports.exec()) {
        exports.finish();
        db.rollback();
        return 0;
    }
    exports.finish();
    if (!db.commit())
        return 0;
    // Cleared only after the commit. The key then has no exports left, so a later record without
    // beginExport gets export 0.
    d_->exportOf.remove(key);
    return removed;
}
