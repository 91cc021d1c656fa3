/*
 * The C interface of the Tulva pages, for hosts that cannot link C++
 * (a JNI layer, a Swift or Objective-C app, a test harness in any language).
 * docs/embedding.md is the host developer's guide; docs/change-stream.md
 * describes the scene changes a page hands out.
 *
 * A host loads a page by name, hands it a table of callbacks through which
 * the page reaches the device, calls the page's entry functions with JSON
 * text, and feeds back everything that arrives later: HTTP completions,
 * timer fires, window events, picker results and input on the page's views.
 * The page describes what it draws as a stream of scene changes in JSON,
 * which the host applies to its own views.
 *
 * Threads: a page belongs to the thread that created it. Every call for it
 * comes from that thread, and every callback the library makes runs on it;
 * a call from another thread is refused with TULVA_ERROR_WRONG_THREAD. The
 * library starts no threads and never blocks. While the library is inside
 * one of the host's callbacks, a call back into it is refused with
 * TULVA_ERROR_REENTRANT (deliver a completion or timer fire on a later turn
 * of the loop instead). Only these may be called from anywhere, at any
 * time: tulva_version, tulva_version_number, tulva_status_name,
 * tulva_page_entries, tulva_last_error and tulva_free.
 *
 * Strings: every string crossing the interface is UTF-8. A string the
 * library returns is owned by the library and stays valid until the next
 * call into the library on the same thread, unless its function says the
 * caller frees it with tulva_free or that it lives for the whole process.
 * A string a callback returns is owned by the host; the library copies it
 * before it calls the host again, so the host may reuse one buffer.
 *
 * Errors: functions that can fail return a tulva_status; tulva_last_error
 * then gives a readable reason. No C++ exception ever leaves the library.
 *
 * Versions: a host built against this header runs on any library of the
 * same major version whose minor version is at least as high. Tables the
 * host fills begin with their size, so a library reads only the members the
 * host knows about.
 */
#ifndef TULVA_TULVA_H
#define TULVA_TULVA_H

#include <stddef.h>
#include <stdint.h>

#define TULVA_VERSION_MAJOR 1
#define TULVA_VERSION_MINOR 0
#define TULVA_VERSION_PATCH 0
/* MAJOR * 1000000 + MINOR * 1000 + PATCH, compared with tulva_version_number(). */
#define TULVA_VERSION_NUMBER \
  (TULVA_VERSION_MAJOR * 1000000 + TULVA_VERSION_MINOR * 1000 + TULVA_VERSION_PATCH)

#if defined(TULVA_BUILDING_LIBRARY)
#define TULVA_API __attribute__((visibility("default")))
#else
#define TULVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A page handle: an opaque value, not the address of anything the host may
 * read. A handle stays recognisable after its page was destroyed, so a late
 * call with it is refused rather than undefined. */
typedef struct tulva_page tulva_page;

/* Request, timer and view node ids. 0 is never an id. */
typedef uint64_t tulva_id;

typedef enum tulva_status {
  TULVA_OK = 0,
  TULVA_ERROR_ARGUMENT = 1,     /* a null handle or argument, invalid JSON, a value
                                   that names no constant of its enum */
  TULVA_ERROR_NOT_FOUND = 2,    /* no such entry function, request, timer or view */
  TULVA_ERROR_INTERNAL = 3,     /* the page failed; the page stays usable */
  TULVA_ERROR_REFUSED = 4,      /* the view takes no input now: it, or an ancestor, is
                                   hidden, fully transparent or disabled */
  TULVA_ERROR_WRONG_THREAD = 5, /* the page belongs to another thread */
  TULVA_ERROR_REENTRANT = 6,    /* called from inside one of the library's callbacks */
  TULVA_ERROR_DESTROYED = 7,    /* the handle's page was destroyed */
  TULVA_ERROR_UNKNOWN_PAGE = 8, /* tulva_page_create: no page of that name */
  TULVA_ERROR_SETTINGS = 9      /* tulva_page_create: the settings are not a JSON object,
                                   name an unknown key, or give an address that is not
                                   http:// or https:// */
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
 * What a page needs from its device. Set struct_size to sizeof(tulva_host)
 * and leave every member you do not provide NULL (`tulva_host host =
 * {sizeof(tulva_host)};` does both); each comment says what the page then
 * assumes. The library reads only the first struct_size bytes, so a host
 * built against an older, shorter table works with a newer library, and
 * copies the table at tulva_page_create. New members are only ever added
 * at the end.
 */
typedef struct tulva_host {
  size_t struct_size; /* sizeof(tulva_host) as the host was built */
  void* user;         /* handed back to every callback */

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
                      double* height); /* in device points; NULL: 375 x 667 */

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
   * waits for the answer (the statistics beacon): do not complete it.
   * NULL: the device has no network, and no request is ever answered. */
  void (*send)(void* user, tulva_id request, const char* request_json);

  /* --- cache: text values under text keys ---
   * When cache_save or cache_read is NULL the page keeps a cache of its own
   * in memory instead, for its lifetime (with the read by prefix and the
   * batch delete), and the host's cache callbacks are not used. Pages then
   * share nothing through the cache. */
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
  /* value is "turn://" or "turnOff://" followed by the base64 of a page's
   * file name ("tulva_active_main" is the overlay), which tulva_page_create
   * takes as it is; payload_json is what that page's show takes. */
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

/* The library's version, "MAJOR.MINOR.PATCH"; lives for the whole process. */
TULVA_API const char* tulva_version(void);
/* The library's TULVA_VERSION_NUMBER, to compare with the header's. */
TULVA_API int tulva_version_number(void);

/* The constant's name ("TULVA_ERROR_WRONG_THREAD"), or "unknown status";
 * lives for the whole process. */
TULVA_API const char* tulva_status_name(int status);

/* Why the last failing call on this thread failed ("" after a success). */
TULVA_API const char* tulva_last_error(void);

/*
 * The entry functions of a page, as a JSON array of names, for a page name
 * tulva_page_create takes; NULL for any other name. Lives for the whole
 * process.
 */
TULVA_API const char* tulva_page_entries(const char* page_name);

/*
 * Loads a page on the host; its load-time code (screen metrics, endpoint
 * table) runs now, on this thread, which the page then belongs to. Pages:
 *   "overlay" or "tulva_active_main"   the room overlay
 *   "console" or "tulva_main"          the streamer's console
 *   "lottery" or "tulva_active_draw"   the standalone lottery page
 * settings_json may be NULL, or a JSON object of address settings: "root"
 * points every address at one service root, other keys
 * ("service.production", "beacon.test", "asset.TULVA_ICON_VOTE_CROWN", ...)
 * set one address each (docs/embedding.md lists them). Every value is
 * text, and an http:// or https:// address but for a single picture
 * ("asset.NAME"), which may name anything the host's renderer loads.
 * On success *page is the new page; on failure *page is NULL, the result
 * says why (ARGUMENT: no name, host or page pointer, or a struct_size that
 * does not cover the user member; UNKNOWN_PAGE; SETTINGS) and
 * tulva_last_error gives the details.
 */
TULVA_API tulva_status tulva_page_create(const char* page_name, const tulva_host* host,
                                         const char* settings_json, tulva_page** page);

/* Deletes the page (NULL: nothing to do). Completions, timer fires and
 * input that arrive for it afterwards are refused with
 * TULVA_ERROR_DESTROYED. The page does not run its onDestroy entry here;
 * call it first when the page should close as a person would see it. */
TULVA_API tulva_status tulva_page_destroy(tulva_page* page);

/* Calls an entry function (see tulva_page_entries) with args_json, a JSON
 * array (NULL: no arguments). A JSON string element is handed on as text,
 * as a page engine would. What the entries take:
 *   show          overlay: [] a watcher's, [tag] the streamer's (the
 *                 payload of turn://); console and lottery: []
 *   updateActive  [message]: a push message of the room, as text
 *   updateLayout  [fullScreen, portrait, width, height]: two booleans and
 *                 the page's size in device points
 *   onDestroy     []: the page closes as a person sees it; again: nothing */
TULVA_API tulva_status tulva_page_call(tulva_page* page, const char* name, const char* args_json);

/* Completes request `request`. reply_text is the raw reply body (NULL: no
 * reply at all); error_json is NULL when the transfer worked, otherwise a
 * JSON object that may carry a numeric "status". */
TULVA_API tulva_status tulva_page_http_complete(tulva_page* page, tulva_id request,
                                                const char* reply_text, const char* error_json);

/* A timer that the page started is due. */
TULVA_API tulva_status tulva_page_timer_fire(tulva_page* page, tulva_id timer);

/* event is a tulva_window_event. */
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
/* A finger at a point of the page, in layout units (a coordinate that is
 * not a finite number is an ARGUMENT error, as is such an offset below). */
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
 * operations (docs/change-stream.md). NULL when the call is refused
 * (tulva_last_error says why). */
TULVA_API const char* tulva_page_take_changes(tulva_page* page);
/* The same, in a string the caller frees with tulva_free. */
TULVA_API char* tulva_page_take_changes_copy(tulva_page* page);
/* The whole tree as create operations, for a renderer that joins late;
 * NULL when the call is refused. */
TULVA_API const char* tulva_page_snapshot(tulva_page* page);

/* Frees a string whose function says so. NULL is fine. */
TULVA_API void tulva_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* TULVA_TULVA_H */
