/*
 * Gives a stored record its identity (a 32-bit id, a status word and an optional GUID) and the
 * ways to write, read and copy it. SaveToStream and LoadFromStream carry the binary form,
 * XMLEnCode and XMLDecode the XML form; the file, byte-array and text routines wrap these virtual
 * calls, so a derived class that overrides them changes the wrappers' output too. NewCopy and
 * Clone both end in AssignFrom, which takes over the GUID only while a per-thread depth counter,
 * raised by CloneFrom, is above zero.
 */
#include "DataPacket.h"

#include "CodePage.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// Per thread, so a copy on one thread never picks up GUIDs from a clone on another.
thread_local int t_cloneDepth = 0;
} // namespace

KV_CLASS_IMPL(TDataPacket, TInterfaceBase)
{
    DefineProperty(ci, QStringLiteral("ID"), &TDataPacket::ID, &TDataPacket::SetID).Published = false;
    // RID is a second name for ID: both read and write FID, so setting one changes the other.
    DefineProperty(ci, QStringLiteral("RID"), &TDataPacket::RID, &TDataPacket::SetRID).Published = false;
    DefineProperty(ci, QStringLiteral("DataStatus"), &TDataPacket::DataStatus, &TDataPacket::SetDataStatus)
        .Published = false;
    // Read-only: the cast merely gives the null setter a member-function type. The value changes
    // only by loading.
    DefineProperty(ci, QStringLiteral("LoadVersion"), &TDataPacket::LoadVersion,
                   static_cast<void (TDataPacket::*)(int32_t)>(nullptr))
        .Published = false;
    DefineProperty(ci, QStringLiteral("NeedUpdate"), &TDataPacket::NeedUpdate, &TDataPacket::SetNeedUpdate)
        .Published = false;
}

TDataPacket::TDataPacket() = default;
TDataPacket::~TDataPacket() = default;

int TDataPacket::CloneDepth() { return t_cloneDepth; }

// FVersion starts at 1000, so raising it keeps what SaveToStream writes inside the range that
// LoadFromStream reads as the current layout.
void TDataPacket::RaiseVersion(int32_t v)
{
    if (v > FVersion)
        FVersion = v;
}

// The order is version, id, status, then a 16-bit flag, followed by the raw GUID when the flag is
// 1. LoadFromStream depends on this order, and the version must come first because it selects the
// layout.
void TDataPacket::SaveToStream(TStream& stream)
{
    WriteStreamInteger(stream, FVersion);
    WriteStreamInteger(stream, FID);
    WriteStreamInteger(stream, FStatus);
    if (FPUniqID) {
        WriteStreamWord(stream, 1);
        stream.WriteBuffer(FPUniqID.get(), sizeof(GUID));
    } else {
        WriteStreamWord(stream, 0);
    }
}

void TDataPacket::LoadFromStream(TStream& stream)
{
    // The version read goes to FLoadVersion and leaves FVersion alone, so a record loaded from an
    // older layout is still written in the current one.
    ReadStreamInteger(stream, FLoadVersion);
    const int32_t v = FLoadVersion;
    if (v >= 1000) {
        ReadStreamInteger(stream, FID);
        ReadStreamInteger(stream, FStatus);
        const uint16_t flag = ReadStreamWord(stream);
        if (flag == 1) {
            GUID g;
            stream.ReadBuffer(&g, sizeof(GUID));
            if (!FPUniqID)
                FPUniqID = std::make_unique<GUID>();
            *FPUniqID = g;
        } else {
            FPUniqID.reset();
        }
    } else {
        // The older layout packs both values into one 32-bit word: the id in the low 24 bits, the
        // status in the high 8. Any other version below 1000 has nothing more read for it here,
        // and id and status keep their values.
        if ((v >= 200 && v <= 999) || v == 10) {
            const uint32_t u = ReadStreamCardinal(stream);
            uint32_t id = u & 0xFFFFFFu;
            // Bit 23 is the sign of the 24-bit id and has to be extended to 32 bits. For u =
            // 0x02FFFFFF the id part 0xFFFFFF becomes 0xFFFFFFFF, that is -1, and the status is 2.
            if (id & 0x800000u)
                id |= 0xFF000000u;
            FID = static_cast<int32_t>(id);
            FStatus = static_cast<int32_t>(u >> 24);
        }
        // This layout has no GUID, so one left from earlier use of the object must not survive the
        // load.
        FPUniqID.reset();
    }
}

void TDataPacket::AssignFrom(TDataPacket* sou)
{
    if (!sou)
        return;
    FID = sou->FID;
    FStatus = sou->FStatus;
    // Outside a clone the target keeps its own GUID state, so a copy does not share the source's
    // identity. Inside one, a source without a GUID also removes the target's.
    if (t_cloneDepth > 0)
        SetPUniqID(sou->FPUniqID.get());
}

void TDataPacket::Clear()
{
    FID = 0;
    FPUniqID.reset();
}

int TDataPacket::Compare(TDataPacket*) { return 0; }

// Copies the memos kept under this packet's GUID from sou to des. Returns 0 when done, or -1
// without touching anything when the GUID or either store is absent.
int TDataPacket::CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool GenNewId)
{
    if (!FPUniqID || !des || !sou)
        return -1;
    TMemoryStream ms;
    // The export must run before the GUID is replaced, since sou knows the memos under the old
    // one; the import then files them under whichever GUID the packet has now.
    sou->ExportMemos(*FPUniqID, ms);
    if (GenNewId)
        *FPUniqID = CreateGUID();
    ms.SetPosition(0);
    des->ImportMemos(*FPUniqID, ms);
    return 0;
}

TDataPacket* TDataPacket::CreatePacket(TDataPacketClass cls)
{
    if (!cls)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    TObject* o = cls->Create();
    // A registered class may create an object that is not a packet; it is freed here before
    // raising, as nobody else holds it.
    auto* p = dynamic_cast<TDataPacket*>(o);
    if (!p) {
        delete o;
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    }
    return p;
}

// The copy goes through AssignFrom directly, without raising the depth. Called while a CloneFrom
// is running on the same thread, it does carry GUIDs over, because the depth is already above
// zero.
TDataPacket* TDataPacket::NewCopy()
{
    TDataPacket* p = CreatePacket(ClassType());
    try {
        p->AssignFrom(this);
    } catch (...) {
        delete p;
        throw;
    }
    return p;
}

// Creates the object by its run-time class, so a derived packet clones to its own type. The caller
// owns the result; if CloneFrom throws, the half-filled object is freed first.
TDataPacket* TDataPacket::Clone()
{
    TDataPacket* p = CreatePacket(ClassType());
    try {
        p->CloneFrom(this);
    } catch (...) {
        delete p;
        throw;
    }
    return p;
}

void TDataPacket::CloneFrom(TDataPacket* sou)
{
    // The destructor lowers the depth even when AssignFrom throws; otherwise later plain copies on
    // this thread would keep taking GUIDs. A counter rather than a flag lets clones nest.
    struct DepthGuard {
        DepthGuard() { ++t_cloneDepth; }
        ~DepthGuard() { --t_cloneDepth; }
    } guard;
    AssignFrom(sou);
}

bool TDataPacket::GetStatusSet(int n) const
{
    // Brings any n into 0..31, negative ones included: 33 gives bit 1 and -1 gives bit 31. Without
    // it the shift by n would be undefined for such values.
    const int bit = ((n % 32) + 32) % 32;
    return (static_cast<uint32_t>(FStatus) >> bit) & 1u;
}

void TDataPacket::SetStatusSet(int n, bool v)
{
    const int bit = ((n % 32) + 32) % 32;
    uint32_t s = static_cast<uint32_t>(FStatus);
    if (v)
        s |= (1u << bit);
    else
        s &= ~(1u << bit);
    FStatus = static_cast<int32_t>(s);
}

// Copies the value, so the caller keeps ownership of g; null removes the GUID.
void TDataPacket::SetPUniqID(const GUID* g)
{
    if (!g) {
        FPUniqID.reset();
        return;
    }
    if (!FPUniqID)
        FPUniqID = std::make_unique<GUID>();
    *FPUniqID = *g;
}

// Reading can change the packet: the first call on one without a GUID creates and keeps it, and
// later saves then include it. Use HasUniqID or PUniqID to look without creating.
GUID TDataPacket::UniqID()
{
    if (!FPUniqID)
        FPUniqID = std::make_unique<GUID>(CreateGUID());
    return *FPUniqID;
}

void TDataPacket::SetUniqID(const GUID& g) { SetPUniqID(&g); }

QString TDataPacket::UniqIDStr() { return GUIDToString(UniqID()); }

void TDataPacket::SetUniqIDStr(const QString& s)
{
    if (s.isEmpty()) {
        FPUniqID.reset();
        return;
    }
    // Accepts the GUID with or without braces by adding them when the text does not start with
    // one.
    const GUID g = s.startsWith(QLatin1Char('{')) ? StringToGUID(s) : StringToGUID(QLatin1Char('{') + s + QLatin1Char('}'));
    SetUniqID(g);
}

void TDataPacket::SaveToFile(const QString& FileName)
{
    // The packet is written to memory first, so an exception in SaveToStream comes before the file
    // is created and leaves an existing one as it was.
    TMemoryStream ms;
    SaveToStream(ms);
    TFileStream fs(FileName, fmCreate | fmShareExclusive);
    fs.WriteBuffer(ms.Memory(), ms.Size());
}

void TDataPacket::LoadFromFile(const QString& FileName)
{
    TMemoryStream ms;
    {
        // The inner block closes the file before decoding starts, so a slow or failing load does
        // not hold it open.
        TFileStream fs(FileName, fmOpenRead | fmShareDenyNone);
        ms.LoadFromStream(fs);
    }
    ms.SetPosition(0);
    LoadFromStream(ms);
}

QByteArray TDataPacket::SaveToSafeArray()
{
    TMyMemoryStream ms;
    SaveToStream(ms);
    return ms.ToBytes();
}

void TDataPacket::LoadFromSafeArray(const QByteArray& ary)
{
    TMyMemoryStream ms;
    ms.LoadFromBytes(ary);
    ms.SetPosition(0);
    LoadFromStream(ms);
}

// ---- XML coding

namespace {

const QString kRootName = QStringLiteral("QzDataPacket");
const QString kComment = QStringLiteral("Define by Korvane");

QString declaration(const QString& encoding)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(encoding);
}

// Every line followed by CR LF, as text files are written (a line ends at
// CR LF, CR or LF). One pass, no list of lines: a report's page data runs to
// millions of lines; a text whose lines all end so already is given back
// as it is, sharing its buffer.
QString joinLines(const QString& text)
{
    const qsizetype n = text.size();
    const QChar* c = text.constData();
    const QChar cr = QLatin1Char('\r'), lf = QLatin1Char('\n');
    // A text whose last line has no CR LF can't be returned as it is; the loop then looks for a
    // lone CR or LF further up.
    bool same = n == 0 || (n >= 2 && c[n - 2] == cr && c[n - 1] == lf);
    for (qsizetype i = 0; same && i < n; ++i) {
        if (c[i] == cr) {
            if (i + 1 < n && c[i + 1] == lf)
                ++i;
            else
                same = false;
        } else if (c[i] == lf) {
            same = false;
        }
    }
    if (same)
        return text;
    QString out;
    out.reserve(n + n / 16 + 2);
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i)
        if (c[i] == cr || c[i] == lf) {
            out.append(c + start, i - start);
            out += QLatin1String("\r\n");
            // CR LF counts as one line end; without skipping the LF, each such pair would produce
            // an extra empty line.
            if (c[i] == cr && i + 1 < n && c[i + 1] == lf)
                ++i;
            start = i + 1;
        }
    // The last line gets its ending too: "a\nb" becomes "a\r\nb\r\n".
    if (start < n) {
        out.append(c + start, n - start);
        out += QLatin1String("\r\n");
    }
    return out;
}

void writeFileBytes(const QString& FileName, const QByteArray& bytes)
{
    TFileStream fs(FileName, fmCreate);
    fs.WriteBuffer(bytes.constData(), bytes.size());
}

} // namespace

void TDataPacket::XMLEnCode(TXMLNode XMLNode)
{
    WriteXMLInteger(XMLNode, QStringLiteral("ID"), FID);
    WriteXMLInteger(XMLNode, QStringLiteral("DataStatus"), FStatus);
    // Tests the field instead of calling UniqID, so that writing XML does not create a GUID.
    if (FPUniqID)
        WriteXMLText(XMLNode, QStringLiteral("UniqueID"), GUIDToString(*FPUniqID));
}

void TDataPacket::XMLDecode(TXMLNode XMLNode)
{
    FID = ReadXMLInteger(XMLNode, QStringLiteral("ID"));
    FStatus = ReadXMLInteger(XMLNode, QStringLiteral("DataStatus"));
    SetUniqIDStr(TakeXMLText(XMLNode, QStringLiteral("UniqueID")));
}

QString TDataPacket::GetXMLTagName() const { return kRootName; }

QString TDataPacket::GetXMLText()
{
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(GetXMLTagName()));
    root.AppendChild(root.CreateComment(kComment));
    XMLEnCode(root);
    return declaration(QStringLiteral("gb2312")) + doc.XML();
}

void TDataPacket::SetXMLText(const QString& Value)
{
    TXMLDocument doc = CreateXMLDocument();
    doc.LoadXML(Value);  // a text that does not parse leaves the document empty
    Clear();
    const QString tag = GetXMLTagName();
    // Only the first top-level element with the right name is decoded; other nodes, such as the
    // declaration, are passed over.
    for (TXMLNode n = doc.Node().FirstChild(); n; n = n.NextSibling())
        if (n.NodeName() == tag) {
            XMLDecode(n);
            break;
        }
}

void TDataPacket::SaveToXMLFile(const QString& FileName)
{
    writeFileBytes(FileName, ToAnsi(joinLines(GetXMLText())));
}

void TDataPacket::LoadFromXMLFile(const QString& FileName)
{
    // the file's bytes are let go before the text is parsed
    QString text;
    {
        // Both streams live only inside the lambda, so the file is closed and the stream's buffer
        // freed before the text is decoded.
        const QByteArray bytes = [&] {
            TMemoryStream ms;
            TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
            ms.LoadFromStream(fs);
            return ms.ToBytes();
        }();
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            text = QString::fromUtf8(QByteArrayView(bytes).sliced(3));
        } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
            // Utf16 without a fixed byte order lets the decoder take the order from the byte-order
            // mark, so one branch serves both.
            QStringDecoder dec(QStringConverter::Utf16);
            text = dec.decode(bytes);
        } else {
            text = FromAnsi(bytes);
        }
    }
    text = joinLines(text);
    SetXMLText(text);
}

void TDataPacket::SaveToXmlFileEx(const QString& FileName, bool format, const QString& encoding)
{
    const QString enc = encoding.isEmpty() ? QStringLiteral("gb2312") : encoding;
    const bool utf8 = enc.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0;
    const bool cp936 = enc.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0 ||
                       enc.compare(QLatin1String("gb2312"), Qt::CaseInsensitive) == 0;
    // Checked before anything is built or opened, so an unsupported encoding leaves an existing
    // file untouched.
    if (!utf8 && !cp936)
        throw Exception(QStringLiteral("不支持的格式: ") + encoding);

    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.AppendChild(doc.CreateElement(kRootName));
    root.AppendChild(root.CreateComment(kComment));
    XMLEnCode(root);
    if (format)
        XmlFormat(root);
    const QString text =
        joinLines(declaration(enc) + (format ? QStringLiteral("\r\n") : QString()) + doc.XML());

    QByteArray bytes;
    if (utf8) {
        bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    } else {
        QStringEncoder encoder("GBK");
        bytes = encoder.encode(text);
    }
    writeFileBytes(FileName, bytes);
}

void TDataPacket::SaveToStreamXML(TStream& stream)
{
    const QByteArray bytes = ToAnsi(GetXMLText());
    // The length counts converted bytes, not characters, as the two differ once the text goes
    // beyond ASCII.
    WriteStreamInteger(stream, static_cast<int32_t>(bytes.size()));
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TDataPacket::LoadFromStreamXML(TStream& stream)
{
    const int32_t n = ReadStreamCount(stream, 1);
    SetXMLText(FromAnsi(stream.ReadBytes(n)));
}

void TDataPacket::LoadFromXmlFile(TStream& stream)
{
    stream.SetPosition(0);
    SetXMLText(FromAnsi(stream.ReadBytes(stream.Remaining())));
}

int64_t TMyMemoryStream::CalcCapacity(int64_t newCapacity)
{
    // The step is twice the current size cut down to a 64 KiB boundary, then held between 64 KiB
    // and 32 MiB, so large streams reallocate less often without growing without bound.
    int64_t step = (Size() * 2) & ~int64_t(0xFFFF);
    if (step < 0x10000)
        step = 0x10000;
    else if (step > 0x2000000)
        step = 0x2000000;
    // The result is never below the request: an empty stream asked for 10 bytes gets 65536, and
    // one of 65536 bytes asked for 70000 gets 131072. A request of zero or of exactly the current
    // size passes unchanged.
    if (newCapacity > 0 && newCapacity != Size())
        newCapacity = (newCapacity + (step - 1)) & ~(step - 1);
    return newCapacity;
}
