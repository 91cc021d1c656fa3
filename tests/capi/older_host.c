/* A host built against an older header, whose tulva_host ends before the
 * members a later release added (see CMakeLists.txt: the header is a copy
 * of today's with the table cut short). Its table sits in front of bytes
 * that are not a table at all: a library that read past struct_size would
 * call through them and crash. Exits 0 when the pages run on the members
 * the host has and treat the rest as absent. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tulva/tulva.h"

static int requests;

static void send_request(void* user, tulva_id request, const char* request_json) {
  (void)user;
  (void)request;
  (void)request_json;
  requests++;
}

static int fails(tulva_status status, const char* what) {
  if (status == TULVA_OK) return 0;
  fprintf(stderr, "%s: %s (%s)\n", what, tulva_status_name(status), tulva_last_error());
  return 1;
}

int main(void) {
  const size_t garbage = 256;
  unsigned char* block = malloc(sizeof(tulva_host) + garbage);
  tulva_host* host = (tulva_host*)block;
  tulva_page* page = NULL;
  const char* const names[] = {"overlay", "console", "lottery"};
  size_t i;
  if (block == NULL) return 1;
  memset(block, 0xA5, sizeof(tulva_host) + garbage);
  memset(host, 0, sizeof(tulva_host));
  host->struct_size = sizeof(tulva_host);
  host->send = send_request;

  for (i = 0; i < sizeof names / sizeof names[0]; i++) {
    if (fails(tulva_page_create(names[i], host, NULL, &page), names[i])) return 1;
    if (fails(tulva_page_call(page, "show", "[]"), "show")) return 1;
    if (fails(tulva_page_window(page, TULVA_WINDOW_SHOWN), "window shown")) return 1;
    if (fails(tulva_page_call(page, "updateLayout", "[false,true,375,667]"), "updateLayout"))
      return 1;
    if (tulva_page_take_changes(page) == NULL) return 1;
    if (fails(tulva_page_call(page, "onDestroy", NULL), "onDestroy")) return 1;
    if (fails(tulva_page_destroy(page), "destroy")) return 1;
  }
  free(block);
  if (requests == 0) {
    fprintf(stderr, "the pages sent nothing through the older table\n");
    return 1;
  }
  printf("ok: %d requests through a %u-byte table\n", requests, (unsigned)sizeof(tulva_host));
  return 0;
}
