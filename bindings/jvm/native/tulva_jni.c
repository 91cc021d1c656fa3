/*
 * The JNI half of the JVM binding: tulva.NativePage's native methods over
 * the C interface, and a tulva_host whose callbacks call the page's Java
 * HostBridge.
 *
 * Every string crosses as the bytes of its UTF-8 text (a Java byte[]), never
 * through NewStringUTF or GetStringUTFChars: their "modified UTF-8" writes a
 * character outside the Basic Multilingual Plane (an emoji in a nickname) as
 * two 3-byte surrogates, which is not UTF-8 and which the pages would treat
 * as garbage.
 *
 * The Java side calls these functions on the page's own thread only, and
 * the library calls the host back on that same thread, so the JNIEnv of a
 * callback is the one of the native call it happens inside.
 */
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "tulva/tulva.h"

/* The HostBridge methods the callbacks call, looked up once per page. */
enum bridge_method {
  M_OS,
  M_ENVIRONMENT_LEVEL,
  M_PLATFORM_ID,
  M_ROOM_ID,
  M_LOGGED_IN_USER,
  M_IS_FULL_SCREEN,
  M_IS_PORTRAIT,
  M_HOME_INDICATOR,
  M_SCREEN_SIZE,
  M_NOW_MS,
  M_START_TIMER,
  M_CANCEL_TIMER,
  M_SEND,
  M_CACHE_SAVE,
  M_CACHE_READ,
  M_CACHE_READ_PREFIX,
  M_CACHE_DELETE,
  M_CLOSE_PAGE,
  M_TURN,
  M_TURN_OFF,
  M_BASE64,
  M_HIDE_KEYBOARD,
  M_TURN_TO_PORTRAIT,
  M_FOCUS_NOTICE,
  M_MEASURE_TEXT_WIDTH,
  M_TOAST,
  M_OPEN_IMAGE_PICKER,
  M_WINDOW_HEIGHT,
  M_COUNT
};

static const struct {
  const char* name;
  const char* signature;
} bridge_methods[M_COUNT] = {
    [M_OS] = {"os", "()I"},
    [M_ENVIRONMENT_LEVEL] = {"environmentLevel", "()I"},
    [M_PLATFORM_ID] = {"platformId", "()[B"},
    [M_ROOM_ID] = {"roomId", "()[B"},
    [M_LOGGED_IN_USER] = {"loggedInUser", "()[B"},
    [M_IS_FULL_SCREEN] = {"isFullScreen", "()Z"},
    [M_IS_PORTRAIT] = {"isPortrait", "()Z"},
    [M_HOME_INDICATOR] = {"homeIndicator", "()I"},
    [M_SCREEN_SIZE] = {"screenSize", "()[D"},
    [M_NOW_MS] = {"nowMs", "()J"},
    [M_START_TIMER] = {"startTimer", "(JJZ)V"},
    [M_CANCEL_TIMER] = {"cancelTimer", "(J)V"},
    [M_SEND] = {"send", "(J[B)V"},
    [M_CACHE_SAVE] = {"cacheSave", "([B[B)V"},
    [M_CACHE_READ] = {"cacheRead", "([B)[B"},
    [M_CACHE_READ_PREFIX] = {"cacheReadPrefix", "([B)[B"},
    [M_CACHE_DELETE] = {"cacheDelete", "([B)V"},
    [M_CLOSE_PAGE] = {"closePage", "()V"},
    [M_TURN] = {"turn", "([B[B)V"},
    [M_TURN_OFF] = {"turnOff", "([B[B)V"},
    [M_BASE64] = {"base64", "([B)[B"},
    [M_HIDE_KEYBOARD] = {"hideKeyboard", "()V"},
    [M_TURN_TO_PORTRAIT] = {"turnToPortrait", "()Z"},
    [M_FOCUS_NOTICE] = {"focusNotice", "([B)V"},
    [M_MEASURE_TEXT_WIDTH] = {"measureTextWidth", "([BD)D"},
    [M_TOAST] = {"toast", "([B)V"},
    [M_OPEN_IMAGE_PICKER] = {"openImagePicker", "()V"},
    [M_WINDOW_HEIGHT] = {"windowHeight", "()D"},
};

/* One page as the binding holds it: the library's handle, the Java bridge
 * the callbacks go to, and the text last handed to the library (which it
 * copies before it calls the host again). */
typedef struct jvm_page {
  tulva_page* page;
  JNIEnv* env; /* of the native call under way; callbacks happen inside one */
  jobject bridge;
  jmethodID methods[M_COUNT];
  char* returned;
} jvm_page;

/* --- UTF-8 bytes in and out --- */

/* A NUL-terminated copy of a Java byte[] (NULL for null), freed by the
 * caller. Returns 0 when memory ran out (a Java error is then pending). */
static int copy_bytes(JNIEnv* env, jbyteArray bytes, char** out) {
  *out = NULL;
  if (bytes == NULL) return 1;
  jsize length = (*env)->GetArrayLength(env, bytes);
  char* text = malloc((size_t)length + 1);
  if (text == NULL) {
    jclass oom = (*env)->FindClass(env, "java/lang/OutOfMemoryError");
    if (oom != NULL) (*env)->ThrowNew(env, oom, "tulva: no memory for a string");
    return 0;
  }
  (*env)->GetByteArrayRegion(env, bytes, 0, length, (jbyte*)text);
  text[length] = '\0';
  *out = text;
  return 1;
}

static jbyteArray to_bytes(JNIEnv* env, const char* text) {
  if (text == NULL) return NULL;
  jsize length = (jsize)strlen(text);
  jbyteArray bytes = (*env)->NewByteArray(env, length);
  if (bytes != NULL) (*env)->SetByteArrayRegion(env, bytes, 0, length, (const jbyte*)text);
  return bytes;
}

/* A Java exception thrown by the bridge never unwinds through the library:
 * the bridge catches what the host throws, and anything left (memory ran
 * out) is cleared here, the callback answering as if the member were
 * missing. */
static int failed(JNIEnv* env) {
  if (!(*env)->ExceptionCheck(env)) return 0;
  (*env)->ExceptionClear(env);
  return 1;
}

/* Keeps a text the host returned until the library's next callback. */
static const char* keep_returned(jvm_page* self, JNIEnv* env, jbyteArray bytes) {
  free(self->returned);
  self->returned = NULL;
  if (bytes == NULL) return NULL;
  if (!copy_bytes(env, bytes, &self->returned)) failed(env);
  (*env)->DeleteLocalRef(env, bytes);
  return self->returned;
}

/* --- callbacks: each calls one HostBridge method --- */

#define SELF ((jvm_page*)user)
#define ENV (SELF->env)
#define METHOD(m) (SELF->methods[m])

static int call_int(void* user, enum bridge_method m) {
  jint value = (*ENV)->CallIntMethod(ENV, SELF->bridge, METHOD(m));
  return failed(ENV) ? 0 : (int)value;
}

static int call_boolean(void* user, enum bridge_method m) {
  jboolean value = (*ENV)->CallBooleanMethod(ENV, SELF->bridge, METHOD(m));
  return failed(ENV) ? 0 : value == JNI_TRUE;
}

static const char* call_text(void* user, enum bridge_method m) {
  jbyteArray out = (*ENV)->CallObjectMethod(ENV, SELF->bridge, METHOD(m));
  if (failed(ENV)) return NULL;
  return keep_returned(SELF, ENV, out);
}

static const char* call_text_of(void* user, enum bridge_method m, const char* argument) {
  jbyteArray in = to_bytes(ENV, argument);
  jbyteArray out = (*ENV)->CallObjectMethod(ENV, SELF->bridge, METHOD(m), in);
  if (in != NULL) (*ENV)->DeleteLocalRef(ENV, in);
  if (failed(ENV)) return NULL;
  return keep_returned(SELF, ENV, out);
}

static void call_with_texts(void* user, enum bridge_method m, const char* first,
                            const char* second) {
  jbyteArray a = to_bytes(ENV, first);
  jbyteArray b = to_bytes(ENV, second);
  (*ENV)->CallVoidMethod(ENV, SELF->bridge, METHOD(m), a, b);
  failed(ENV);
  if (a != NULL) (*ENV)->DeleteLocalRef(ENV, a);
  if (b != NULL) (*ENV)->DeleteLocalRef(ENV, b);
}

static void call_with_text(void* user, enum bridge_method m, const char* text) {
  jbyteArray bytes = to_bytes(ENV, text);
  (*ENV)->CallVoidMethod(ENV, SELF->bridge, METHOD(m), bytes);
  failed(ENV);
  if (bytes != NULL) (*ENV)->DeleteLocalRef(ENV, bytes);
}

static void call_void(void* user, enum bridge_method m) {
  (*ENV)->CallVoidMethod(ENV, SELF->bridge, METHOD(m));
  failed(ENV);
}

static tulva_os host_os(void* user) {
  return call_int(user, M_OS) == TULVA_OS_ANDROID ? TULVA_OS_ANDROID : TULVA_OS_IOS;
}
static int host_environment_level(void* user) {
  return call_int(user, M_ENVIRONMENT_LEVEL);
}
static const char* host_platform_id(void* user) {
  return call_text(user, M_PLATFORM_ID);
}
static const char* host_room_id(void* user) {
  return call_text(user, M_ROOM_ID);
}
static const char* host_logged_in_user(void* user) {
  return call_text(user, M_LOGGED_IN_USER);
}
static int host_is_full_screen(void* user) {
  return call_boolean(user, M_IS_FULL_SCREEN);
}
static int host_is_portrait(void* user) {
  return call_boolean(user, M_IS_PORTRAIT);
}
static int host_home_indicator(void* user) {
  return call_int(user, M_HOME_INDICATOR);
}

static void host_screen_size(void* user, double* width, double* height) {
  jdoubleArray size = (*ENV)->CallObjectMethod(ENV, SELF->bridge, METHOD(M_SCREEN_SIZE));
  if (failed(ENV) || size == NULL || (*ENV)->GetArrayLength(ENV, size) != 2) return;
  jdouble values[2];
  (*ENV)->GetDoubleArrayRegion(ENV, size, 0, 2, values);
  (*ENV)->DeleteLocalRef(ENV, size);
  *width = values[0];
  *height = values[1];
}

static int64_t host_now_ms(void* user) {
  jlong now = (*ENV)->CallLongMethod(ENV, SELF->bridge, METHOD(M_NOW_MS));
  return failed(ENV) ? 0 : (int64_t)now;
}

static void host_start_timer(void* user, tulva_id timer, int64_t delay_ms, int repeating) {
  (*ENV)->CallVoidMethod(ENV, SELF->bridge, METHOD(M_START_TIMER), (jlong)timer, (jlong)delay_ms,
                         repeating ? JNI_TRUE : JNI_FALSE);
  failed(ENV);
}

static void host_cancel_timer(void* user, tulva_id timer) {
  (*ENV)->CallVoidMethod(ENV, SELF->bridge, METHOD(M_CANCEL_TIMER), (jlong)timer);
  failed(ENV);
}

static void host_send(void* user, tulva_id request, const char* request_json) {
  jbyteArray json = to_bytes(ENV, request_json);
  (*ENV)->CallVoidMethod(ENV, SELF->bridge, METHOD(M_SEND), (jlong)request, json);
  failed(ENV);
  if (json != NULL) (*ENV)->DeleteLocalRef(ENV, json);
}

static void host_cache_save(void* user, const char* key, const char* value) {
  call_with_texts(user, M_CACHE_SAVE, key, value);
}
static const char* host_cache_read(void* user, const char* key) {
  return call_text_of(user, M_CACHE_READ, key);
}
static const char* host_cache_read_prefix(void* user, const char* prefix) {
  return call_text_of(user, M_CACHE_READ_PREFIX, prefix);
}
static void host_cache_delete(void* user, const char* keys_json) {
  call_with_text(user, M_CACHE_DELETE, keys_json);
}
static void host_close_page(void* user) {
  call_void(user, M_CLOSE_PAGE);
}
static void host_turn(void* user, const char* value, const char* payload_json) {
  call_with_texts(user, M_TURN, value, payload_json);
}
static void host_turn_off(void* user, const char* value, const char* payload_json) {
  call_with_texts(user, M_TURN_OFF, value, payload_json);
}
static const char* host_base64(void* user, const char* text) {
  return call_text_of(user, M_BASE64, text);
}
static void host_hide_keyboard(void* user) {
  call_void(user, M_HIDE_KEYBOARD);
}
static int host_turn_to_portrait(void* user) {
  return call_boolean(user, M_TURN_TO_PORTRAIT);
}
static void host_focus_notice(void* user, const char* field_tag) {
  call_with_text(user, M_FOCUS_NOTICE, field_tag);
}
static double host_measure_text_width(void* user, const char* text, double font_size) {
  jbyteArray bytes = to_bytes(ENV, text);
  jdouble width =
      (*ENV)->CallDoubleMethod(ENV, SELF->bridge, METHOD(M_MEASURE_TEXT_WIDTH), bytes, font_size);
  if (bytes != NULL) (*ENV)->DeleteLocalRef(ENV, bytes);
  return failed(ENV) ? -1 : width;
}
static void host_toast(void* user, const char* text) {
  call_with_text(user, M_TOAST, text);
}
static void host_open_image_picker(void* user) {
  call_void(user, M_OPEN_IMAGE_PICKER);
}
static double host_window_height(void* user) {
  jdouble height = (*ENV)->CallDoubleMethod(ENV, SELF->bridge, METHOD(M_WINDOW_HEIGHT));
  return failed(ENV) ? 0 : height;
}

#undef SELF
#undef ENV
#undef METHOD

/* provided[m] says whether the Java host has bridge method m (it overrides
 * the Host method); a member it lacks stays NULL, as the C interface reads
 * a missing capability. The timers the binding always provides. */
static void fill_host(tulva_host* host, jvm_page* self, const jboolean* provided) {
  memset(host, 0, sizeof *host);
  host->struct_size = sizeof *host;
  host->user = self;
#define OPTIONAL(index, member, function) \
  if (provided[index]) host->member = function
  OPTIONAL(M_OS, os, host_os);
  OPTIONAL(M_ENVIRONMENT_LEVEL, environment_level, host_environment_level);
  OPTIONAL(M_PLATFORM_ID, platform_id, host_platform_id);
  OPTIONAL(M_ROOM_ID, room_id, host_room_id);
  OPTIONAL(M_LOGGED_IN_USER, logged_in_user, host_logged_in_user);
  OPTIONAL(M_IS_FULL_SCREEN, is_full_screen, host_is_full_screen);
  OPTIONAL(M_IS_PORTRAIT, is_portrait, host_is_portrait);
  OPTIONAL(M_HOME_INDICATOR, home_indicator, host_home_indicator);
  OPTIONAL(M_SCREEN_SIZE, screen_size, host_screen_size);
  OPTIONAL(M_NOW_MS, now_ms, host_now_ms);
  OPTIONAL(M_SEND, send, host_send);
  OPTIONAL(M_CACHE_SAVE, cache_save, host_cache_save);
  OPTIONAL(M_CACHE_READ, cache_read, host_cache_read);
  OPTIONAL(M_CACHE_READ_PREFIX, cache_read_prefix, host_cache_read_prefix);
  OPTIONAL(M_CACHE_DELETE, cache_delete, host_cache_delete);
  OPTIONAL(M_CLOSE_PAGE, close_page, host_close_page);
  OPTIONAL(M_TURN, turn, host_turn);
  OPTIONAL(M_TURN_OFF, turn_off, host_turn_off);
  OPTIONAL(M_BASE64, base64, host_base64);
  OPTIONAL(M_HIDE_KEYBOARD, hide_keyboard, host_hide_keyboard);
  OPTIONAL(M_TURN_TO_PORTRAIT, turn_to_portrait, host_turn_to_portrait);
  OPTIONAL(M_FOCUS_NOTICE, focus_notice, host_focus_notice);
  OPTIONAL(M_MEASURE_TEXT_WIDTH, measure_text_width, host_measure_text_width);
  OPTIONAL(M_TOAST, toast, host_toast);
  OPTIONAL(M_OPEN_IMAGE_PICKER, open_image_picker, host_open_image_picker);
  OPTIONAL(M_WINDOW_HEIGHT, window_height, host_window_height);
#undef OPTIONAL
  /* The binding runs the page's timers on the page's own thread. */
  host->start_timer = host_start_timer;
  host->cancel_timer = host_cancel_timer;
}

/* --- tulva.NativePage --- */

#define NATIVE(name) Java_tulva_NativePage_##name

static jvm_page* from_handle(jlong handle) {
  return (jvm_page*)(intptr_t)handle;
}

/* Every native call that can call the host back names its env first. A
 * handle of 0 (a page already deleted) gives the library a NULL page, which
 * it refuses, rather than a crash here. */
static tulva_page* enter(JNIEnv* env, jlong handle) {
  jvm_page* self = from_handle(handle);
  if (self == NULL) return NULL;
  self->env = env;
  return self->page;
}

JNIEXPORT jbyteArray JNICALL NATIVE(version)(JNIEnv* env, jclass cls) {
  (void)cls;
  return to_bytes(env, tulva_version());
}

JNIEXPORT jbyteArray JNICALL NATIVE(lastError)(JNIEnv* env, jclass cls) {
  (void)cls;
  return to_bytes(env, tulva_last_error());
}

JNIEXPORT jbyteArray JNICALL NATIVE(statusName)(JNIEnv* env, jclass cls, jint status) {
  (void)cls;
  return to_bytes(env, tulva_status_name(status));
}

/* Returns the handle, or 0 with status[0] saying why (tulva_last_error has
 * the details). */
JNIEXPORT jlong JNICALL NATIVE(create)(JNIEnv* env, jclass cls, jbyteArray name, jobject bridge,
                                       jbyteArray settings, jbooleanArray provided,
                                       jintArray status) {
  (void)cls;
  jint result = TULVA_ERROR_INTERNAL;
  jvm_page* self = calloc(1, sizeof *self);
  char* page_name = NULL;
  char* settings_json = NULL;
  jclass bridge_class = (*env)->GetObjectClass(env, bridge);
  if (self == NULL || !copy_bytes(env, name, &page_name) ||
      !copy_bytes(env, settings, &settings_json)) {
    goto done;
  }
  for (int m = 0; m < M_COUNT; ++m) {
    self->methods[m] =
        (*env)->GetMethodID(env, bridge_class, bridge_methods[m].name, bridge_methods[m].signature);
    if (self->methods[m] == NULL) goto done; /* NoSuchMethodError is pending */
  }
  jboolean members[M_COUNT];
  if ((*env)->GetArrayLength(env, provided) != M_COUNT) goto done;
  (*env)->GetBooleanArrayRegion(env, provided, 0, M_COUNT, members);
  self->bridge = (*env)->NewGlobalRef(env, bridge);
  self->env = env;
  tulva_host host;
  fill_host(&host, self, members);
  result = tulva_page_create(page_name, &host, settings_json, &self->page);
done:
  free(page_name);
  free(settings_json);
  /* With a Java error pending (memory, a bridge method missing) the caller
   * sees that error instead of a status. */
  if (!(*env)->ExceptionCheck(env)) (*env)->SetIntArrayRegion(env, status, 0, 1, &result);
  if (result != TULVA_OK) {
    if (self != NULL && self->bridge != NULL) (*env)->DeleteGlobalRef(env, self->bridge);
    free(self);
    return 0;
  }
  return (jlong)(intptr_t)self;
}

JNIEXPORT jint JNICALL NATIVE(destroy)(JNIEnv* env, jclass cls, jlong handle) {
  (void)cls;
  jvm_page* self = from_handle(handle);
  if (self == NULL) return TULVA_ERROR_ARGUMENT;
  self->env = env;
  tulva_status status = tulva_page_destroy(self->page);
  (*env)->DeleteGlobalRef(env, self->bridge);
  free(self->returned);
  free(self);
  return status;
}

JNIEXPORT jint JNICALL NATIVE(call)(JNIEnv* env, jclass cls, jlong handle, jbyteArray name,
                                    jbyteArray args) {
  (void)cls;
  char* entry = NULL;
  char* args_json = NULL;
  jint status = TULVA_ERROR_INTERNAL;
  if (copy_bytes(env, name, &entry) && copy_bytes(env, args, &args_json)) {
    status = tulva_page_call(enter(env, handle), entry, args_json);
  }
  free(entry);
  free(args_json);
  return status;
}

JNIEXPORT jint JNICALL NATIVE(httpComplete)(JNIEnv* env, jclass cls, jlong handle, jlong request,
                                            jbyteArray reply, jbyteArray error) {
  (void)cls;
  char* reply_text = NULL;
  char* error_json = NULL;
  jint status = TULVA_ERROR_INTERNAL;
  if (copy_bytes(env, reply, &reply_text) && copy_bytes(env, error, &error_json)) {
    status =
        tulva_page_http_complete(enter(env, handle), (tulva_id)request, reply_text, error_json);
  }
  free(reply_text);
  free(error_json);
  return status;
}

JNIEXPORT jint JNICALL NATIVE(timerFire)(JNIEnv* env, jclass cls, jlong handle, jlong timer) {
  (void)cls;
  return tulva_page_timer_fire(enter(env, handle), (tulva_id)timer);
}

JNIEXPORT jint JNICALL NATIVE(window)(JNIEnv* env, jclass cls, jlong handle, jint event) {
  (void)cls;
  return tulva_page_window(enter(env, handle), event);
}

JNIEXPORT jint JNICALL NATIVE(pushLinkRestored)(JNIEnv* env, jclass cls, jlong handle) {
  (void)cls;
  return tulva_page_push_link_restored(enter(env, handle));
}

JNIEXPORT jint JNICALL NATIVE(pickerResult)(JNIEnv* env, jclass cls, jlong handle,
                                            jbyteArray path) {
  (void)cls;
  char* chosen = NULL;
  jint status = TULVA_ERROR_INTERNAL;
  if (copy_bytes(env, path, &chosen)) status = tulva_page_picker_result(enter(env, handle), chosen);
  free(chosen);
  return status;
}

JNIEXPORT jint JNICALL NATIVE(gesture)(JNIEnv* env, jclass cls, jlong handle, jlong node,
                                       jint gesture) {
  (void)cls;
  return tulva_page_gesture(enter(env, handle), (tulva_id)node, gesture);
}

JNIEXPORT jint JNICALL NATIVE(gestureAt)(JNIEnv* env, jclass cls, jlong handle, jdouble x,
                                         jdouble y, jint gesture) {
  (void)cls;
  return tulva_page_gesture_at(enter(env, handle), x, y, gesture);
}

JNIEXPORT jint JNICALL NATIVE(editText)(JNIEnv* env, jclass cls, jlong handle, jlong node,
                                        jint phase, jbyteArray text) {
  (void)cls;
  char* typed = NULL;
  jint status = TULVA_ERROR_INTERNAL;
  if (copy_bytes(env, text, &typed)) {
    status = tulva_page_edit_text(enter(env, handle), (tulva_id)node, phase, typed);
  }
  free(typed);
  return status;
}

JNIEXPORT jint JNICALL NATIVE(scroll)(JNIEnv* env, jclass cls, jlong handle, jlong node,
                                      jdouble offset) {
  (void)cls;
  return tulva_page_scroll(enter(env, handle), (tulva_id)node, offset);
}

JNIEXPORT jint JNICALL NATIVE(pullDown)(JNIEnv* env, jclass cls, jlong handle, jlong node) {
  (void)cls;
  return tulva_page_pull_down(enter(env, handle), (tulva_id)node);
}

/* null when the library refused (lastError says why). */
JNIEXPORT jbyteArray JNICALL NATIVE(takeChanges)(JNIEnv* env, jclass cls, jlong handle) {
  (void)cls;
  return to_bytes(env, tulva_page_take_changes(enter(env, handle)));
}

JNIEXPORT jbyteArray JNICALL NATIVE(snapshot)(JNIEnv* env, jclass cls, jlong handle) {
  (void)cls;
  return to_bytes(env, tulva_page_snapshot(enter(env, handle)));
}
