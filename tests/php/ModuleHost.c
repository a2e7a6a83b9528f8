/* Plays the PHP interpreter's part for get_module's search: this program exports the
 * interpreter's parser and allocators (linked with -rdynamic, so the library finds them
 * in the main program as it finds them in php), loads the libraries of its command line
 * in order, then calls the library's get_module and checks the entry it returns.
 *
 * Usage: ModuleHost <expected API or "refused"> <name offset> <library>[:global] ...
 * The first library is liborvano.so; ":global" loads a library with RTLD_GLOBAL. Exits 0
 * when the entry matches, and when a PHP 7 call of OVGetSession through the entry's
 * table answers through the exported allocator. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int parsed = 0, allocated = 0;

/* The PHP 7 parser for "s" only: the count must match the letters. */
int zend_parse_parameters(uint32_t count, const char* spec, ...) {
  parsed++;
  if (count != strlen(spec) || strcmp(spec, "s")) return -1;
  va_list places;
  va_start(places, spec);
  *va_arg(places, const char**) = "<Grid><IO Session='host'/></Grid>";
  *va_arg(places, size_t*) = 33;
  va_end(places);
  return 0;
}
void* _emalloc(size_t size) {
  allocated++;
  return malloc(size);
}
char* _estrndup(const char* s, unsigned n) {
  char* copy = malloc(n + 1);
  memcpy(copy, s, n);
  copy[n] = 0;
  return copy;
}

static int failed = 0;
#define CHECK(what, ok) \
  do { \
    if (!(ok)) { \
      fprintf(stderr, "ModuleHost: %s\n", what); \
      failed = 1; \
    } \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  void* orvano = NULL;
  for (int i = 3; i < argc; i++) {
    char path[4096];
    snprintf(path, sizeof path, "%s", argv[i]);
    char* flag = strstr(path, ":global");
    int mode = RTLD_NOW | (flag ? RTLD_GLOBAL : RTLD_LOCAL);
    if (flag) *flag = 0;
    void* h = dlopen(path, mode);
    if (!h) {
      fprintf(stderr, "ModuleHost: %s\n", dlerror());
      return 2;
    }
    if (!orvano) orvano = h;
  }
  void* (*get_module)(void) = (void* (*)(void))dlsym(orvano, "get_module");
  if (!get_module) return 2;
  unsigned char* e = get_module();
  unsigned api;
  memcpy(&api, e + 4, 4);
  size_t name = (size_t)atoi(argv[2]);
  const char* text;
  void* table;
  memcpy(&text, e + name, sizeof text);
  memcpy(&table, e + name + 8, sizeof table);
  CHECK("no name at the expected offset", text && !strcmp(text, "Orvano Module"));
  if (!strcmp(argv[1], "refused")) {
    CHECK("API number given", api == 0xFFFFFFFFu);
    CHECK("function table given", table == NULL);
  } else {
    CHECK("wrong API number", api == (unsigned)strtoul(argv[1], NULL, 10));
    CHECK("no function table", table != NULL);
  }
  CHECK("a second call differs", get_module() == e && !memcmp(e, get_module(), 272));

  /* OVGetSession through the table, in the PHP 7 form, when the API number says PHP 7. */
  if (table && api >= 20150000 && api != 0xFFFFFFFFu) {
    struct { const char* name; void (*handler)(void*, void*); void* info; uint32_t n, flags; }* f = table;
    while (f->name && strcmp(f->name, "OVGetSession")) f++;
    CHECK("OVGetSession missing", f->name != NULL);
    if (f->name) {
      unsigned char frame[64] = {0}, value[16] = {0};
      frame[44] = 1;
      f->handler(frame, value);
      unsigned char* s;
      memcpy(&s, value, sizeof s);
      CHECK("not parsed by the host's parser", parsed == 1);
      CHECK("not allocated by the host's allocator", allocated == 1);
      CHECK("wrong answer", value[8] == 6 && !strcmp((char*)s + 24, "host"));
      free(s);
    }
  }
  printf("ModuleHost: API %u, name at %zu%s\n", api, name, failed ? ": FAILED" : "");
  return failed;
}
