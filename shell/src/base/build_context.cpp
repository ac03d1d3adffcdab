// One per build: the context around what this build compiled in.
#include "base/context.hpp"

namespace omvara {

const Context& context() {
    static const Context value = make_context(embedded());
    return value;
}

}  // namespace omvara
