// libFuzzer target for the JSON parser: any bytes are accepted; whatever
// decodes must write back and decode again to an equal tree, in both the
// compact and the indented form.

#include "JSON/OxJsonParser.h"
#include "JSON/OxJsonWriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static OxJsonParser parser;
    static OxJsonWriter writer;
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The first byte picks the limit, so that both the default limit and
    // no limit are exercised.
    const std::uint64_t depth = size && (data[0] & 1) ? 0 : 512;
    parser.setMaxDepth(depth);
    writer.setMaxDepth(depth);

    auto value = parser.fragmentWithString(text);
    if (!value) {
        if (!parser.errorTrace() || parser.errorTrace()->empty())
            std::abort(); // a failure always leaves a trace
        return 0;
    }
    for (bool pretty : {false, true}) {
        writer.setHumanReadable(pretty);
        writer.setSortKeys(pretty);
        auto written = writer.stringWithFragment(*value);
        if (!written)
            std::abort();
        auto again = parser.fragmentWithString(*written);
        if (!again || !(*again == *value))
            std::abort();
    }
    return 0;
}
