// A program that links the import library and never calls into the converter
// still finds it in the service container: the library registers it at start.
#include "Document.h"
#include "ObjManager.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

TEST(ImportUnitStart, ConverterAndIntermediateClassesAreThereFromTheStart)
{
    auto a = GlobalContainer()->ResolveAs<ICADConverter>(QStringLiteral("CADConverter"));
    auto b = GlobalContainer()->ResolveAs<ICADConverter>();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());  // transient: a fresh converter each time
    const char* names[] = {"TMiddleHatch",    "TMiddlePoly",      "TMiddleFill",
                           "TMiddleClipList", "TMiddleClip_Rect", "TMiddleClip_Poly"};
    for (int id = 16501; id <= 16506; ++id) {
        const TClassInfo* c = ObjManager().GetByID(id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->ClassName, QString::fromLatin1(names[id - 16501]));
    }
}
