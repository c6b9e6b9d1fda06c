#include "InitialEnv.h"

#include "EncryptBase.h"
#include "Blowfish.h"

#include <gtest/gtest.h>

TEST(ViewerStart, ModelArgumentIsTheCaseSensitiveTextAnywhere)
{
    const struct {
        const char* arg;
        bool model;
    } cases[] = {
        {"a.TMDL", true}, {"a.TMDL.pvg", true}, {"/x/b.TMDLX", true}, {"a.tmdl", false},
        {"a.Tmdl", false}, {"", false},         {"TMDL", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsModelArgument(QString::fromLatin1(c.arg)), c.model) << c.arg;
}

TEST(ViewerStart, EnvironmentMakesBlowfishTheDefaultCipher)
{
    SetDefaultCipherClass(nullptr);
    InitialEnvironment();
    EXPECT_EQ(DefaultCipherClass(), TBlowfish::StaticClass());
}
