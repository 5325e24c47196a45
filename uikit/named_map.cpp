#include "uikit/named_map.h"

#include "foundation/kit_log.h"
#include "foundation/sys.h"
#include "foundation/text.h"

namespace uikit {

bool MapTracingOn() { return kitlog::KitLogger() != nullptr; }

void TraceMapFind(size_t buckets, size_t entries) {
    kitlog::KitTrace("[INFO] %d - CStdStringPtrMap::Find_: %d, %d", static_cast<int>(sys::CurrentThreadId()),
                     static_cast<int>(buckets), static_cast<int>(entries));
}

void TraceMapVisit(const std::wstring& key, const std::wstring& value) {
    kitlog::KitTrace("[INFO] %d - CStdStringPtrMap::Find: %s, %s", static_cast<int>(sys::CurrentThreadId()),
                     WideToOem(key).c_str(), WideToOem(value).c_str());
}

}  // namespace uikit
