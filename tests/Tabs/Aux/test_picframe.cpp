// The picture-frame tab: saving the bundled archive, and the archive itself.
#include "RecordingPresenter.h"
#include "Tabs/PicFrame/CorvanePicFrame.h"
#include "plugin/PluginBundle.h"
#include "platform/ChildProcess.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

namespace {

// Returns an empty array for a file that cannot be opened, so a missing file compares equal only
// to an empty expectation.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns from this helper only. The calling test goes on, with the failure
// recorded.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Each test gets a fresh temporary folder, a recording presenter and a tab whose workspace actions
// are recorded instead of carried out.
class PicFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each workspace action is recorded with its argument, and the interceptor returns true,
        // so nothing is revealed or opened on the desktop. TearDown removes the interceptor.
        Workspace::setInterceptor([this](Workspace::Action action, const QString& what) {
            workspace.append({action, what});
            return true;
        });
        // The tests look up the tab's buttons and call its actions only after this has run.
        tab.awakeFromNib();
    }
    void TearDown() override { Workspace::setInterceptor(nullptr); }

    // The bundled archive's path, which the first save test requires to be non-empty.
    QString archive() const { return PluginBundle::bundle().pathForResource("LumoraPictureFrame.zip"); }

    // Members are built in declaration order, so the presenter exists before the tab is
    // constructed and is destroyed after it.
    RecordingPresenter presenter;
    QTemporaryDir dir;
    QList<QPair<Workspace::Action, QString>> workspace;
    CorvanePicFrame tab;
};

TEST_F(PicFrameTest, SaveToNewNameCopiesArchiveByteForByteAndRevealsIt)
{
    ASSERT_FALSE(archive().isEmpty()) << "the build puts the archive into the bundle";
    const QString target = dir.filePath("frame.zip");
    // The presenter answers the next save panel with this path. With no answer queued, as in the
    // cancel test, nothing is saved.
    presenter.saveAnswers.push_back(target);

    // Goes through the button found by its object name, as a user's click would.
    tab.findChild<QPushButton*>("copyZipFile")->click();

    EXPECT_EQ(presenter.savePanels, 1);
    const SavePanelOptions& o = presenter.lastSave;
    EXPECT_EQ(o.title, "3D Printer files");
    EXPECT_EQ(o.nameFieldValue, "LumoraPictureFrame.zip");
    EXPECT_EQ(o.allowedFileTypes, QStringList{"zip"});
    EXPECT_FALSE(o.allowsOtherFileTypes);
    EXPECT_FALSE(o.extensionHidden);
    // The save panel opens in the Documents folder under the home folder.
    EXPECT_EQ(o.directory, QDir::homePath() + "/Documents");

    const QByteArray original = readAll(archive());
    // More than 1000 bytes, so a copy that wrote nothing, or only a stub, cannot match by chance.
    ASSERT_GT(original.size(), 1000);
    EXPECT_EQ(readAll(target), original);
    EXPECT_TRUE(presenter.errors.isEmpty());
    // Exactly one workspace action: the new file revealed by its full path.
    ASSERT_EQ(workspace.size(), 1);
    EXPECT_EQ(workspace[0].first, Workspace::Action::RevealFile);
    EXPECT_EQ(workspace[0].second, target);
}

TEST_F(PicFrameTest, SaveOverExistingFileFailsKeepsOldFileAndPresentsError)
{
    const QString target = dir.filePath("LumoraPictureFrame.zip");
    // A file already stands under the target name, and the copy must not replace it.
    writeFile(target, "the user's own file");
    presenter.saveAnswers.push_back(target);

    tab.copyZipFile(nullptr);

    EXPECT_EQ(readAll(target), QByteArray("the user's own file"));
    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_TRUE(presenter.errors[0].contains("LumoraPictureFrame.zip")) << presenter.errors[0].toStdString();
    EXPECT_TRUE(workspace.isEmpty());
    // The folder still holds only that one file, with no partial copy or temporary file left
    // beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"LumoraPictureFrame.zip"});
}

TEST_F(PicFrameTest, SaveOverDanglingSymlinkWritesNothingThroughIt)
{
    const QString link = dir.filePath("link.zip");
    // The link points at a file that does not exist. A copy that followed the link would create
    // elsewhere.zip.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.zip"), link));
    presenter.saveAnswers.push_back(link);

    tab.copyZipFile(nullptr);

    EXPECT_EQ(presenter.errors.size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere.zip")));
}

TEST_F(PicFrameTest, CancelCopiesNothingAndReportsNothing)
{
    // No answer was queued, so the save panel counts as cancelled.
    tab.copyZipFile(nullptr);

    EXPECT_EQ(presenter.savePanels, 1);
    EXPECT_TRUE(presenter.errors.isEmpty());
    EXPECT_TRUE(workspace.isEmpty());
    // The temporary folder stays empty.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(PicFrameTest, MissingArchivePresentsErrorAndWritesNothing)
{
    QTemporaryDir emptyBundle;
    // An empty bundle folder makes the archive unavailable for this one call. The variable is
    // unset right after, so the following checks and tests see the real bundle.
    qputenv("LUMORA_BUNDLE_DIR", emptyBundle.path().toUtf8());
    const QString target = dir.filePath("frame.zip");
    presenter.saveAnswers.push_back(target);

    tab.copyZipFile(nullptr);
    qunsetenv("LUMORA_BUNDLE_DIR");

    EXPECT_EQ(presenter.errors.size(), 1);
    // Nothing is created at the chosen path when there is no archive to copy.
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(workspace.isEmpty());
}

TEST_F(PicFrameTest, LinkButtonIsBlueAndUnderlinedAndOpensCollectionPage)
{
    QPushButton* link = tab.thingiverseLink();
    ASSERT_EQ(link->objectName(), "thingiverseLink");
    // The blue is checked in the active ButtonText role of the button's palette.
    EXPECT_EQ(link->palette().color(QPalette::Active, QPalette::ButtonText), QColor(Qt::blue));
    EXPECT_TRUE(link->font().underline());

    link->click();
    ASSERT_EQ(workspace.size(), 1);
    EXPECT_EQ(workspace[0].first, Workspace::Action::OpenURL);
    // Only the start of the opened address is checked, so the collection's exact path may change.
    EXPECT_TRUE(workspace[0].second.startsWith("https://www.thingiverse.com/")) << workspace[0].second.toStdString();
}

// ---- The archive's 3D-printer files ----

struct Triangle {
    // The facet normal as stored in the file; nothing requires it to have unit length.
    std::array<float, 3> normal;
    // The three corners in file order. This order fixes the winding that inspect reads for
    // closure, volume sign and normal agreement.
    std::array<std::array<float, 3>, 3> v;
};

// Binary STL; an empty list when the data is not one.
std::vector<Triangle> parseStl(const QByteArray& data)
{
    // 84 bytes is an 80-byte header followed by the little-endian 32-bit triangle count.
    if (data.size() < 84)
        return {};
    const quint32 count = qFromLittleEndian<quint32>(data.constData() + 80);
    // Each record is 50 bytes: twelve 4-byte floats (the normal and three corners) and a 2-byte
    // attribute. For example, 12 triangles need exactly 84 + 600 = 684 bytes, and any other length
    // is rejected. The sum is done in 64 bits, so a huge count cannot wrap.
    if (qint64(data.size()) != 84 + qint64(count) * 50)
        return {};
    std::vector<Triangle> out(count);
    const char* p = data.constData() + 84;
    for (Triangle& t : out) {
        // memcpy rather than a cast, because the records sit at offsets that are not aligned for
        // float.
        std::memcpy(t.normal.data(), p, 12);
        for (int i = 0; i < 3; ++i)
            std::memcpy(t.v[size_t(i)].data(), p + 12 + 12 * i, 12);
        // Stepping 50 bytes skips the 2-byte attribute that ends each record.
        p += 50;
    }
    return out;
}

// Extracts one member into a fresh temporary folder with the system unzip and returns its bytes.
// The result is empty when the folder, the launch, the exit status or reading the extracted file
// fails.
QByteArray unzipMember(const QString& zip, const QString& member)
{
    // Our own child process rather than QProcess: Qt starts children with
    // vfork semantics, and under the thread sanitizer the child's calls then
    // leave this thread's synchronisation unseen for the rest of the run.
    QTemporaryDir dir;
    ChildProcess unzip;
    unzip.setLaunchPath("/usr/bin/unzip");
    unzip.setArguments({"-q", "-d", dir.path(), zip, member});
    unzip.setDiscardUnpipedOutput(true);
    // A folder that could not be made stops the run before launch, even though the arguments
    // already name its path.
    if (!dir.isValid() || !unzip.launch())
        return QByteArray();
    unzip.waitUntilExit();
    QFile out(dir.filePath(member));
    // A member missing from the archive makes unzip exit with a non-zero status, which gives an
    // empty result here.
    return unzip.terminationStatus() == 0 && out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

using P = std::array<float, 3>;
// The differences are taken in double, so the cross products below lose less precision than float
// would.
std::array<double, 3> sub(const P& a, const P& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
std::array<double, 3> cross(std::array<double, 3> a, std::array<double, 3> b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

struct MeshReport {
    bool closed = true;      // every directed edge once, its reverse once
    double volume = 0;       // positive: outward normals
    bool normalsAgree = true;
    bool noSlivers = true;   // slicers drop zero-area triangles
    // The bounds start at plus and minus 1e9, so the first vertex replaces them; an empty list
    // leaves them at those values.
    P min{1e9f, 1e9f, 1e9f}, max{-1e9f, -1e9f, -1e9f};
};

MeshReport inspect(const std::vector<Triangle>& tris)
{
    MeshReport r;
    // Directed edges are keyed by their exact float corners, so two faces share an edge only when
    // their vertices are exactly equal.
    std::map<std::pair<P, P>, int> edges;
    for (const Triangle& t : tris) {
        for (int i = 0; i < 3; ++i) {
            // The edge runs from corner i to the next one, wrapping from the third back to the
            // first: a, b, c gives a→b, b→c and c→a.
            ++edges[{t.v[size_t(i)], t.v[size_t((i + 1) % 3)]}];
            for (int k = 0; k < 3; ++k) {
                r.min[size_t(k)] = std::min(r.min[size_t(k)], t.v[size_t(i)][size_t(k)]);
                r.max[size_t(k)] = std::max(r.max[size_t(k)], t.v[size_t(i)][size_t(k)]);
            }
        }
        // n is the triangle's area vector times two, pointing by the right-hand rule of the corner
        // order.
        const auto n = cross(sub(t.v[1], t.v[0]), sub(t.v[2], t.v[0]));
        const P& a = t.v[0];
        // These are the second and third corners widened to double for the triple product.
        const auto bc = cross({t.v[1][0], t.v[1][1], t.v[1][2]}, {t.v[2][0], t.v[2][1], t.v[2][2]});
        // a·(b×c)/6 is the signed volume of the tetrahedron from the origin to this face. Summed
        // over a closed mesh it gives the enclosed volume, positive when every face winds
        // counter-clockwise seen from outside.
        r.volume += (a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]) / 6.0;
        // The stored normal must point the same way as the winding's normal; a zero or negative
        // dot product fails the mesh.
        if (n[0] * t.normal[0] + n[1] * t.normal[1] + n[2] * t.normal[2] <= 0)
            r.normalsAgree = false;
        // A length below 1e-6 means an area below 5e-7, which counts as a sliver.
        if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) < 1e-6)
            r.noSlivers = false;
    }
    // Closed means each directed edge occurs once and its reverse occurs once, because the two
    // faces meeting at an edge run it in opposite directions. A missing reverse marks a hole; an
    // edge used twice marks doubled faces or a face wound against its neighbour.
    for (const auto& [edge, count] : edges) {
        auto reverse = edges.find({edge.second, edge.first});
        if (count != 1 || reverse == edges.end() || reverse->second != 1)
            r.closed = false;
    }
    return r;
}

TEST(PictureFrameArchive, EachPartIsAClosedOutwardFacingMesh)
{
    const QString zip = PluginBundle::bundle().pathForResource("LumoraPictureFrame.zip");
    ASSERT_FALSE(zip.isEmpty());
    struct Part {
        const char* name;
        std::array<float, 3> size;  // bounding box, mm
    };
    const Part parts[] = {
        {"frame_front.stl", {130, 180, 6}},
        {"back_plate.stl", {100.4f, 150.4f, 2.4f}},
        {"stand.stl", {45, 80, 16}},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        const auto tris = parseStl(unzipMember(zip, part.name));
        // A box needs at least 12 triangles, so fewer means a broken part. A member that does not
        // parse, or is missing, gives none.
        ASSERT_GE(tris.size(), 12u);
        const MeshReport r = inspect(tris);
        EXPECT_TRUE(r.closed);
        EXPECT_GT(r.volume, 0);
        EXPECT_TRUE(r.normalsAgree);
        EXPECT_TRUE(r.noSlivers);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(r.max[k] - r.min[k], part.size[k], 0.01);
    }
    // The settings text must be present in the archive as well.
    EXPECT_TRUE(unzipMember(zip, "print_settings.txt").contains("Layer height"));
}

TEST(PictureFrameArchive, InspectionRejectsAnOpenMesh)
{
    // A tetrahedron is closed; without one face it is not.
    const P a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
    // The stored normal is the winding normal itself, unnormalised, so it always agrees with the
    // winding.
    auto tri = [](P p, P q, P r) {
        const auto n = cross(sub(q, p), sub(r, p));
        return Triangle{{float(n[0]), float(n[1]), float(n[2])}, {p, q, r}};
    };
    // Each face winds so that its normal points away from the fourth corner. For example, a, c, b
    // gives (0,1,0)×(1,0,0) = (0,0,-1) for the face in z = 0, with d above it.
    std::vector<Triangle> tetra{tri(a, c, b), tri(a, b, d), tri(a, d, c), tri(b, c, d)};
    EXPECT_TRUE(inspect(tetra).closed);
    // The volume is 1/6, that of the unit corner tetrahedron, and it is positive because every
    // face winds outward.
    EXPECT_GT(inspect(tetra).volume, 0);
    // Dropping the face b, c, d leaves b→c, c→d and d→b without their reverses.
    tetra.pop_back();
    EXPECT_FALSE(inspect(tetra).closed);
}

}  // namespace
