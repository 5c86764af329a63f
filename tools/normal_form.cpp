#include "tools/normal_form.h"

namespace ruxo {
namespace tool {

bool isNormalForm(const char *params, size_t n) {
    if (n == 0) return true;
    size_t segmentStart = 0;
    size_t equalsAt = n;  // position of the segment's "=", n while there is none
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || params[i] == '&') {
            if (equalsAt == n || equalsAt == segmentStart) return false;  // no "=", or no key
            segmentStart = i + 1;
            equalsAt = n;
        } else if (params[i] == '=') {
            if (equalsAt != n) return false;  // a second "="
            equalsAt = i;
        }
    }
    return true;
}

}  // namespace tool
}  // namespace ruxo
