// TLineSystemBase: a collection of straight and arc lines (pipes, axis lines,
// frame lines) that is cleaned once (short pieces dropped, overlaps merged,
// loose ends extended and joined, lines broken where they cross) and then
// turned into a connection-node network for numbering systems, dimension
// values and connection queries. Pairs of facing dangling ends can be
// bridged (the cross creation). Members are owned; neighbour searches go
// through the collection's index, whose hits come in indexing order: the
// passes keep the first of equal choices, so that order is part of the result.
#pragma once

#include "EntityCollectionQuery.h"
#include "NodeModel.h"
#include "SysCondition.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class ILogicalCanvas;
class TArc;

// A candidate pair of dangling ends for the cross creation.
class TCrossNode : public TObject {
public:
    TConectNode* Node1 = nullptr;
    TConectNode* Node2 = nullptr;
    double Angle = 0;
    double dLen = 0;
};

// |Angle| ascending, then dLen ascending; equal within 1e-12 of the smaller magnitude.
class TCompareCross {
public:
    static int Compare(const TCrossNode* Left, const TCrossNode* Right);
    bool operator()(const TCrossNode* a, const TCrossNode* b) const { return Compare(a, b) < 0; }
};

// Normalises a direction difference into (-180, 180].
double NormalizeTurn(double a);

class TLineSystemBase : public TEntityCollectionQuery {
    KV_CLASS(TLineSystemBase)
public:
    TLineSystemBase();
    ~TLineSystemBase() override;

    void Clear() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    TEntity* AddEntity(TEntity* entity) override;

    // ---- added virtual operations
    virtual void DoAddLineNode(TEntity* Line, bool single);
    virtual void ResetMemberMarks(TEntity* entity);
    // A new line for the connection; an arc that cannot be made becomes a segment.
    virtual TEntity* CreateVectLine(TConectNode* node, const TNextNodeVect& vect);
    virtual TSysCondition* CreateCalcCondition();
    virtual bool CanBreakEachPair(TEntity* line, TEntity* other);
    virtual void DoCreateCross(const std::vector<TConectNode*>& nodes, TConectNodeList* NodeList);
    // 0: too short, nothing made; 1: a yellow segment added; 2 (subclasses): join through a crossing node.
    virtual int AddSegmentLine(const TVec2& p1, const TVec2& p2);
    virtual bool CanCreateCross(TConectNode* node);
    virtual void DoPressLines(TAnsysOptions option);
    virtual void SetDimByLines(bool igNotFound, TEntityCollectionBase* lines);
    virtual void SetNodeLineDim(TConectNode* node, TConectNode* node1, double dim, bool force);
    virtual TConectNodeList* CreateNodeList();
    virtual void DoAnalysisSystem(TAnsysOptions option);
    virtual bool GetConnectedLines(double x, double y, std::vector<TEntity*>& List, int num, int IndexZ);
    // The caller owns the result; nil when no node is found.
    virtual TEntityCollection* CreateConnectedLines(double x, double y, int num, int IndexZ);
    virtual void ReMarkAllSystem();
    virtual void ReMarkBz(bool igNotFound, bool OnlyEqu);

    // ---- building
    // Copies of the line-like content of Line with LineWeight v; other kinds
    // raise "Not support entity type! " unless noErr.
    void AddLine(TEntity* Line, double v, bool noErr);
    TEntity* FindGrpByName(const QString& Handle);

    // ---- running
    void PressLines(TAnsysOptions option);
    void AnalysisSystem(TAnsysOptions option);
    void Stop() { FStop = true; }
    bool Stopped() const { return FStop; }
    void ReBuildNodeModel(TEntityCollection* entitys, bool clearNodes);
    void ReBuildNodeModel(const std::vector<TEntity*>& entitys, bool clearNodes);
    void DeleteOneLineNode(bool CheckDim);

    // ---- queries
    TConectNode* GetNodeByPoint(const TVec2& p, double LS, int IndexZ);
    bool GetConnectedLines(const std::vector<TVec2>& points, std::vector<TEntity*>& List);
    bool GetSystemLines(std::vector<TEntity*>& List, int num);
    bool GetSystemsLines(std::vector<TEntity*>& List, const std::vector<int>& nums);
    TConectNode* GetSystemNode(int num);
    int GetSystemNodes(std::vector<TConectNode*>& nodes, int num);
    TEntityCollection* CreateLines(const std::vector<TConectNode*>& nodes, const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* CreateSystemLines(TEntityCollection* List, const std::vector<int>& nums,
                                         const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* CreateSystemLines(TEntityCollection* List, const std::vector<TVec2>& points,
                                         const TCreateEntityFunc& newEntFunc = {});
    bool SetLienDimPoint(const TVec2& p1, const TVec2& p2, double dim, bool force);
    // Debug view of the network: a yellow disc per node, an arrow per connection.
    void ShowNodes(ILogicalCanvas& Canvas);

    // ---- properties
    TConectNodeList* ConectNodes();
    TSysCondition* CalcCondition();
    bool HavePressed() const { return FHavePressed; }
    // True only after an analysis that ran to its end.
    bool Calcaulated() const { return FCalculated && FStop; }
    double AutoCorrectSize() const { return FAutoCorrectSize; }
    void SetAutoCorrectSize(double v) { FAutoCorrectSize = v; }
    QString GetErrorMessage() const { return FErrorMessage; }
    void SetErrorMessage(const QString& v) { FErrorMessage = v; }
    TAnsysOptions DefaultPreOption() const { return FDefaultPreOption; }
    void SetDefaultPreOption(TAnsysOptions v) { FDefaultPreOption = v; }
    int SysNum() const { return FSysNum; }

    // ---- passes, open to subclasses that run their own pre-processing
    void DeleteShortLines(double len);
    int AutoCorrect(std::vector<TEntity*>* Corrected);
    void DoOverCheck(TLineSystemBase* system);
    void DoExtendCheck(TLineSystemBase* system, double a, double b);
    void DoCornerJoin(TLineSystemBase* system, double a, double b);
    void DoBreakEach(TObjList* list, double LS, bool endsOnly);
    bool BreakLineAtPoints(TEntity* line, double eps, const TPoint2DArray& pts);
    void AddLineNodes(const std::vector<TEntity*>& lines, bool single);
    void GetSingleNodes(std::vector<TConectNode*>& List, bool onlyPlain);
    bool MarkSystems(int StartNum, int& count);
    // Marks the part reachable from node with num (depth first, connection
    // order); False when it meets a node of another system.
    bool MarkConnected(TConectNode* node, int num, std::vector<TConectNode*>& List);

    // ---- the region walk (used by TLineCollect)
    // The directed connection a ray from P towards P - offset meets first (beyond 10); nil node when none.
    TNodeVect FindStartVect(const TVec2& P, const TVec2& offset);
    double VectAngle(const TNodeVect& vect, bool atStart);
    static double AngleDiff(double a, double b);
    // The sharpest left turn at cur's far node; nil node at a dead end.
    TNodeVect NextVect(const TNodeVect& cur);

    // ---- the cross creation's tests
    bool PairGeometry(TConectNode* n, TConectNode* m, double& Angle, double& dLen);
    bool ArcPairMatches(TConectNode* n, TConectNode* m, double& dLen);
    bool GapIsFree(TConectNode* n, TConectNode* m);

    // The crossing count of l1 and l2 that lies on both (0, 1 or 2) and the first such point.
    static int CheckCrossPoint(TEntity* l1, TEntity* l2, double eps, TVec2& p1);
    int JoinAtCross(TEntity* l1, TEntity* l2, double eps);

protected:
    // The member list as plain pointers, in order.
    std::vector<TEntity*> Members();

    int FSysNum = 0;

private:
    std::unique_ptr<TConectNodeList> FConectNodes;
    std::unique_ptr<TSysCondition> FCalcCondition;
    bool FHavePressed = false;
    bool FCalculated = false;
    double FAutoCorrectSize = 0;
    QString FErrorMessage;
    bool FStop = false;
    TAnsysOptions FDefaultPreOption{aopBreakEach};
};
