// The global environment table, kept in the registry between runs under the
// program's settings key + "\System\Globe".
#pragma once

#include "DataPage.h"

class TGlobleEnv : public TDataPageBase {
    KV_CLASS(TGlobleEnv)
public:
    // Loads itself from the registry; unreadable data leaves the status word 0.
    explicit TGlobleEnv(TDoc* doc = nullptr);
    // Writes itself back to the registry.
    ~TGlobleEnv() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;

    // Its own 32 status bits, apart from the table's.
    bool GetStatusSet(int n) const { return (FStatusSet >> (n & 31)) & 1u; }
    void SetStatusSet(int n, bool v);
    uint32_t StatusSetValue() const { return FStatusSet; }

    static QString RegistryKey();

private:
    uint32_t FStatusSet = 0;
};
