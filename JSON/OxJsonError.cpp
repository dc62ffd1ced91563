#include "OxJsonError.h"

const char *const OxJSONErrorDomain = "org.kelvane.JSON.ErrorDomain";

OxJsonError::~OxJsonError()
{
    std::shared_ptr<const OxJsonError> next = std::move(underlyingError);
    while (next && next.use_count() == 1) {
        // Sole owner: detach its link before it goes, so it has nothing to
        // release recursively. The records are created non-const.
        auto after = std::move(const_cast<OxJsonError &>(*next).underlyingError);
        next = std::move(after);
    }
}
