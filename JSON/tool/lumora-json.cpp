// lumora-json: decodes JSON text with the plug-in's own codec and writes it
// back, so that replies can be checked and reformatted from a shell.
//
//   lumora-json [--object] [--pretty] [--sort-keys] [--max-depth N] [FILE]
//
// Exit status: 0 on success, 1 when the text cannot be decoded (the error
// trace goes to standard error, one "code message" line per record, oldest
// first) or cannot be written, 2 for a usage error or an unreadable file, 3
// when memory runs out (nothing is written to standard output then).

#include "JSON/OxJSON.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr const char *kUsage =
    "usage: lumora-json [--object] [--pretty] [--sort-keys] [--max-depth N] [FILE]\n";

int usageError(const std::string &message)
{
    std::fprintf(stderr, "lumora-json: %s\n%s", message.c_str(), kUsage);
    return 2;
}

bool readAll(std::FILE *in, std::string &out)
{
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        out.append(buf, n);
    return !std::ferror(in);
}

// Standard output must have taken every byte: a large write fails inside
// fwrite and leaves nothing for fflush to report.
int writeOut(const char *data, std::size_t size)
{
    const bool ok = std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (ok)
        return 0;
    std::fprintf(stderr, "lumora-json: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
}

// Messages quote keys from the text. A control character in one would end
// the record's line early (and pass for a record of its own) or reach the
// terminal as a command, so each is written as its JSON escape.
std::string oneLine(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = static_cast<unsigned char>(text[i]);
        const unsigned next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
        const bool c1 = code == 0xC2 && next >= 0x80 && next <= 0x9F;
        if (!c1 && code >= 0x20 && code != 0x7F) {
            out.push_back(text[i]);
            continue;
        }
        if (c1) {
            code = next;
            ++i;
        }
        switch (code) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        }
        }
    }
    return out;
}

void printTrace(const OxJsonBase &json)
{
    if (const auto trace = json.errorTrace())
        for (const auto &record : *trace)
            std::fprintf(stderr, "%d %s\n", record->code, oneLine(record->localizedDescription).c_str());
}

int run(int argc, char **argv)
{
    bool objectOnly = false;
    bool pretty = false;
    bool sortKeys = false;
    std::uint64_t maxDepth = 512;
    const char *path = nullptr;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--object") {
            objectOnly = true;
        } else if (arg == "--pretty") {
            pretty = true;
        } else if (arg == "--sort-keys") {
            sortKeys = true;
        } else if (arg == "--max-depth" || arg.starts_with("--max-depth=")) {
            std::string_view value;
            if (arg == "--max-depth") {
                if (++i == argc)
                    return usageError("--max-depth needs a number");
                value = argv[i];
            } else {
                value = arg.substr(std::strlen("--max-depth="));
            }
            const auto r = std::from_chars(value.data(), value.data() + value.size(), maxDepth);
            if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size())
                return usageError("--max-depth needs a non-negative integer, not '" +
                                  std::string(value) + "'");
        } else if (arg == "--help" || arg == "-h") {
            return writeOut(kUsage, std::strlen(kUsage));
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + std::string(arg) + "'");
        } else if (path) {
            return usageError("only one FILE may be given");
        } else {
            path = argv[i];
        }
    }

    std::string text;
    if (!path || std::string_view(path) == "-") {
        if (!readAll(stdin, text))
            return usageError("cannot read standard input");
    } else {
        std::FILE *in = std::fopen(path, "rb");
        if (!in)
            return usageError(std::string("cannot open '") + path + "': " + std::strerror(errno));
        const bool ok = readAll(in, text);
        std::fclose(in);
        if (!ok)
            return usageError(std::string("cannot read '") + path + "'");
    }

    OxJSON json;
    json.setMaxDepth(maxDepth);
    json.setHumanReadable(pretty);
    json.setSortKeys(sortKeys);

    const auto value = json.objectWithString(text, !objectOnly, nullptr);
    if (!value) {
        printTrace(json);
        return 1;
    }
    // The codec reads text up to a NUL byte; bytes after it would be lost
    // without a word, so they count as what follows the value.
    if (text.find('\0') != std::string::npos) {
        std::fputs("10 Garbage after JSON\n", stderr);
        return 1;
    }
    auto out = json.stringWithObject(*value, true, nullptr);
    if (!out) {
        printTrace(json);
        return 1;
    }
    out->push_back('\n');
    return writeOut(out->data(), out->size());
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        // A document too large for the memory at hand is an error to report,
        // not a crash; stderr is unbuffered, so this line needs no memory.
        std::fputs("lumora-json: out of memory\n", stderr);
        return 3;
    } catch (const std::length_error &e) {
        // A string or container beyond what a value can hold (4 GiB, 2^32
        // elements): the text cannot be decoded here.
        std::fprintf(stderr, "lumora-json: %s\n", e.what());
        return 1;
    }
}
