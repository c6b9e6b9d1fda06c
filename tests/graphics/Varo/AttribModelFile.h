// Model files for the attribute table's window test, kept apart from it: the
// floor view's editor units and the grid units cannot share a source file.
#pragma once

#include <QString>
#include <memory>

class TAixeEntitys;
class TElmPipe;
class TModel3DTable;

// A model of one water pipe on floor 1, at 2.8 m, 6 m long.
class TOnePipeModel {
public:
    explicit TOnePipeModel(const QString& Gj);
    ~TOnePipeModel();
    void Save(const QString& path);
    TElmPipe* Pipe = nullptr;  // owned by the model

private:
    std::unique_ptr<TModel3DTable> FTable;
    std::unique_ptr<TAixeEntitys> FAxes;
};

// A saved model read as the viewer reads the file.
class TReadModel {
public:
    explicit TReadModel(const QString& path);
    ~TReadModel();
    // The first element of the first model, when it is a pipe.
    TElmPipe* FirstPipe() const;

private:
    std::unique_ptr<TModel3DTable> FTable;
    std::unique_ptr<TAixeEntitys> FAxes;
};

// The stored size text of the first element of a saved model, read as the viewer reads the file.
QString SavedPipeSize(const QString& path);
// The share of the floor view's pixels that are not background for a model
// file, after its first pass and camera turn; saves a screenshot.
double FloorViewInk(const QString& file, const QString& shot);
