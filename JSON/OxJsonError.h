#pragma once

#include <memory>
#include <string>

// The error domain of every record the codec reports.
extern const char *const OxJSONErrorDomain;

// One record of an error trace. `underlyingError` is the record that was
// last in the trace when this one was added, so following it from the last
// record walks back from the outermost failure to the innermost one.
struct OxJsonError {
    OxJsonError() = default;
    OxJsonError(const OxJsonError &) = default;
    OxJsonError &operator=(const OxJsonError &) = default;
    // Unlinks the chain of underlying errors one by one: a failure deep in
    // a nested text makes a chain as long as the nesting.
    ~OxJsonError();

    std::string domain;
    int code = 0;
    std::string localizedDescription;
    std::shared_ptr<const OxJsonError> underlyingError;
};
