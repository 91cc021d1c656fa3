/*
 * A watcher's phone in one file: the overlay page of libtulva hosted by a
 * plain C program, with libcurl for HTTP, libmosquitto for push messages and
 * a text renderer that prints what the page shows. Start from this file when
 * you embed the pages in your own app; docs/embedding.md explains each step.
 *
 *   watcher_host --service http://127.0.0.1:8300/ --broker 127.0.0.1:1883
 *                --session TOKEN --uid watcher1 [--room 200] [--platform 100]
 *                [--tap 稻香] [--seconds 30]
 *
 * With --tap it taps the view reading that text once it shows, and stops
 * once a push message that arrived after the tap's request was answered has
 * changed the screen (another watcher's vote, say).
 *
 * One thread owns the page. libcurl runs on it (curl_multi); libmosquitto
 * runs its own network thread, which only queues messages and wakes the
 * page's thread: the page is never called from there.
 */
#define _POSIX_C_SOURCE 200809L
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <mosquitto.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tulva/tulva.h>

/* ------------------------------------------------------------ settings */

static struct {
  const char* service; /* the service root, ending in '/' */
  const char* broker_host;
  int broker_port;
  const char* session;
  const char* uid;
  const char* room;
  const char* platform;
  const char* tap;
  int seconds;
} opt = {NULL, "127.0.0.1", 1883, NULL, NULL, "200", "100", NULL, 30};

static int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* ------------------------------------------------------------ the device */

#define MAX_ENTRIES 64
#define MAX_TIMERS 32
#define MAX_NODES 4096

struct entry {
  char* key;
  char* value;
};
struct timer {
  tulva_id id;
  int64_t due, period; /* period 0: once */
};
struct node {
  tulva_id id, parent;
  int is_label, hidden, removed;
  double alpha;
  char* text;
};
struct pushed {
  char* payload;
  struct pushed* next;
};

static struct {
  tulva_page* page;
  CURLM* multi;
  struct entry cache[MAX_ENTRIES];
  struct timer timers[MAX_TIMERS];
  struct node nodes[MAX_NODES];
  size_t node_count;
  char user_json[128];
  /* filled by the MQTT thread, drained by the page's thread */
  pthread_mutex_t lock;
  struct pushed* pushes;
  int link_restored;
  /* --tap: what happened so far */
  int in_flight; /* transfers not finished yet */
  int tapped, vote_answered, push_after_vote;
  tulva_id vote_request;
} dev;

/* An HTTP exchange in flight. */
struct transfer {
  tulva_id request;
  char* body;
  size_t size;
  struct curl_slist* headers;
  char* address;
  char* form;
  char error[CURL_ERROR_SIZE];
};

/* --- identity --- */
static const char* platform_id(void* user) {
  (void)user;
  return opt.platform;
}
static const char* room_id(void* user) {
  (void)user;
  return opt.room;
}
static const char* logged_in_user(void* user) {
  (void)user;
  return dev.user_json;
}
static void screen_size(void* user, double* width, double* height) {
  (void)user;
  *width = 375;
  *height = 812;
}
static int64_t clock_now(void* user) {
  (void)user;
  return now_ms();
}

/* --- timers: the main loop fires them --- */
static void start_timer(void* user, tulva_id timer, int64_t delay_ms, int repeating) {
  int i;
  (void)user;
  for (i = 0; i < MAX_TIMERS; i++) {
    if (dev.timers[i].id == 0) {
      dev.timers[i].id = timer;
      dev.timers[i].due = now_ms() + delay_ms;
      dev.timers[i].period = repeating ? delay_ms : 0;
      return;
    }
  }
  fprintf(stderr, "too many timers\n");
}
static void cancel_timer(void* user, tulva_id timer) {
  int i;
  (void)user;
  for (i = 0; i < MAX_TIMERS; i++) {
    if (dev.timers[i].id == timer) dev.timers[i].id = 0;
  }
}

/* --- cache: a small table in memory (an app keeps it on disk) --- */
static struct entry* find_entry(const char* key) {
  int i;
  for (i = 0; i < MAX_ENTRIES; i++) {
    if (dev.cache[i].key != NULL && strcmp(dev.cache[i].key, key) == 0) return &dev.cache[i];
  }
  return NULL;
}
static void cache_save(void* user, const char* key, const char* value) {
  struct entry* e = find_entry(key);
  int i;
  (void)user;
  for (i = 0; e == NULL && i < MAX_ENTRIES; i++) {
    if (dev.cache[i].key == NULL) {
      e = &dev.cache[i];
      e->key = strdup(key);
    }
  }
  if (e == NULL) return;
  free(e->value);
  e->value = strdup(value);
}
static const char* cache_read(void* user, const char* key) {
  const struct entry* e = find_entry(key);
  (void)user;
  return e != NULL ? e->value : NULL; /* the library copies it at once */
}
static void cache_delete(void* user, const char* keys_json) {
  cJSON* keys = cJSON_Parse(keys_json);
  const cJSON* key;
  (void)user;
  cJSON_ArrayForEach(key, keys) {
    struct entry* e = cJSON_IsString(key) ? find_entry(key->valuestring) : NULL;
    if (e == NULL) continue;
    free(e->key);
    free(e->value);
    e->key = e->value = NULL;
  }
  cJSON_Delete(keys);
}

/* --- HTTP: requests become curl transfers; answers come back in the loop --- */
static size_t collect(char* data, size_t size, size_t count, void* user) {
  struct transfer* t = user;
  char* grown = realloc(t->body, t->size + size * count + 1);
  if (grown == NULL) return 0;
  t->body = grown;
  memcpy(t->body + t->size, data, size * count);
  t->size += size * count;
  t->body[t->size] = '\0';
  return size * count;
}

/* "a=1&b=%E4%BD%A0": every field in the page's order; a value that is not
 * text travels as its JSON text. */
static char* encode_fields(CURL* easy, const cJSON* fields) {
  size_t size = 1;
  char* out = calloc(1, 1);
  const cJSON* field;
  cJSON_ArrayForEach(field, fields) {
    char* text = cJSON_IsString(field) ? strdup(field->valuestring) : cJSON_PrintUnformatted(field);
    char* key = curl_easy_escape(easy, field->string, 0);
    char* value = curl_easy_escape(easy, text, 0);
    size += strlen(key) + strlen(value) + 2;
    out = realloc(out, size);
    if (out[0] != '\0') strcat(out, "&");
    strcat(out, key);
    strcat(out, "=");
    strcat(out, value);
    curl_free(key);
    curl_free(value);
    free(text);
  }
  return out;
}

static void send_request(void* user, tulva_id request, const char* request_json) {
  cJSON* r = cJSON_Parse(request_json);
  const char* method = cJSON_GetStringValue(cJSON_GetObjectItem(r, "method"));
  const char* url = cJSON_GetStringValue(cJSON_GetObjectItem(r, "url"));
  struct transfer* t = calloc(1, sizeof *t);
  CURL* easy = curl_easy_init();
  (void)user;
  t->request = request;
  { /* the query goes on the address, for a POST as well as a GET */
    char* query = encode_fields(easy, cJSON_GetObjectItem(r, "query"));
    size_t size = strlen(url) + strlen(query) + 2;
    t->address = malloc(size);
    snprintf(t->address, size, "%s%s%s", url, query[0] != '\0' ? "?" : "", query);
    curl_easy_setopt(easy, CURLOPT_URL, t->address);
    free(query);
  }
  if (strcmp(method, "POST") == 0) {
    t->form = encode_fields(easy, cJSON_GetObjectItem(r, "form"));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->form);
    t->headers = curl_slist_append(NULL, "Content-Type: application/x-www-form-urlencoded");
  } /* else a GET; a watcher never uploads (see docs/embedding.md for UPLOAD) */
  /* The session goes to our own service only, never to another host. */
  if (strncmp(url, opt.service, strlen(opt.service)) == 0) {
    char header[512];
    snprintf(header, sizeof header, "Authorization: Session %s", opt.session);
    t->headers = curl_slist_append(t->headers, header);
  }
  if (request != 0 && strstr(url, "post_participate") != NULL) dev.vote_request = request;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
  curl_multi_add_handle(dev.multi, easy); /* request 0 (the beacon) too, unanswered */
  dev.in_flight++;
  cJSON_Delete(r);
}

/* ------------------------------------------------------------ the renderer */

static struct node* node_of(tulva_id id, int create) {
  size_t i;
  for (i = 0; i < dev.node_count; i++) {
    if (dev.nodes[i].id == id) return &dev.nodes[i];
  }
  if (!create || dev.node_count == MAX_NODES) return NULL;
  memset(&dev.nodes[dev.node_count], 0, sizeof dev.nodes[0]);
  dev.nodes[dev.node_count].id = id;
  dev.nodes[dev.node_count].alpha = 1;
  return &dev.nodes[dev.node_count++];
}

static void apply_props(struct node* n, const cJSON* props) {
  const cJSON* v;
  if ((v = cJSON_GetObjectItem(props, "hidden")) != NULL) n->hidden = cJSON_IsTrue(v);
  if ((v = cJSON_GetObjectItem(props, "alpha")) != NULL) n->alpha = v->valuedouble;
  if ((v = cJSON_GetObjectItem(props, "spans")) != NULL) {
    const cJSON* span;
    size_t size = 1;
    free(n->text);
    n->text = calloc(1, 1);
    cJSON_ArrayForEach(span, v) {
      const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(span, "text"));
      if (text == NULL) continue;
      size += strlen(text);
      n->text = realloc(n->text, size);
      strcat(n->text, text);
    }
  }
}

/* Removes the node and its whole subtree, keeping the others in order. */
static void remove_node(tulva_id id) {
  size_t i, kept = 0;
  int grew = 1;
  struct node* n = node_of(id, 0);
  if (n == NULL) return;
  n->removed = 1;
  while (grew) { /* mark every descendant */
    grew = 0;
    for (i = 0; i < dev.node_count; i++) {
      const struct node* parent = node_of(dev.nodes[i].parent, 0);
      if (!dev.nodes[i].removed && parent != NULL && parent->removed)
        dev.nodes[i].removed = grew = 1;
    }
  }
  for (i = 0; i < dev.node_count; i++) {
    if (dev.nodes[i].removed) {
      free(dev.nodes[i].text);
    } else {
      dev.nodes[kept++] = dev.nodes[i];
    }
  }
  dev.node_count = kept;
}

/* Shown: neither it nor an ancestor is hidden or fully transparent. */
static int shown(const struct node* n) {
  for (; n != NULL; n = n->parent != 0 ? node_of(n->parent, 0) : NULL) {
    if (n->hidden || n->alpha <= 0) return 0;
  }
  return 1;
}

/* Applies one batch of the change stream; prints the screen and returns 1
 * when it changed. */
static int render(void) {
  const char* changes = tulva_page_take_changes(dev.page);
  cJSON* ops = cJSON_Parse(changes != NULL ? changes : "[]");
  const cJSON* op;
  size_t i;
  if (cJSON_GetArraySize(ops) == 0) {
    cJSON_Delete(ops);
    return 0;
  }
  cJSON_ArrayForEach(op, ops) {
    const char* kind = cJSON_GetStringValue(cJSON_GetObjectItem(op, "op"));
    const tulva_id id = (tulva_id)cJSON_GetNumberValue(cJSON_GetObjectItem(op, "id"));
    if (strcmp(kind, "create") == 0) {
      struct node* n = node_of(id, 1);
      if (n == NULL) continue;
      n->parent = (tulva_id)cJSON_GetNumberValue(cJSON_GetObjectItem(op, "parent"));
      n->is_label = strcmp(cJSON_GetStringValue(cJSON_GetObjectItem(op, "kind")), "label") == 0;
      apply_props(n, cJSON_GetObjectItem(op, "props"));
    } else if (strcmp(kind, "update") == 0 && id != 0) {
      struct node* n = node_of(id, 0);
      if (n != NULL) apply_props(n, cJSON_GetObjectItem(op, "props"));
    } else if (strcmp(kind, "remove") == 0) {
      remove_node(id);
    } /* "animate" only says how a change should move; a text screen jumps */
  }
  cJSON_Delete(ops);
  printf("screen:");
  for (i = 0; i < dev.node_count; i++) {
    const struct node* n = &dev.nodes[i];
    if (n->is_label && n->text != NULL && n->text[0] != '\0' && shown(n)) printf(" [%s]", n->text);
  }
  printf("\n");
  fflush(stdout);
  return 1;
}

/* The shown label reading `text`, 0 when there is none. */
static tulva_id label_reading(const char* text) {
  size_t i;
  for (i = 0; i < dev.node_count; i++) {
    const struct node* n = &dev.nodes[i];
    if (n->is_label && n->text != NULL && strcmp(n->text, text) == 0 && shown(n)) return n->id;
  }
  return 0;
}

/* ------------------------------------------------------------ push (MQTT thread) */

static void on_connect(struct mosquitto* mqtt, void* user, int rc) {
  static int connected_before;
  char topic[128];
  (void)user;
  if (rc != 0) return;
  snprintf(topic, sizeof topic, "tulva/room/%s", opt.room);
  mosquitto_subscribe(mqtt, NULL, topic, 1);
  pthread_mutex_lock(&dev.lock);
  if (connected_before) dev.link_restored = 1; /* messages may have been lost */
  connected_before = 1;
  pthread_mutex_unlock(&dev.lock);
  curl_multi_wakeup(dev.multi);
}

static void on_message(struct mosquitto* mqtt, void* user, const struct mosquitto_message* m) {
  struct pushed *p = calloc(1, sizeof *p), **tail;
  (void)mqtt;
  (void)user;
  p->payload = calloc(1, (size_t)m->payloadlen + 1);
  memcpy(p->payload, m->payload, (size_t)m->payloadlen);
  pthread_mutex_lock(&dev.lock);
  for (tail = &dev.pushes; *tail != NULL; tail = &(*tail)->next) {
  }
  *tail = p;
  pthread_mutex_unlock(&dev.lock);
  curl_multi_wakeup(dev.multi); /* the page's thread takes it from here */
}

/* ------------------------------------------------------------ the page's thread */

static int check(tulva_status status, const char* what) {
  if (status == TULVA_OK) return 1;
  fprintf(stderr, "%s: %s: %s\n", what, tulva_status_name(status), tulva_last_error());
  return 0;
}

static void deliver_pushes(void) {
  struct pushed* p;
  int restored;
  pthread_mutex_lock(&dev.lock);
  p = dev.pushes;
  dev.pushes = NULL;
  restored = dev.link_restored;
  dev.link_restored = 0;
  pthread_mutex_unlock(&dev.lock);
  if (restored) check(tulva_page_push_link_restored(dev.page), "push_link_restored");
  while (p != NULL) {
    struct pushed* next = p->next;
    cJSON* args = cJSON_CreateArray();
    char* text;
    cJSON_AddItemToArray(args, cJSON_CreateString(p->payload)); /* the message as text */
    text = cJSON_PrintUnformatted(args);
    printf("push: %s\n", p->payload);
    check(tulva_page_call(dev.page, "updateActive", text), "updateActive");
    if (render() && dev.vote_answered) dev.push_after_vote = 1;
    free(text);
    cJSON_Delete(args);
    free(p->payload);
    free(p);
    p = next;
  }
}

/* Hands every finished transfer to the page; returns how many still run. */
static int finish_transfers(void) {
  CURLMsg* msg;
  int left, running;
  curl_multi_perform(dev.multi, &running);
  while ((msg = curl_multi_info_read(dev.multi, &left)) != NULL) {
    struct transfer* t;
    char* owner;
    long code = 0;
    if (msg->msg != CURLMSG_DONE) continue;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
    t = (struct transfer*)owner;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &code);
    if (t->request != 0 && dev.page != NULL) {
      char error[CURL_ERROR_SIZE + 64];
      const char* error_json = NULL;
      if (msg->data.result != CURLE_OK) { /* no answer at all */
        cJSON* e = cJSON_CreateObject();
        char* text;
        cJSON_AddStringToObject(e, "message", t->error);
        text = cJSON_PrintUnformatted(e);
        snprintf(error, sizeof error, "%s", text);
        free(text);
        cJSON_Delete(e);
        error_json = error;
      } else if (code != 200) { /* an HTTP error reaches the page with its status */
        snprintf(error, sizeof error, "{\"status\":%ld}", code);
        error_json = error;
      }
      check(tulva_page_http_complete(dev.page, t->request,
                                     msg->data.result == CURLE_OK ? (t->body ? t->body : "") : NULL,
                                     error_json),
            "http_complete");
      if (t->request == dev.vote_request) dev.vote_answered = 1;
      render();
    }
    dev.in_flight--;
    curl_multi_remove_handle(dev.multi, msg->easy_handle);
    curl_easy_cleanup(msg->easy_handle);
    curl_slist_free_all(t->headers);
    free(t->address);
    free(t->form);
    free(t->body);
    free(t);
  }
  return dev.in_flight;
}

static int fire_timers(void) {
  int i, next_ms = 100;
  for (i = 0; i < MAX_TIMERS; i++) {
    struct timer* timer = &dev.timers[i];
    if (timer->id == 0) continue;
    if (timer->due <= now_ms()) {
      const tulva_id id = timer->id;
      if (timer->period > 0) {
        timer->due += timer->period;
      } else {
        timer->id = 0;
      }
      check(tulva_page_timer_fire(dev.page, id), "timer_fire");
      render();
    } else if (timer->due - now_ms() < next_ms) {
      next_ms = (int)(timer->due - now_ms());
    }
  }
  return next_ms;
}

static int read_options(int argc, char** argv) {
  int i;
  for (i = 1; i + 1 < argc; i += 2) {
    const char *name = argv[i], *value = argv[i + 1];
    if (strcmp(name, "--service") == 0)
      opt.service = value;
    else if (strcmp(name, "--broker") == 0) {
      static char host[256];
      const char* colon = strrchr(value, ':');
      if (colon == NULL || (size_t)(colon - value) >= sizeof host) return 0;
      memcpy(host, value, (size_t)(colon - value));
      opt.broker_host = host;
      opt.broker_port = atoi(colon + 1);
    } else if (strcmp(name, "--session") == 0)
      opt.session = value;
    else if (strcmp(name, "--uid") == 0)
      opt.uid = value;
    else if (strcmp(name, "--room") == 0)
      opt.room = value;
    else if (strcmp(name, "--platform") == 0)
      opt.platform = value;
    else if (strcmp(name, "--tap") == 0)
      opt.tap = value;
    else if (strcmp(name, "--seconds") == 0)
      opt.seconds = atoi(value);
    else
      return 0;
  }
  return i == argc && opt.service != NULL && opt.session != NULL && opt.uid != NULL;
}

int main(int argc, char** argv) {
  tulva_host host = {.struct_size = sizeof(tulva_host)};
  struct mosquitto* mqtt;
  char settings[512];
  int64_t deadline;
  int done = 0, i;

  if (!read_options(argc, argv)) {
    fprintf(stderr,
            "usage: %s --service URL --broker HOST:PORT --session TOKEN --uid UID "
            "[--room ID] [--platform ID] [--tap TEXT] [--seconds N]\n",
            argv[0]);
    return 64;
  }
  if (tulva_version_number() / 1000000 != TULVA_VERSION_MAJOR) {
    fprintf(stderr, "libtulva %s does not match this host's header\n", tulva_version());
    return 1;
  }
  snprintf(dev.user_json, sizeof dev.user_json, "{\"uid\":\"%s\"}", opt.uid);
  pthread_mutex_init(&dev.lock, NULL);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  dev.multi = curl_multi_init();

  host.platform_id = platform_id;
  host.room_id = room_id;
  host.logged_in_user = logged_in_user;
  host.screen_size = screen_size;
  host.now_ms = clock_now;
  host.start_timer = start_timer;
  host.cancel_timer = cancel_timer;
  host.send = send_request;
  host.cache_save = cache_save;
  host.cache_read = cache_read;
  host.cache_delete = cache_delete;
  snprintf(settings, sizeof settings, "{\"root\":\"%s\"}", opt.service);
  if (!check(tulva_page_create("overlay", &host, settings, &dev.page), "create")) return 1;

  mosquitto_lib_init();
  mqtt = mosquitto_new(NULL, true, NULL);
  mosquitto_connect_callback_set(mqtt, on_connect);
  mosquitto_message_callback_set(mqtt, on_message);
  if (mosquitto_connect(mqtt, opt.broker_host, opt.broker_port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mqtt) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "no broker at %s:%d\n", opt.broker_host, opt.broker_port);
    return 1;
  }

  check(tulva_page_call(dev.page, "show", "[]"), "show"); /* no tag: watcher mode */
  render();
  deadline = now_ms() + (int64_t)opt.seconds * 1000;
  while (!done && now_ms() < deadline) {
    int wait_ms, running;
    deliver_pushes();
    running = finish_transfers();
    wait_ms = fire_timers();
    /* Like a person, tap once the page has settled: nothing is loading. */
    if (opt.tap != NULL && !dev.tapped && running == 0) {
      const tulva_id label = label_reading(opt.tap);
      if (label != 0) { /* the library finds the view under the finger */
        dev.tapped = check(tulva_page_gesture(dev.page, label, TULVA_GESTURE_TAP), "tap");
        printf("tapped: %s\n", opt.tap);
        render();
      }
    }
    done = opt.tap != NULL && dev.push_after_vote;
    curl_multi_poll(dev.multi, NULL, 0, wait_ms, NULL);
  }

  check(tulva_page_call(dev.page, "onDestroy", NULL), "onDestroy");
  render();
  check(tulva_page_destroy(dev.page), "destroy");
  dev.page = NULL; /* answers still arriving (the beacon) have nobody to go to */
  mosquitto_loop_stop(mqtt, true);
  mosquitto_destroy(mqtt);
  mosquitto_lib_cleanup();
  while (dev.pushes != NULL) {
    struct pushed* next = dev.pushes->next;
    free(dev.pushes->payload);
    free(dev.pushes);
    dev.pushes = next;
  }
  deadline = now_ms() + 2000;
  while (finish_transfers() > 0 && now_ms() < deadline)
    curl_multi_poll(dev.multi, NULL, 0, 50, NULL);
  curl_multi_cleanup(dev.multi);
  curl_global_cleanup();
  for (i = 0; i < MAX_ENTRIES; i++) {
    free(dev.cache[i].key);
    free(dev.cache[i].value);
  }
  for (i = 0; i < (int)dev.node_count; i++) free(dev.nodes[i].text);
  if (opt.tap != NULL && !done) {
    fprintf(stderr, "no push changed the screen after the vote within %d s\n", opt.seconds);
    return 1;
  }
  return 0;
}
