/*
 * The C interface of the Tulva pages, for hosts that cannot link C++
 * (a JNI layer, a Swift or Objective-C app, a test harness in any language).
 *
 * A host loads a page by name ("overlay", "console", "lottery"), hands it a
 * table of callbacks through which the page reaches the device, calls the
 * page's entry functions with JSON text, and feeds back everything that
 * arrives later: HTTP completions, timer fires, window events, picker
 * results and input on the page's views. The page describes what it draws
 * as a stream of scene changes in JSON, which the host applies to its own
 * views.
 *
 * Threads: every function here, and every callback the library makes, runs
 * on the host's one UI thread. The library starts no threads and never
 * blocks. A host must never call back into the library from inside one of
 * its callbacks (deliver a completion or timer fire on a later turn of its
 * loop instead).
 *
 * Strings: a string the library returns is owned by the library and stays
 * valid until the next call into the library for the same page (or, for
 * functions without a page, until the next such call on the thread), unless
 * its function says the caller frees it with tulva_free. A string a
 * callback returns is owned by the host; the library copies it before it
 * calls the host again, so the host may reuse one buffer.
 *
 * Errors: functions that can fail return a tulva_status; after a failure,
 * tulva_page_last_error gives a readable reason. No C++ exception ever
 * leaves the library.
 */
#ifndef TULVA_H
#define TULVA_H

#include <stddef.h>
#include <stdint.h>

#if defined(TULVA_BUILDING_LIBRARY)
#define TULVA_API __attribute__((visibility("default")))
#else
#define TULVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tulva_page tulva_page;

/* Request, timer and view node ids. 0 is never an id. */
typedef uint64_t tulva_id;

typedef enum tulva_status {
  TULVA_OK = 0,
  TULVA_ERROR_ARGUMENT = 1,  /* a null handle, invalid JSON, an unknown page name */
  TULVA_ERROR_NOT_FOUND = 2, /* no such entry function, request, timer or view */
  TULVA_ERROR_INTERNAL = 3,  /* the page failed; the page stays usable */
  TULVA_ERROR_REFUSED = 4    /* the view takes no input now: it, or an ancestor, is
                                hidden, fully transparent or disabled */
} tulva_status;

typedef enum tulva_os { TULVA_OS_IOS = 0, TULVA_OS_ANDROID = 1 } tulva_os;

typedef enum tulva_window_event {
  TULVA_WINDOW_SHOWN = 0,
  TULVA_WINDOW_HIDDEN = 1,
  TULVA_WINDOW_LAID_OUT = 2
} tulva_window_event;

typedef enum tulva_gesture { TULVA_GESTURE_TAP = 0, TULVA_GESTURE_LONG_PRESS = 1 } tulva_gesture;

typedef enum tulva_edit_phase {
  TULVA_EDIT_BEGIN = 0,
  TULVA_EDIT_CHANGE = 1,
  TULVA_EDIT_END = 2
} tulva_edit_phase;

/*
 * What a page needs from its device. Every member may be NULL: the comment
 * says what the page then assumes. The table is copied at tulva_page_create.
 */
typedef struct tulva_host {
  void* user; /* handed back to every callback */

  /* --- identity and environment --- */
  tulva_os (*os)(void* user); /* NULL: iOS */
  int (*environment_level)(
      void* user); /* 0 production, 1 pre-release, 2 test, else development; NULL: 0 */
  const char* (*platform_id)(void* user); /* NULL result: the host gives none */
  const char* (*room_id)(void* user);     /* NULL result: the host gives none */
  const char* (*logged_in_user)(
      void* user);                   /* JSON text such as {"uid":"42"}; NULL result: nobody */
  int (*is_full_screen)(void* user); /* NULL: not full screen */
  int (*is_portrait)(void* user);    /* NULL: portrait */
  int (*home_indicator)(void* user); /* 1 yes, 0 no, -1 the query is missing; NULL: -1 */
  void (*screen_size)(void* user, double* width,
                      double* height); /* as the device reports it; NULL: 375 x 667 */

  /* --- clock and timers --- */
  int64_t (*now_ms)(void* user); /* milliseconds since the epoch; NULL: the system clock */
  /* Start calling tulva_page_timer_fire(page, timer) after delay_ms, and
   * every delay_ms after that when repeating, until cancelled. */
  void (*start_timer)(void* user, tulva_id timer, int64_t delay_ms, int repeating);
  void (*cancel_timer)(void* user, tulva_id timer);

  /* --- HTTP ---
   * request_json: {"method":"GET"|"POST"|"UPLOAD","url":"...","form":{...},
   * "query":{...},"file":"/local/path"} with form and query in the order the
   * page wrote them (a non-text value goes as its JSON text). Answer with
   * tulva_page_http_complete(page, request, ...). request 0 means nobody
   * waits for the answer (the statistics beacon): do not complete it. */
  void (*send)(void* user, tulva_id request, const char* request_json);

  /* --- cache: text values under text keys --- */
  void (*cache_save)(void* user, const char* key, const char* value);
  const char* (*cache_read)(void* user, const char* key); /* NULL result: no such key */
  /* Optional: NULL means the host lacks the read by prefix. Result: a JSON
   * object from key to value. */
  const char* (*cache_read_prefix)(void* user, const char* prefix);
  /* Optional: NULL means the host lacks the batch delete. keys_json is a
   * JSON array of keys. */
  void (*cache_delete)(void* user, const char* keys_json);

  /* --- page actions --- */
  void (*close_page)(void* user);
  void (*turn)(void* user, const char* value, const char* payload_json);
  void (*turn_off)(void* user, const char* value, const char* payload_json);
  const char* (*base64)(void* user, const char* text); /* NULL: the library encodes */
  void (*hide_keyboard)(void* user);
  int (*turn_to_portrait)(void* user); /* 0: cannot turn; NULL: cannot */
  void (*focus_notice)(void* user, const char* field_tag);
  double (*measure_text_width)(void* user, const char* text,
                               double font_size); /* < 0 or NULL: cannot */
  void (*toast)(void* user, const char* text);
  /* Open the image picker; answer with tulva_page_picker_result. */
  void (*open_image_picker)(void* user);

  /* --- window --- */
  double (*window_height)(void* user); /* NULL: 0 */
} tulva_host;

/* The library's version, "MAJOR.MINOR.PATCH". */
TULVA_API const char* tulva_version(void);

/*
 * Loads a page ("overlay", "console" or "lottery") on the host; its
 * load-time code (screen metrics, endpoint table) runs now. settings_json
 * may be NULL, or a JSON object of address settings: "root" points every
 * address at one service root, other keys ("service.production",
 * "beacon.test", "asset.TULVA_ICON_VOTE_CROWN", ...) set one address each.
 * Returns NULL for an unknown name or invalid settings.
 */
TULVA_API tulva_page* tulva_page_create(const char* page_name, const tulva_host* host,
                                        const char* settings_json);

/* Deletes the page. Completions, timer fires and input that arrive for it
 * afterwards must not be delivered (the handle is gone). The page does not
 * run its onDestroy entry here; call it first when the page should close
 * as a person would see it. */
TULVA_API void tulva_page_destroy(tulva_page* page);

/* Calls an entry function ("show", "updateActive", "onDestroy",
 * "updateLayout", ...) with args_json, a JSON array (NULL: no arguments). A
 * JSON string element is handed on as text, as a page engine would. */
TULVA_API tulva_status tulva_page_call(tulva_page* page, const char* name, const char* args_json);

/* Completes request `request`. reply_text is the raw reply body (NULL: no
 * reply at all); error_json is NULL when the transfer worked, otherwise a
 * JSON object that may carry a numeric "status". */
TULVA_API tulva_status tulva_page_http_complete(tulva_page* page, tulva_id request,
                                                const char* reply_text, const char* error_json);

/* A timer that the page started is due. */
TULVA_API tulva_status tulva_page_timer_fire(tulva_page* page, tulva_id timer);

/* event is a tulva_window_event; any other value is an ARGUMENT error. */
TULVA_API tulva_status tulva_page_window(tulva_page* page, int event);

/* The host's push-message link (its MQTT subscription to the room) is back
 * after it was lost, not its first connection: messages sent meanwhile may
 * never arrive, so the overlay page looks at the room again. */
TULVA_API tulva_status tulva_page_push_link_restored(tulva_page* page);

/* The image picker closed: path of the chosen picture, or NULL when the
 * person cancelled. */
TULVA_API tulva_status tulva_page_picker_result(tulva_page* page, const char* path);

/* --- input, by view node id (the ids of the change stream) --- */
/* Every input function below answers NOT_FOUND for an unknown node or one
 * of the wrong kind (text for a non-field, a scroll for a non-list, a pull
 * for a list that does not pull to refresh) and REFUSED for a node that is
 * hidden, fully transparent or disabled, or under such an ancestor. Ending
 * an edit that is under way is always taken (the keyboard went away). */
/* Enum arguments are taken as int, as a C caller may pass any int: a value
 * that names no constant of its enum is an ARGUMENT error. */
/* A finger at the centre of the node: the gesture goes to the topmost
 * visible view there that takes it, as on a device (OK also when nothing
 * there takes it; REFUSED when the view under the finger is disabled). */
TULVA_API tulva_status tulva_page_gesture(tulva_page* page, tulva_id node, int gesture);
/* A finger at a point of the page, in layout units. */
TULVA_API tulva_status tulva_page_gesture_at(tulva_page* page, double x, double y, int gesture);
/* Keyboard input into a text field node; text is used by CHANGE only. */
TULVA_API tulva_status tulva_page_edit_text(tulva_page* page, tulva_id node, int phase,
                                            const char* text);
/* A list or horizontal scroller node scrolled to offset (layout units). */
TULVA_API tulva_status tulva_page_scroll(tulva_page* page, tulva_id node, double offset);
/* A list node pulled down to refresh. */
TULVA_API tulva_status tulva_page_pull_down(tulva_page* page, tulva_id node);

/* --- the scene --- */
/* Everything that changed since the last call, as a JSON array of
 * operations (create / update / remove / animate by node id). NULL only
 * when page is NULL. */
TULVA_API const char* tulva_page_take_changes(tulva_page* page);
/* The same, in a string the caller frees with tulva_free. */
TULVA_API char* tulva_page_take_changes_copy(tulva_page* page);
/* The whole tree as create operations, for a renderer that joins late. */
TULVA_API const char* tulva_page_snapshot(tulva_page* page);

/* Why the last failing call on this page failed ("" after a success). */
TULVA_API const char* tulva_page_last_error(const tulva_page* page);

/* Frees a string whose function says so. NULL is fine. */
TULVA_API void tulva_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* TULVA_H */
