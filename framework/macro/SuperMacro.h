// TSupperMacro: the interpreter with the extended library and the super
// macro library after it: automation objects, XML documents and the rest of
// the 82 names. It answers only what TAdvMacro's chain leaves unanswered.
#pragma once

#include "AdvMacro.h"
#include "Com.h"

#include <memory>

class IXmlManager;

class TSupperMacro : public TAdvMacro {
public:
    TSupperMacro();
    ~TSupperMacro() override;

    // Shows an automation error through the interpreter's message operation
    // with an empty caption; the run goes on.
    virtual void ShowError(const QString& text);

    // Built for each automation call and released after it.
    DISPPARAMS DispParams{};
    EXCEPINFO ExcepInfo{};
    // The program-wide XML document manager; empty when none is registered.
    std::shared_ptr<IXmlManager> XmlMan;

protected:
    Variant GetFuncValue(const QString& Name, TVarList& Para) override;
    // Also drops every variable that holds an automation object.
    void FreeRunResources() override;

private:
    bool SuperFunction(const QString& name, TVarList& p, Variant& r);
    Variant LateBoundCall(TVarList& p, WORD kind);
    Variant XmlFunction(int id, TVarList& p);
};
