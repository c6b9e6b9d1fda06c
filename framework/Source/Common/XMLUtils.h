// A small XML DOM over libxml2 (node handles, documents that own their tree,
// loading and serialising) and the field-level XML routines every data packet
// codes itself with: one child element per field, left out when empty or zero.
#pragma once

#include "DateUtils.h"
#include "StreamUtils.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct _xmlNode;
struct _xmlDoc;
class TDataPacket;
class TObjList;
struct TClassInfo;

// Node kinds as the DOM numbers them.
enum TXMLNodeType : int {
    ntElement = 1,
    ntAttribute = 2,
    ntText = 3,
    ntCData = 4,
    ntEntityRef = 5,
    ntProcessingInstruction = 7,
    ntComment = 8,
    ntDocument = 9,
    ntDocumentType = 10,
    ntOther = 0,
};

// A cheap, copyable, non-owning handle to a node of a document (the document
// node included). Default-constructed it is nil. A handle is valid while its
// document lives and the node has not been removed from it: removed nodes are
// freed at once.
class TXMLNode {
public:
    TXMLNode() = default;
    explicit TXMLNode(_xmlNode* node) : FNode(node) {}

    explicit operator bool() const { return FNode != nullptr; }
    bool operator==(const TXMLNode& o) const { return FNode == o.FNode; }
    bool operator!=(const TXMLNode& o) const { return FNode != o.FNode; }
    _xmlNode* Handle() const { return FNode; }

    TXMLNodeType NodeType() const;
    bool IsElement() const { return NodeType() == ntElement; }
    // The qualified name of an element or attribute, the target of a processing
    // instruction, "#text", "#comment", "#cdata-section" or "#document" otherwise.
    QString NodeName() const;

    // Text of the node: the concatenated text of an element's content, the data
    // of a text, comment or processing instruction node.
    QString Text() const;
    // Replaces the content by one text node (taken literally, never parsed).
    void SetText(const QString& text);

    bool HasAttribute(const QString& name) const;
    // Empty when missing.
    QString Attribute(const QString& name) const;
    void SetAttribute(const QString& name, const QString& value);
    void RemoveAttribute(const QString& name);
    QStringList AttributeNames() const;

    TXMLNode ParentNode() const;
    TXMLNode FirstChild() const;
    TXMLNode LastChild() const;
    TXMLNode NextSibling() const;
    TXMLNode PreviousSibling() const;
    bool HasChildNodes() const { return static_cast<bool>(FirstChild()); }
    // Snapshot of the children, all kinds, in order.
    std::vector<TXMLNode> ChildNodes() const;
    // Snapshot of the element children in order.
    std::vector<TXMLNode> ChildElements() const;

    // The document node this node belongs to (itself for a document node).
    TXMLNode ParentDocument() const;
    // The document's root element (for any node of the document).
    TXMLNode DocumentElement() const;

    // New nodes created through this node's document, not yet linked.
    TXMLNode CreateElement(const QString& name) const;
    TXMLNode CreateTextNode(const QString& text) const;
    TXMLNode CreateComment(const QString& text) const;
    TXMLNode CreateProcessingInstruction(const QString& target, const QString& data) const;

    // Links newChild (unlinked first when it sits elsewhere) as the last child; returns it.
    TXMLNode AppendChild(TXMLNode newChild);
    // Before refChild, or appended when refChild is nil.
    TXMLNode InsertBefore(TXMLNode newChild, TXMLNode refChild);
    // Puts newChild in the place of oldChild and frees oldChild.
    void ReplaceChild(TXMLNode newChild, TXMLNode oldChild);
    // Unlinks child from this node and frees it.
    void RemoveChild(TXMLNode child);

    // The node and its subtree as text (no declaration added).
    QString XML() const;

private:
    _xmlNode* FNode = nullptr;
};

// An XML document that owns its tree. Move-only.
class TXMLDocument {
public:
    TXMLDocument();  // empty document
    ~TXMLDocument();
    TXMLDocument(TXMLDocument&& o) noexcept;
    TXMLDocument& operator=(TXMLDocument&& o) noexcept;
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // The document node, to use where a node is asked for.
    TXMLNode Node() const;
    operator TXMLNode() const { return Node(); }
    TXMLNode DocumentElement() const;
    // Makes element the root, replacing (and freeing) any root there was.
    void SetDocumentElement(TXMLNode element);

    TXMLNode CreateElement(const QString& name) const { return Node().CreateElement(name); }
    TXMLNode AppendChild(TXMLNode child) { return Node().AppendChild(child); }

    // Parses text as it stands (a declared encoding is not looked at). On a
    // parse error the document is left empty, ParseError() tells why and the
    // result is false.
    bool LoadXML(const QString& text);
    bool LoadFromText(const QString& text) { return LoadXML(text); }
    // Bytes with their own encoding: byte-order mark or declaration (UTF-8,
    // UTF-16, GBK/gb2312...); UTF-8 without either.
    bool LoadFromBytes(const QByteArray& bytes);
    bool LoadFromFile(const QString& fileName);
    QString ParseError() const { return FParseError; }

    // Serialised text of the document's top-level nodes, each followed by CR LF.
    QString XML() const;
    // Writes XML() encoded as the declaration names (UTF-8 without one; "gb2312"
    // and "gbk" as GBK). Raises the file stream's errors.
    void SaveToFile(const QString& fileName) const;
    // Hands the tree to the caller (who frees it with xmlFreeDoc); the document is left empty.
    _xmlDoc* Detach();

private:
    void Reset(_xmlDoc* doc);
    _xmlDoc* FDoc = nullptr;
    QString FParseError;
};

// SaveToFile for the document that node belongs to (the node itself when it is one).
void SaveXMLDocumentToFile(TXMLNode node, const QString& fileName);

// A new, empty document; the caller owns it.
TXMLDocument CreateXMLDocument();

// For "UTF-8" or "gb2312" (any case) puts the declaration processing
// instruction first in node's document (replacing a first processing
// instruction); for any other encoding removes a first processing instruction.
// Returns the document node.
TXMLNode SetXMLDeclaration(TXMLNode node, const QString& encoding);

// Indents the element tree below node in place with CR LF and tabs.
void XmlFormat(TXMLNode node);

TXMLNode AddXMLChild(TXMLNode node, const QString& Name);
// First child whose name equals Name ignoring ASCII case; nil when none.
TXMLNode FindXMLChild(TXMLNode node, const QString& Name);
// The text of that child (empty when none); the child is removed.
QString TakeXMLText(TXMLNode node, const QString& Name);
// TakeXMLText with every line break turned into CR LF.
QString ReadXMLText(TXMLNode node, const QString& Name);
// Appends a child Name holding text without control characters; nothing for empty text.
void WriteXMLText(TXMLNode node, const QString& Name, const QString& text);

void WriteXMLInteger(TXMLNode node, const QString& Name, int32_t v);
int32_t ReadXMLInteger(TXMLNode node, const QString& Name);
void WriteXMLByte(TXMLNode node, const QString& Name, uint8_t v);
uint8_t ReadXMLByte(TXMLNode node, const QString& Name);
void WriteXMLWord(TXMLNode node, const QString& Name, uint16_t v);
uint16_t ReadXMLWord(TXMLNode node, const QString& Name);
void WriteXMLCardinal(TXMLNode node, const QString& Name, uint32_t v);
uint32_t ReadXMLCardinal(TXMLNode node, const QString& Name);
void WriteXMLFloat(TXMLNode node, const QString& Name, double v);
double ReadXMLFloat(TXMLNode node, const QString& Name);
void WriteXMLBoolean(TXMLNode node, const QString& Name, bool v);
bool ReadXMLBoolean(TXMLNode node, const QString& Name);
// "yyyy-M-d hh:mm:ss", the time left out at midnight.
void WriteXMLDateTime(TXMLNode node, const QString& Name, TDateTime v);
// A missing or empty element leaves v unchanged; a malformed one raises EConvertError.
void ReadXMLDateTime(TXMLNode node, const QString& Name, TDateTime& v);
// The list's text in the ANSI code page, Base64-coded.
void WriteXMLStrings(TXMLNode node, const QString& Name, const QStringList& list);
void ReadXMLStrings(TXMLNode node, const QString& Name, QStringList& list);
// "count,v1,v2,..."; written also when empty ("0").
void WriteXMLIntArray(TXMLNode node, const QString& Name, const TIntArray& a);
// A negative count (or one the text cannot hold) raises "数据格式错误\r\n" + the rest.
void ReadXMLIntArray(TXMLNode node, const QString& Name, TIntArray& a);
void WriteXMLDoubleArray(TXMLNode node, const QString& Name, const TDoubleArray& a);
void ReadXMLDoubleArray(TXMLNode node, const QString& Name, TDoubleArray& a);
// Always appends Name and lets the packet code itself into it.
void WriteXMLPacket(TXMLNode node, const QString& Name, TDataPacket* packet);
// Decodes from child Name (left in place); a missing child clears the packet.
void ReadXMLPacket(TXMLNode node, const QString& Name, TDataPacket* packet);
// Items of a list of packets, each under an element named by its class; nothing for an empty list.
void WriteXMLObjList(TXMLNode node, const QString& Name, TObjList* list);
// Clears the list, then one ItemClass packet per element child of Name.
void ReadXMLObjList(TXMLNode node, const QString& Name, TObjList* list, const TClassInfo* ItemClass);

// The node's own text; Name is not used.
void WriteXMLNodeText(TXMLNode node, const QString& Name, const QString& text);
void WriteXMLNodeText(TXMLNode node, const QString& text);
void WriteXMLNodeInteger(TXMLNode node, const QString& Name, int32_t v);
void WriteXMLNodeFloat(TXMLNode node, const QString& Name, double v);
void WriteXMLNodeBoolean(TXMLNode node, const QString& Name, bool v);
QString ReadXMLNodeText(TXMLNode node, const QString& Name = QString());
int32_t ReadXMLNodeInteger(TXMLNode node, const QString& Name = QString());
double ReadXMLNodeFloat(TXMLNode node, const QString& Name = QString());
bool ReadXMLNodeBoolean(TXMLNode node, const QString& Name = QString());

// Attribute Name of node; reading leaves it in place and gives empty/0/false when missing.
void WriteXMLAttr(TXMLNode node, const QString& Name, const QString& text);
void WriteXMLAttrInteger(TXMLNode node, const QString& Name, int32_t v);
void WriteXMLAttrFloat(TXMLNode node, const QString& Name, double v);
void WriteXMLAttrBoolean(TXMLNode node, const QString& Name, bool v);
void WriteXMLAttrDateTime(TXMLNode node, const QString& Name, TDateTime v);
QString ReadXMLAttr(TXMLNode node, const QString& Name);
int32_t ReadXMLAttrInteger(TXMLNode node, const QString& Name);
double ReadXMLAttrFloat(TXMLNode node, const QString& Name);
bool ReadXMLAttrBoolean(TXMLNode node, const QString& Name);
// A missing or empty attribute leaves v unchanged.
void ReadXMLAttrDateTime(TXMLNode node, const QString& Name, TDateTime& v);

// ---- text helpers the XML routines share

// The run-time's number text (15 significant digits) when it reads back as
// the same double, else the shortest text that does, in the same layout.
QString XMLFloatToStr(double v);
// Every LF, CR and CR LF turned into CR LF.
QString NormalizeLineBreaks(const QString& text);
// "TRUE", "T" or "是" (ASCII case ignored).
bool XMLTextIsTrue(const QString& text);
// The date text of WriteXMLDateTime, and its reading (raises EConvertError).
QString XMLDateTimeToStr(TDateTime v);
TDateTime XMLStrToDateTime(const QString& text);
// Lines split at every line break, the last without one kept when not empty.
QStringList SplitTextLines(const QString& text);
