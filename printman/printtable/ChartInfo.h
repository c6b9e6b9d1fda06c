// The chart a report cell shows: kind, titles, the data of its X and Y
// values, legend and labels, a second series for combined line and bar
// charts and the address of a chart service. A cell keeps its XML text.
#pragma once

#include "PageInfoBase.h"

#include <memory>

class TLineBarChart : public TDataPacket {
    KV_CLASS(TLineBarChart)
    PRINTMAN_PROP(QString, DataSource2)
    PRINTMAN_PROP(QString, Yname2)
    PRINTMAN_PROP(int32_t, GroupType2)
    PRINTMAN_PROP(QString, Ynode2)

public:
    TLineBarChart();
    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // Calls f (XML name, field) for every field in order.
    template <typename F> void VisitFields(F&& f)
    {
        f("DataSource2", FDataSource2);
        f("Yname2", FYname2);
        f("GroupType2", FGroupType2);
        f("Ynode2", FYnode2);
    }
};

class TChartInfo : public TDataPacket {
    KV_CLASS(TChartInfo)
    PRINTMAN_PROP(QString, ChartType)
    PRINTMAN_PROP(QString, Title)
    PRINTMAN_PROP(QString, SubTitle)
    PRINTMAN_PROP(QString, TitleX)
    PRINTMAN_PROP(QString, TitleY)
    PRINTMAN_PROP(bool, ShowLb)
    PRINTMAN_PROP(QString, DataSource)
    PRINTMAN_PROP(int32_t, DataGroupType)
    PRINTMAN_PROP(QString, Width)
    PRINTMAN_PROP(QString, Height)
    PRINTMAN_PROP(QString, Xnode)
    PRINTMAN_PROP(QString, Xname)
    PRINTMAN_PROP(int32_t, Rotate)
    PRINTMAN_PROP(QString, Ynode)
    PRINTMAN_PROP(QString, Yname)
    PRINTMAN_PROP(bool, Showlegend)
    PRINTMAN_PROP(QString, LegendX)
    PRINTMAN_PROP(QString, LegendY)
    PRINTMAN_PROP(QString, SvrURL)

public:
    TChartInfo();
    ~TChartInfo() override;
    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    TLineBarChart* LineBarInfo() const { return FLineBarInfo.get(); }

    // Calls f (XML name, field) for every field but the second series, in
    // order; until LegendY with before true, SvrURL with before false.
    template <typename F> void VisitFields(F&& f, bool before)
    {
        if (!before) {
            f("SvrURL", FSvrURL);
            return;
        }
        f("ChartType", FChartType);
        f("Title", FTitle);
        f("SubTitle", FSubTitle);
        f("TitleX", FTitleX);
        f("TitleY", FTitleY);
        f("ShowLb", FShowLb);
        f("DataSource", FDataSource);
        f("DataGroupType", FDataGroupType);
        f("Width", FWidth);
        f("Height", FHeight);
        f("Xnode", FXnode);
        f("Xname", FXname);
        f("Rotate", FRotate);
        f("Ynode", FYnode);
        f("Yname", FYname);
        f("Showlegend", FShowlegend);
        f("LegendX", FLegendX);
        f("LegendY", FLegendY);
    }

private:
    std::unique_ptr<TLineBarChart> FLineBarInfo;
};
