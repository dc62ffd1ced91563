// Parses and writes the same documents with our codec, RapidJSON (DOM, pool
// and malloc allocators), nlohmann::json and simdjson (DOM, parse only), then
// prints a table of MB/s with our ratio against each library and the size of
// each tree relative to its text.
//
//   bench_json [google benchmark flags]
//   bench_json --callgrind=<codec> [--iterations=N]   (see callgrind.sh)

#include "GraphDocument.h"

#include "JSON/OxJsonParser.h"
#include "JSON/OxJsonWriter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The padded copy feeds simdjson, whose parser reads past the end of the text and needs the
// padding there. The other codecs read the plain text.
struct Document {
    std::string name;
    std::string text;
    simdjson::padded_string padded;
};

// Benchmarks are registered with pointers into this vector, so it must not grow once registration
// has begun.
std::vector<Document> &documents()
{
    static std::vector<Document> docs;
    return docs;
}

// The generated graph document always comes first. The others are read from the
// LUMORA_JSON_BENCH_DATA directory. A missing or empty file is reported and skipped, so the tables
// only have columns for the documents that loaded.
void loadDocuments()
{
    auto add = [](std::string name, std::string text) {
        // The padded copy is made before the text is moved into the record.
        simdjson::padded_string padded(text);
        documents().push_back({std::move(name), std::move(text), std::move(padded)});
    };
    add("graph", makeGraphAccountsDocument());
    for (const char *name : {"twitter", "citm_catalog", "github_events", "numbers"}) {
        std::ifstream in(std::string(LUMORA_JSON_BENCH_DATA) + "/" + name + ".json", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (s.str().empty())
            std::fprintf(stderr, "bench_json: %s.json not found in %s, skipped\n", name, LUMORA_JSON_BENCH_DATA);
        else
            add(name, s.str());
    }
}

using RapidPoolDocument = rapidjson::Document;
using RapidMallocDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator>;

// Serialises through the Accept visitor into a compact writer, then copies the buffer out so the
// cost of making a std::string is counted like the other codecs'.
template <typename Doc> std::string rapidWrite(const Doc &d)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// ---- parse ---------------------------------------------------------------

void parseLumora(benchmark::State &state, const Document *doc)
{
    // Made once outside the loop, so every iteration reuses the same parser and any scratch it has
    // already grown.
    OxJsonParser parser;
    for (auto _ : state) {
        auto value = parser.objectWithString(doc->text);
        if (!value)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    // Iterations times the text size gives the bytes_per_second counter that the table reads. For
    // example, 500 parses of a 1 MB text in one second gives 500 MB/s.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->text.size()));
}

template <typename Doc> void parseRapid(benchmark::State &state, const Document *doc)
{
    for (auto _ : state) {
        // Declared inside the loop, so each iteration also pays for building and freeing the
        // document and its allocator.
        Doc d;
        d.Parse(doc->text.c_str(), doc->text.size());
        if (d.HasParseError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->text.size()));
}

void parseNlohmann(benchmark::State &state, const Document *doc)
{
    for (auto _ : state) {
        // nlohmann reports a bad text by throwing, so there is no error check here.
        auto j = nlohmann::json::parse(doc->text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->text.size()));
}

void parseSimdjson(benchmark::State &state, const Document *doc)
{
    // One parser is reused across iterations. get stores the root and returns a nonzero error code
    // on failure.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(doc->padded).get(root))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->text.size()));
}

// ---- write ---------------------------------------------------------------

void writeLumora(benchmark::State &state, const Document *doc)
{
    OxJsonParser parser;
    // The tree is parsed once before timing, so only writing is measured. The dereference assumes
    // the parse succeeded.
    const JsonValue tree = *parser.objectWithString(doc->text);
    OxJsonWriter writer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = writer.stringWithObject(tree);
        // Bytes are counted from the written text rather than the source, because output without
        // whitespace or with other escapes can differ in size.
        bytes += text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void writeRapid(benchmark::State &state, const Document *doc)
{
    RapidPoolDocument d;
    d.Parse(doc->text.c_str(), doc->text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = rapidWrite(d);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void writeNlohmann(benchmark::State &state, const Document *doc)
{
    const auto j = nlohmann::json::parse(doc->text);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = j.dump();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// ---- table ---------------------------------------------------------------

// Keeps the throughput of every run for the summary table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // Only plain iteration runs without errors are kept; repetition aggregates are dropped. Each
    // figure is stored under the benchmark's name, op/codec/document, in MB/s, and the run is
    // still passed on to the console.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                mbPerSecond[run.benchmark_name()] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> mbPerSecond;
};

// lumora must stay first in both lists: printTable prints ratio rows from index 1 and divides
// lumora's figure by each.
const char *const kParseCodecs[] = {"lumora", "rapidjson-pool", "rapidjson-malloc", "nlohmann", "simdjson"};
const char *const kWriteCodecs[] = {"lumora", "rapidjson-pool", "nlohmann"};

// A figure that is absent, for example because the benchmark was filtered out or failed, prints as
// 0. A ratio against a missing figure also prints as 0, so there is no division by zero. Example:
// lumora at 400 MB/s and nlohmann at 160 gives 2.50x.
void printTable(const TableReporter &reporter, const char *op, const char *const *codecs, std::size_t n)
{
    auto figure = [&](const std::string &codec, const std::string &doc) {
        auto it = reporter.mbPerSecond.find(std::string(op) + "/" + codec + "/" + doc);
        return it == reporter.mbPerSecond.end() ? 0.0 : it->second;
    };
    // The pad width shrinks as the operation name grows, lining the document headers up with the
    // codec columns below.
    std::printf("\n%s, MB/s%*s", op, 13 - int(std::strlen(op)), "");
    for (const auto &d : documents())
        std::printf("%14s", d.name.c_str());
    std::printf("\n");
    for (std::size_t i = 0; i < n; ++i) {
        std::printf("%-20s", codecs[i]);
        for (const auto &d : documents())
            std::printf("%14.0f", figure(codecs[i], d.name));
        std::printf("\n");
    }
    for (std::size_t i = 1; i < n; ++i) {
        std::printf("lumora / %-11s", codecs[i]);
        for (const auto &d : documents()) {
            const double other = figure(codecs[i], d.name);
            std::printf("%13.2fx", other > 0 ? figure("lumora", d.name) / other : 0.0);
        }
        std::printf("\n");
    }
}

// Heap bytes in use, for the size of a tree.
std::size_t heapInUse() { return mallinfo2().uordblks; }

// Reads the heap in use before and after one parse, with the tree still alive, and divides by the
// text size. For example, a 3 MB rise for a 1 MB text gives 3.00.
template <typename Parse> double treeRatio(const Document &doc, Parse parse)
{
    const std::size_t before = heapInUse();
    auto tree = parse(doc.text);
    const std::size_t after = heapInUse();
    // Using the tree after the second reading keeps it from being freed or optimised away before
    // the heap is measured.
    benchmark::DoNotOptimize(tree);
    return double(after - before) / double(doc.text.size());
}

void printMemory()
{
    std::printf("\nTree size / text size%*s", 0, "");
    for (const auto &d : documents())
        std::printf("%14s", d.name.c_str());
    std::printf("\n");
    OxJsonParser parser;
    for (const auto &d : documents())
        parser.objectWithString(d.text); // scratch stacks grown outside the measurement
    std::printf("%-20s", "lumora");
    for (const auto &d : documents())
        std::printf("%14.2f", treeRatio(d, [&](const std::string &t) { return parser.objectWithString(t); }));
    std::printf("\n%-20s", "rapidjson-pool");
    for (const auto &d : documents())
        std::printf("%14.2f", treeRatio(d, [](const std::string &t) {
                        // The document is held on the heap and returned in a unique_ptr, so it and
                        // its allocator's blocks are still alive when the heap is read again.
                        auto doc = std::make_unique<RapidPoolDocument>();
                        doc->Parse(t.c_str(), t.size());
                        return doc;
                    }));
    std::printf("\n%-20s", "rapidjson-malloc");
    for (const auto &d : documents())
        std::printf("%14.2f", treeRatio(d, [](const std::string &t) {
                        auto doc = std::make_unique<RapidMallocDocument>();
                        doc->Parse(t.c_str(), t.size());
                        return doc;
                    }));
    std::printf("\n%-20s", "nlohmann");
    for (const auto &d : documents())
        std::printf("%14.2f", treeRatio(d, [](const std::string &t) { return nlohmann::json::parse(t); }));
    std::printf("\n");
}

} // namespace

// The function callgrind.sh counts instructions in: `iterations` parses of
// the text with one codec.
extern "C" __attribute__((noinline)) void lumora_callgrind_parse(const char *codec, const Document *doc,
                                                                  int iterations)
{
    // The codec name is compared on every iteration. An unknown name runs nothing, and the program
    // still prints its byte count.
    const std::string c = codec;
    for (int i = 0; i < iterations; ++i) {
        if (c == "lumora") {
            // Unlike parseLumora, a fresh parser is made on every iteration here, so its scratch
            // growth is counted each time.
            OxJsonParser parser;
            benchmark::DoNotOptimize(parser.objectWithString(doc->text));
        } else if (c == "rapidjson-pool") {
            RapidPoolDocument d;
            d.Parse(doc->text.c_str(), doc->text.size());
            benchmark::DoNotOptimize(d);
        } else if (c == "rapidjson-malloc") {
            RapidMallocDocument d;
            d.Parse(doc->text.c_str(), doc->text.size());
            benchmark::DoNotOptimize(d);
        } else if (c == "nlohmann") {
            benchmark::DoNotOptimize(nlohmann::json::parse(doc->text));
        } else if (c == "simdjson") {
            simdjson::dom::parser parser;
            simdjson::dom::element root;
            benchmark::DoNotOptimize(parser.parse(doc->padded).get(root));
        }
    }
}

int main(int argc, char **argv)
{
    // The callgrind mode is looked for before benchmark::Initialize and parses only the graph
    // document, five times unless --iterations says otherwise. The printed size and count let the
    // script turn instruction totals into a per-byte figure.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--callgrind=", 12) == 0) {
            int iterations = 5;
            for (int k = 1; k < argc; ++k)
                if (std::strncmp(argv[k], "--iterations=", 13) == 0)
                    iterations = std::atoi(argv[k] + 13);
            std::string text = makeGraphAccountsDocument();
            simdjson::padded_string padded(text);
            Document graph{"graph", std::move(text), std::move(padded)};
            lumora_callgrind_parse(argv[i] + 12, &graph, iterations);
            std::printf("bytes=%zu iterations=%d\n", graph.text.size(), iterations);
            return 0;
        }
    }

    // The documents are loaded in full before any pointer into the vector is taken, so the
    // pointers stay valid through the runs.
    loadDocuments();
    for (const auto &d : documents()) {
        const Document *doc = &d;
        // Names follow the op/codec/document pattern that printTable's lookup builds.
        benchmark::RegisterBenchmark(("parse/lumora/" + d.name).c_str(), parseLumora, doc);
        benchmark::RegisterBenchmark(("parse/rapidjson-pool/" + d.name).c_str(), parseRapid<RapidPoolDocument>, doc);
        benchmark::RegisterBenchmark(("parse/rapidjson-malloc/" + d.name).c_str(), parseRapid<RapidMallocDocument>,
                                     doc);
        benchmark::RegisterBenchmark(("parse/nlohmann/" + d.name).c_str(), parseNlohmann, doc);
        benchmark::RegisterBenchmark(("parse/simdjson/" + d.name).c_str(), parseSimdjson, doc);
        benchmark::RegisterBenchmark(("write/lumora/" + d.name).c_str(), writeLumora, doc);
        benchmark::RegisterBenchmark(("write/rapidjson-pool/" + d.name).c_str(), writeRapid, doc);
        benchmark::RegisterBenchmark(("write/nlohmann/" + d.name).c_str(), writeNlohmann, doc);
    }
    // Initialize comes after registration and consumes the google benchmark flags, such as a
    // filter. Benchmarks a filter excludes show as 0 in the tables.
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter, "parse", kParseCodecs, std::size(kParseCodecs));
    printTable(reporter, "write", kWriteCodecs, std::size(kWriteCodecs));
    // The memory table runs after every benchmark, so its heap readings are not mixed into the
    // timings.
    printMemory();
    benchmark::Shutdown();
    return 0;
}
