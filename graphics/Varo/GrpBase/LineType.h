// The catalogue of dash patterns the legacy drawing layer draws dashed lines
// with, read from "LineType.txt" (ANSI code page, "." as decimal point).
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <vector>

class TLineType {
public:
    static constexpr int MaxDots = 100;

    // Value pIndex for 0 .. 99 (0 beyond Count), -1 for any other index.
    double GetItems(int pIndex) const;
    const QString& Name() const { return m_strName; }
    const QString& LineType() const { return m_cType; }
    int Count() const { return m_nDotCount; }

private:
    friend class TLineTypeManager;
    QString m_strName;
    QString m_cType;
    std::array<double, MaxDots> m_lstLineData{};
    int m_nDotCount = 0;
};

class TLineTypeManager {
public:
    TLineTypeManager() = default;
    ~TLineTypeManager();
    TLineTypeManager(const TLineTypeManager&) = delete;
    TLineTypeManager& operator=(const TLineTypeManager&) = delete;

    int Count() const { return static_cast<int>(m_lstLine.size()); }
    // nil outside 0 .. Count - 1.
    TLineType* GetLineItems(int pIndex) const;
    // Appends the entries of the file; nothing when it does not exist. Any
    // error stops the load and keeps what was added, a partly filled last
    // entry included.
    void LoadFromFile(const QString& FileName);

private:
    // Appends the entry first, then fills it; raises on a malformed line.
    void AddLineType(const QString& head, const QString& data);
    std::vector<std::unique_ptr<TLineType>> m_lstLine;
};
