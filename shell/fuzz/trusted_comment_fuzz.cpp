// Any trusted comment of a release signature: it names a release only in the one form the
// release tool writes, so a name read from it writes back as the very same text.
#include <string>

#include "broken_rule.hpp"
#include "update/release_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace omvara;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const auto name = parse_trusted_comment(text);
    if (name && trusted_comment_for(name->version, name->platform_key) != text)
        fuzzing::broken("a signed name reads only from the text it is written as");
    return 0;
}
