// The exported C signing interface: thin shells over the signing code.
#include "include/ruxo_core.h"
#include "signing/builtin_key.h"

extern "C" {

char *getSignedString(const char *params) { return ruxo::signing::signParams(params); }

char *getKeyString(char *buf) { return ruxo::signing::rebuildKey(buf); }

}  // extern "C"
