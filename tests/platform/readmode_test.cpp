// Sanitizer builds run the fast text paths: the block loads of search, comparison and translation
// are counted there, and each of those paths must have made some on a long text. Other builds
// count nothing and skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../source/kit/readmode.h"
#include "qavkit.h"

namespace {

// The block loads made by one call.
template <typename Call>
uint64_t loads_of(Call call) {
    const uint64_t before = kit::block_reads();
    call();
    return kit::block_reads() - before;
}

TEST(ReadModeTest, SanitizedBuildsTakeTheBlockPaths) {
#if !defined(KIT_SANITIZED)
    GTEST_SKIP() << "block loads are counted in sanitizer builds only";
#else
    ASSERT_FALSE(kit::exact_reads()) << "no memory checker runs here";
    const std::string upper(3000, 'A');
    const std::string lower(3000, 'a');
    // Multi-byte text compares its ASCII stretches in blocks.
    EXPECT_GT(
        loads_of([&] { EXPECT_EQ(T_CompareCaseStr(upper.c_str(), lower.c_str(), -1, QAV_CHARSET_UTF8), 0); }),
        0u);
    // A literal run of the pattern after '*' is found with the block scan.
    const std::string text = std::string(3000, 'x') + "end";
    EXPECT_GT(
        loads_of([&] { EXPECT_EQ(T_CompareWildcardStr(text.c_str(), "*end", 0, 0, QAV_CHARSET_SINGLE), 0); }),
        0u);
    // ASCII is copied a word at a time.
    std::vector<char> out(text.size() + 1);
    EXPECT_GT(loads_of([&] {
                  EXPECT_EQ(T_TranslateText(text.c_str(), QAV_CHARSET_GB18030, out.data(), QAV_CHARSET_UTF8,
                                            QAV_TRANS_NO_CHINESE, static_cast<int32_t>(out.size())),
                            static_cast<int32_t>(text.size() + 1));
              }),
              0u);
    EXPECT_EQ(std::string(out.data()), text);
#endif
}

}  // namespace
