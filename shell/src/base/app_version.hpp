#pragma once
// The version this program was built as; defined in a source the build generates.

namespace omvara {
extern const char* const kAppVersion;
}
