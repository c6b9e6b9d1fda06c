/*
 * Exercises the registry of main panel classes: registering a class with its display data, finding
 * it by name or index, listing by base class, and removal. A small class tree made here supplies
 * the class infos that serve as keys, and no panel object is ever created. Most tests use a
 * manager of their own, so nothing carries over between them. The threaded tests require that
 * registering and removing each happen as one indivisible step.
 */
#include "MainPanelManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Root of the small tree: TPanelA and TPanelB derive from it, TOtherPanel does not, which gives
// the search by base something to leave out.
class TPanelBase : public TObject {
    KV_CLASS(TPanelBase)
};
class TPanelA : public TPanelBase {
    KV_CLASS(TPanelA)
};
class TPanelB : public TPanelBase {
    KV_CLASS(TPanelB)
};
class TOtherPanel : public TObject {
    KV_CLASS(TOtherPanel)
};

} // namespace

KV_CLASS_IMPL(TPanelBase, TObject) {}
KV_CLASS_IMPL(TPanelA, TPanelBase) {}
KV_CLASS_IMPL(TPanelB, TPanelBase) {}
KV_CLASS_IMPL(TOtherPanel, TObject) {}

TEST(MainPanelManager, RegisterAndFind)
{
    TMainPanelManager m;
    // The three numbers differ so that a mix-up of image index, alignment and group would be
    // noticed.
    m.RegisterClass(TPanelA::StaticClass(), QStringLiteral("hint"), QStringLiteral("BMP_A"), QStringLiteral("面板"),
                    3, 5, 7);
    ASSERT_EQ(m.Count(), 1);
    // Names are compared without regard to case, by GetClass as well as by FindClass.
    PMainPanelRec r = m.GetClass(QStringLiteral("tpanela"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->AClass, TPanelA::StaticClass());
    EXPECT_EQ(r->Hint, QStringLiteral("hint"));
    EXPECT_EQ(r->BmpResName, QStringLiteral("BMP_A"));
    EXPECT_EQ(r->Caption, QStringLiteral("面板"));
    EXPECT_EQ(r->ImgIndex, 3);
    EXPECT_EQ(r->align, 5);
    EXPECT_EQ(r->Group, 7);
    EXPECT_EQ(m.FindClass(QStringLiteral("TPANELA")), r);
    EXPECT_EQ(m.Items(0), r);
    // An index outside 0 to Count() - 1 gives null and raises nothing.
    EXPECT_EQ(m.Items(1), nullptr);
    EXPECT_EQ(m.Items(-1), nullptr);

    // For an unknown name GetClass answers null, while FindClass raises EClassNotFound with the
    // name in its message.
    EXPECT_EQ(m.GetClass(QStringLiteral("TPanelB")), nullptr);
    try {
        m.FindClass(QStringLiteral("TPanelB"));
        FAIL() << "no error";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("未能找到对象 TPanelB 定义"));
    }
}

TEST(MainPanelManager, SecondClassOfTheSameNameFails)
{
    // A class of another unit that happens to carry the same name.
    static TClassInfo sameName(QStringLiteral("TPanelA"), TObject::StaticClass());
    TMainPanelManager m;
    m.RegisterClass(TPanelA::StaticClass(), {}, {}, QStringLiteral("first"), 0, 0, 0);
    // Duplicates are judged by name: a different class info called TPanelA is refused just like
    // TPanelA itself.
    for (const TClassInfo* dup : {static_cast<const TClassInfo*>(&sameName),
                                  static_cast<const TClassInfo*>(TPanelA::StaticClass())}) {
        try {
            m.RegisterClass(dup, {}, {}, QStringLiteral("second"), 0, 0, 0);
            FAIL() << "duplicate accepted";
        } catch (const EFilerError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("重复类注册 TPanelA"));
        }
    }
    // A refused registration must leave the first record as it was.
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.Items(0)->Caption, QStringLiteral("first"));
}

TEST(MainPanelManager, ClassListByBaseAndUnregister)
{
    TMainPanelManager m;
    m.RegisterClass(TPanelA::StaticClass(), {}, {}, {}, 0, 0, 0);
    m.RegisterClass(TOtherPanel::StaticClass(), {}, {}, {}, 0, 0, 0);
    m.RegisterClass(TPanelBase::StaticClass(), {}, {}, {}, 0, 0, 0);
    m.RegisterClass(TPanelB::StaticClass(), {}, {}, {}, 0, 0, 0);

    // The stale null entry would make four entries if the results were merely appended.
    std::vector<PMainPanelRec> list{nullptr};  // emptied first
    // The base counts as its own descendant, and the results keep the order of registration: A,
    // Base, B.
    EXPECT_EQ(m.GetClassList(TPanelBase::StaticClass(), list), 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->AClass, TPanelA::StaticClass());
    EXPECT_EQ(list[1]->AClass, TPanelBase::StaticClass());
    EXPECT_EQ(list[2]->AClass, TPanelB::StaticClass());
    EXPECT_EQ(m.GetClassList(TPanelB::StaticClass(), list), 1);

    m.UnRegisterClass(TOtherPanel::StaticClass());
    m.UnRegisterClass(TOtherPanel::StaticClass());  // not there any more: nothing
    EXPECT_EQ(m.Count(), 3);
    m.UnRegisterClasses({TPanelA::StaticClass(), TPanelB::StaticClass()});
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.Items(0)->AClass, TPanelBase::StaticClass());
}

TEST(MainPanelManager, ConcurrentRegistrationOfOneClassSucceedsOnce)
{
    TMainPanelManager m;
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The error has to be caught within the thread; an exception leaving a thread function
            // ends the whole program.
            try {
                m.RegisterClass(TPanelA::StaticClass(), {}, {}, {}, 0, 0, 0);
                ++ok;
            } catch (const EFilerError&) {
                ++failed;
            }
        });
    for (auto& t : threads)
        t.join();
    // The check for a duplicate and the insertion must be one locked step. If they were apart, two
    // threads could both find the name free and both succeed.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(failed, 7);
    EXPECT_EQ(m.Count(), 1);
}

TEST(MainPanelManager, ConcurrentRemovalOfOneClassFreesItOnce)
{
    // Repeated because a race need not show in a single run.
    for (int round = 0; round < 20; ++round) {
        TMainPanelManager m;
        m.RegisterClass(TPanelA::StaticClass(), {}, {}, {}, 0, 0, 0);
        m.RegisterClass(TPanelB::StaticClass(), {}, {}, {}, 0, 0, 0);
        std::vector<std::thread> threads;
        // One thread removes the record and the other three must find it gone. A removal by a
        // remembered index could hit TPanelB instead, hence the check of what is left.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] { m.UnRegisterClass(TPanelA::StaticClass()); });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(m.Count(), 1);
        EXPECT_EQ(m.Items(0)->AClass, TPanelB::StaticClass());
    }
}

TEST(MainPanelManager, ProgramWideInstance)
{
    // Two calls must give the same object, or panels registered through one would be unknown to
    // the other.
    EXPECT_EQ(MainPanelManager(), MainPanelManager());
    EXPECT_NE(MainPanelManager(), nullptr);
}
