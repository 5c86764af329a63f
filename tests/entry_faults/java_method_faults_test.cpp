// The Java method's glue on every failure path, driven through a scripted
// JNI environment: a function table that records each call, holds at most
// one pending exception, and fails where a case tells it to. A real VM
// cannot be made to fail GetStringUTFChars or NewStringUTF on demand.
// Strings of three sizes take the glue's three paths: copied into the
// stack by GetStringUTFRegion, or through GetStringUTFChars with the signed
// text on the stack or malloc'd.
#include <gtest/gtest.h>

#include <ctype.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "jni/core_api.h"
#include "tests/entry_faults/fake_signer.h"

namespace {

using ruxo_test::FakeSigner;

const char kNpe[] = "java/lang/NullPointerException";
const char kOom[] = "java/lang/OutOfMemoryError";
const char kNoClass[] = "java/lang/NoClassDefFoundError";

// The scripted VM. Any JNI function the glue should not use is left null in
// the table, so calling it crashes the test.
struct ScriptedVm {
    // The script.
    bool failGetChars = false;
    bool failNewString = false;
    bool failFindClass = false;

    // What happened.
    std::vector<std::string> calls;
    std::string pending;  // class of the pending exception, "" for none
    int callsWithPendingNotAllowed = 0;
    int throwsWhilePending = 0;
    int charsHandedOut = 0;
    int charsReleased = 0;
    int regionCopies = 0;
    std::string newStringInput;

    JNINativeInterface_ table{};
    JNIEnv env{};
    std::string javaString;  // the one Java string, as modified UTF-8; a jstring points here
    std::string foundClass;  // the one class FindClass can return
    int resultObject = 0;    // what NewStringUTF returns a pointer to

    ScriptedVm() {
        table.GetStringLength = getStringLength;
        table.GetStringUTFRegion = getStringUtfRegion;
        table.GetStringUTFChars = getStringUtfChars;
        table.ReleaseStringUTFChars = releaseStringUtfChars;
        table.NewStringUTF = newStringUtf;
        table.ExceptionCheck = exceptionCheck;
        table.FindClass = findClass;
        table.ThrowNew = throwNew;
        table.DeleteLocalRef = deleteLocalRef;
        env.functions = &table;
        current = this;
    }
    ~ScriptedVm() { current = nullptr; }

    jstring string(const std::string &bytes) {
        javaString = bytes;
        return reinterpret_cast<jstring>(&javaString);
    }
    jstring resultString() { return reinterpret_cast<jstring>(&resultObject); }

    static ScriptedVm *current;

    // JNI permits only releasing, deleting references and asking about the
    // exception while one is pending.
    static void enter(const char *name, bool allowedWithPending) {
        current->calls.push_back(name);
        if (!current->pending.empty() && !allowedWithPending) ++current->callsWithPendingNotAllowed;
    }

    // The strings here have no supplementary characters, so each UTF-16
    // unit is one sequence of modified UTF-8: a byte that is not 10xxxxxx,
    // and its continuation bytes.
    static size_t byteOfUnit(const std::string &bytes, jsize unit) {
        size_t at = 0;
        for (jsize u = 0; u < unit; ++u) {
            do ++at; while (at < bytes.size() && (bytes[at] & 0xC0) == 0x80);
        }
        return at;
    }
    static jsize unitsOf(const std::string &bytes) {
        jsize units = 0;
        for (char b : bytes) units += (b & 0xC0) != 0x80;
        return units;
    }
    static jsize JNICALL getStringLength(JNIEnv *, jstring s) {
        enter("GetStringLength", false);
        if (s == nullptr) ADD_FAILURE() << "GetStringLength on a null string";
        return unitsOf(*reinterpret_cast<const std::string *>(s));
    }
    // Writes the bytes and no zero after them, as a VM may.
    static void JNICALL getStringUtfRegion(JNIEnv *, jstring s, jsize start, jsize length, char *buf) {
        enter("GetStringUTFRegion", false);
        const std::string &bytes = *reinterpret_cast<const std::string *>(s);
        EXPECT_LE(start + length, unitsOf(bytes));
        const size_t from = byteOfUnit(bytes, start);
        const size_t to = byteOfUnit(bytes, start + length);
        memcpy(buf, bytes.data() + from, to - from);
        ++current->regionCopies;
    }
    static const char *JNICALL getStringUtfChars(JNIEnv *, jstring s, jboolean *isCopy) {
        enter("GetStringUTFChars", false);
        EXPECT_EQ(isCopy, nullptr);
        if (s == nullptr) ADD_FAILURE() << "GetStringUTFChars on a null string";
        if (current->failGetChars) {
            current->pending = kOom;
            return nullptr;
        }
        const std::string *bytes = reinterpret_cast<const std::string *>(s);
        char *chars = static_cast<char *>(malloc(bytes->size() + 1));
        memcpy(chars, bytes->c_str(), bytes->size() + 1);
        ++current->charsHandedOut;
        return chars;
    }
    static void JNICALL releaseStringUtfChars(JNIEnv *, jstring s, const char *chars) {
        enter("ReleaseStringUTFChars", true);
        EXPECT_EQ(reinterpret_cast<std::string *>(s), &current->javaString);
        EXPECT_EQ(current->javaString, chars);
        ++current->charsReleased;
        free(const_cast<char *>(chars));
    }
    static jstring JNICALL newStringUtf(JNIEnv *, const char *utf) {
        enter("NewStringUTF", false);
        current->newStringInput = utf;
        if (current->failNewString) {
            current->pending = kOom;
            return nullptr;
        }
        return current->resultString();
    }
    static jboolean JNICALL exceptionCheck(JNIEnv *) {
        enter("ExceptionCheck", true);
        return current->pending.empty() ? JNI_FALSE : JNI_TRUE;
    }
    static jclass JNICALL findClass(JNIEnv *, const char *name) {
        enter("FindClass", false);
        if (current->failFindClass) {
            current->pending = kNoClass;
            return nullptr;
        }
        current->foundClass = name;
        return reinterpret_cast<jclass>(&current->foundClass);
    }
    static jint JNICALL throwNew(JNIEnv *, jclass cls, const char *message) {
        enter("ThrowNew", false);
        EXPECT_NE(message, nullptr);
        if (!current->pending.empty()) ++current->throwsWhilePending;
        current->pending = *reinterpret_cast<std::string *>(cls);
        return 0;
    }
    static void JNICALL deleteLocalRef(JNIEnv *, jobject) { enter("DeleteLocalRef", true); }
};
ScriptedVm *ScriptedVm::current = nullptr;

// Which of the glue's paths a string takes: copied into the stack, or its
// chars with the signed text on the stack, or malloc'd.
enum Size { kShort, kMiddle, kLong };

struct FaultCase {
    const char *name;
    Size size;
    bool nullParams;
    bool failGetChars;
    int signerFailsOnCall;  // 0: never
    bool failNewString;
    bool failFindClass;
    bool returnsString;
    const char *pending;  // "" when no exception may be pending
    int signCalls;
};

std::ostream &operator<<(std::ostream &os, const FaultCase &c) { return os << c.name; }

class JavaMethodFaults : public ::testing::TestWithParam<FaultCase> {};

// Modified UTF-8 as the VM gives it: U+0000 as C0 80, then U+4EAC.
const std::string kParams = "b=x\xC0\x80y&a=\xE4\xBA\xAC";
// Past the units copied into the stack, short of the bytes signed there.
const std::string kMiddleParams = kParams + "&c=" + std::string(400, 'v');
// Past the bytes signed on the stack.
const std::string kLongParams = kParams + "&c=" + std::string(2000, 'v');

const std::string &paramsOf(Size size) {
    return size == kShort ? kParams : size == kMiddle ? kMiddleParams : kLongParams;
}

TEST_P(JavaMethodFaults, ReturnsNullOnlyWithOneExceptionPendingAndReleasesEverything) {
    const FaultCase c = GetParam();
    ScriptedVm vm;
    vm.failGetChars = c.failGetChars;
    vm.failNewString = c.failNewString;
    vm.failFindClass = c.failFindClass;
    FakeSigner::reset(c.signerFailsOnCall);

    const std::string &params = paramsOf(c.size);
    jstring result = ruxo::jni::signJavaString(&vm.env, c.nullParams ? nullptr : vm.string(params));

    if (c.returnsString) {
        EXPECT_EQ(result, vm.resultString());
        EXPECT_EQ(FakeSigner::lastInput, params);
        EXPECT_EQ(vm.newStringInput, params + "&SIGN=fake");
    } else {
        EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(vm.pending, c.pending);
    EXPECT_EQ(FakeSigner::calls, c.signCalls);
    EXPECT_EQ(vm.charsReleased, vm.charsHandedOut);
    EXPECT_LE(vm.charsHandedOut + vm.regionCopies, 1) << "the bytes were taken twice";
    EXPECT_EQ(vm.regionCopies == 1, c.size == kShort && !c.nullParams) << "the wrong way to the bytes";
    EXPECT_EQ(vm.throwsWhilePending, 0);
    EXPECT_EQ(vm.callsWithPendingNotAllowed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Glue, JavaMethodFaults,
    ::testing::Values(
        FaultCase{"signs", kShort, false, false, 0, false, false, true, "", 1},
        FaultCase{"signs middle", kMiddle, false, false, 0, false, false, true, "", 1},
        FaultCase{"signs long", kLong, false, false, 0, false, false, true, "", 1},
        FaultCase{"null params", kShort, true, false, 0, false, false, false, kNpe, 0},
        FaultCase{"null params, no exception class", kShort, true, false, 0, false, true, false, kNoClass, 0},
        FaultCase{"no chars middle", kMiddle, false, true, 0, false, false, false, kOom, 0},
        FaultCase{"no chars long", kLong, false, true, 0, false, false, false, kOom, 0},
        FaultCase{"signing fails", kShort, false, false, 1, false, false, false, kOom, 1},
        FaultCase{"signing fails middle", kMiddle, false, false, 1, false, false, false, kOom, 1},
        FaultCase{"signing fails long", kLong, false, false, 1, false, false, false, kOom, 1},
        FaultCase{"signing fails, no exception class", kShort, false, false, 1, false, true, false, kNoClass, 1},
        FaultCase{"no result string", kShort, false, false, 0, true, false, false, kOom, 1},
        FaultCase{"no result string middle", kMiddle, false, false, 0, true, false, false, kOom, 1},
        FaultCase{"no result string long", kLong, false, false, 0, true, false, false, kOom, 1}),
    [](const ::testing::TestParamInfo<FaultCase> &info) {
        std::string name;
        for (const char *p = info.param.name; *p; ++p) {
            if (isalnum(static_cast<unsigned char>(*p))) name += *p;
        }
        return name;
    });

// The JNI calls one signing makes, by the path its string takes: how the
// bytes are taken, what follows, and whether the VM's copy is given back
// before `afterRelease`.
std::vector<std::string> callsOf(Size size, const std::vector<std::string> &beforeRelease,
                                 const std::vector<std::string> &afterRelease) {
    std::vector<std::string> calls = {"GetStringLength",
                                      size == kShort ? "GetStringUTFRegion" : "GetStringUTFChars"};
    calls.insert(calls.end(), beforeRelease.begin(), beforeRelease.end());
    if (size != kShort) calls.push_back("ReleaseStringUTFChars");
    calls.insert(calls.end(), afterRelease.begin(), afterRelease.end());
    return calls;
}

TEST(JavaMethodFaults, GivesTheCharsBackBeforeThrowingWhenSigningFails) {
    for (Size size : {kShort, kMiddle, kLong}) {
        ScriptedVm vm;
        FakeSigner::reset(1);
        ruxo::jni::signJavaString(&vm.env, vm.string(paramsOf(size)));
        EXPECT_EQ(vm.calls, callsOf(size, {}, {"ExceptionCheck", "FindClass", "ThrowNew", "DeleteLocalRef"}))
            << paramsOf(size).size() << " bytes";
    }
}

TEST(JavaMethodFaults, LeavesTheVmsExceptionWhenNewStringUtfFails) {
    for (Size size : {kShort, kMiddle, kLong}) {
        ScriptedVm vm;
        vm.failNewString = true;
        FakeSigner::reset(0);
        ruxo::jni::signJavaString(&vm.env, vm.string(paramsOf(size)));
        EXPECT_EQ(vm.calls, callsOf(size, {"NewStringUTF"}, {})) << paramsOf(size).size() << " bytes";
    }
}

}  // namespace
