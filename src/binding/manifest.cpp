#include "binding/manifest.h"

namespace vantrel::binding {

Result<zip::CentralDirectoryRange> central_directory_range(ByteView document) {
    return zip::central_directory_range(document);
}

}  // namespace vantrel::binding
