#pragma once

#include "OxJsonError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using OxJsonErrorTrace = std::vector<std::shared_ptr<const OxJsonError>>;

// What parser, writer and facade share: the error trace of the last failed
// call, the nesting depth of the call in progress and the nesting limit.
class OxJsonBase {
public:
    enum class TraceChange { WillChange, DidChange };
    // Called before and after every change of the trace, with the object.
    using TraceObserver = std::function<void(const OxJsonBase &, TraceChange)>;

    OxJsonBase();
    virtual ~OxJsonBase() = default;
    OxJsonBase(const OxJsonBase &) = delete;
    OxJsonBase &operator=(const OxJsonBase &) = delete;

    // The errors of the last failed call, oldest first; null before the
    // first error and after clearErrorTrace. Shared, not copied.
    std::shared_ptr<const OxJsonErrorTrace> errorTrace() const { return errorTrace_; }
    void addErrorWithCode(int code, std::string description);
    void clearErrorTrace();

    std::uint64_t maxDepth() const { return maxDepth_; }
    // 0 means no limit.
    virtual void setMaxDepth(std::uint64_t maxDepth) { maxDepth_ = maxDepth; }
    std::uint64_t depth() const { return depth_; }

    void setTraceObserver(TraceObserver observer) { traceObserver_ = std::move(observer); }

protected:
    // Replaces the trace by a copy of another object's (the facade's use).
    void copyErrorTrace(const OxJsonBase &from);
    void notifyTrace(TraceChange change) const;

    std::shared_ptr<OxJsonErrorTrace> errorTrace_;
    std::uint64_t depth_ = 0;
    std::uint64_t maxDepth_ = 0;

private:
    TraceObserver traceObserver_;
};

// "a, b" style rendering of a trace for log lines: one "code message" per record.
std::string describeErrorTrace(const OxJsonErrorTrace *trace);
