/*
 * Turns parser and writer results into plain strings, so tests can compare error traces and value
 * trees as text.
 */
#include "JsonTestSupport.h"

#include "JSON/OxJsonWriter.h"

std::string traceText(const OxJsonBase &json)
{
    std::string text;
    if (const auto trace = json.errorTrace()) {
        for (const auto &record : *trace) {
            if (!text.empty())
                text += '|';
            text += std::to_string(record->code) + ' ' + record->localizedDescription;
        }
    }
    return text;
}

std::string compact(const JsonValue &value)
{
    OxJsonWriter writer;
    // Zero lifts the writer's nesting limit, so deeply nested parsed trees still write.
    writer.setMaxDepth(0);
    return writer.stringWithFragment(value).value_or("<unwritable: " + traceText(writer) + ">");
}

std::string nestedArrays(std::size_t depth)
{
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}
