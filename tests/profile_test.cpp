// Line reading and profiles on real files in a fresh temporary directory: line ends, long lines
// across the read cache, backslash continuation in each charset, sections, items, value kinds,
// copies of passed lines, saved sites and the numbered line errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

// Writes files with chosen bytes, opens them through the library and compares what its line,
// section and item readers return with expected tables. The fixture remembers its open handles,
// and TearDown closes them before it removes the directory. The readers move the handle's position
// and line count, so the order of calls within a test matters: a section is entered first, then
// its items are read. Errors are checked through the last error code and its prompt, which have to
// be read before another call sets a new one.
class ProfileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kit-profile-XXXXXX").string();
        // The X's are replaced in place; the length stays the same, so the string remains valid.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (tagHTFILE* f : open_) T_CloseFile(f);
        std::error_code ec;
        // With an error code passed in, a failed removal does not throw out of the teardown.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const char* name) const { return (std::filesystem::path(dir_) / name).string(); }
    // Writes bytes to a new file and opens it for reading.
    tagHTFILE* open_with(const std::string& bytes, const char* name = "p.ini") {
        {
            // The inner block closes the stream, so all bytes are in the file before the library
            // opens it. Binary mode keeps CR and LF as given.
            std::ofstream out(path(name), std::ios::binary);
            out << bytes;
        }
        tagHTFILE* f = T_OpenFile(path(name).c_str(), 1, 0, __FILE__, __LINE__);
        // A failed open is not remembered; the test sees the null and stops.
        if (f != nullptr) open_.push_back(f);
        return f;
    }
    tagHTFILE* create(const char* name) {
        tagHTFILE* f = T_CreateFile(path(name).c_str(), 0, 0, __FILE__, __LINE__);
        if (f != nullptr) open_.push_back(f);
        return f;
    }
    // Also takes the handle off the list, or TearDown would close it a second time.
    void close(tagHTFILE* f) {
        T_CloseFile(f);
        open_.erase(std::remove(open_.begin(), open_.end(), f), open_.end());
    }
    std::string contents(const char* name) const {
        std::string bytes;
        std::FILE* in = std::fopen(path(name).c_str(), "rb");
        // A file that can't be opened gives an empty string, which fails a comparison with
        // expected text.
        if (in == nullptr) return bytes;
        char chunk[512];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
        std::fclose(in);
        return bytes;
    }
    static std::string prompt() {
        char text[QAV_ERR_PROMPT_SIZE];
        // The text is copied into the returned string before the local buffer goes.
        return T_GetLastErrorPrompt(text, sizeof text);
    }
    // The prompt of a line error of the file.
    std::string line_error(unsigned line, const char* name = "p.ini") const {
        return "the line " + std::to_string(line) + " in \"" + path(name) + "\"";
    }

    std::string dir_;
    // Handles that TearDown still has to close.
    std::vector<tagHTFILE*> open_;
};

struct Line {
    std::string text;
    // 1 when the text reaches the end of its line, 0 when the buffer was full first and the rest
    // follows.
    int32_t complete;
};

// Every line of a file read with T_ReadFileLine(Ex) into a buffer of size bytes.
std::vector<Line> read_all(tagHTFILE* f, int32_t size, bool joined = false, uint32_t charset = 0) {
    std::vector<Line> lines;
    std::vector<char> dst(static_cast<size_t>(size));
    // The bound stops the loop if the reader should never report the end.
    for (int guard = 0; guard < 100000; ++guard) {
        // -1 is neither of the two results, so a call that leaves it unset shows in the
        // comparison.
        int32_t complete = -1;
        const uint32_t r = joined ? T_ReadFileLineEx(f, dst.data(), size, &complete, charset)
                                  : T_ReadFileLine(f, dst.data(), size, &complete);
        if (r == 0) break;
        EXPECT_EQ(r, std::strlen(dst.data()) + 1);
        lines.push_back({dst.data(), complete});
    }
    return lines;
}

// ---- line reading ----

TEST_F(ProfileTest, LinesLoseTheirEndsAndTheLastNeedsNone) {
    // Covers LF, CR LF, two empty lines, a CR inside a line, which is dropped, and a last line
    // without an end.
    tagHTFILE* f = open_with("one\r\ntwo\n\n\r\nla\rst");
    ASSERT_NE(f, nullptr);
    const std::vector<Line> lines = read_all(f, 64);
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {"one", "two", "", "", "last"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].text, expected[i]);
        EXPECT_EQ(lines[i].complete, 1);
    }
    char dst[8];
    EXPECT_EQ(T_ReadFileLine(f, dst, sizeof dst, nullptr), 0u);
    // A result of 0 alone does not tell the end of the file from a read error; these two calls do.
    EXPECT_EQ(T_EndOfFile(f), 1);
    EXPECT_EQ(T_FileError(f), 0);
}

TEST_F(ProfileTest, AFullBufferLeavesTheRestForTheNextCall) {
    tagHTFILE* f = open_with("abcdefg\nabc\n");
    ASSERT_NE(f, nullptr);
    // Four bytes hold three characters and the NUL, so "abcdefg" comes as "abc", "def" and "g".
    const std::vector<Line> lines = read_all(f, 4);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "abc");
    EXPECT_EQ(lines[0].complete, 0);
    EXPECT_EQ(lines[1].text, "def");
    EXPECT_EQ(lines[1].complete, 0);
    EXPECT_EQ(lines[2].text, "g");
    EXPECT_EQ(lines[2].complete, 1);
    EXPECT_EQ(lines[3].text, "abc");  // exactly size - 1 bytes: the line end comes next
    EXPECT_EQ(lines[3].complete, 0);
    // Only the line end was left, so the last piece is empty but complete. A caller that joins
    // pieces goes on until complete is 1.
    EXPECT_EQ(lines[4].text, "");
    EXPECT_EQ(lines[4].complete, 1);
}

TEST_F(ProfileTest, LongLinesAcrossTheReadCache) {
    std::string bytes;
    std::vector<std::string> expected;
    // Lengths just below, at and above 4096, then longer ones, put line ends at many different
    // offsets in the file.
    for (size_t n : {0u, 1u, 4095u, 4096u, 4097u, 10000u, 3u, 8191u}) {
        std::string line;
        // The text depends on the length too, so mixed up or shifted lines differ. For n = 3 it is
        // "dkr", from 3, 10 and 17.
        for (size_t i = 0; i < n; ++i) line += static_cast<char>('a' + (i * 7 + n) % 26);
        expected.push_back(line);
        // Even lengths end in CR LF, odd ones in LF: 4096 has two end bytes, 4097 one.
        bytes += line + (n % 2 == 0 ? "\r\n" : "\n");
    }
    tagHTFILE* f = open_with(bytes);
    ASSERT_NE(f, nullptr);
    // Larger than the longest line, so each comes in one piece.
    const std::vector<Line> lines = read_all(f, 20000);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, expected[i]) << i;
}

TEST_F(ProfileTest, BadArgumentsAreMarked) {
    char dst[8];
    EXPECT_EQ(T_ReadFileLine(nullptr, dst, sizeof dst, nullptr), 0u);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_ARGUMENT);
    EXPECT_NE(prompt().find("#12"), std::string::npos) << prompt();
    tagHTFILE* f = open_with("x\n");
    ASSERT_NE(f, nullptr);
    // One byte has room for the NUL only, so no text could ever be returned.
    EXPECT_EQ(T_ReadFileLineEx(f, dst, 1, nullptr, 3), 0u);
    EXPECT_NE(prompt().find("#13"), std::string::npos) << prompt();
    EXPECT_EQ(T_ReadProfileSect(f, nullptr, 10, nullptr), -1);
    EXPECT_NE(prompt().find("#19"), std::string::npos) << prompt();
    // A buffer size of 0 is refused even though the buffer itself is valid.
    int32_t size = 0;
    EXPECT_EQ(T_ReadProfileItem(f, dst, &size, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(prompt().find("#20"), std::string::npos) << prompt();
    EXPECT_EQ(T_SaveProfileSite(nullptr), 0);
    EXPECT_NE(prompt().find("#21"), std::string::npos) << prompt();
    EXPECT_EQ(T_SeekProfileSite(nullptr), 0);
    EXPECT_NE(prompt().find("#22"), std::string::npos) << prompt();
    T_SetProfileError(nullptr, 17459);  // nothing happens
    // Still the prompt of the call before, so the null handle left the last error alone.
    EXPECT_NE(prompt().find("#22"), std::string::npos) << prompt();
}

struct JoinCase {
    const char* bytes;
    uint32_t charset;
    // The lines expected after joining; the backslash and the line end between joined parts are
    // gone.
    std::vector<std::string> lines;
};

TEST_F(ProfileTest, BackslashContinuationInEachCharset) {
    // A backslash at the line end joins the next line only if no other backslash and no multi-byte
    // character stands right before it. Two backslashes both stay in the text. The same bytes A5
    // 5C are one character in BIG5 but end in a real backslash in single-byte text.
    const JoinCase cases[] = {
        {"a\\\nb\n", 0, {"ab"}},
        {"a\\\r\nb\n", 3, {"ab"}},
        {"a\\\\\nb\n", 3, {"a\\\\", "b"}},
        {"\\\nz\n", 1, {"z"}},
        {"\xA5\x5C\nb\n", 2, {"\xA5\x5C", "b"}},  // BIG5: the trail byte is no backslash
        {"\xA5\x5C\nb\n",
         0,
         {"\xA5"
          "b"}},                                              // single-byte text: it is one
        {"x\x81\x5C\nb\n", 1, {"x\x81\x5C", "b"}},            // GB18030 likewise
        {"\xE4\xB8\xAD\\\nb\n", 3, {"\xE4\xB8\xAD\\", "b"}},  // after a multi-byte character
        {"ab\\\ncd\\\nef", 3, {"abcdef"}},
        {"a\\", 3, {"a\\"}},  // the end of the file ends the line
    };
    for (const JoinCase& c : cases) {
        // Each case writes the same file anew, which is why the handle is closed at the end of the
        // round.
        tagHTFILE* f = open_with(c.bytes, "join.txt");
        ASSERT_NE(f, nullptr);
        const std::vector<Line> lines = read_all(f, 64, true, c.charset);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.bytes;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]) << c.bytes;
            EXPECT_EQ(lines[i].complete, 1) << c.bytes;
        }
        close(f);
    }
}

// ---- profiles ----

const char kProfile[] =
    "# settings\n"             // 1
    "\n"                       // 2
    "orphan = 1\n"             // 3
    "[ First ]\n"              // 4
    "  Key  =  yes  \n"        // 5
    "# inside\n"               // 6
    "n=-12\n"                  // 7
    "plain = hello = world\n"  // 8
    "empty =\n"                // 9
    "num=42\r\n"               // 10
    "[]\n"                     // 11
    "off=Off\n"                // 12
    "[second]\n"               // 13
    "x = +7\n";                // 14

struct Item {
    // 1 for plain text, 2 for a boolean word, 3 for a number.
    int32_t result;
    std::string name, value;
    // Keeps -1 when the value is no boolean word, just as number keeps 99 when it is no number.
    int32_t flag;
    uint32_t number;
};

// Reads the items of the current section, asking for flags and numbers or not.
std::vector<Item> read_items(tagHTFILE* f, bool kinds) {
    std::vector<Item> items;
    for (;;) {
        char text[256];
        // Set again for each call: it goes in as the buffer's size and comes back as the offset of
        // the value.
        int32_t size = sizeof text;
        int32_t flag = -1;
        uint32_t number = 99;
        const int32_t r =
            T_ReadProfileItem(f, text, &size, kinds ? &flag : nullptr, kinds ? &number : nullptr, nullptr);
        // 0 ends the section. A negative result is recorded as a failure, and the items read so
        // far are still returned.
        if (r <= 0) {
            if (r < 0) ADD_FAILURE() << "error " << T_GetLastError();
            return items;
        }
        // Name and value lie one after the other in the buffer, each with its NUL. For "Key" the
        // value starts at 4.
        EXPECT_EQ(static_cast<size_t>(size), std::strlen(text) + 1);
        items.push_back({r, text, text + size, flag, number});
    }
}

TEST_F(ProfileTest, SectionsItemsAndValueKinds) {
    tagHTFILE* f = open_with(kProfile);
    ASSERT_NE(f, nullptr);
    char name[64];
    ASSERT_EQ(T_ReadProfileSect(f, name, sizeof name, nullptr), 1);
    EXPECT_STREQ(name, "First");
    // Saved right after the head, so that a later seek starts with the first item again.
    ASSERT_EQ(T_SaveProfileSite(f), 1);
    const std::vector<Item> items = read_items(f, true);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].result, 2);
    EXPECT_EQ(items[0].name, "Key");
    EXPECT_EQ(items[0].value, "yes");
    EXPECT_EQ(items[0].flag, 1);
    EXPECT_EQ(items[1].result, 3);
    // The sign is taken in unsigned arithmetic: -12 is stored as 4294967284.
    EXPECT_EQ(items[1].number, 0u - 12u);
    EXPECT_EQ(items[2].result, 1);
    // Only the first '=' separates name and value.
    EXPECT_EQ(items[2].value, "hello = world");
    EXPECT_EQ(items[3].result, 1);
    EXPECT_EQ(items[3].value, "");
    EXPECT_EQ(items[4].result, 3);
    EXPECT_EQ(items[4].number, 42u);
    EXPECT_EQ(items[5].result, 2);  // the empty head "[]" is a comment
    EXPECT_EQ(items[5].flag, 0);

    // The head that ended the section is read again, with its own line number.
    T_SetProfileError(f, 17460);
    EXPECT_NE(prompt().find(line_error(12)), std::string::npos) << prompt();
    ASSERT_EQ(T_ReadProfileSect(f, name, sizeof name, nullptr), 1);
    EXPECT_STREQ(name, "second");
    T_SetProfileError(f, 17460);
    EXPECT_NE(prompt().find(line_error(13)), std::string::npos) << prompt();

    // Back to the saved site: the same items again, here without asking for kinds.
    ASSERT_EQ(T_SeekProfileSite(f), 1);
    const std::vector<Item> again = read_items(f, false);
    ASSERT_EQ(again.size(), 6u);
    // With null for flag and number, each value counts as plain text, so "yes" gives 1 and not 2.
    EXPECT_EQ(again[0].result, 1);
    EXPECT_EQ(again[0].value, "yes");
    EXPECT_EQ(again[1].result, 1);
    EXPECT_EQ(again[1].value, "-12");
    T_SetProfileError(f, 17460);
    // The line count was restored with the site, or it would be too high after this second pass.
    EXPECT_NE(prompt().find(line_error(12)), std::string::npos) << prompt();

    ASSERT_EQ(T_ReadProfileSect(f, name, sizeof name, nullptr), 1);
    // The item of the last section is passed over, and the end of the file gives 0, not an error.
    ASSERT_EQ(T_ReadProfileSect(f, name, sizeof name, nullptr), 0);
}

TEST_F(ProfileTest, NumbersAndBooleanWords) {
    struct Case {
        const char* value;
        int32_t result;
        int32_t flag;
        uint32_t number;
    };
    // Boolean words count in either letter case but only as a whole, so "yess" is text. Numbers
    // may have a sign and leading zeros. 4294967295 is the largest that 32 bits hold; one more is
    // no number but text. The values -1 and 99 are those read_items starts with, so they show that
    // nothing was stored.
    const Case cases[] = {
        {"TRUE", 2, 1, 99},
        {"on", 2, 1, 99},
        {"Yes", 2, 1, 99},
        {"false", 2, 0, 99},
        {"NO", 2, 0, 99},
        {"oFF", 2, 0, 99},
        {"yess", 1, -1, 99},
        {"+7", 3, -1, 7},
        {"-0", 3, -1, 0},
        {"007", 3, -1, 7},
        {"12x", 1, -1, 99},
        {"-", 1, -1, 99},
        {"4294967295", 3, -1, 4294967295u},
        {"4294967296", 1, -1, 99},
        {"1 2", 1, -1, 99},
        {"\xEF\xBC\x91", 1, -1, 99},
    };
    std::string bytes = "[s]\n";
    for (const Case& c : cases) bytes += std::string("v = ") + c.value + "\n";
    tagHTFILE* f = open_with(bytes);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_SeekProfileSect(f, "S"), 1);
    const std::vector<Item> items = read_items(f, true);
    // Checked first, since the loop uses the same index for both lists.
    ASSERT_EQ(items.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].result, cases[i].result) << cases[i].value;
        EXPECT_EQ(items[i].flag, cases[i].flag) << cases[i].value;
        EXPECT_EQ(items[i].number, cases[i].number) << cases[i].value;
    }
}

TEST_F(ProfileTest, SeekProfileSectIgnoresCaseAndReportsAbsence) {
    tagHTFILE* f = open_with(kProfile);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_SeekProfileSect(f, "SECOND"), 1);
    char text[64];
    int32_t size = sizeof text;
    EXPECT_EQ(T_ReadProfileItem(f, text, &size, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(text, "x");
    // Back to the start, so that the search for "third" passes over every head before it reports
    // 0.
    EXPECT_EQ(T_SeekFile(f, 0), 1);
    EXPECT_EQ(T_SeekProfileSect(f, "third"), 0);
    // Cleared so that the last check shows that an empty and a null name set no error.
    T_ClearError();
    EXPECT_EQ(T_SeekProfileSect(f, ""), 0);
    EXPECT_EQ(T_SeekProfileSect(f, nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 0u);
}

TEST_F(ProfileTest, PassedLinesAreCopied) {
    tagHTFILE* f = open_with(kProfile);
    tagHTFILE* copy = create("copy.ini");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(copy, nullptr);
    char name[64];
    ASSERT_EQ(T_ReadProfileSect(f, name, sizeof name, copy), 1);
    char text[64];
    int32_t size = sizeof text;
    ASSERT_EQ(T_ReadProfileItem(f, text, &size, nullptr, nullptr, copy), 1);  // after no passed line
    // The call before has put the value's offset here, so the full size has to be given again.
    size = sizeof text;
    ASSERT_EQ(T_ReadProfileItem(f, text, &size, nullptr, nullptr, copy), 1);  // passes "# inside"
    // Closed before the file is read back, so that everything written is in it.
    close(copy);
    // Only passed lines are copied, not the head or the items returned to the caller. Each ends in
    // CR LF, though these ended in LF in the source.
    EXPECT_EQ(contents("copy.ini"), "# settings\r\n\r\norphan = 1\r\n# inside\r\n");
}

TEST_F(ProfileTest, LinesOf1023BytesAreReadAndLongerOnesAreErrors) {
    // "k=" takes two bytes, so the whole line has 1023. The line of l is one byte longer and thus
    // over the limit.
    const std::string value1023(1023 - 2, 'v');
    const std::string value1024(1024 - 2, 'w');
    tagHTFILE* f = open_with("[s]\nk=" + value1023 + "\nl=" + value1024 + "\nm=3\n");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_SeekProfileSect(f, "s"), 1);
    // Room for more than either line, so the failure below comes from the line's length and not
    // from the buffer.
    std::vector<char> text(2048);
    int32_t size = static_cast<int32_t>(text.size());
    ASSERT_EQ(T_ReadProfileItem(f, text.data(), &size, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(text.data() + size), value1023);
    size = static_cast<int32_t>(text.size());
    EXPECT_EQ(T_ReadProfileItem(f, text.data(), &size, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_PROFILE_LONG_LINE);
    EXPECT_NE(prompt().find(line_error(3)), std::string::npos) << prompt();
    // The handle stands at the line after the faulty one.
    size = static_cast<int32_t>(text.size());
    uint32_t number = 0;
    EXPECT_EQ(T_ReadProfileItem(f, text.data(), &size, nullptr, &number, nullptr), 3);
    EXPECT_EQ(number, 3u);
}

struct BadCase {
    const char* bytes;
    bool item;  // read with T_ReadProfileItem after the first head, else T_ReadProfileSect
    // The buffer size told to the call under test; the real buffer has 64 bytes.
    int32_t capacity;
    uint32_t code;
    // The line the prompt has to name, counted from 1 with empty and comment lines included.
    unsigned line;
};

TEST_F(ProfileTest, MalformedLinesNameTheirLine) {
    // "name" and "value" with their NULs need 5 + 6 = 11 bytes, so even a capacity of 10 is one
    // too small.
    const BadCase cases[] = {
        {"# c\n[abc\n", false, 64, QAV_ERR_PROFILE_BAD_LINE, 2},
        {"[s]\n\n #word\n", true, 64, QAV_ERR_PROFILE_BAD_LINE, 3},
        {"[s]\nk=1\n = v\n", true, 64, QAV_ERR_PROFILE_BAD_LINE, 3},
        {"[s]\nnoequals\n", true, 64, QAV_ERR_PROFILE_BAD_LINE, 2},
        {"[s]\n[unclosed\n", true, 64, QAV_ERR_PROFILE_BAD_LINE, 2},
        {"\n\n[toolongname]\n", false, 8, QAV_ERR_PROFILE_LONG_LINE, 3},
        {"[s]\nname=value\n", true, 5, QAV_ERR_PROFILE_LONG_LINE, 2},   // the name and its NUL do not fit
        {"[s]\nname=value\n", true, 10, QAV_ERR_PROFILE_LONG_LINE, 2},  // the value does not
    };
    for (const BadCase& c : cases) {
        tagHTFILE* f = open_with(c.bytes, "bad.ini");
        ASSERT_NE(f, nullptr);
        char text[64];
        int32_t r = 0;
        if (c.item) {
            // Enters the section with the full buffer, so that a small capacity is tried on the
            // item alone.
            ASSERT_EQ(T_ReadProfileSect(f, text, sizeof text, nullptr), 1) << c.bytes;
            // Reads on until a call gives no item, four calls at most. With "k=1" before the bad
            // line, the first call gives 1 and the second fails.
            for (int k = 0;
                 k < 4 && (r =
                               [&] {
                                   // Renewed for each call, since a successful one replaces it
                                   // with the value's offset.
                                   int32_t size = c.capacity;
                                   return T_ReadProfileItem(f, text, &size, nullptr, nullptr, nullptr);
                               }()) > 0;
                 ++k) {
            }
        } else {
            r = T_ReadProfileSect(f, text, c.capacity, nullptr);
        }
        EXPECT_EQ(r, -1) << c.bytes;
        EXPECT_EQ(T_GetLastError(), c.code) << c.bytes;
        // The code alone would not show a wrong line count, so the prompt is checked for the file
        // and line as well.
        EXPECT_NE(prompt().find(line_error(c.line, "bad.ini")), std::string::npos) << c.bytes << prompt();
        close(f);
    }
    // T_ReadProfileSect passes over lines that are no heads, whatever they hold.
    tagHTFILE* f = open_with("noequals\n = v\n[ok]\n", "sect.ini");
    ASSERT_NE(f, nullptr);
    char name[16];
    // The same kinds of lines are errors for T_ReadProfileItem, as the cases above show; here they
    // only stand before the wanted head.
    EXPECT_EQ(T_ReadProfileSect(f, name, sizeof name, nullptr), 1);
    EXPECT_STREQ(name, "ok");
}

}  // namespace
