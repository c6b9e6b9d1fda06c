// Model files written by our own writer: the sample Lumetra opens, and the
// large, limit and broken ones the tests and the benchmark use.
#pragma once

#include <QString>
#include <QStringList>

struct TSampleModelOptions {
    QStringList Floors{QStringLiteral("-1"), QStringLiteral("1"), QStringLiteral("2")};
    // Elements of each kind of model per floor, roughly; 0 leaves the kind out.
    int PerKind = 40;
    // Extra sprinklers and fittings of the sprinkler model, spread over the floors.
    int Sprinklers = 0;
    int Fittings = 0;
    bool AxisGrid = true;
    // With the grid: 2 adds a second axis system (6 to 8, E and F) east of the first, beyond the reach of its linking.
    int AxisSystems = 1;
    unsigned Seed = 1;
    // The quantity list of the elements ("BIM_Share_VRTMQ"), as the model producer writes it.
    bool QuantityList = true;
};

// Writes the model file; raises on a storage error.
void WriteSampleModel(const QString& path, const TSampleModelOptions& opts);

// Floors, models, kinds and element counts of a model file, as lines of text.
QStringList DescribeModelFile(const QString& path);
