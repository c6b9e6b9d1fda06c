// The five icon overlays: each answers, file by file, whether its picture
// applies, from the one file state cache of the process.
#pragma once

#include "ComServ.h"
#include "FileStateCache.h"
#include "Shell.h"

#include <memory>

constexpr CLSID CLSID_IconOverlay_Nor{0xBD485CC7, 0x3BCF, 0x4E74, {0xB3, 0xE0, 0x4A, 0xF9, 0x76, 0x14, 0xB7, 0x90}};
constexpr CLSID CLSID_IconOverlay_Syn{0xB961B853, 0xB709, 0x43B9, {0xA4, 0xDF, 0xBD, 0x8F, 0xA9, 0x5A, 0x8F, 0x79}};
constexpr CLSID CLSID_IconOverlay_Trs{0x240E5E76, 0xF20D, 0x4F28, {0x90, 0x2B, 0x44, 0x77, 0x9C, 0x51, 0x3D, 0xCD}};
constexpr CLSID CLSID_IconOverlay_Ign{0xA0ABE398, 0x45F1, 0x43F6, {0x93, 0x19, 0x8E, 0x73, 0x2F, 0xF6, 0x4C, 0x18}};
constexpr CLSID CLSID_IconOverlay_Cft{0xF85C40FF, 0x7B44, 0x4A82, {0x9D, 0x74, 0x2F, 0x25, 0x7C, 0xD1, 0xE9, 0x75}};

class TIconOverlay : public TComObjectOf<IShellIconOverlayIdentifier, IID_IShellIconOverlayIdentifier> {
public:
    // Creates the process's file state cache when there is none yet.
    void Initialize() override;

    HRESULT IsMemberOf(const char16_t* pwszPath, uint32_t dwAttrib) override;
    HRESULT GetOverlayInfo(char16_t* pwszIconFile, int cchMax, int* pIndex, uint32_t* pdwFlags) override;
    HRESULT GetPriority(int* pIPriority) override;

protected:
    virtual bool IsMemberState(int State) const = 0;
    virtual int IconIndex() const = 0;
};

// In sync, no metadata.
class TIconOverlay_Nor : public TIconOverlay {
protected:
    bool IsMemberState(int State) const override { return State == 0; }
    int IconIndex() const override { return 5; }
};

// A task is pending.
class TIconOverlay_Syn : public TIconOverlay {
protected:
    bool IsMemberState(int State) const override { return State >= 1 && State <= 8; }
    int IconIndex() const override { return 3; }
};

// In sync with metadata.
class TIconOverlay_Trs : public TIconOverlay {
protected:
    bool IsMemberState(int State) const override { return State == 10; }
    int IconIndex() const override { return 0; }
};

// Being deleted locally.
class TIconOverlay_Ign : public TIconOverlay {
protected:
    bool IsMemberState(int State) const override { return State == 11; }
    int IconIndex() const override { return 2; }
};

// Refused by the server.
class TIconOverlay_Cft : public TIconOverlay {
protected:
    bool IsMemberState(int State) const override { return State == 12; }
    int IconIndex() const override { return 4; }
};

// An overlay's factory also registers the overlay identifier with the explorer.
class TIconOverlayFactory : public TComObjectFactory {
public:
    TIconOverlayFactory(TComServer& server, TCreateFunc create, REFCLSID classID, const QString& description,
                        const QString& identifierName);
    void UpdateRegistry(bool Register) override;
    // The identifier's key below HKEY_LOCAL_MACHINE.
    const QString& IdentifierKey() const { return FIdentifierKey; }

private:
    QString FIdentifierKey;
};

class TIconOverlayFactory_Nor : public TIconOverlayFactory {
public:
    explicit TIconOverlayFactory_Nor(TComServer& server);
};
class TIconOverlayFactory_Syn : public TIconOverlayFactory {
public:
    explicit TIconOverlayFactory_Syn(TComServer& server);
};
class TIconOverlayFactory_Trs : public TIconOverlayFactory {
public:
    explicit TIconOverlayFactory_Trs(TComServer& server);
};
class TIconOverlayFactory_Ign : public TIconOverlayFactory {
public:
    explicit TIconOverlayFactory_Ign(TComServer& server);
};
class TIconOverlayFactory_Cft : public TIconOverlayFactory {
public:
    explicit TIconOverlayFactory_Cft(TComServer& server);
};

// Adds the five overlay factories to the server, in their fixed order.
void CreateIconOverlayFactories(TComServer& server);

// The cache all overlays of the process share; null until the first overlay
// is initialised.
std::shared_ptr<IFileState> SharedFileState();
// Drops the process's reference to the cache (at unload).
void ReleaseSharedFileState();

// The library's own full path, which GetOverlayInfo names as the icon file.
QString OverlayModulePath();
void SetOverlayModulePath(const QString& path);
