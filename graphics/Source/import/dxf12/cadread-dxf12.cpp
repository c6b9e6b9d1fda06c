// cadread-dxf12: reads an R12 DXF file with libdxflib and writes the same
// NDJSON records as cadread.mjs (see ../cadread/SCHEMA.md).
// Usage: cadread-dxf12 FILE [MAX_ENTITIES]. Exit 0 read, 3 unreadable, 4 internal error.
// SPDX-License-Identifier: GPL-2.0-or-later (it links libdxflib)
#include <dxflib/dl_creationadapter.h>
#include <dxflib/dl_dxf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

struct Unreadable {
    std::string why;
};

void Emit(const json& j)
{
    const std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(s.data(), 1, s.size(), stdout);
}

json P(double x, double y) { return json{{"x", x}, {"y", y}}; }

class Reader : public DL_CreationAdapter {
public:
    explicit Reader(long long cap) : cap(cap) {}

    long long cap;
    DL_Dxf* dxf = nullptr;  // the raw group values of the entity being read
    long long entities = 0, blockEntities = 0, blocks = 0, layers = 0;
    std::string block = "*Model_Space";
    std::vector<json> blockRecords{json{{"k", "block"}, {"handle", "*Model_Space"}, {"name", "*Model_Space"},
                                        {"base", P(0, 0)}, {"layout", ""}, {"flags", 0}}};
    std::vector<json> layerRecords, out;
    json poly;  // the open POLYLINE
    bool inPoly = false;

    json Common(const char* type)
    {
        if (++(block == "*Model_Space" ? entities : blockEntities) > cap)
            throw Unreadable{"entity cap exceeded"};
        const DL_Attributes a = getAttributes();
        json j{{"k", "entity"},       {"type", type},   {"owner", block},
               {"layer", a.getLayer()}, {"colorIndex", a.getColor()}, {"lineweight", a.getWidth()}};
        const double* ex = getExtrusion()->getDirection();
        j["extrusionDirection"] = json{{"x", ex[0]}, {"y", ex[1]}, {"z", (ex[2] == 0 && ex[0] == 0 && ex[1] == 0) ? 1 : ex[2]}};
        return j;
    }

    void addLayer(const DL_LayerData& d) override
    {
        ++layers;
        const int c = getAttributes().getColor();
        layerRecords.push_back(json{{"k", "layer"},
                                    {"name", d.name},
                                    {"colorIndex", std::abs(c)},
                                    {"frozen", (d.flags & 1) != 0},
                                    {"off", d.off || c < 0},
                                    {"lineweight", -3},
                                    {"lineType", getAttributes().getLinetype()}});
    }
    void addBlock(const DL_BlockData& d) override
    {
        ++blocks;
        block = d.name;
        blockRecords.push_back(json{{"k", "block"}, {"handle", d.name}, {"name", d.name},
                                    {"base", P(d.bpx, d.bpy)}, {"layout", ""}, {"flags", d.flags}});
    }
    void endBlock() override { block = "*Model_Space"; }
    void addPoint(const DL_PointData& d) override
    {
        json j = Common("POINT");
        j["position"] = P(d.x, d.y);
        out.push_back(j);
    }
    void addLine(const DL_LineData& d) override
    {
        json j = Common("LINE");
        j["startPoint"] = P(d.x1, d.y1);
        j["endPoint"] = P(d.x2, d.y2);
        out.push_back(j);
    }
    void addArc(const DL_ArcData& d) override
    {
        json j = Common("ARC");
        j["center"] = P(d.cx, d.cy);
        j["radius"] = d.radius;
        j["startAngle"] = d.angle1;
        j["endAngle"] = d.angle2;
        out.push_back(j);
    }
    void addCircle(const DL_CircleData& d) override
    {
        json j = Common("CIRCLE");
        j["center"] = P(d.cx, d.cy);
        j["radius"] = d.radius;
        out.push_back(j);
    }
    double Real(int code, double def) { return dxf ? dxf->getRealValue(code, def) : def; }
    void addPolyline(const DL_PolylineData& d) override
    {
        poly = Common("POLYLINE");
        poly["flag"] = d.flags;
        poly["vertices"] = json::array();
        // default widths of the vertices (40, 41)
        poly["startWidth"] = Real(40, 0);
        poly["endWidth"] = Real(41, 0);
        inPoly = true;
        polyIndex = polylines++;
    }
    void addVertex(const DL_VertexData& d) override
    {
        if (!inPoly)
            return;
        const int flag = dxf ? dxf->getIntValue(70, 0) : 0;
        if ((flag & 192) == 128)
            return;  // a face record: from the raw pairs below
        poly["vertices"].push_back(json{{"x", d.x},
                                        {"y", d.y},
                                        {"bulge", d.bulge},
                                        {"flag", flag},
                                        {"startWidth", Real(40, poly["startWidth"].get<double>())},
                                        {"endWidth", Real(41, poly["endWidth"].get<double>())}});
    }
    // libdxflib passes a polyface mesh's face records (VERTEX flag 128 without 64, its
    // vertex numbers in 71..74) to nobody: they come from a scan of the file's pairs,
    // one list per POLYLINE in file order.
    std::vector<std::vector<json>> faceRecords;
    size_t polylines = 0, polyIndex = 0;
    void ScanFaceRecords(std::istream& in)
    {
        std::string code, value;
        bool vertex = false;
        int flag = 0, faces[4] = {0, 0, 0, 0};
        auto trim = [](std::string& t) {
            while (!t.empty() && (t.back() == '\r' || t.back() == ' '))
                t.pop_back();
            t.erase(0, t.find_first_not_of(' '));
        };
        while (std::getline(in, code) && std::getline(in, value)) {
            trim(code);
            trim(value);
            if (code != "0") {
                if (vertex && code == "70")
                    flag = std::atoi(value.c_str());
                else if (vertex && code.size() == 2 && code[0] == '7' && code[1] >= '1' && code[1] <= '4')
                    faces[code[1] - '1'] = std::atoi(value.c_str());
                continue;
            }
            if (vertex && (flag & 192) == 128 && !faceRecords.empty())
                faceRecords.back().push_back(json{{"x", 0.0}, {"y", 0.0}, {"flag", flag},
                                                  {"faces", json::array({faces[0], faces[1], faces[2], faces[3]})}});
            if (value == "POLYLINE")
                faceRecords.emplace_back();
            vertex = value == "VERTEX";
            flag = 0;
            std::fill(std::begin(faces), std::end(faces), 0);
        }
    }
    void endSequence() override
    {
        if (inPoly && polyIndex < faceRecords.size())
            for (json& f : faceRecords[polyIndex])
                poly["vertices"].push_back(std::move(f));
        if (inPoly)
            out.push_back(poly);
        inPoly = false;
    }
    void addSolid(const DL_SolidData& d) override { Corners("SOLID", d); }
    void add3dFace(const DL_3dFaceData& d) override { Corners("3DFACE", d); }
    void addTrace(const DL_TraceData& d) override { Corners("TRACE", d); }
    void Corners(const char* type, const DL_TraceData& d)
    {
        json j = Common(type);
        for (int i = 0; i < 4; ++i)
            j["corner" + std::to_string(i + 1)] = P(d.x[i], d.y[i]);
        out.push_back(j);
    }
    void addText(const DL_TextData& d) override
    {
        json j = Common("TEXT");
        j["text"] = d.text;
        j["startPoint"] = P(d.ipx, d.ipy);
        j["endPoint"] = P(d.apx, d.apy);
        j["halign"] = d.hJustification;
        j["valign"] = d.vJustification;
        j["textHeight"] = d.height;
        j["xScale"] = d.xScaleFactor;
        j["rotation"] = d.angle * 180 / M_PI;
        j["styleName"] = d.style;
        out.push_back(j);
    }
    // A dimension's drawing is its anonymous "*D" block (code 2), already in place.
    void Dimension(const DL_DimensionData& d)
    {
        json j = Common("DIMENSION");
        j["name"] = dxf ? dxf->getStringValue(2, "") : std::string();
        j["text"] = d.text;
        j["textPoint"] = P(d.mpx, d.mpy);
        j["definitionPoint"] = P(d.dpx, d.dpy);
        out.push_back(j);
    }
    void addDimAlign(const DL_DimensionData& d, const DL_DimAlignedData&) override { Dimension(d); }
    void addDimLinear(const DL_DimensionData& d, const DL_DimLinearData&) override { Dimension(d); }
    void addDimRadial(const DL_DimensionData& d, const DL_DimRadialData&) override { Dimension(d); }
    void addDimDiametric(const DL_DimensionData& d, const DL_DimDiametricData&) override { Dimension(d); }
    void addDimAngular(const DL_DimensionData& d, const DL_DimAngular2LData&) override { Dimension(d); }
    void addDimAngular3P(const DL_DimensionData& d, const DL_DimAngular3PData&) override { Dimension(d); }
    void addDimOrdinate(const DL_DimensionData& d, const DL_DimOrdinateData&) override { Dimension(d); }
    void addInsert(const DL_InsertData& d) override
    {
        json j = Common("INSERT");
        j["name"] = d.name;
        j["insertionPoint"] = P(d.ipx, d.ipy);
        // a scale or count of 0 in the file means 1
        j["xScale"] = d.sx == 0 ? 1 : d.sx;
        j["yScale"] = d.sy == 0 ? 1 : d.sy;
        j["rotation"] = d.angle;
        j["columnCount"] = d.cols == 0 ? 1 : d.cols;
        j["rowCount"] = d.rows == 0 ? 1 : d.rows;
        j["columnSpacing"] = d.colSp;
        j["rowSpacing"] = d.rowSp;
        j["attribs"] = json::array();
        out.push_back(j);
    }
    void addAttribute(const DL_AttributeData& d) override
    {
        // attributes follow their INSERT
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            if ((*it)["type"] == "INSERT") {
                (*it)["attribs"].push_back(json{{"type", "ATTRIB"},
                                                {"layer", getAttributes().getLayer()},
                                                {"colorIndex", getAttributes().getColor()},
                                                {"tag", d.tag},
                                                {"text", json{{"text", d.text},
                                                              {"startPoint", P(d.ipx, d.ipy)},
                                                              {"endPoint", P(d.apx, d.apy)},
                                                              {"halign", d.hJustification},
                                                              {"valign", d.vJustification},
                                                              {"textHeight", d.height},
                                                              {"xScale", d.xScaleFactor},
                                                              {"rotation", d.angle * 180 / M_PI}}}});
                return;
            }
    }
};

} // namespace

int main(int argc, char** argv)
{
    long long counts[4] = {0, 0, 0, 0};
    auto end = [&](const char* status, const std::string& msg, int code) {
        Emit(json{{"k", "end"},
                  {"status", status},
                  {"errors", code == 0 ? 0 : 1},
                  {"message", msg},
                  {"counts", json{{"entities", counts[0]}, {"blockEntities", counts[1]}, {"blocks", counts[2]},
                                  {"layers", counts[3]}, {"layouts", 0}}}});
        std::fflush(stdout);
        return code;
    };
    if (argc < 2)
        return end("unreadable", "no file given", 3);
    try {
        Reader r(argc > 2 ? std::atoll(argv[2]) : 2000000);
        DL_Dxf dxf;
        r.dxf = &dxf;
        {
            std::ifstream scan(argv[1], std::ios::binary);
            r.ScanFaceRecords(scan);
        }
        std::ifstream in(argv[1], std::ios::binary);
        if (!in || !dxf.in(in, &r))
            return end("unreadable", "not a readable DXF file", 3);
        Emit(json{{"k", "header"}, {"format", "dxf12"}, {"version", "AC1009"}});
        for (const json& l : r.layerRecords)
            Emit(l);
        for (const json& b : r.blockRecords)
            Emit(b);
        for (json& e : r.out)
            Emit(e);
        counts[0] = r.entities;
        counts[1] = r.blockEntities;
        counts[2] = static_cast<long long>(r.blockRecords.size());
        counts[3] = r.layers;
        return end("ok", "", 0);
    } catch (const Unreadable& u) {
        return end("unreadable", u.why, 3);
    } catch (const std::exception& e) {
        return end("internal", e.what(), 4);
    }
}
