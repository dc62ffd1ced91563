#pragma once

#include <memory>
#include <string>

// The error domain of every record the codec reports.
extern const char *const OxJSONErrorDomain;

// One record of an error trace. `underlyingError` is the record that was
// last in the trace when this one was added, so following it from the last
// record walks back from the outermost failure to the innermost one.
struct OxJsonError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    std::shared_ptr<const OxJsonError> underlyingError;
};
