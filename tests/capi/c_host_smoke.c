/* A host written in plain C99: loads the overlay page, opens it as a
 * watcher, answers the watcher-info request with a failure and checks that
 * the page asked the right address and drew nothing. Exits 0 on success. */
#include <stdio.h>
#include <string.h>

#include "tulva/tulva.h"

/* Filled by send_request through the user pointer and read back by main, which checks the count
   and the address and then answers using last_request. Only the newest request is kept, which is
   enough because main insists on exactly one. */
struct device {
  tulva_id last_request;
  char last_url[512];
  int requests;
};

static const char* platform_id(void* user) {
  (void)user;
  return "100";
}

static const char* room_id(void* user) {
  (void)user;
  return "200";
}

static void send_request(void* user, tulva_id request, const char* request_json) {
  struct device* d = (struct device*)user;
  const char* url = strstr(request_json, "\"url\":\"");
  d->requests++;
  d->last_request = request;
  d->last_url[0] = '\0';
  if (url != NULL) {
    size_t n = 0;
    /* The search pattern is 7 characters long, quotes included, so url now points at the first
       character of the value. */
    url += 7;
    /* The n + 1 test keeps the last byte for the terminator, so at most 511 characters are copied. */
    while (url[n] != '\0' && url[n] != '"' && n + 1 < sizeof d->last_url) {
      d->last_url[n] = url[n];
      n++;
    }
    d->last_url[n] = '\0';
  }
}

int main(void) {
  struct device d = {0, {0}, 0};
  tulva_host host;
  tulva_page* page = NULL;
  const char* changes;
  memset(&host, 0, sizeof host);
  host.struct_size = sizeof host;
  host.user = &d;
  host.platform_id = platform_id;
  host.room_id = room_id;
  host.send = send_request;

  if (tulva_page_create("overlay", &host, "{\"root\":\"http://svc.example/\"}", &page) !=
      TULVA_OK) {
    fprintf(stderr, "no overlay page: %s\n", tulva_last_error());
    return 1;
  }
  if (tulva_page_call(page, "show", "[]") != TULVA_OK) {
    fprintf(stderr, "show failed: %s\n", tulva_last_error());
    return 1;
  }
  if (d.requests != 1 || strcmp(d.last_url, "http://svc.example/api/v2/get_watcher_info") != 0) {
    fprintf(stderr, "unexpected request %d to %s\n", d.requests, d.last_url);
    return 1;
  }
  if (tulva_page_http_complete(page, d.last_request, "{\"status\":1}", NULL) != TULVA_OK) {
    fprintf(stderr, "completion refused: %s\n", tulva_last_error());
    return 1;
  }
  changes = tulva_page_take_changes(page);
  if (changes == NULL || strstr(changes, "\"spans\"") != NULL) {
    fprintf(stderr, "the page drew text: %s\n", changes != NULL ? changes : "(null)");
    return 1;
  }
  if (tulva_page_call(page, "onDestroy", NULL) != TULVA_OK) return 1;
  if (tulva_page_destroy(page) != TULVA_OK) return 1;
  puts("ok");
  return 0;
}
