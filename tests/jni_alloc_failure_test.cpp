// Allocation failure in the Java method: every allocation of
// Java_com_ruxo_sales_util_CoreApi_get fails in turn. Each time it must
// return the signed string, or NULL with OutOfMemoryError pending; give the
// string's bytes back exactly once; and leave nothing allocated. The JNIEnv
// is a function table filled in here that allocates nothing itself, so every
// allocation the counting allocator sees is the library's.
#include <jni.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "include/ruxo_core.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/reference_model.h"
#include "tests/support/test_key.h"

namespace {

// A minimal VM: one Java string, one result string, at most one pending
// exception. Functions the method must not call stay null.
struct FakeVm {
    JNINativeInterface_ table{};
    JNIEnv env{};

    std::string javaString;     // the string's bytes, ASCII: one per UTF-16 unit
    std::string result;         // what NewStringUTF was given
    int resultObject = 0;       // a jstring result points here
    int charsHandedOut = 0;
    int charsReleased = 0;
    int regionCopies = 0;
    bool releasedTheSameBytes = true;
    char pending[64] = {};      // class name of the pending exception
    char foundClass[64] = {};   // the class FindClass looked up last

    static FakeVm *current;

    FakeVm() {
        table.GetStringLength = [](JNIEnv *, jstring) -> jsize {
            return static_cast<jsize>(current->javaString.size());
        };
        // Writes the bytes and no zero after them, as a VM may.
        table.GetStringUTFRegion = [](JNIEnv *, jstring, jsize start, jsize length, char *buf) {
            ++current->regionCopies;
            memcpy(buf, current->javaString.data() + start, static_cast<size_t>(length));
        };
        table.GetStringUTFChars = [](JNIEnv *, jstring, jboolean *) -> const char * {
            ++current->charsHandedOut;
            return current->javaString.c_str();
        };
        table.ReleaseStringUTFChars = [](JNIEnv *, jstring, const char *chars) {
            ++current->charsReleased;
            if (chars != current->javaString.c_str()) current->releasedTheSameBytes = false;
        };
        table.NewStringUTF = [](JNIEnv *, const char *bytes) -> jstring {
            // Assigning to a string that already holds enough room
            // allocates nothing, so every allocation seen is the library's.
            current->result.assign(bytes);
            return reinterpret_cast<jstring>(&current->resultObject);
        };
        table.ExceptionCheck = [](JNIEnv *) -> jboolean { return current->pending[0] != 0; };
        table.FindClass = [](JNIEnv *, const char *name) -> jclass {
            snprintf(current->foundClass, sizeof current->foundClass, "%s", name);
            return reinterpret_cast<jclass>(current->foundClass);
        };
        table.ThrowNew = [](JNIEnv *, jclass cls, const char *) -> jint {
            snprintf(current->pending, sizeof current->pending, "%s",
                     reinterpret_cast<const char *>(cls));
            return 0;
        };
        table.DeleteLocalRef = [](JNIEnv *, jobject) {};
        env.functions = &table;
        current = this;
    }
    ~FakeVm() { current = nullptr; }

    jstring params() { return reinterpret_cast<jstring>(&javaString); }
};

FakeVm *FakeVm::current = nullptr;

// Strings shorter than 1 KiB are signed on the stack: the method allocates
// nothing. Longer ones take a malloc'd result, whose failure must give
// OutOfMemoryError; scratch that only speeds the call up may be done without.
struct JavaInput {
    std::string params;
    bool allocates;
};

std::string manyPairs(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += (i != 0 ? "&k" : "k") + std::to_string((i * 7919) % count) + "=v";
    return s;
}

TEST(JavaMethodUnderFailure, GivesTheStringOrOutOfMemoryErrorAndLeaksNothing) {
    ruxo_test::setAllocatorSecret(ruxo_test::signingKey().data(), 28, 8);
    const JavaInput inputs[] = {
        {"b=2&a=1", false},
        {"", false},
        {"IMSI=1&IMEI=2&", false},
        {"k=1&k=3&k=2&a", false},
        // The longest string copied into the stack, and the shortest taken
        // through GetStringUTFChars.
        {"a=" + std::string(339, 'x'), false},
        {"a=" + std::string(340, 'x'), false},
        {"v=" + std::string(3000, 'x') + "&a=1", true},
        {manyPairs(300), true},
    };
    for (const JavaInput &input : inputs) {
        const std::string &params = input.params;
        SCOPED_TRACE("'" + params.substr(0, 40) + "' (" + std::to_string(params.size()) + " bytes)");
        const std::string expected = ruxo_test::refSigned(params, ruxo_test::signingKey());

        size_t failAt = 1;
        size_t nullResults = 0;
        for (;; ++failAt) {
            FakeVm vm;
            vm.javaString = params;
            vm.result.reserve(params.size() + 64);
            ruxo_test::watchAllocations(failAt);
            jstring got = Java_com_ruxo_sales_util_CoreApi_get(&vm.env, nullptr, nullptr, vm.params());
            const ruxo_test::AllocationReport during = ruxo_test::stopWatching();

            // The bytes are taken once, one way or the other, and the VM's
            // own copy is given back.
            EXPECT_EQ(vm.charsHandedOut + vm.regionCopies, 1);
            EXPECT_EQ(vm.charsReleased, vm.charsHandedOut) << "allocation " << failAt << " failing";
            EXPECT_TRUE(vm.releasedTheSameBytes);
            EXPECT_EQ(during.liveBlocks, 0) << "allocation " << failAt << " failing";
            EXPECT_EQ(during.blocksWithSecret, 0u);
            if (got == nullptr) {
                ++nullResults;
                EXPECT_EQ(during.failed, 1u) << "NULL although no allocation failed";
                EXPECT_STREQ(vm.pending, "java/lang/OutOfMemoryError")
                    << "allocation " << failAt << " failing";
            } else {
                EXPECT_EQ(vm.result, expected) << "allocation " << failAt << " failing";
                EXPECT_STREQ(vm.pending, "") << "an exception pending with a result";
            }
            if (during.allocations < failAt) break;  // the last run: none failed
            ASSERT_LT(failAt, 1000u);
        }
        if (input.allocates) {
            // At least the signed text's own allocation cannot be done without.
            EXPECT_GE(failAt, 2u);
            EXPECT_GE(nullResults, 1u);
        } else {
            EXPECT_EQ(failAt, 1u) << "the method allocated for a short string";
            EXPECT_EQ(nullResults, 0u);
        }
    }
}

}  // namespace
