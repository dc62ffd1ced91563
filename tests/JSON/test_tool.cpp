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

    // Runs the tool with `input` on standard input.
    ToolRun run(const std::string &args, const std::string &input)
    {
        const fs::path in = write("stdin", input);
        const std::string cmd = std::string("'") + LUMORA_JSON_TOOL + "' " + args + " <'" + in.string() +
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
    };
    for (const auto &c : cases) {
        const ToolRun r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args << " " << c.input.substr(0, 40);
        EXPECT_EQ(r.out, c.out) << c.args << " " << c.input.substr(0, 40);
        EXPECT_EQ(r.err, c.err) << c.args << " " << c.input.substr(0, 40);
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

} // namespace
