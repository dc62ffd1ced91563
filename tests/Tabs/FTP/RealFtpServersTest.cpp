// The FTP engine against the servers people run (vsftpd and ProFTPD over
// TLS, with their Debian defaults) and against servers with a fault that
// real ones seldom show on demand: one that keeps half of each upload and
// still answers 226, one that resets every 7th data connection, and servers
// that allow 2 connections per client. scripts/test-servers starts them
// all on loopback. Photos are a few hundred KB, the size at which vsftpd
// and ProFTPD cut uploads short under TLS 1.3.
#include "FtpTestServers.h"
#include "PeerRequirement.h"
#include "UploadTestRun.h"
#include "Tabs/FTP/FtpUploadRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace UploadTestRun;

enum class Expect {
    // Succeeded, every photo Sent and byte-identical on the server.
    AllWhole,
    // Every upload is cut short behind a 226: no photo may count as sent,
    // and none may show cut under its own name.
    NoneSent,
};

struct Row {
    const char* name;
    const char* prefix;  // of the server's variables in build/test-servers.env
    bool tls;
    int parallel;
    int photos;
    Expect expect;
};

std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

class RealFtpServersTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ASSERT_TRUE(photos.isValid() && config.isValid()); }

    QTemporaryDir photos, config;
};

TEST_P(RealFtpServersTest, EveryPhotoCountedAsSentArrivedWhole)
{
    const Row& row = GetParam();
    const std::optional<TestServer> server = testServer(row.prefix);
    if (!server)
        LUMORA_PEER_MISSING(std::string(row.prefix) + "_* not set: run scripts/test-servers start and source build/test-servers.env");
    const QString caFile = qEnvironmentVariable((QString(row.prefix) + "_CA_FILE").toUtf8());
    if (row.tls && !QFileInfo(caFile).isFile())
        LUMORA_PEER_MISSING(std::string(row.prefix) + "_CA_FILE names no certificate");

    UploadJob job;
    job.server = server->host + ":" + server->port;
    job.user = server->user;
    job.password = server->password;
    // A folder of this run's own: the servers outlive a test run.
    job.folder = QString("lumora %1 %2").arg(row.name).arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    job.parallel = row.parallel;
    job.stallSeconds = 20;
    job.requireTls = row.tls;
    job.caFile = row.tls ? caFile : QString();
    job.pinsFile = config.path() + "/ftps_certificates";
    QList<QByteArray> contents;
    for (int i = 0; i < row.photos; ++i) {
        contents << randomBytes(QRandomGenerator::global()->bounded(135 * 1024, 260 * 1024 + 1));
        UploadJob::Photo p;
        p.path = photos.path() + "/" + QString::number(i) + ".jpg";
        ASSERT_TRUE(writeFile(p.path, contents.last()));
        p.remoteName = QString("photo %1.jpg").arg(i + 1);
        job.photos << p;
    }
    auto arrived = [&](int i) { return readFile(server->root + "/" + job.folder + "/" + job.photos[i].remoteName); };

    FtpUploadRun engine(job);
    const UploadResult r = runToEnd(engine);
    ASSERT_EQ(r.photos.size(), row.photos) << r.reason.toStdString();

    switch (row.expect) {
    case Expect::AllWhole:
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        for (int i = 0; i < row.photos; ++i) {
            EXPECT_EQ(r.photos[i].state, UploadResult::PhotoState::Sent) << i << ": " << r.photos[i].error.toStdString();
            const QByteArray got = arrived(i);
            EXPECT_TRUE(got == contents[i]) << i << ": " << got.size() << " of " << contents[i].size() << " bytes arrived";
        }
        break;
    case Expect::NoneSent:
        EXPECT_NE(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        for (int i = 0; i < row.photos; ++i) {
            EXPECT_NE(r.photos[i].state, UploadResult::PhotoState::Sent) << i;
            const QByteArray got = arrived(i);
            EXPECT_TRUE(got == "<missing>" || got == contents[i])
                << i << ": a cut copy of " << got.size() << " of " << contents[i].size() << " bytes under the photo's own name";
        }
        break;
    }
}

// ProFTPD runs twice: mod_tls's default (TLS sessions must be reused on
// data connections, else 425), and NoSessionReuseRequired, where an upload
// cut short under TLS 1.3 still gets 226. The capped servers allow 2
// connections per client, fewer than the 4 transfers asked for; pyftpdlib
// answers the third with 421, as vsftpd's max_per_ip does.
const Row rows[] = {
    // The plain pyftpdlib server, with none of the faults: the table itself works.
    {"pyftpdlib_plain", "LUMORA_FTP", false, 1, 6, Expect::AllWhole},
    {"vsftpd_tls", "LUMORA_VSFTPD", true, 1, 6, Expect::AllWhole},
    {"vsftpd_tls_parallel_2", "LUMORA_VSFTPD", true, 2, 6, Expect::AllWhole},
    {"proftpd_tls", "LUMORA_PROFTPD", true, 1, 6, Expect::AllWhole},
    {"proftpd_tls_no_reuse_required", "LUMORA_PROFTPD_NOREUSE", true, 1, 6, Expect::AllWhole},
    {"vsftpd_two_per_address_parallel_4", "LUMORA_VSFTPD_CAPPED", false, 4, 6, Expect::AllWhole},
    {"two_per_client_parallel_4", "LUMORA_FTP_CAP2", false, 4, 6, Expect::AllWhole},
    // Nine uploads take at least nine data connections, so at least one is
    // reset: with retries every photo still arrives.
    {"reset_every_7th_data_connection", "LUMORA_FTP_RESET7", false, 1, 9, Expect::AllWhole},
    {"keeps_half_and_answers_226", "LUMORA_FTP_CUT", false, 1, 2, Expect::NoneSent},
};

INSTANTIATE_TEST_SUITE_P(Servers, RealFtpServersTest, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
