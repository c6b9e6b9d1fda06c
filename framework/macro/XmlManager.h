// XML documents and nodes as automation objects for macros, and the
// program-wide manager of shared documents (the "EX" functions).
//
// A node object holds a counted reference to its document's tree, so the tree
// lives while any value holds one of its nodes. A node taken out of its tree
// stays alive, unlinked, until its document goes.
#pragma once

#include "Com.h"
#include "InterfaceBase.h"
#include "XMLUtils.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

struct _xmlNode;
struct _xmlDoc;

extern const IID IID_IXMLDOMNode;
extern const IID IID_IXMLDOMDocument;

// One document's tree and the nodes unlinked from it.
class TXmlDocHolder {
public:
    explicit TXmlDocHolder(_xmlDoc* doc);
    ~TXmlDocHolder();
    TXmlDocHolder(const TXmlDocHolder&) = delete;
    TXmlDocHolder& operator=(const TXmlDocHolder&) = delete;

    _xmlDoc* Doc() const { return FDoc; }
    // Unlinks node from its parent and keeps it until the document is freed.
    void Unlink(_xmlNode* node);
    // Unlinks every child of node (their values may still be held).
    void UnlinkChildren(_xmlNode* node);

private:
    _xmlDoc* FDoc;
    std::vector<_xmlNode*> FDetached;
};

// A node (or the document node) as a dispatch object: properties "nodeName",
// "nodeType", "text" (read and write) and "xml".
class TXmlNodeObject : public TDispatchObject {
public:
    TXmlNodeObject(std::shared_ptr<TXmlDocHolder> doc, _xmlNode* node);
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    _xmlNode* Node() const { return FNode; }
    TXMLNode Handle() const { return TXMLNode(FNode); }
    const std::shared_ptr<TXmlDocHolder>& Holder() const { return FDoc; }
    bool IsDocument() const;

private:
    std::shared_ptr<TXmlDocHolder> FDoc;
    _xmlNode* FNode;
};

// A new node object of the tree; null for a null node.
TComPtr<IDispatch> XmlNodeObject(const std::shared_ptr<TXmlDocHolder>& doc, _xmlNode* node);
// The node object behind a dispatch object; null when disp is null or no XML
// node (or, with document set, no document).
TXmlNodeObject* XmlNodeOf(IDispatch* disp, bool document = false);

// Parsing for macros: no network, no external entities or DTDs, bounded entity expansion.
std::shared_ptr<TXmlDocHolder> NewXmlDocument();
// The file's document; an unreadable or malformed file gives one without content.
std::shared_ptr<TXmlDocHolder> LoadXmlDocument(const QString& fileName);
// Null when the text does not parse.
std::shared_ptr<TXmlDocHolder> ParseXmlDocument(const QString& text);
// The first top-level node named "QzDataPacket" of a document; null when none.
_xmlNode* XmlDataNodeOf(_xmlDoc* doc);

// The nodes the XPath 1.0 expression selects under node, in document order.
// Raises Exception on a malformed expression.
std::vector<_xmlNode*> XmlSelectNodes(_xmlNode* node, const QString& expr);
// The text that transforming doc with the style sheet gives. The style sheet
// may not read or write files nor reach the network; raises Exception on failure.
QString XmlTransform(_xmlDoc* doc, _xmlDoc* styleSheet);

class IXmlManager : public virtual IInterface {
    KV_INTERFACE(IXmlManager, IInterface, "{F6242C01-6D2C-4758-930D-EE23524DE610}")
public:
    virtual TComPtr<IDispatch> OpenDoc(const QString& XmlFile) = 0;
    virtual TComPtr<IDispatch> OpenDataNode(const QString& XmlFile) = 0;
    // Drops the cache entry that holds this very node.
    virtual void ReleaseDoc(IDispatch* XmlFile) = 0;
    virtual void ReleaseAll() = 0;
};

class TXmlManager : public TObject, public virtual IXmlManager {
    KV_CLASS(TXmlManager)
public:
    TXmlManager() = default;
    TComPtr<IDispatch> OpenDoc(const QString& XmlFile) override;
    TComPtr<IDispatch> OpenDataNode(const QString& XmlFile) override;
    void ReleaseDoc(IDispatch* XmlFile) override;
    void ReleaseAll() override;
    int Count();

private:
    TComPtr<IDispatch> Open(const QString& XmlFile, bool dataNode);
    std::recursive_mutex FLock;  // held for each whole operation, loading included
    std::map<QString, TComPtr<IDispatch>> FDocs;
};

// Registers TXmlManager as the program's IXmlManager (once).
void RegisterXmlManager();
