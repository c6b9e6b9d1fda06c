// The derivation of a drawing's cache, as the makers' service does it after
// a drawing's upload: cad-derive (beside this program) reads the drawing into
// a scratch folder; its files go into the metadata store under
// "QzDwgViewer/..." and the file's metadata becomes one "DwgCache" record
// whose Meta is the attributes' XML text. A drawing that gives nothing (empty,
// cut, not a drawing, the converter crashed or ran out of time) gets a
// "DwgCache" record without Meta that names its content ("FileId") and says
// why ("Error"). One derivation runs at a time.
#pragma once

#include <cstdint>
#include <string>

namespace cloud {

class CloudStore;

// Whether a cloud path names a drawing the service derives (".dwg", ".dxf").
bool IsDerivedDrawing(const std::string& path);
// Derives now, on this thread; false (logged) when no cache came of it. The store's lock is
// taken only around its own reads and writes.
bool DeriveDrawing(CloudStore& store, int64_t userId, const std::string& path);
// The service's one derivation thread: started with the service, fed by
// finished uploads, stopped before the store goes.
void StartDrawingDeriver(CloudStore& store);
void QueueDrawingDerive(int64_t userId, const std::string& path);
void StopDrawingDeriver();
// Sets a file's metadata text and gives the file and the tree a new version,
// so that clients take the metadata with their next synchronisation.
void SetFileMetaText(CloudStore& store, int64_t userId, const std::string& path, const std::string& text);
// The file's record of a derived drawing (attribXml: its attributes' XML
// text), and of a drawing that gave nothing.
std::string DrawingRecord(const std::string& name, const std::string& attribXml);
std::string UnreadableDrawingRecord(const std::string& name, const std::string& fileId, const std::string& reason);
// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& s);

} // namespace cloud
