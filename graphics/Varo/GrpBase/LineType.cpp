/*
 * Turns a text catalogue into dash patterns kept in file order and looked up by index.
 * LoadFromFile pairs a line starting with an asterisk with the next non-empty line and hands both
 * to AddLineType, which splits them at commas. Errors travel as exceptions from AddLineType to
 * LoadFromFile, which ends the load there without telling its caller.
 */
#include "LineType.h"

#include "CodePage.h"
#include "SysUtils.h"

#include <QFile>

double TLineType::GetItems(int pIndex) const
{
    if (pIndex < 0 || pIndex >= MaxDots)
        return -1;
    return m_lstLineData[static_cast<size_t>(pIndex)];
}

TLineTypeManager::~TLineTypeManager()
{
    while (!m_lstLine.empty())
        m_lstLine.pop_back();
}

TLineType* TLineTypeManager::GetLineItems(int pIndex) const
{
    if (pIndex < 0 || pIndex >= Count())
        return nullptr;
    // The manager keeps ownership; the pointer survives later loads, since entries are allocated
    // one by one and only appended.
    return m_lstLine[static_cast<size_t>(pIndex)].get();
}

void TLineTypeManager::AddLineType(const QString& head, const QString& data)
{
    m_lstLine.push_back(std::make_unique<TLineType>());
    TLineType& lt = *m_lstLine.back();
    const qsizetype hc = head.indexOf(QLatin1Char(','));
    // The leading asterisk is dropped: "*DASH,- - -" gives the name DASH, and a head without a
    // comma gives an empty name.
    lt.m_strName = hc < 0 ? QString() : head.mid(1, hc - 1);

    // " A,0.5,-0.25" gives the type A and the values 0.5 and -0.25; a line with nothing before its
    // first comma is refused.
    const qsizetype dc = data.indexOf(QLatin1Char(','));
    qsizetype lead = 0;
    while (lead < data.size() && data[lead] <= QLatin1Char(0x20))
        ++lead;
    if (dc < 0 || dc <= lead)
        throw EConvertError(QStringLiteral("线型数据缺少类型: ") + data);
    lt.m_cType = data.mid(lead, dc - lead);

    const QStringList values = data.mid(dc + 1).split(QLatin1Char(','));
    for (const QString& v : values) {
        if (lt.m_nDotCount >= TLineType::MaxDots)
            throw EConvertError(QStringLiteral("线型数据超过100个: ") + lt.m_strName);
        lt.m_lstLineData[static_cast<size_t>(lt.m_nDotCount)] = StrToFloat(v);
        ++lt.m_nDotCount;
    }
}

void TLineTypeManager::LoadFromFile(const QString& FileName)
{
    QFile f(FileName);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return;
    auto eof = [&f] { return f.atEnd(); };
    auto readLine = [&f]() -> QString {
        if (f.atEnd())
            return QString();
        QByteArray line = f.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        return FromAnsi(line);
    };
    try {
        bool needLine = true;
        QString head;
        while (!eof()) {
            if (needLine)
                head = readLine();
            if (!head.startsWith(QLatin1Char('*')))
                continue;
            needLine = false;
            const QString data = readLine();
            if (data.isEmpty())
                continue;
            AddLineType(head, data);
            needLine = true;
        }
    } catch (const std::exception&) {
        // A malformed file keeps what was read before the fault.
    }
}
