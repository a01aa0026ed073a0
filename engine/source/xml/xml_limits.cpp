#include "xml/xml_limits.h"

namespace kst {

XMLLimits& xml_limits() {
    static XMLLimits limits;
    return limits;
}

}  // namespace kst
