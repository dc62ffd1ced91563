#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("lumora-json-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string &name, const std::string &content)
    {
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }

    // Runs the tool with `input` on standard input, after the shell command
    // `prefix` (such as a ulimit).
    ToolRun run(const std::string &args, const std::string &input, const std::string &prefix = "")
    {
        const fs::path in = write("stdin", input);
        const std::string cmd = prefix + "'" + LUMORA_JSON_TOOL + "' " + args + " <'" + in.string() +
                                "' >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
    }

    fs::path dir_;
};

TEST_F(Tool, DecodesAndWritesBack)
{
    struct Case {
        const char *args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"", R"( {"b" : 1, "a":[true,null, 0.10]} )", 0, "{\"b\":1,\"a\":[true,null,0.1]}\n", ""},
        {"--sort-keys", R"({"b":1,"a":2})", 0, "{\"a\":2,\"b\":1}\n", ""},
        {"--pretty", R"({"a":[1,2]})", 0, "{\n  \"a\" : [\n    1,\n    2\n  ]\n}\n", ""},
        {"--pretty --sort-keys", R"({"b":{},"a":[]})", 0, "{\n  \"a\" : [],\n  \"b\" : {}\n}\n", ""},
        {"", "42", 0, "42\n", ""},
        {"--object", "42", 1, "", "4 Valid fragment, but not JSON\n"},
        {"", "[,1]", 1, "", "3 Unrecognised leading character\n3 Expected value while parsing array\n"},
        {"", "", 1, "", "11 Unexpected end of string\n"},
        {"--max-depth 2", "[[[1]]]", 1, "",
         "7 Nested too deep\n3 Expected value while parsing array\n3 Expected value while parsing array\n"},
        {"--max-depth=3", "[[[1]]]", 0, "[[[1]]]\n", ""},
        {"--max-depth 0", std::string(100000, '[') + std::string(100000, ']'), 0,
         std::string(100000, '[') + std::string(100000, ']') + "\n", ""},
        {"-", "\"\\u00e9\"", 0, "\"\xc3\xa9\"\n", ""},
        {"", "\"\xff\"", 1, "", "3 Invalid UTF-8 byte '0xff' in string\n"},
        // The codec stops at a NUL byte; what follows must not vanish.
        {"", std::string("[1]\0[2]", 7), 1, "", "10 Garbage after JSON\n"},
        {"--object", std::string("{\"id\":\"1\"}\0{\"id\":\"2\"}", 21), 1, "", "10 Garbage after JSON\n"},
        {"", std::string("42 \0", 4), 1, "", "10 Garbage after JSON\n"},
        {"", std::string("\"a\0b\"", 5), 1, "", "5 Unescaped control character '0x0'\n"},
        // A key quoted in a message stays on its record's line and sends the
        // terminal nothing: its control characters are written as escapes.
        {"", R"({"a\n11 End of input while parsing object\u001b]0;title\u0007\u009b\u00e9": x})", 1, "",
         "3 Unrecognised leading character\n"
         "3 Object value expected for key: a\\n11 End of input while parsing object\\u001b]0;title\\u0007"
         "\\u009b\xc3\xa9\n"},
    };
    for (const auto &c : cases) {
        const ToolRun r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args << " " << c.input.substr(0, 40);
        EXPECT_EQ(r.out, c.out) << c.args << " " << c.input.substr(0, 40);
        EXPECT_EQ(r.err, c.err) << c.args << " " << c.input.substr(0, 40);
    }
}

TEST_F(Tool, OutputThatCannotBeWrittenIsAFailure)
{
    // A full device takes nothing: small output fails at the flush, large
    // output inside the write itself.
    const std::string big = "[\"" + std::string(1 << 20, 'x') + "\"]";
    struct Case {
        const char *args;
        std::string input;
    } cases[] = {{"", "[1,2]"}, {"", big}, {"--pretty", big}, {"--help", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + std::to_string(c.input.size()) + " bytes");
        const fs::path in = write("stdin", c.input);
        const std::string cmd = "'" + std::string(LUMORA_JSON_TOOL) + "' " + c.args + " <'" + in.string() +
                                "' >/dev/full 2>'" + (dir_ / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_EQ(slurp(dir_ / "err"), "lumora-json: cannot write standard output: No space left on device\n");
    }
}

TEST_F(Tool, ReadsAFile)
{
    const fs::path file = write("doc.json", R"({"id":"123"})");
    const ToolRun r = run("--object '" + file.string() + "'", "ignored");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"id\":\"123\"}\n");
}

TEST_F(Tool, UsageErrorsExitTwo)
{
    const fs::path file = write("doc.json", "[]");
    for (const std::string &args : std::vector<std::string>{"--bogus", "--max-depth", "--max-depth x", "--max-depth -1",
                                   "--max-depth=", "'" + file.string() + "' '" + file.string() + "'",
                                   "'" + (dir_ / "missing.json").string() + "'"}) {
        const ToolRun r = run(args, "[]");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("lumora-json: "), std::string::npos) << args;
    }
}

TEST_F(Tool, RunningOutOfMemoryIsAnErrorNotACrash)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // These sanitizers reserve terabytes of address space up front, so a
    // process under an address-space limit cannot start at all; and their
    // operator new ends the process instead of throwing.
    GTEST_SKIP() << "needs a build without the address or thread sanitizer";
#endif
    // About 5 MB of text: a million small arrays, which take several times
    // that as a tree and again as pretty output. Under a sweep of
    // address-space limits the tool runs out while reading, parsing, writing
    // or freeing; whatever the moment, it either succeeds or says so and
    // exits 3, never aborts.
    std::string doc = "[{\"name\":\"B\xc3\xa4" "ckerei\",\"v\":[1.25,true,null]}";
    for (int i = 0; i < 1000000; ++i)
        doc += ",[" + std::to_string(i % 10) + "]";
    doc += "]";
    const ToolRun unlimited = run("--pretty", doc);
    ASSERT_EQ(unlimited.status, 0);

    int failed = 0;
    int succeeded = 0;
    for (int megabytes = 8; megabytes <= 160; megabytes += 8) {
        SCOPED_TRACE("ulimit -v " + std::to_string(megabytes * 1024));
        const ToolRun r = run("--pretty", doc, "ulimit -v " + std::to_string(megabytes * 1024) + "; ");
        if (r.status == 0) {
            ++succeeded;
            EXPECT_EQ(r.out, unlimited.out);
        } else {
            ++failed;
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(r.err, "lumora-json: out of memory\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_GT(failed, 0) << "no limit was tight enough";
    EXPECT_GT(succeeded, 0) << "no limit was loose enough";
}

} // namespace
