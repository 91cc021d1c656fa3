/*
 * The host table of a page whose device is a JavaScript object. Every
 * callback goes to the object the binding registered under the page's host
 * number (the table's user value); the C compiler lays the table out, so
 * the JavaScript side never depends on its layout.
 *
 * Texts the JavaScript side returns are allocated by it in the module's
 * memory and freed by it on the next text it returns for the same host:
 * the library copies a returned text before it calls the host again.
 */
#include <emscripten.h>
#include <malloc.h>
#include <stdint.h>

#include "tulva/tulva.h"

/* Undoes the cast in tulva_web_page_create: host 3 travels through the table as the pointer value
   3 and comes out as 3 again. The pointer is only a carrier for the number and must not be
   dereferenced. The macro works only where a parameter named user is in scope. */
#define HOST ((int)(intptr_t)user)

/* clang-format off */
EM_JS(int, web_os, (int host), { return Module.tulvaHostCall(host, "os"); });
/* An int result goes through JavaScript's number conversion: true arrives as 1, while false, null
   and undefined arrive as 0, so a host method that returns nothing reads as 0. */
EM_JS(int, web_environment_level, (int host), { return Module.tulvaHostCall(host, "environmentLevel"); });
/* The result is an address in the module's memory, not a JavaScript string; null converts to 0,
   which C sees as NULL. */
EM_JS(const char*, web_platform_id, (int host), { return Module.tulvaHostText(host, "platformId"); });
EM_JS(const char*, web_room_id, (int host), { return Module.tulvaHostText(host, "roomId"); });
EM_JS(const char*, web_logged_in_user, (int host), { return Module.tulvaHostText(host, "loggedInUser"); });
EM_JS(int, web_is_full_screen, (int host), { return Module.tulvaHostCall(host, "isFullScreen"); });
EM_JS(int, web_is_portrait, (int host), { return Module.tulvaHostCall(host, "isPortrait"); });
EM_JS(int, web_home_indicator, (int host), { return Module.tulvaHostCall(host, "homeIndicator"); });
/* Both parameters reach JavaScript as byte addresses, and the sizes are written back through them
   as 8-byte doubles. Address 16, for instance, is index 2 of a Float64Array over the memory. */
EM_JS(void, web_screen_size, (int host, double* width, double* height), {
  Module.tulvaHostScreenSize(host, width, height);
});
/* A 64-bit integer crosses the boundary as a BigInt. BigInt() throws on a fraction, so nowMs must
   give whole milliseconds: 1500 passes, 1500.5 does not. */
EM_JS(int64_t, web_now_ms, (int host), { return BigInt(Module.tulvaHostCall(host, "nowMs")); });
/* The timer id stays a BigInt to keep all 64 bits. The delay becomes a Number, since BigInt and
   Number can't be mixed in arithmetic, and repeating becomes a real boolean. */
EM_JS(void, web_start_timer, (int host, uint64_t timer, int64_t delay, int repeating), {
  Module.tulvaHostCall(host, "startTimer", timer, Number(delay), repeating !== 0);
});
/* The id comes as a BigInt, as in startTimer, so a Map keyed by it finds the entry; the Number 5
   would not match 5n. */
EM_JS(void, web_cancel_timer, (int host, uint64_t timer), { Module.tulvaHostCall(host, "cancelTimer", timer); });
/* UTF8ToString copies the bytes into a JavaScript string, so the host can keep the request after
   the C buffer is gone. */
EM_JS(void, web_send, (int host, uint64_t request, const char* json), {
  Module.tulvaHostCall(host, "send", request, UTF8ToString(json));
});
EM_JS(void, web_cache_save, (int host, const char* key, const char* value), {
  Module.tulvaHostCall(host, "cacheSave", UTF8ToString(key), UTF8ToString(value));
});
EM_JS(const char*, web_cache_read, (int host, const char* key), {
  return Module.tulvaHostText(host, "cacheRead", UTF8ToString(key));
});
EM_JS(const char*, web_cache_read_prefix, (int host, const char* prefix), {
  return Module.tulvaHostText(host, "cacheReadPrefix", UTF8ToString(prefix));
});
/* All keys travel in one text; the cache_delete of the watcher example parses this argument as a
   JSON array of strings. */
EM_JS(void, web_cache_delete, (int host, const char* keys), {
  Module.tulvaHostCall(host, "cacheDelete", UTF8ToString(keys));
});
EM_JS(void, web_close_page, (int host), { Module.tulvaHostCall(host, "closePage"); });
/* UTF8ToString turns a null pointer into an empty string, so the host can't tell a NULL payload
   from an empty one. */
EM_JS(void, web_turn, (int host, const char* value, const char* payload), {
  Module.tulvaHostCall(host, "turn", UTF8ToString(value), UTF8ToString(payload));
});
EM_JS(void, web_turn_off, (int host, const char* value, const char* payload), {
  Module.tulvaHostCall(host, "turnOff", UTF8ToString(value), UTF8ToString(payload));
});
EM_JS(void, web_hide_keyboard, (int host), { Module.tulvaHostCall(host, "hideKeyboard"); });
/* The answer is taken synchronously: a Promise returned here would convert to 0 instead of being
   awaited. */
EM_JS(int, web_turn_to_portrait, (int host), { return Module.tulvaHostCall(host, "turnToPortrait"); });
EM_JS(void, web_focus_notice, (int host, const char* tag), {
  Module.tulvaHostCall(host, "focusNotice", UTF8ToString(tag));
});
/* A double keeps its fraction, but a missing result becomes NaN here, not 0 as with the int
   callbacks. */
EM_JS(double, web_measure_text_width, (int host, const char* text, double size), {
  return Module.tulvaHostCall(host, "measureTextWidth", UTF8ToString(text), size);
});
EM_JS(void, web_toast, (int host, const char* text), { Module.tulvaHostCall(host, "toast", UTF8ToString(text)); });
EM_JS(void, web_open_image_picker, (int host), { Module.tulvaHostCall(host, "openImagePicker"); });
EM_JS(double, web_window_height, (int host), { return Module.tulvaHostCall(host, "windowHeight"); });
/* clang-format on */

static tulva_os os(void* user) {
  /* Only 1 selects Android; every other number, including the 0 of a missing answer, selects iOS. */
  return web_os(HOST) == 1 ? TULVA_OS_ANDROID : TULVA_OS_IOS;
}
static int environment_level(void* user) {
  return web_environment_level(HOST);
}
static const char* platform_id(void* user) {
  return web_platform_id(HOST);
}
static const char* room_id(void* user) {
  return web_room_id(HOST);
}
static const char* logged_in_user(void* user) {
  return web_logged_in_user(HOST);
}
static int is_full_screen(void* user) {
  return web_is_full_screen(HOST);
}
static int is_portrait(void* user) {
  return web_is_portrait(HOST);
}
static int home_indicator(void* user) {
  return web_home_indicator(HOST);
}
static void screen_size(void* user, double* width, double* height) {
  web_screen_size(HOST, width, height);
}
static int64_t now_ms(void* user) {
  return web_now_ms(HOST);
}
static void start_timer(void* user, tulva_id timer, int64_t delay_ms, int repeating) {
  web_start_timer(HOST, timer, delay_ms, repeating);
}
static void cancel_timer(void* user, tulva_id timer) {
  web_cancel_timer(HOST, timer);
}
/* Request 0 is passed on like any other; the watcher example sends such a request but reports no
   answer for it. */
static void send(void* user, tulva_id request, const char* json) {
  web_send(HOST, request, json);
}
static void cache_save(void* user, const char* key, const char* value) {
  web_cache_save(HOST, key, value);
}
static const char* cache_read(void* user, const char* key) {
  return web_cache_read(HOST, key);
}
/* Shares the per-host text lifetime with cache_read and the identity texts: the next text returned
   for this host frees this one. */
static const char* cache_read_prefix(void* user, const char* prefix) {
  return web_cache_read_prefix(HOST, prefix);
}
static void cache_delete(void* user, const char* keys) {
  web_cache_delete(HOST, keys);
}
static void close_page(void* user) {
  web_close_page(HOST);
}
static void turn(void* user, const char* value, const char* payload) {
  web_turn(HOST, value, payload);
}
static void turn_off(void* user, const char* value, const char* payload) {
  web_turn_off(HOST, value, payload);
}
static void hide_keyboard(void* user) {
  web_hide_keyboard(HOST);
}
static int turn_to_portrait(void* user) {
  return web_turn_to_portrait(HOST);
}
static void focus_notice(void* user, const char* tag) {
  web_focus_notice(HOST, tag);
}
static double measure_text_width(void* user, const char* text, double size) {
  return web_measure_text_width(HOST, text, size);
}
static void toast(void* user, const char* text) {
  web_toast(HOST, text);
}
static void open_image_picker(void* user) {
  web_open_image_picker(HOST);
}
static double window_height(void* user) {
  return web_window_height(HOST);
}

/* What a JavaScript host may lack that the library asks about. */
enum { WEB_PREFIX_READ = 1, WEB_BATCH_DELETE = 2 };

/* Loads a page whose device is the JavaScript host registered as `host`,
 * as tulva_page_create does. The base64 callback stays unset: the library
 * encodes. */
EMSCRIPTEN_KEEPALIVE tulva_status tulva_web_page_create(const char* page_name, int host,
                                                        const char* settings_json, int capabilities,
                                                        tulva_page** page) {
  /* Zeroing first leaves each callback not assigned below as NULL, which is how an absent
     capability shows in the table. */
  tulva_host table = {0};
  table.struct_size = sizeof table;
  table.user = (void*)(intptr_t)host;
  table.os = os;
  table.environment_level = environment_level;
  table.platform_id = platform_id;
  table.room_id = room_id;
  table.logged_in_user = logged_in_user;
  table.is_full_screen = is_full_screen;
  table.is_portrait = is_portrait;
  table.home_indicator = home_indicator;
  table.screen_size = screen_size;
  table.now_ms = now_ms;
  table.start_timer = start_timer;
  table.cancel_timer = cancel_timer;
  table.send = send;
  table.cache_save = cache_save;
  table.cache_read = cache_read;
  /* Capabilities are tested as separate bits: 3 sets both optional callbacks, 2 only cache_delete.
     A further capability needs an unused bit, such as 4. */
  if (capabilities & WEB_PREFIX_READ) table.cache_read_prefix = cache_read_prefix;
  if (capabilities & WEB_BATCH_DELETE) table.cache_delete = cache_delete;
  table.close_page = close_page;
  table.turn = turn;
  table.turn_off = turn_off;
  table.hide_keyboard = hide_keyboard;
  table.turn_to_portrait = turn_to_portrait;
  table.focus_notice = focus_notice;
  table.measure_text_width = measure_text_width;
  table.toast = toast;
  table.open_image_picker = open_image_picker;
  table.window_height = window_height;
  /* The table is a local variable, so its address is good only until this call returns. The status
     goes back to the caller unchanged. */
  return tulva_page_create(page_name, &table, settings_json, page);
}

/* Bytes the module's allocator has handed out and not taken back: what the
 * pages' heap costs, for the cost figures. */
EMSCRIPTEN_KEEPALIVE size_t tulva_web_heap_in_use(void) {
  /* The figure covers the whole module, not one page, so the cost of a page is the difference
     between readings taken before and after creating it. */
  return (size_t)mallinfo().uordblks;
}
