// cadread-dxf12: reads an R12 DXF file with libdxflib and writes the same
// NDJSON records as cadread.mjs (see ../cadread/SCHEMA.md).
// Usage: cadread-dxf12 FILE [MAX_ENTITIES [MAX_TEXT]]. Exit 0 read, 3 unreadable, 4 internal error.
// Texts are decoded from the code page $DWGCODEPAGE names and cut to MAX_TEXT characters.
// SPDX-License-Identifier: GPL-2.0-or-later (it links libdxflib)
#include "HelpOption.h"
#include "InputFile.h"

#include <dxflib/dl_creationadapter.h>
#include <dxflib/dl_dxf.h>
#include <nlohmann/json.hpp>

#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Thrown from inside a libdxflib callback to abandon the parse. It does not derive from
// std::exception, so main catches it apart and ends with exit code 3 instead of 4.
struct Unreadable {
    std::string why;
};

// A record's line as written.
std::string Line(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// Writes by length, so a zero byte within a record would not cut it short.
void Write(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void Emit(const json& j) { Write(Line(j)); }

json P(double x, double y) { return json{{"x", x}, {"y", y}}; }

// iconv's name of a DXF code page ("ANSI_936" -> "GBK"); empty for none known.
std::string CodePageCharset(std::string page)
{
    // Works on its own copy, which makes the comparison blind to case.
    for (char& c : page)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (page == "ANSI_936" || page == "GB2312")
        return "GBK";
    if (page == "ANSI_950" || page == "BIG5")
        return "BIG5";
    if (page == "ANSI_932" || page == "DOS932")
        return "SHIFT_JIS";
    if (page == "ANSI_949")
        return "EUC-KR";
    // Other ANSI pages carry their number over: "ANSI_1252" gives "CP1252". The length check asks
    // for at least three characters after the prefix, as in "ANSI_874".
    if (page.rfind("ANSI_", 0) == 0 && page.size() >= 8)
        return "CP" + page.substr(5);
    return {};
}

// Judges the shape of the bytes: each lead byte must be followed by the number of continuation
// bytes it announces. An empty string passes.
bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes, or -1 for a byte that cannot start a character.
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The last continuation byte must still lie inside the string: a three-byte character
        // starting at index 4 of 6 bytes needs index 6 and fails. For n = 0 the extra 1 keeps a
        // final ASCII character from failing.
        if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n + 1;
    }
    return true;
}

// Collects the drawing while libdxflib calls the add methods during its parse; main writes the
// records out once that has succeeded. Entity handlers begin with Common, which counts the entity
// and fills in the shared fields.
class Reader : public DL_CreationAdapter {
public:
    Reader(long long cap, long long maxText) : cap(cap), maxText(maxText) {}
    ~Reader()
    {
        if (conv != reinterpret_cast<iconv_t>(-1))
            iconv_close(conv);
    }

    DL_Dxf* dxf = nullptr;  // the raw group values of the entity being read
    long long cap, maxText, textsCut = 0;
    long long cutOfLongLines = 0;  // of textsCut, texts already cut with their line (counted there)
    double ltscale = 1;
    // The value -1 is what iconv_open returns on failure, so it stands both for no code page named
    // and for one that iconv does not offer.
    iconv_t conv = reinterpret_cast<iconv_t>(-1);
    std::vector<json> ltypeRecords;

    void setVariableString(const std::string& key, const std::string& value, int code) override
    {
        // The first page that can be opened stays in force, so the handle is opened once and the
        // destructor has one to close.
        if (key == "$DWGCODEPAGE" && conv == reinterpret_cast<iconv_t>(-1)) {
            const std::string cs = CodePageCharset(value);
            if (!cs.empty())
                conv = iconv_open("UTF-8", cs.c_str());
        }
        DL_CreationAdapter::setVariableString(key, value, code);
    }
    void setVariableDouble(const std::string& key, double value, int code) override
    {
        // A zero, negative or non-finite scale is ignored and the value stays as it was, 1 at the
        // start.
        if (key == "$LTSCALE" && value > 0 && std::isfinite(value))
            ltscale = value;
        DL_CreationAdapter::setVariableDouble(key, value, code);
    }
    // A text of the file as UTF-8: from its code page, else kept when already
    // UTF-8, else taken as Windows-1252; at most maxText characters.
    std::string U(const std::string& raw)
    {
        std::string s;
        iconv_t cv = conv;
        iconv_t latin = reinterpret_cast<iconv_t>(-1);
        // The fallback is opened for this one string and closed again below, so conv remains unset
        // and the next string is judged afresh.
        if (cv == reinterpret_cast<iconv_t>(-1) && !ValidUtf8(raw))
            cv = latin = iconv_open("UTF-8", "CP1252");
        if (cv != reinterpret_cast<iconv_t>(-1)) {
            // Puts the shared converter back into its initial state, so nothing left over from the
            // previous string affects this one.
            iconv(cv, nullptr, nullptr, nullptr, nullptr);
            // Room for four bytes, the longest UTF-8 character, for each byte of input.
            std::vector<char> out(raw.size() * 4 + 16);
            char* in = const_cast<char*>(raw.data());
            size_t inLeft = raw.size(), outLeft = out.size();
            char* o = out.data();
            // Each round converts up to the next byte that does not fit, skips it and goes on, so
            // an invalid byte between A and B leaves "AB". Other errors end the loop and keep what
            // has been converted so far.
            while (inLeft > 0) {
                if (iconv(cv, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1))
                    break;
                if (errno != EILSEQ && errno != EINVAL)
                    break;
                ++in;  // a byte of no character of the code page
                --inLeft;
            }
            s.assign(out.data(), o);
        } else {
            s = raw;
        }
        if (latin != reinterpret_cast<iconv_t>(-1))
            iconv_close(latin);
        // cut at maxText characters (UTF-8 lead bytes)
        long long chars = 0;
        // Continuation bytes are not counted, so the cut falls on the start of a character and
        // never splits one. With maxText 2, the bytes a, E4 B8 AD, b are cut before b, leaving
        // four bytes.
        for (size_t i = 0; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > maxText) {
                s.resize(i);
                ++textsCut;
                // A raw string this long comes from a line that main has probably shortened and
                // counted already; main subtracts this number so the text is not counted twice.
                cutOfLongLines += raw.size() >= DL_DXF_MAXLINE - 2;
                break;
            }
        return s;
    }
    // libdxflib reports a line type's dashes before the line type itself
    json dashes = json::array();
    void addLinetype(const DL_LinetypeData& d) override
    {
        ltypeRecords.push_back(json{{"k", "ltype"}, {"name", U(d.name)}, {"pattern", dashes}});
        // Emptied so that the next line type does not inherit these dashes.
        dashes = json::array();
    }
    void addLinetypeDash(double length) override { dashes.push_back(length); }
    long long entities = 0, blockEntities = 0, blocks = 0, layers = 0;
    // Owner of the entities being read; outside a block definition it is the model space.
    std::string block = "*Model_Space";
    // Starts with the model space, so entities owned by it have a block record to refer to, and
    // the block count that main reports includes it.
    std::vector<json> blockRecords{json{{"k", "block"}, {"handle", "*Model_Space"}, {"name", "*Model_Space"},
                                        {"base", P(0, 0)}, {"layout", ""}, {"flags", 0}}};
    std::vector<json> layerRecords;
    // The entities in file order, written out after the tables. Each is kept
    // as its line, made when it is complete: a large drawing's records kept
    // as records were most of the reading. An INSERT stays a record (its
    // place in out left empty) as its attributes come after it.
    std::vector<std::string> out;
    // Each entry pairs an index into out with its record. The indices rise, as both lists grow in
    // file order, and main relies on that when it merges them.
    std::vector<std::pair<size_t, json>> inserts;
    void Add(const json& j) { out.push_back(Line(j)); }
    json poly;  // the open POLYLINE
    bool inPoly = false;

    // Call it once per entity and before anything is stored, as it may throw.
    json Common(const char* type)
    {
        // Model space and blocks are counted apart, each against the full cap: with a cap of 2,
        // two entities in each are accepted and a third in either stops the reading.
        if (++(block == "*Model_Space" ? entities : blockEntities) > cap)
            throw Unreadable{"图元超过 " + std::to_string(cap) + " 个，不能读取"};
        const DL_Attributes a = getAttributes();
        json j{{"k", "entity"},          {"type", type},   {"owner", block},
               {"layer", U(a.getLayer())}, {"colorIndex", a.getColor()}, {"lineweight", a.getWidth()},
               {"lineType", U(a.getLinetype())}, {"lineTypeScale", a.getLinetypeScale()}};
        const double* ex = getExtrusion()->getDirection();
        // A direction of (0, 0, 0) is no direction, so it is written as the DXF default (0, 0, 1).
        j["extrusionDirection"] = json{{"x", ex[0]}, {"y", ex[1]}, {"z", (ex[2] == 0 && ex[0] == 0 && ex[1] == 0) ? 1 : ex[2]}};
        return j;
    }

    // A layer is off by its flag or by a negative colour number: -7 is written as colorIndex 7
    // with off true.
    void addLayer(const DL_LayerData& d) override
    {
        ++layers;
        const int c = getAttributes().getColor();
        layerRecords.push_back(json{{"k", "layer"},
                                    {"name", U(d.name)},
                                    {"colorIndex", std::abs(c)},
                                    {"frozen", (d.flags & 1) != 0},
                                    {"off", d.off || c < 0},
                                    {"lineweight", -3},
                                    {"lineType", U(getAttributes().getLinetype())}});
    }
    // Entities that follow get this name as their owner until endBlock. The decoded name serves as
    // handle too, so owner and handle match exactly.
    void addBlock(const DL_BlockData& d) override
    {
        ++blocks;
        block = U(d.name);
        blockRecords.push_back(json{{"k", "block"}, {"handle", block}, {"name", block},
                                    {"base", P(d.bpx, d.bpy)}, {"layout", ""}, {"flags", d.flags}});
    }
    void endBlock() override { block = "*Model_Space"; }
    void addPoint(const DL_PointData& d) override
    {
        json j = Common("POINT");
        j["position"] = P(d.x, d.y);
        Add(j);
    }
    void addLine(const DL_LineData& d) override
    {
        json j = Common("LINE");
        j["startPoint"] = P(d.x1, d.y1);
        j["endPoint"] = P(d.x2, d.y2);
        Add(j);
    }
    void addArc(const DL_ArcData& d) override
    {
        json j = Common("ARC");
        j["center"] = P(d.cx, d.cy);
        j["radius"] = d.radius;
        j["startAngle"] = d.angle1;
        j["endAngle"] = d.angle2;
        Add(j);
    }
    void addCircle(const DL_CircleData& d) override
    {
        json j = Common("CIRCLE");
        j["center"] = P(d.cx, d.cy);
        j["radius"] = d.radius;
        Add(j);
    }
    // For group codes that the data structures of libdxflib do not pass on; def is returned when
    // the entity lacks the code.
    double Real(int code, double def) { return dxf ? dxf->getRealValue(code, def) : def; }
    // The record stays open while vertices arrive and is stored by endSequence.
    void addPolyline(const DL_PolylineData& d) override
    {
        poly = Common("POLYLINE");
        poly["flag"] = d.flags;
        poly["vertices"] = json::array();
        // default widths of the vertices (40, 41)
        poly["startWidth"] = Real(40, 0);
        poly["endWidth"] = Real(41, 0);
        inPoly = true;
        // The position of this POLYLINE in the file, which must agree with the lists
        // ScanFaceRecords made, one per POLYLINE.
        polyIndex = polylines++;
    }
    void addVertex(const DL_VertexData& d) override
    {
        if (!inPoly)
            return;
        const int flag = dxf ? dxf->getIntValue(70, 0) : 0;
        // Flag 128 alone marks a face, while 192 (128 + 64) is a corner position of the mesh and
        // is kept. Storing the face here as well would double it.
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
    // Must run before the parse, because endSequence takes its faces from here. An entity is
    // complete only when the next group code 0 arrives, so a face is stored on reaching the entity
    // after it.
    void ScanFaceRecords(const std::string& text)
    {
        std::string code, value;
        bool vertex = false;
        int flag = 0, faces[4] = {0, 0, 0, 0};
        size_t at = 0;
        // Fetches the next line without surrounding blanks and the carriage return, so " 70"
        // compares equal to "70". False at the end of the text, which also drops a code without a
        // value.
        auto line = [&](std::string& t) {
            if (at >= text.size())
                return false;
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos)
                nl = text.size();
            size_t b = at, e = nl;
            while (b < e && text[b] == ' ')
                ++b;
            while (e > b && (text[e - 1] == '\r' || text[e - 1] == ' '))
                --e;
            t.assign(text, b, e - b);
            at = nl + 1;
            return true;
        };
        while (line(code) && line(value)) {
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
            // An empty list is added for polylines without faces too; otherwise the later indices
            // would shift.
            if (value == "POLYLINE")
                faceRecords.emplace_back();
            // Flag and vertex numbers start from zero for each entity, so an absent code cannot
            // pick up the value of the one before.
            vertex = value == "VERTEX";
            flag = 0;
            std::fill(std::begin(faces), std::end(faces), 0);
        }
    }
    // A sequence end also closes the attributes of an INSERT; inPoly is false then and nothing is
    // stored. The faces go in after the ordinary vertices and can be moved out, as each list
    // belongs to one polyline.
    void endSequence() override
    {
        if (inPoly && polyIndex < faceRecords.size())
            for (json& f : faceRecords[polyIndex])
                poly["vertices"].push_back(std::move(f));
        if (inPoly)
            Add(poly);
        inPoly = false;
    }
    void addSolid(const DL_SolidData& d) override { Corners("SOLID", d); }
    void add3dFace(const DL_3dFaceData& d) override { Corners("3DFACE", d); }
    void addTrace(const DL_TraceData& d) override { Corners("TRACE", d); }
    // One routine serves all three, since libdxflib defines its solid and face data as other names
    // for the trace data.
    void Corners(const char* type, const DL_TraceData& d)
    {
        json j = Common(type);
        for (int i = 0; i < 4; ++i)
            j["corner" + std::to_string(i + 1)] = P(d.x[i], d.y[i]);
        // a face's invisible edges (70: bit i hides the edge from corner i)
        if (std::string(type) == "3DFACE")
            j["invisibleEdgeFlags"] = dxf ? dxf->getIntValue(70, 0) : 0;
        Add(j);
    }
    void addText(const DL_TextData& d) override
    {
        json j = Common("TEXT");
        j["text"] = U(d.text);
        j["startPoint"] = P(d.ipx, d.ipy);
        j["endPoint"] = P(d.apx, d.apy);
        j["halign"] = d.hJustification;
        j["valign"] = d.vJustification;
        j["textHeight"] = d.height;
        j["xScale"] = d.xScaleFactor;
        // libdxflib gives the angle of a text in radians: pi / 2 is written as 90.
        j["rotation"] = d.angle * 180 / M_PI;
        j["styleName"] = U(d.style);
        // backward (2) and upside down (4); the slant in degrees (51)
        j["generationFlag"] = d.textGenerationFlags;
        j["obliqueAngle"] = dxf ? dxf->getRealValue(51, 0) : 0.0;
        Add(j);
    }
    // A dimension's drawing is its anonymous "*D" block (code 2), already in place.
    void Dimension(const DL_DimensionData& d)
    {
        json j = Common("DIMENSION");
        j["name"] = dxf ? U(dxf->getStringValue(2, "")) : std::string();
        j["text"] = U(d.text);
        j["textPoint"] = P(d.mpx, d.mpy);
        j["definitionPoint"] = P(d.dpx, d.dpy);
        Add(j);
    }
    // The kinds differ only in their second argument, which is not needed here, so they share one
    // record layout.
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
        j["name"] = U(d.name);
        j["insertionPoint"] = P(d.ipx, d.ipy);
        // a scale or count of 0 in the file means 1
        j["xScale"] = d.sx == 0 ? 1 : d.sx;
        j["yScale"] = d.sy == 0 ? 1 : d.sy;
        // Written as it comes: for an insert, unlike a text, libdxflib passes degrees.
        j["rotation"] = d.angle;
        j["columnCount"] = d.cols == 0 ? 1 : d.cols;
        j["rowCount"] = d.rows == 0 ? 1 : d.rows;
        j["columnSpacing"] = d.colSp;
        j["rowSpacing"] = d.rowSp;
        j["attribs"] = json::array();
        // The index is taken before the empty line is added, so it names exactly that place in
        // out.
        inserts.emplace_back(out.size(), std::move(j));
        out.emplace_back();
    }
    // Does not go through Common, so attributes do not count towards the entity cap.
    void addAttribute(const DL_AttributeData& d) override
    {
        // attributes follow their INSERT: the last one read
        if (inserts.empty())
            return;
        const double* ex = getExtrusion()->getDirection();
        inserts.back().second["attribs"].push_back(json{{"type", "ATTRIB"},
                                                        {"extrusionDirection", json{{"x", ex[0]}, {"y", ex[1]}, {"z", (ex[2] == 0 && ex[0] == 0 && ex[1] == 0) ? 1 : ex[2]}}},
                                                        {"layer", U(getAttributes().getLayer())},
                                                        {"colorIndex", getAttributes().getColor()},
                                                        {"tag", U(d.tag)},
                                                        {"attributeFlag", dxf ? dxf->getIntValue(70, 0) : 0},
                                                        {"text", json{{"text", U(d.text)},
                                                                      {"startPoint", P(d.ipx, d.ipy)},
                                                                      {"endPoint", P(d.apx, d.apy)},
                                                                      {"halign", d.hJustification},
                                                                      {"valign", d.vJustification},
                                                                      {"textHeight", d.height},
                                                                      {"xScale", d.xScaleFactor},
                                                                      {"rotation", d.angle * 180 / M_PI},
                                                                      {"obliqueAngle", dxf ? dxf->getRealValue(51, 0) : 0.0}}}});
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: cadread-dxf12 FILE [MAX_ENTITIES [MAX_TEXT]]"))
        return 0;
    // Filled in only after a complete read, so the end record of a failed run reports zeros.
    long long counts[4] = {0, 0, 0, 0};
    long long textsCut = 0;
    // Writes the closing record and hands back the exit code, so that each way out after the help
    // check ends the output with one. It sees the counts by reference, as they stand at the time
    // of the call.
    auto end = [&](const char* status, const std::string& msg, int code) {
        Emit(json{{"k", "end"},
                  {"status", status},
                  {"errors", code == 0 ? 0 : 1},
                  {"message", msg},
                  {"counts", json{{"entities", counts[0]}, {"blockEntities", counts[1]}, {"blocks", counts[2]},
                                  {"layers", counts[3]}, {"layouts", 0}}},
                  {"textsCut", textsCut},
                  {"recordsDropped", 0}});
        std::fflush(stdout);
        return code;
    };
    if (argc < 2)
        return end("unreadable", "没有指定要读取的文件", 3);
    try {
        // atoll yields 0 for text that is no number: as the entity cap this stops at the first
        // entity, while the text limit is raised to at least 1.
        Reader r(argc > 2 ? std::atoll(argv[2]) : 2000000, argc > 3 ? std::max(1LL, std::atoll(argv[3])) : 65536);
        DL_Dxf dxf;
        r.dxf = &dxf;
        if (const std::string problem = InputFileProblem(argv[1]); !problem.empty())
            return end("unreadable", problem, 3);
        // Binary mode leaves the bytes as they are, for the code page conversion to work on.
        std::ifstream file(argv[1], std::ios::binary);
        if (!file)
            return end("unreadable", "DXF 文件已损坏，无法读取", 3);
        // libdxflib reads lines of at most DL_DXF_MAXLINE bytes and never ends on a
        // longer one: longer lines (texts) are cut to that before it reads them
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        long long longLines = 0;
        {
            std::string cut;
            cut.reserve(text.size());
            size_t at = 0;
            while (at < text.size()) {
                size_t nl = text.find('\n', at);
                // Within this block the name end means the end of the line and hides the lambda
                // above.
                const size_t end = nl == std::string::npos ? text.size() : nl;
                size_t len = end - at;
                if (len > DL_DXF_MAXLINE - 2) {
                    len = DL_DXF_MAXLINE - 2;
                    ++longLines;
                }
                // Shortens lines but neither drops nor adds any, so group codes and values stay
                // paired.
                cut.append(text, at, len);
                if (nl != std::string::npos)
                    cut.push_back('\n');
                at = end + 1;
            }
            text.swap(cut);
        }
        r.ScanFaceRecords(text);
        std::istringstream in(text);
        if (!dxf.in(in, &r))
            return end("unreadable", "DXF 文件已损坏，无法读取", 3);
        // Output starts only after the whole file is read: the scale is known by then, and a
        // failed read leaves no half-written drawing before its end record.
        Emit(json{{"k", "header"}, {"format", "dxf12"}, {"version", "AC1009"}, {"ltscale", r.ltscale}});
        for (const json& l : r.ltypeRecords)
            Emit(l);
        for (const json& l : r.layerRecords)
            Emit(l);
        for (const json& b : r.blockRecords)
            Emit(b);
        auto insert = r.inserts.begin();
        for (size_t i = 0; i < r.out.size(); ++i)
            if (insert != r.inserts.end() && insert->first == i)
                Emit((insert++)->second);
            else
                Write(r.out[i]);
        counts[0] = r.entities;
        counts[1] = r.blockEntities;
        counts[2] = static_cast<long long>(r.blockRecords.size());
        counts[3] = r.layers;
        // A text shortened by both limits counts once: 3 cut by U, 2 long lines and 1 in common
        // give 4.
        textsCut = r.textsCut + longLines - r.cutOfLongLines;
        return end("ok", "", 0);
    } catch (const Unreadable& u) {
        return end("unreadable", u.why, 3);
    } catch (const std::exception& e) {
        // What is neither an unreadable file nor a drawing over the cap, such as running out of
        // memory, is reported as an internal error.
        return end("internal", e.what(), 4);
    }
}
