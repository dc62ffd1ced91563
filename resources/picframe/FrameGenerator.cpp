// Writes the printable picture frame for a 10 x 15 cm photo as binary STL
// files, plus the print settings, into the folder given as the only argument.
//
// Every part is built from shared vertices so that each edge is used by
// exactly two triangles in opposite directions (a closed, consistently
// oriented mesh); the orientation is then fixed by the sign of the volume so
// that normals point outwards.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Vec {
    double x, y, z;
};

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Mesh {
    std::vector<Vec> vertices;
    std::vector<std::array<int, 3>> triangles;

    int add(Vec v)
    {
        vertices.push_back(v);
        return int(vertices.size()) - 1;
    }
    void quad(int a, int b, int c, int d)
    {
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
    }
    double signedVolume() const
    {
        double v = 0;
        for (const auto& t : triangles)
            v += dot(vertices[t[0]], cross(vertices[t[1]], vertices[t[2]]));
        return v / 6.0;
    }
    void orientOutwards()
    {
        if (signedVolume() < 0)
            for (auto& t : triangles)
                std::swap(t[1], t[2]);
    }
};

// Sweeps a closed cross-section around a rectangle with mitred corners. The
// profile is a list of (inset from the outer edge, height) points; every
// profile point becomes a rectangular loop, and neighbouring loops are joined.
Mesh sweepAroundRectangle(double width, double height, const std::vector<std::array<double, 2>>& profile)
{
    Mesh m;
    std::vector<std::array<int, 4>> loops;
    for (const auto& p : profile) {
        const double d = p[0], z = p[1];
        loops.push_back({m.add({d, d, z}), m.add({width - d, d, z}), m.add({width - d, height - d, z}),
                         m.add({d, height - d, z})});
    }
    const size_t n = loops.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& a = loops[i];
        const auto& b = loops[(i + 1) % n];
        for (int k = 0; k < 4; ++k)
            m.quad(a[k], a[(k + 1) % 4], b[(k + 1) % 4], b[k]);
    }
    m.orientOutwards();
    return m;
}

double cross2(std::array<double, 2> o, std::array<double, 2> a, std::array<double, 2> b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

bool insideTriangle(std::array<double, 2> p, std::array<double, 2> a, std::array<double, 2> b,
                    std::array<double, 2> c)
{
    return cross2(a, b, p) > 0 && cross2(b, c, p) > 0 && cross2(c, a, p) > 0;
}

// Ear clipping of a simple counter-clockwise polygon.
std::vector<std::array<int, 3>> triangulate(const std::vector<std::array<double, 2>>& poly)
{
    std::vector<int> idx;
    for (int i = 0; i < int(poly.size()); ++i)
        idx.push_back(i);
    std::vector<std::array<int, 3>> out;
    while (idx.size() > 3) {
        bool clipped = false;
        for (size_t i = 0; i < idx.size() && !clipped; ++i) {
            const int a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i], c = idx[(i + 1) % idx.size()];
            if (cross2(poly[a], poly[b], poly[c]) <= 0)
                continue;
            bool ear = true;
            for (int j : idx)
                if (j != a && j != b && j != c && insideTriangle(poly[j], poly[a], poly[b], poly[c]))
                    ear = false;
            if (!ear)
                continue;
            out.push_back({a, b, c});
            idx.erase(idx.begin() + long(i));
            clipped = true;
        }
        if (!clipped) {
            std::cerr << "FrameGenerator: polygon cannot be triangulated\n";
            std::exit(1);
        }
    }
    out.push_back({idx[0], idx[1], idx[2]});
    return out;
}

// A prism: the polygon (x, z) extruded along y by the given length.
Mesh extrude(const std::vector<std::array<double, 2>>& poly, double length)
{
    Mesh m;
    const int n = int(poly.size());
    for (const auto& p : poly)
        m.add({p[0], 0, p[1]});
    for (const auto& p : poly)
        m.add({p[0], length, p[1]});
    for (const auto& t : triangulate(poly)) {
        m.triangles.push_back({t[0], t[1], t[2]});
        m.triangles.push_back({n + t[0], n + t[2], n + t[1]});
    }
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        m.quad(i, n + i, n + j, j);
    }
    m.orientOutwards();
    return m;
}

Mesh box(double x, double y, double z)
{
    return extrude({{0, 0}, {x, 0}, {x, z}, {0, z}}, y);
}

bool writeStl(const std::string& path, const Mesh& m, const std::string& name)
{
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    std::snprintf(header, sizeof header, "Lumora picture frame: %s (mm)", name.c_str());
    out.write(header, sizeof header);
    const uint32_t count = uint32_t(m.triangles.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    auto put = [&](Vec v) {
        const float f[3] = {float(v.x), float(v.y), float(v.z)};
        out.write(reinterpret_cast<const char*>(f), sizeof f);
    };
    for (const auto& t : m.triangles) {
        const Vec a = m.vertices[t[0]], b = m.vertices[t[1]], c = m.vertices[t[2]];
        Vec n = cross(b - a, c - a);
        const double len = std::sqrt(dot(n, n));
        put(len > 0 ? Vec{n.x / len, n.y / len, n.z / len} : Vec{0, 0, 0});
        put(a);
        put(b);
        put(c);
        const uint16_t attributes = 0;
        out.write(reinterpret_cast<const char*>(&attributes), 2);
    }
    return bool(out);
}

// Dimensions in millimetres. The photo is 100 x 150 mm.
constexpr double kOuterW = 130, kOuterH = 180;    // frame outside
constexpr double kRebateInset = 14.5;             // rebate 101 x 151: 0.5 mm play around the photo
constexpr double kWindowInset = 19;               // window 92 x 142: 4 mm of photo edge held by the lip
constexpr double kLip = 3, kRebateDepth = 3;      // frame is 6 mm thick
constexpr double kPlateW = 100.4, kPlateH = 150.4, kPlateT = 2.4;
constexpr double kStandLength = 80, kStandDepth = 45, kStandHeight = 16, kStandFloor = 4;
constexpr double kLeanDegrees = 15;
constexpr double kSlotWidth = kLip + kRebateDepth + 0.4;  // frame thickness plus play

Mesh frontFrame()
{
    // Printed face down: z = 0 is the front of the frame.
    return sweepAroundRectangle(kOuterW, kOuterH,
                                {{0, 0},
                                 {kWindowInset, 0},
                                 {kWindowInset, kLip},
                                 {kRebateInset, kLip},
                                 {kRebateInset, kLip + kRebateDepth},
                                 {0, kLip + kRebateDepth}});
}

Mesh stand()
{
    // A foot with a slot that holds the frame's lower edge, leaning back.
    const double lean = kLeanDegrees * std::numbers::pi / 180;
    const std::array<double, 2> axis{std::sin(lean), std::cos(lean)};    // up the slot
    const std::array<double, 2> across{std::cos(lean), -std::sin(lean)};  // across the slot
    const std::array<double, 2> bottom{kStandDepth * 0.4, kStandFloor};
    auto wall = [&](double side, double z) -> std::array<double, 2> {
        const double bx = bottom[0] + side * across[0] * kSlotWidth / 2;
        const double bz = bottom[1] + side * across[1] * kSlotWidth / 2;
        const double t = (z - bz) / axis[1];
        return {bx + t * axis[0], bz + t * axis[1]};
    };
    auto foot = [&](double side) -> std::array<double, 2> {
        return {bottom[0] + side * across[0] * kSlotWidth / 2, bottom[1] + side * across[1] * kSlotWidth / 2};
    };
    return extrude({{0, 0},
                    {kStandDepth, 0},
                    {kStandDepth, kStandHeight},
                    wall(+1, kStandHeight),
                    foot(+1),
                    foot(-1),
                    wall(-1, kStandHeight),
                    {0, kStandHeight}},
                   kStandLength);
}

const char* kPrintSettings =
    "Lumora picture frame for a 10 x 15 cm photo\n"
    "===========================================\n"
    "\n"
    "Parts (millimetres, print one of each):\n"
    "  frame_front.stl  130 x 180 x 6, window 92 x 142, rebate 101 x 151 x 3 deep\n"
    "  back_plate.stl   100.4 x 150.4 x 2.4\n"
    "  stand.stl        80 x 45 x 16 foot, slot leaning back 15 degrees\n"
    "\n"
    "Print settings:\n"
    "  Material:        PLA (PETG works too)\n"
    "  Nozzle:          0.4 mm\n"
    "  Layer height:    0.2 mm\n"
    "  Perimeters:      3\n"
    "  Top/bottom:      4 layers\n"
    "  Infill:          20 % (gyroid or grid)\n"
    "  Supports:        none\n"
    "  Brim:            none needed; 5 mm helps on a cool bed\n"
    "  Orientation:     as exported; the frame prints face down, the stand\n"
    "                   stands on its base\n"
    "  Bed size:        at least 130 x 180 mm for the frame\n"
    "\n"
    "Assembly:\n"
    "  Lay the frame face down, put the photo into the rebate, press the back\n"
    "  plate on top and fix it with tape or a dab of glue at each corner.\n"
    "  Stand the frame's lower edge in the slot of the stand.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: FrameGenerator <output folder>\n";
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = writeStl(dir + "/frame_front.stl", frontFrame(), "front frame") &&
              writeStl(dir + "/back_plate.stl", box(kPlateW, kPlateH, kPlateT), "back plate") &&
              writeStl(dir + "/stand.stl", stand(), "stand");
    std::ofstream settings(dir + "/print_settings.txt");
    settings << kPrintSettings;
    ok = ok && bool(settings);
    if (!ok) {
        std::cerr << "FrameGenerator: cannot write into " << dir << "\n";
        return 1;
    }
    return 0;
}
