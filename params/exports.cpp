// The exported C toolkit: thin shells over the tokenizer and pair code.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "include/ruxo_core.h"
#include "params/pairs.h"
#include "params/tokenizer.h"

using ruxo::params::Separator;

extern "C" {

int subStringCount(const char *str, const char *sep) {
    const size_t count = ruxo::params::countTokens(str, strlen(str), Separator::of(sep));
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

void splitString(char *str, const char *sep, char **out) {
    ruxo::params::splitTokens(str, strlen(str), Separator::of(sep), out, SIZE_MAX);
}

void lowerCase(char *str) { ruxo::params::lowerAscii(str, strlen(str)); }

void splitKvs(char *str, const char *pairSep, const char *kvSep, int count, Kv *pairs) {
    if (count <= 0) return;
    const size_t n = static_cast<size_t>(count);
    ruxo::params::parsePairs(str, strlen(str), Separator::of(pairSep), Separator::of(kvSep),
                             pairs, n);
    // Without scratch memory the exchange procedure gives the same order
    // in place, only slower.
    if (!ruxo::params::orderPairsByKey(pairs, n)) ruxo::params::orderPairsByExchange(pairs, n);
}

void join(char *dst, const char *pairSep, const char *kvSep, int count, const Kv *pairs) {
    if (count <= 0) {
        *dst = '\0';
        return;
    }
    ruxo::params::joinPairs(dst, pairs, static_cast<size_t>(count), Separator::of(pairSep),
                            Separator::of(kvSep));
}

}  // extern "C"
