// header_test.cpp - the engine header compiles as C++ and C and C++ agree on its layout.
#include "kitezip.h"

#include <cstddef>
#include <gtest/gtest.h>

extern "C" {
// These repeat the prototypes in header_c.c by hand. C linkage carries no types, so the linker
// won't notice if the two drift apart.
size_t kitezip_c_zip_size(void);
size_t kitezip_c_unzip_size(void);
size_t kitezip_c_zip_user_offset(void);
size_t kitezip_c_unzip_user_offset(void);
int kitezip_c_last_result(void);
}

TEST(EngineHeader, RecordsHaveOneLayoutInBothLanguages)
{
    EXPECT_EQ(kitezip_c_zip_size(), sizeof(kz_zip_cmd));
    EXPECT_EQ(kitezip_c_unzip_size(), sizeof(kz_unzip_cmd));
    EXPECT_EQ(kitezip_c_zip_user_offset(), offsetof(kz_zip_cmd, user));
    EXPECT_EQ(kitezip_c_unzip_user_offset(), offsetof(kz_unzip_cmd, user));
    EXPECT_EQ(kitezip_c_last_result(), KZ_E_INTERNAL);
}

TEST(EngineHeader, RecordsStartWithTheirSize)
{
    // With the size at offset 0, it can be read before anything else about the record's layout is
    // known.
    EXPECT_EQ(offsetof(kz_zip_cmd, cbSize), 0u);
    EXPECT_EQ(offsetof(kz_unzip_cmd, cbSize), 0u);
}
