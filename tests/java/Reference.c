/* Runs the calls of Calls.txt through the library's wide C exports and prints each result,
 * so that check-java.sh can compare the Java natives' answers with the C exports' for
 * the same inputs. Usage: Reference <Calls.txt> <output> <scratch directory>. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "orvano.h"

/* UTF-8 to wide text (32-bit units: one per character). */
static wchar_t* Wide(const char* s) {
  /* Decodes UTF-8 by its lead byte: F0 and up takes three continuation bytes, E0 two, C0 one,
     anything lower stands alone. One unit per input byte at most, so n + 1 units always suffice.
     For "é" (C3 A9), c = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9. A null text stays
     null, so the caller's "-" argument reaches the library as null. */
  if (!s) return NULL;
  size_t n = strlen(s);
  wchar_t* w = malloc((n + 1) * sizeof(wchar_t));
  size_t o = 0;
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    unsigned c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    while (more-- && *p) c = (c << 6) | (*p++ & 0x3F);
    w[o++] = (wchar_t)c;
  }
  w[o] = 0;
  return w;
}

/* Writes each unit back as UTF-8 in one to four bytes by its range; for example 0x20AC gives E2 82
   AC. */
static void PutText(FILE* out, const wchar_t* w) {
  for (; *w; w++) {
    unsigned c = (unsigned)*w;
    if (c < 0x80) {
      fputc((int)c, out);
    } else if (c < 0x800) {
      fputc(0xC0 | (c >> 6), out), fputc(0x80 | (c & 63), out);
    } else if (c < 0x10000) {
      fputc(0xE0 | (c >> 12), out), fputc(0x80 | ((c >> 6) & 63), out), fputc(0x80 | (c & 63), out);
    } else {
      fputc(0xF0 | (c >> 18), out), fputc(0x80 | ((c >> 12) & 63), out);
      fputc(0x80 | ((c >> 6) & 63), out), fputc(0x80 | (c & 63), out);
    }
  }
}

/* The library's FreeString releases the answer. A null answer prints "(null)", so it stays
   distinct from an empty text. */
static void Result(FILE* out, const char* call, wchar_t* text) {
  fprintf(out, "%s: ", call);
  if (text) {
    PutText(out, text);
    FreeString(text);
  } else {
    fputs("(null)", out);
  }
  fputc('\n', out);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (!in || !out) return 2;
  static char line[65536];
  int id = -1;
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0] || line[0] == '#') continue;
    char* f[8] = {0};
    int n = 0;
    /* Splits the line at tabs into at most eight fields, ending each with a terminator; field 0 is
       the call name. */
    for (char* p = line; n < 8;) {
      f[n++] = p;
      p = strchr(p, '\t');
      if (!p) break;
      *p++ = 0;
    }
    wchar_t* w[8] = {0};
    /* A field of "-" becomes a null argument; field 0 is never converted, so freeing w[0] frees
       null. */
    for (int i = 1; i < n; i++) w[i] = strcmp(f[i], "-") ? Wide(f[i]) : NULL;
    const char* c = f[0];
    if (!strcmp(c, "Create")) {
      /* The returned id serves every later call; before any Create it is -1. */
      id = CreateGrid(w[1], w[2], NULL, NULL, w[3], NULL);
      fprintf(out, "%s: %d\n", c, id);
    } else if (!strcmp(c, "Session")) {
      Result(out, c, GetGridSession(id));
    } else if (!strcmp(c, "Body")) {
      Result(out, c, GetBody(id, w[1]));
    } else if (!strcmp(c, "Page")) {
      Result(out, c, GetPage(id, w[1]));
    } else if (!strcmp(c, "SaveEx")) {
      fprintf(out, "%s: %d\n", c, SaveEx(id, w[2], atoi(f[1])));
    } else if (!strcmp(c, "Save")) {
      fprintf(out, "%s: %d\n", c, Save(id, w[1]));
    } else if (!strcmp(c, "Update")) {
      fprintf(out, "%s: %d\n", c, UpdateGrid(id, w[1]));
    } else if (!strcmp(c, "Changes")) {
      Result(out, c, GetChanges(id, atoi(f[1])));
    } else if (!strcmp(c, "LastId")) {
      Result(out, c, GetLastId(id));
    } else if (!strcmp(c, "Cells")) {
      Result(out, c, GetCells(id, w[1], w[2], atoi(f[3]), w[4]));
    } else if (!strcmp(c, "Export")) {
      Result(out, c, GetExport(id, w[1]));
    } else if (!strcmp(c, "Data")) {
      Result(out, c, GetData(id));
    } else if (!strcmp(c, "SaveToFile")) {
      char path[4096];
      /* Prefixed with "c-" in the scratch directory. The file's bytes follow the result on a
         "file:" line, which is empty when no file was written. */
      snprintf(path, sizeof path, "%s/c-%s", argv[3], f[1]);
      wchar_t* wp = Wide(path);
      fprintf(out, "%s: %d\n", c, SaveToFile(id, wp, atoi(f[2])));
      free(wp);
      FILE* saved = fopen(path, "rb");
      int ch;
      fputs("file: ", out);
      while (saved && (ch = fgetc(saved)) != EOF) fputc(ch, out);
      if (saved) fclose(saved);
      fputc('\n', out);
    } else {
      fprintf(out, "%s: unknown call\n", c);
    }
    for (int i = 0; i < n; i++) free(w[i]);
  }
  /* Only the last created grid is deleted. */
  DeleteGrid(id);
  fclose(out);
  fclose(in);
  return 0;
}
