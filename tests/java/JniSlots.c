/* Compiled by check-java.sh against the JDK's jni.h: the positions in JniSlots.h (those
 * the library calls by) are the JDK's. Compiles only when every one matches. */
#include <jni.h>
#include <stddef.h>

#include "JniSlots.h"

#define SLOT(member) (offsetof(struct JNINativeInterface_, member) / sizeof(void*))
_Static_assert(SLOT(NewString) == JniNewString, "NewString");
_Static_assert(SLOT(GetStringLength) == JniGetStringLength, "GetStringLength");
_Static_assert(SLOT(GetStringChars) == JniGetStringChars, "GetStringChars");
_Static_assert(SLOT(ReleaseStringChars) == JniReleaseStringChars, "ReleaseStringChars");
_Static_assert(SLOT(GetArrayLength) == JniGetArrayLength, "GetArrayLength");
_Static_assert(SLOT(GetIntArrayElements) == JniGetIntArrayElements, "GetIntArrayElements");
_Static_assert(SLOT(ReleaseIntArrayElements) == JniReleaseIntArrayElements, "ReleaseIntArrayElements");
_Static_assert(sizeof(struct JNINativeInterface_) / sizeof(void*) <= JniTableSize, "table size");

int main(void) { return 0; }
