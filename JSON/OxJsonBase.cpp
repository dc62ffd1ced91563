/*
 * Keeps the error trace that parser, writer and facade share. Records are appended with a link to
 * the previous one, and every change is bracketed by WillChange and DidChange calls to the
 * observer when one is set.
 */
#include "OxJsonBase.h"

OxJsonBase::OxJsonBase()
{
    // A virtual call would not reach a subclass from here; the facade sets
    // its parser's and writer's limits itself.
    maxDepth_ = 512;
}

void OxJsonBase::notifyTrace(TraceChange change) const
{
    if (traceObserver_)
        traceObserver_(*this, change);
}

void OxJsonBase::addErrorWithCode(int code, std::string description)
{
    notifyTrace(TraceChange::WillChange);
    // The vector is created lazily. Each record's underlyingError is the one added before it, so
    // after records A then B, B points to A and A points to nothing.
    if (!errorTrace_)
        errorTrace_ = std::make_shared<OxJsonErrorTrace>();
    auto error = std::make_shared<OxJsonError>();
    error->domain = OxJSONErrorDomain;
    error->code = code;
    error->localizedDescription = std::move(description);
    if (!errorTrace_->empty())
        error->underlyingError = errorTrace_->back();
    errorTrace_->push_back(std::move(error));
    notifyTrace(TraceChange::DidChange);
}

void OxJsonBase::clearErrorTrace()
{
    notifyTrace(TraceChange::WillChange);
    // Reset to null, not emptied, so errorTrace() returns null until the next error.
    errorTrace_.reset();
    notifyTrace(TraceChange::DidChange);
}

void OxJsonBase::copyErrorTrace(const OxJsonBase &from)
{
    notifyTrace(TraceChange::WillChange);
    // The vector is copied while the records themselves stay shared; a null trace stays null.
    errorTrace_ = from.errorTrace_ ? std::make_shared<OxJsonErrorTrace>(*from.errorTrace_)
                                   : nullptr;
    notifyTrace(TraceChange::DidChange);
}

std::string describeErrorTrace(const OxJsonErrorTrace *trace)
{
    // Each record renders as its code, a space and its message, joined by commas; e.g. "(3
    // Expected 'true', 3 Expected value while parsing array)". A null or empty trace gives "()".
    std::string text = "(";
    if (trace) {
        for (std::size_t i = 0; i < trace->size(); ++i) {
            if (i)
                text += ", ";
            text += std::to_string((*trace)[i]->code);
            text += ' ';
            text += (*trace)[i]->localizedDescription;
        }
    }
    text += ")";
    return text;
}
