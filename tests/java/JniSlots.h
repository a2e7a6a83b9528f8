/* The positions of the JNI functions that the library calls, in the function table of a
 * JNIEnv. The C++ tests build their fake JNIEnv from these; JniSlots.c checks them
 * against the JDK's jni.h. */
#ifndef ORVANO_JNI_SLOTS_H
#define ORVANO_JNI_SLOTS_H
enum {
  JniNewString = 163,
  JniGetStringLength = 164,
  JniGetStringChars = 165,
  JniReleaseStringChars = 166,
  JniGetArrayLength = 171,
  JniGetIntArrayElements = 187,
  JniReleaseIntArrayElements = 195,
  JniTableSize = 240 /* more than the table of JDK 17 has */
};
#endif
